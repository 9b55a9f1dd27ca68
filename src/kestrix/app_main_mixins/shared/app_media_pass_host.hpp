#pragma once
// What the music and the movie pass hosts give their engines alike over the application object:
// the run controls, the verified transfer of a pass's files and of its sidecar files (covers,
// booklets, posters, subtitles; journalled under the pass's profile), and the run journal their
// manifest lines go to (the engine side, `JournalledHosts`, writes them: a MediaPassJournal of the
// engine hosts the pass host answers for, or the music pass's MusicPassJournal).

#include <optional>
#include <string>
#include <utility>

#include "kestrix/app_main_mixins/shared/app_run_controls.hpp"
#include "kestrix/host_contract/host_protocol.hpp"
#include "kestrix/ingest/cinema_audio_ingest/media_pass_journal.hpp"

namespace kestrix {

template <class JournalledHosts>
class AppMediaPassHost : public JournalledHosts, public AppRunControls {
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
 protected:
  run_journal::RunJournal& pass_journal() override { return app_._run_journal(); }
  bool pass_dry_run_setting() override { return app_.settings_mirror.get().dry_run; }

 private:
  KestrixHostProtocol& app_;
  const std::string sidecar_profile_;
};

}  // namespace kestrix
