#pragma once
// What the cinema sidecars need of the application object: the verified transfer and the run
// manifest (as the audio library does) and the log pane, for the poster lines. The movie ingest
// hands its host through CinemaSidecarHostAdapter; tests pass a recording fake.

#include <string>

#include "kestrix/media_cinema_audio/audio/audio_library_host.hpp"

namespace kestrix {

class CinemaSidecarHost : public AudioLibraryHost {
 public:
  // Adds one time-stamped line to the main log pane (callable from any thread).
  virtual void append_log(const std::string& text) = 0;
};

// The interface over any host object that offers the host contract's `safe_transfer_file`,
// `_log_manifest_entry` and `append_log`.
template <class Host>
class CinemaSidecarHostAdapter final : public CinemaSidecarHost {
 public:
  explicit CinemaSidecarHostAdapter(Host& host) : host_(host), library_(host) {}
  std::pair<bool, std::string> safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                                  bool dry_run) override {
    return library_.safe_transfer_file(src, dst, copy_only, dry_run);
  }
  void _log_manifest_entry(const std::string& original_src, const std::string& final_dst, const std::string& action,
                           std::optional<bool> dry_run) override {
    library_._log_manifest_entry(original_src, final_dst, action, dry_run);
  }
  void append_log(const std::string& text) override { host_.append_log(text); }

 private:
  Host& host_;
  AudioLibraryHostAdapter<Host> library_;
};

}  // namespace kestrix
