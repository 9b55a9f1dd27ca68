#pragma once
// The transfer host of the run journal a window holds: the verified transfer and the naming of
// library files as every run and every window action that puts a file into the library uses them.
// A window hands it its journal, its skipped-items report, its commit lock and its settings, and
// keeps one for the whole process; the run guards beside it are what a run must not outlive.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/ingest/run_journal/skipped_report.hpp"
#include "kestrix/ingest/transfer/transfer_host.hpp"
#include "kestrix/platform/event.hpp"

namespace kestrix::transfer {

// What a run must not outlive: the library root as its worker found it (its device), why it was
// stopped, the library folders it refused to write through, the files that did not reach the
// library as asked. Any thread.
class RunGuards {
 public:
  // `processing`: a run is under way; `cancel`: the run's cancel event, set when a run is stopped.
  RunGuards(const std::atomic<bool>& processing, platform::Event& cancel) : processing_(processing), cancel_(cancel) {}
  // At the start of a run's worker: records the library root `dst_root` as it is now (its
  // device), and clears the reason to stop.
  void begin_run_guards(const std::string& dst_root);
  // The run under way cannot go on safely (its journal takes no line, its library is gone): the
  // first reason is kept and the run is cancelled at its next file; its end shows the error.
  void stop_run(const std::string& reason);
  // A library folder whose link leads out of the library was refused in this run; true the first
  // time. The run ends with errors naming every such folder.
  bool refuse_library_folder(const std::string& folder);
  std::vector<std::string> refused_library_folders();
  // The reason the run under way was stopped for; "" while it may go on.
  std::string run_stop_reason_text();
  // A file of the run under way that did not reach the library as asked (a failed transfer, a
  // move that kept its source); the count since the worker's start (begin_run_guards).
  void note_not_transferred() { not_transferred_.fetch_add(1); }
  std::int64_t run_not_transferred_count() const { return not_transferred_.load(); }
  // The library root of the run under way; none while no run is processing.
  std::optional<LibraryRoot> run_library_root_now();
  // At the end-of-run screens: the run's library root is no bound any more (a later curation
  // action may find the drive back under another device number).
  void end_run_guards();

 private:
  const std::atomic<bool>& processing_;
  platform::Event& cancel_;
  // Its own lock: the pool's copies ask for the root while a group's lines are synced under the
  // journal's lock.
  std::mutex lock_;
  std::optional<LibraryRoot> library_root_;
  std::string stop_reason_;
  std::set<std::string> refused_folders_;
  std::atomic<std::int64_t> not_transferred_{0};
};

// The settings a transfer reads when its caller leaves them out (any thread).
struct TransferSettings {
  bool dry_run = false;
  std::string profile;
};

// What the window gives the transfer host: every member outlives the host.
struct RunTransferContext {
  run_journal::RunJournal& journal;
  run_journal::SkippedItemsReport& skipped_report;
  RunGuards& guards;
  // Held while a transferred file is committed under its final name.
  std::mutex& dest_lock;
  // Bytes per read and write of a copy; 0 means 1 MiB.
  const std::atomic<std::int64_t>& chunk_size;
  // One line for the log pane (any thread).
  std::function<void(const std::string&)> log;
  // The window's settings as they stand (any thread).
  std::function<TransferSettings()> settings;
  // The text of a translation key in the interface language (any thread).
  std::function<std::string(std::string_view)> translate;
};

class RunTransferHost final : public TransferHost {
 public:
  explicit RunTransferHost(RunTransferContext context) : context_(std::move(context)) {}
  void log(const std::string& text) override { context_.log(text); }
  run_journal::RunJournal& journal() override { return context_.journal; }
  // One row of the run's skipped-items report. Once the run's library is gone, rows go to the
  // private log folder only: the report's other copies would make folders on whatever disk holds
  // the bare mount point.
  void skipped_item(const std::string& item_type, const std::string& profile, const std::string& reason_code,
                    const std::string& path, const std::string& trigger_detail, std::optional<bool> dry_run) override;
  std::mutex& dest_lock() override { return context_.dest_lock; }
  std::int64_t chunk_size() const override { return context_.chunk_size.load(); }
  bool dry_run_setting() const override { return context_.settings().dry_run; }
  std::string profile_setting() const override { return context_.settings().profile; }
  std::string translate(std::string_view key) const override { return context_.translate(key); }
  std::optional<LibraryRoot> library_root() const override { return context_.guards.run_library_root_now(); }
  void stop_run(const std::string& reason) override { context_.guards.stop_run(reason); }
  bool refuse_library_folder(const std::string& folder) override {
    return context_.guards.refuse_library_folder(folder);
  }
  void note_not_transferred() override { context_.guards.note_not_transferred(); }

  RunGuards& guards() { return context_.guards; }

 private:
  RunTransferContext context_;
};

}  // namespace kestrix::transfer
