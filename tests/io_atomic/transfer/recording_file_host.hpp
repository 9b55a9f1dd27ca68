#pragma once
// A host of the verified transfer that records every log line, manifest line and skipped-items
// row, for tests. `RecordingHostOf<Host>` records for any host that extends the transfer's own
// (the transfer host of ingest/transfer/ adds the run journal and the translations on top).

#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrix/io_atomic/transfer/file_transfer_host.hpp"

namespace kestrix::test {

struct ManifestLine {
  std::string original_src, final_dst, action;
  std::optional<bool> dry_run;
  bool operator==(const ManifestLine&) const = default;
};

struct SkippedRow {
  std::string item_type, profile, reason_code, path, trigger_detail;
  std::optional<bool> dry_run;
};

template <class Host = transfer::FileTransferHost>
class RecordingHostOf : public Host {
 public:
  void log(const std::string& text) override {
    std::lock_guard<std::mutex> l(m_);
    logs.push_back(text);
  }
  void manifest_entry(const std::string& original_src, const std::string& final_dst, const std::string& action,
                      std::optional<bool> dry_run) override {
    std::lock_guard<std::mutex> l(m_);
    manifest.push_back({original_src, final_dst, action, dry_run});
  }
  // Records each line (throws, as a journal that no copy takes a line of, while `journal_fault`
  // says so).
  void manifest_entries(const std::vector<transfer::JournalEntry>& entries, std::optional<bool> dry_run) override {
    if (journal_fault && journal_fault()) throw std::runtime_error("no space left for the journal");
    std::lock_guard<std::mutex> l(m_);
    for (const transfer::JournalEntry& e : entries) {
      manifest.push_back({e.original_src, e.final_dst, e.action, dry_run});
      entries_written.push_back(e);
    }
  }
  void skipped_item(const std::string& item_type, const std::string& profile, const std::string& reason_code,
                    const std::string& path, const std::string& trigger_detail, std::optional<bool> dry_run) override {
    std::lock_guard<std::mutex> l(m_);
    skipped.push_back({item_type, profile, reason_code, path, trigger_detail, dry_run});
  }
  std::mutex& dest_lock() override { return lock_; }
  std::int64_t chunk_size() const override { return chunk; }
  bool dry_run_setting() const override { return dry_run; }
  std::string profile_setting() const override { return profile; }
  ReadBack read_back_method() const override { return read_back; }
  std::optional<transfer::LibraryRoot> library_root() const override { return root; }
  void stop_run(const std::string& reason) override {
    std::lock_guard<std::mutex> l(m_);
    stop_reasons.push_back(reason);
  }
  void note_not_transferred() override {
    std::lock_guard<std::mutex> l(m_);
    ++not_transferred;
  }

  std::vector<std::string> logs;
  std::vector<ManifestLine> manifest;
  // The entries as the transfers handed them over (with what each says of its bytes).
  std::vector<transfer::JournalEntry> entries_written;
  std::vector<SkippedRow> skipped;
  std::int64_t chunk = 0;
  bool dry_run = false;
  std::string profile = "photos";
  ReadBack read_back = ReadBack::direct;
  std::function<bool()> journal_fault;
  std::optional<transfer::LibraryRoot> root;
  std::vector<std::string> stop_reasons;
  int not_transferred = 0;  // files the transfers counted as not brought in

 private:
  std::mutex m_;
  std::mutex lock_;
};

// The recording host of the verified transfer alone.
using RecordingFileHost = RecordingHostOf<>;

}  // namespace kestrix::test
