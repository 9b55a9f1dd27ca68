#pragma once
// A host for the cinema sidecar tests: the audio tests' recording host (transfers performed and
// recorded, manifest lines recorded) plus the lines written to the log pane.

#include <functional>
#include <string>
#include <vector>

#include "../audio/recording_host.hpp"
#include "kestrix/media_cinema_audio/cinema_sidecars/cinema_sidecar_host.hpp"

namespace kestrix::test {

class RecordingCinemaHost : public CinemaSidecarHost {
 public:
  RecordingHost library;
  std::vector<std::string> log;
  // Runs before every transfer (a test may throw from it).
  std::function<void()> before_transfer;

  std::pair<bool, std::string> safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                                  bool dry_run) override {
    if (before_transfer) before_transfer();
    return library.safe_transfer_file(src, dst, copy_only, dry_run);
  }
  void _log_manifest_entry(const std::string& original_src, const std::string& final_dst, const std::string& action,
                           std::optional<bool> dry_run) override {
    library._log_manifest_entry(original_src, final_dst, action, dry_run);
  }
  void append_log(const std::string& text) override { log.push_back(text); }

  const std::vector<RecordingHost::ManifestLine>& manifest() const { return library.manifest; }
  const std::vector<RecordingHost::Transfer>& transfers() const { return library.transfers; }
};

}  // namespace kestrix::test
