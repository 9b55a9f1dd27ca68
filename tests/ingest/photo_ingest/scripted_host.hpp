#pragma once
// A photo ingest host for tests: real verified transfers through a recording transfer host, the
// shared fake run controls driven by the test, and every progress value and status line recorded.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../transfer/recording_host.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_host.hpp"
#include "support/fake_run_controls.hpp"

namespace kestrix::test {

struct TransferCall {
  std::string src, dst;
  bool copy_only = false;
  std::string known_sha256;
  std::optional<bool> dry_run;
  std::string profile;
};

class ScriptedIngestHost : public photo_ingest::PhotoIngestHost, public FakeRunControls {
 public:
  ~ScriptedIngestHost() override { drain(); }

  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                    const std::string& known_sha256, std::optional<bool> dry_run,
                                    const std::string& profile) override {
    transfers.push_back({src, dst, copy_only, known_sha256, dry_run, profile});
    if (fail_transfer && fail_transfer(src)) return {false, ""};
    return transfer::safe_transfer_file(transfer_host, src, dst, copy_only, known_sha256, dry_run, profile);
  }
  double pause_total_sec() const override { return pause_total.load(); }
  double last_measured_speed_mbs() const override { return last_mbs; }
  void set_last_measured_speed_mbs(double mbs) override { last_mbs = mbs; }
  void set_adaptive_io_chunk_size(std::int64_t bytes) override { chunk = bytes; }
  void show_progress_value(double percent) override { progress.push_back(percent); }
  void show_status_warning(const std::string& text) override {
    status.push_back(text);
    if (on_status) on_status(text);
  }
  void retire_pool(std::shared_ptr<void> keeper) override {
    ++retired;
    keepers.push_back(std::move(keeper));
  }
  // The recording transfer host, when the test lets the run stage its transfers on a pool.
  transfer::TransferHost* staged_transfer_host() override { return offer_staged ? &transfer_host : nullptr; }
  // Drops the retired pools: waits for their running tasks and joins their threads.
  void drain() { keepers.clear(); }

  RecordingHost transfer_host;
  bool offer_staged = false;
  // A transfer of a source this returns true for fails without touching anything.
  std::function<bool(const std::string&)> fail_transfer;
  // Handed every status line as it is shown (on the run's thread).
  std::function<void(const std::string&)> on_status;
  std::vector<TransferCall> transfers;
  std::atomic<double> pause_total{0.0};
  double last_mbs = 500.0;
  std::int64_t chunk = 0;
  std::vector<double> progress;
  std::vector<std::string> status;
  int retired = 0;
  std::vector<std::shared_ptr<void>> keepers;
};

}  // namespace kestrix::test
