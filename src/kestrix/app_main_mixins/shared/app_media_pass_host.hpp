#pragma once
// What the music and the movie pass hosts give their engines alike over the application object:
// the run controls, the verified transfer of a pass's files and of its sidecar files (covers,
// booklets, posters, subtitles; journalled under the pass's profile), and the manifest line.
// A pass host derives from this with the engine hosts it answers for.

#include <optional>
#include <string>
#include <utility>

#include "kestrix/app_main_mixins/shared/app_run_controls.hpp"
#include "kestrix/host_contract/host_protocol.hpp"

namespace kestrix {

template <class... EngineHosts>
class AppMediaPassHost : public EngineHosts..., public AppRunControls {
 public:
  AppMediaPassHost(KestrixHostProtocol& app, std::string sidecar_profile)
      : AppRunControls(app), app_(app), sidecar_profile_(std::move(sidecar_profile)) {}

  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                    const std::string& known_sha256, bool dry_run,
                                    const std::string& profile) override {
    return app_.safe_transfer_file(src, dst, copy_only, known_sha256, dry_run, profile);
  }
  std::pair<bool, std::string> safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                                  bool dry_run) override {
    return app_.safe_transfer_file(src, dst, copy_only, "", dry_run, sidecar_profile_);
  }
  void _log_manifest_entry(const std::string& original_src, const std::string& final_dst, const std::string& action,
                           std::optional<bool> dry_run) override {
    app_._log_manifest_entry(original_src, final_dst, action, dry_run);
  }

 private:
  KestrixHostProtocol& app_;
  const std::string sidecar_profile_;
};

}  // namespace kestrix
