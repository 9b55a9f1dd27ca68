/*
 * Keeps what a run reports in lists and decides when the run sees a cancel. The lists share one
 * mutex, which recorders and queries each take for themselves, while the counters and the
 * `cancelled` flag are atomics used without it.
 */
#include "support/fake_run_controls.hpp"

namespace kestrix::test {

void FakeRunControls::append_log(const std::string& text) {
  std::lock_guard lock(mutex);
  logs.push_back(text);
}

bool FakeRunControls::cancel_is_set() const {
  // The count includes this read, so with `cancel_after_reads` at 2 the reads 1 and 2 answer false
  // and read 3 answers true; 0 cancels at the first read, and a negative value turns the limit
  // off.
  const int n = ++cancel_reads;
  return cancelled.load() || (cancel_after_reads >= 0 && n > cancel_after_reads);
}

bool FakeRunControls::check_pause_or_cancel() {
  const int n = ++checks;
  // The callback runs before `cancelled` is loaded, so a test that sets the flag in it cancels
  // this very call. The mutex is not held here, so the callback may also use `logged` or
  // `has_log`.
  if (on_check) on_check(n);
  return cancelled.load() || (cancel_after_checks >= 0 && n > cancel_after_checks);
}

void FakeRunControls::update_pipeline_ui_eta(std::int64_t processed, std::int64_t total, double start_time,
                                             const std::string& label) {
  std::lock_guard lock(mutex);
  // Both lists grow under one lock, so the same index in each belongs to the same call.
  etas.push_back({processed, total, label});
  eta_starts.push_back(start_time);
}

void FakeRunControls::record_live_diag(const std::string& category, std::int64_t file_bytes,
                                       std::int64_t count_delta, bool also_total) {
  std::lock_guard lock(mutex);
  live_diags.push_back({category, file_bytes, count_delta, also_total});
}

void FakeRunControls::record_skipped_item(const std::string& item_type, const std::string& profile,
                                          const std::string& reason_code, const std::string& path,
                                          const std::string& trigger_detail, bool dry_run) {
  std::lock_guard lock(mutex);
  skipped.push_back({item_type, profile, reason_code, path, trigger_detail, dry_run});
}

bool FakeRunControls::has_log(const std::string& line) const {
  std::lock_guard lock(mutex);
  for (const auto& l : logs)
    if (l == line) return true;
  return false;
}

bool FakeRunControls::logged(const std::string& needle) const {
  std::lock_guard lock(mutex);
  for (const auto& l : logs)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

std::vector<std::int64_t> FakeRunControls::eta_processed() const {
  std::lock_guard lock(mutex);
  std::vector<std::int64_t> out;
  out.reserve(etas.size());
  for (const EtaCall& e : etas) out.push_back(e.processed);
  return out;
}

}  // namespace kestrix::test
