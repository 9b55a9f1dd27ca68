#pragma once
// Run controls for engine hosts in tests. A host fake derives from its engine host and from one of
// these (the engine hosts take RunControls as a virtual base, so these become the host's).
//   FakeRunControls   — records every log line, progress call, live diagnostic and skipped-items
//                       row, and answers pause and cancel as the test scripts them.
//   SilentRunControls — records nothing and never cancels: for drivers and benchmarks, whose runs
//                       nobody watches.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kestrix/ingest/run_controls/run_controls.hpp"

namespace kestrix::test {

struct EtaCall {
  std::int64_t processed = 0, total = 0;
  std::string label;
  bool operator==(const EtaCall&) const = default;
};

struct LiveDiagCall {
  std::string category;
  std::int64_t bytes = 0, count = 0;
  bool also_total = false;
};

struct SkippedCall {
  std::string item_type, profile, reason_code, path, trigger_detail;
  bool dry_run = false;
};

class FakeRunControls : public virtual RunControls {
 public:
  void append_log(const std::string& text) override;
  // Counts the read; true once `cancelled` is set or after `cancel_after_reads` reads.
  bool cancel_is_set() const override;
  // Counts the call and hands its number (from 1) to `on_check`; true once `cancelled` is set
  // or after `cancel_after_checks` calls.
  bool check_pause_or_cancel() override;
  void update_pipeline_ui_eta(std::int64_t processed, std::int64_t total, double start_time,
                              const std::string& label) override;
  void record_live_diag(const std::string& category, std::int64_t file_bytes, std::int64_t count_delta,
                        bool also_total) override;
  void record_skipped_item(const std::string& item_type, const std::string& profile, const std::string& reason_code,
                           const std::string& path, const std::string& trigger_detail, bool dry_run) override;
  std::string current_lang() const override { return lang; }

  // True when a log line is exactly `line`.
  bool has_log(const std::string& line) const;
  // True when a log line contains `needle`.
  bool logged(const std::string& needle) const;
  // The `processed` figure of every progress call, in order.
  std::vector<std::int64_t> eta_processed() const;

  // ---- What the test scripts
  std::atomic<bool> cancelled{false};
  int cancel_after_checks = -1;  // check_pause_or_cancel answers true from call cancel_after_checks + 1 on
  int cancel_after_reads = -1;   // cancel_is_set likewise
  std::function<void(int)> on_check;
  std::string lang = "English";

  // ---- What the run did (the lists are written under `mutex`; read them once the run is over)
  std::atomic<int> checks{0};
  mutable std::atomic<int> cancel_reads{0};
  std::vector<std::string> logs;
  std::vector<EtaCall> etas;
  std::vector<double> eta_starts;  // the start time of each progress call
  std::vector<LiveDiagCall> live_diags;
  std::vector<SkippedCall> skipped;
  mutable std::mutex mutex;
};

class SilentRunControls : public virtual RunControls {
 public:
  void append_log(const std::string&) override {}
  bool cancel_is_set() const override { return false; }
  bool check_pause_or_cancel() override { return false; }
  void update_pipeline_ui_eta(std::int64_t, std::int64_t, double, const std::string&) override {}
  void record_live_diag(const std::string&, std::int64_t, std::int64_t, bool) override {}
  void record_skipped_item(const std::string&, const std::string&, const std::string&, const std::string&,
                           const std::string&, bool) override {}
  std::string current_lang() const override { return "English"; }
};

}  // namespace kestrix::test
