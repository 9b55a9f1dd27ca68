#pragma once
// What the verified transfer of one file needs of whoever runs it, and nothing more: the log
// pane, the journal its lines go through, the skipped-items rows, the process-wide commit lock,
// the copy chunk size, the settings used when a caller leaves an argument out (read from the
// thread-safe settings mirror, never from an interface variable), how a copy is read back, and
// the library root of the run under way.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/io_atomic/files/verified_copy.hpp"
#include "kestrix/io_atomic/journal/journal_entry.hpp"

namespace kestrix::transfer {

// One run-manifest line's content.
using JournalEntry = kestrix::JournalEntry;

class FileTransferHost {
 public:
  virtual ~FileTransferHost() = default;
  // One line for the log pane (any thread).
  virtual void log(const std::string& text) = 0;
  // One run-manifest line (`dry_run` left out: the dry-run setting). Every host journals: a file
  // moved without its line could never be undone.
  virtual void manifest_entry(const std::string& original_src, const std::string& final_dst, const std::string& action,
                              std::optional<bool> dry_run) = 0;
  // Several manifest lines, in their order, made durable together: one synced append. Throws when
  // no copy of the journal took the lines: a move then keeps its source.
  virtual void manifest_entries(const std::vector<JournalEntry>& entries, std::optional<bool> dry_run) = 0;
  // One skipped-items row (the journal's `_record_skipped_item`).
  virtual void skipped_item(const std::string& item_type, const std::string& profile, const std::string& reason_code,
                            const std::string& path, const std::string& trigger_detail,
                            std::optional<bool> dry_run) = 0;
  // The process-wide lock held while a staged file is tested once more and committed.
  virtual std::mutex& dest_lock() = 0;
  // Bytes per read of a copy; 0 means the default (1 MiB).
  virtual std::int64_t chunk_size() const = 0;
  // The dry-run and profile settings, for calls that leave them out.
  virtual bool dry_run_setting() const = 0;
  virtual std::string profile_setting() const = 0;
  // How a staged copy is read back from the device.
  virtual ReadBack read_back_method() const { return ReadBack::direct; }
  // The library root of the run under way: folders at or below it are made only while it is
  // still there on its device. None outside a run (no bound).
  virtual std::optional<LibraryRoot> library_root() const { return std::nullopt; }
  // The run cannot go on without putting the user's files at risk (its journal takes no line, its
  // library is gone): the host ends it with an error naming `reason`. By default nothing.
  virtual void stop_run(const std::string& reason) { static_cast<void>(reason); }
  // A folder of the library (plain path) is a link that leads out of the library: nothing of the
  // run is written through it, and the run ends with errors. True the first time the run is told
  // of that folder (its one log line is then written).
  virtual bool refuse_library_folder(const std::string& folder) {
    static_cast<void>(folder);
    return true;
  }
  // One file this host asked to transfer did not reach the library as asked (the transfer failed,
  // or a move kept its source): the run counts it, so that it never ends as a success. By default
  // nothing.
  virtual void note_not_transferred() {}
};

}  // namespace kestrix::transfer
