/*
 * Stands in for the real host in tests of the pre-flight engine: callbacks store what they are
 * given in public fields, which a test reads once the engine has returned. One mutex guards the
 * shared event list, totals, texts and result, since callbacks may arrive from several threads.
 */
#pragma once
// A host for the pre-flight engine that records what the engine hands it, in order.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/ingest/preflight/preflight_host.hpp"
#include "kestrix/ingest/preflight/preflight_measure.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "support/fake_run_controls.hpp"

namespace kestrix::test {

class FakePreflightHost final : public preflight::PreflightHost, public SilentRunControls {
 public:
  void clear_live_diag() override { event("clear"); }
  void request_live_diag_repaint() override { event("repaint"); }
  std::string classify_live_diag(std::string_view, std::string_view ext_low, std::int64_t) override {
    return ext_low == ".mp4" ? "videos" : "photos";
  }
  void record_live_diag(const std::string& category, std::int64_t bytes, std::int64_t count_delta,
                        bool also_total) override {
    std::lock_guard lock(mutex);
    events.push_back("record");
    recorded[category] += count_delta;
    recorded_bytes += bytes;
    // The extra marker is pushed under the same lock as its "record", so the two stay adjacent.
    // The bytes are added to recorded_bytes either way.
    if (!also_total) events.push_back("record outside the total");
  }
  void show_progress(const std::string& text, const std::string& colour) override {
    std::lock_guard lock(mutex);
    events.push_back("progress");
    progress.push_back(text + " @" + colour);
  }
  // Adds nothing to events, so the order of log entries is known only among themselves.
  void append_log(const std::string& text) override {
    std::lock_guard lock(mutex);
    logs.push_back(text);
  }
  std::string t(std::string_view key, const I18nArgs& args) override { return t_text("English", key, args); }
  // Returns the key in angle brackets, so a progress entry reads like "text @<success>" and shows
  // which colour was asked for without a theme.
  std::string colour(std::string_view key) override { return "<" + std::string(key) + ">"; }
  void set_measured_speed_mbs(double mbs) override { speed = mbs; }
  void set_adaptive_chunk_size(std::int64_t bytes) override { chunk = bytes; }
  void set_scan_archive_count(std::int64_t count) override { archives = count; }
  void show_result(const preflight::PreflightResult& r) override {
    std::lock_guard lock(mutex);
    result = r;
  }

  // Takes the mutex itself, which is not recursive, so methods already holding it push to events
  // directly.
  void event(const std::string& name) {
    std::lock_guard lock(mutex);
    events.push_back(name);
  }

  std::mutex mutex;
  std::vector<std::string> events;
  std::map<std::string, int> recorded;
  std::int64_t recorded_bytes = 0;
  std::vector<std::string> progress;
  std::vector<std::string> logs;
  // The optionals stay empty until their callback runs, so a test can tell a value of 0 from a
  // call that never came.
  std::optional<double> speed;
  std::optional<std::int64_t> chunk;
  std::optional<std::int64_t> archives;
  std::optional<preflight::PreflightResult> result;
};

}  // namespace kestrix::test
