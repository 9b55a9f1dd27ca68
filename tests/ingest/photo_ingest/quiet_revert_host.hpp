#pragma once
// The session revert of a photo batch as the application runs it, with a host that keeps its log
// lines and the manifest references the revert hands back, for tests that revert what a driver
// run filed.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/curation/session_revert/session_revert.hpp"

namespace kestrix::photo_ingest {

class QuietRevertHost final : public session_revert::SessionRevertHost {
 public:
  void append_log(const std::string& text) override {
    std::lock_guard g(m);
    log.push_back(text);
  }
  void progress(double) override {}
  void refresh_report(const std::string&) override {}
  void forget_manifests(const std::function<bool(const std::string& path)>& removed) override {
    std::lock_guard g(m);
    if (current && removed(*current)) current.reset();
    if (mirror && removed(*mirror)) mirror.reset();
    std::erase_if(phases, [&](const auto& phase) { return removed(phase.second); });
  }
  void forget_report() override {
    std::lock_guard g(m);
    last_report.clear();
  }
  std::mutex m;
  std::vector<std::string> log;
  std::optional<std::string> current, mirror;
  std::map<std::string, std::string> phases;
  std::string last_report;
};

// Reverts the photo batch of `manifest` in the library at `dst`, its primaries in `logs` (the
// places it may put files back come from the run's own record there).
inline session_revert::SessionRevertOutcome revert_photo_batch(const std::string& manifest, const std::string& dst,
                                                               const std::string& logs, QuietRevertHost& host) {
  session_revert::SessionRevertRequest request;
  request.manifest_path = manifest;
  request.dst_root = dst;
  request.coll_suffix = "Photos";
  request.log_dir = logs;
  return session_revert::run_session_revert(request, host);
}

}  // namespace kestrix::photo_ingest
