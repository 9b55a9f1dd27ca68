/*
 * Answers the calls of a photo ingest run and keeps what it was told in public members for the
 * test to inspect. Transfers are noted first and then carried out by the real transfer function on
 * transfer_host, unless fail_transfer picks the source. A test sets the hooks and flags before the
 * run and reads the records afterwards. Only append_log takes the mutex, and has_log reads without
 * it, so look at the logs once nothing is writing them any more.
 */
#pragma once
// A photo ingest host for tests: real verified transfers through a recording transfer host, run
// controls driven by the test, and every log line, progress value and status line recorded.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../transfer/recording_host.hpp"
#include "kestrix/app_main_mixins/pipeline_ingest/photo_ingest/photo_ingest_host.hpp"

namespace kestrix::test {

// The arguments of one transfer call as received; dry_run stays optional, so an unset value can be
// told from false.
struct TransferCall {
  std::string src, dst;
  bool copy_only = false;
  std::string known_sha256;
  std::optional<bool> dry_run;
  std::string profile;
};

class ScriptedIngestHost : public photo_ingest::PhotoIngestHost {
 public:
  // Must run in the destructor body, while all members still exist. m_ is declared last and
  // destroyed first, so a pool task still logging during member destruction would lock a dead
  // mutex.
  ~ScriptedIngestHost() override { drain(); }

  void append_log(const std::string& text) override {
    std::lock_guard<std::mutex> l(m_);
    logs.push_back(text);
  }
  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                    const std::string& known_sha256, std::optional<bool> dry_run,
                                    const std::string& profile) override {
    // Noted before the failure hook is asked, so refused transfers are listed as well.
    transfers.push_back({src, dst, copy_only, known_sha256, dry_run, profile});
    if (fail_transfer && fail_transfer(src)) return {false, ""};
    return transfer::safe_transfer_file(transfer_host, src, dst, copy_only, known_sha256, dry_run, profile);
  }
  void record_skipped_item(const std::string& item_type, const std::string& profile, const std::string& reason_code,
                           const std::string& path, const std::string& trigger_detail, bool dry_run) override {
    skipped.push_back({item_type, profile, reason_code, path, trigger_detail, dry_run});
  }
  void record_live_diag(const std::string& category, std::int64_t file_bytes, std::int64_t count_delta,
                        bool also_total) override {
    live_diag.push_back({category, file_bytes, count_delta, also_total});
  }
  void update_pipeline_ui_eta(std::int64_t processed, std::int64_t total, double, const std::string& label) override {
    eta_updates.push_back({processed, total, label});
  }
  bool check_pause_or_cancel() override {
    // The count rises before the hook runs, and cancel is read after it. A hook that sets cancel
    // at count 3 therefore makes the third check itself return true.
    ++checks;
    if (on_check) on_check(checks);
    return cancel.load();
  }
  bool cancel_requested() const override { return cancel.load(); }
  double pause_total_sec() const override { return pause_total.load(); }
  double last_measured_speed_mbs() const override { return last_mbs; }
  void set_last_measured_speed_mbs(double mbs) override { last_mbs = mbs; }
  void set_adaptive_io_chunk_size(std::int64_t bytes) override { chunk = bytes; }
  void show_progress_value(double percent) override { progress.push_back(percent); }
  void show_status_warning(const std::string& text) override { status.push_back(text); }
  void retire_pool(std::shared_ptr<void> keeper) override {
    // Counted separately because drain() empties keepers; the pool is held here, so retiring it
    // does not wait for its tasks.
    ++retired;
    keepers.push_back(std::move(keeper));
  }
  // The recording transfer host, when the test lets the run stage its transfers on a pool.
  transfer::TransferHost* staged_transfer_host() override { return offer_staged ? &transfer_host : nullptr; }
  // Drops the retired pools: waits for their running tasks and joins their threads.
  void drain() { keepers.clear(); }

  // Matches a whole line exactly, not a part of it.
  bool has_log(const std::string& line) const {
    for (const auto& l : logs)
      if (l == line) return true;
    return false;
  }

  struct LiveDiag {
    std::string category;
    std::int64_t bytes = 0, count = 0;
    bool also_total = false;
  };
  struct EtaUpdate {
    std::int64_t processed = 0, total = 0;
    std::string label;
  };
  RecordingHost transfer_host;
  bool offer_staged = false;
  // A transfer of a source this returns true for fails without touching anything.
  std::function<bool(const std::string&)> fail_transfer;
  std::vector<SkippedRow> skipped;
  std::vector<LiveDiag> live_diag;
  std::vector<EtaUpdate> eta_updates;
  std::vector<std::string> logs;
  std::vector<TransferCall> transfers;
  std::atomic<bool> cancel{false};
  std::atomic<double> pause_total{0.0};
  std::function<void(int)> on_check;
  int checks = 0;
  double last_mbs = 500.0;
  std::int64_t chunk = 0;
  std::vector<double> progress;
  std::vector<std::string> status;
  int retired = 0;
  std::vector<std::shared_ptr<void>> keepers;

 private:
  std::mutex m_;
};

}  // namespace kestrix::test
