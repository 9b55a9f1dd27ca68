/*
 * Forwards the host's virtual detector, probe and clock calls to functions of the media, vision
 * and platform modules. Results pass from one call to the next: a video's probe feeds the promo
 * test, an audio file's probe the voice-note test.
 */
#include "kestrix/curation/document_pass/curation_pass_host.hpp"

#include <chrono>
#include <thread>

#include "kestrix/media_cinema_audio/audio/audio_item_tests.hpp"
#include "kestrix/platform/thread_pool.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_detector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/promo_clip.hpp"

namespace kestrix::curation {

bool CurationPassHost::is_document_or_screenshot(const std::string& path) {
  return is_document_or_screenshot_advanced(path);
}
unsigned CurationPassHost::document_test_workers() const {
  // The standard lets hardware_concurrency return 0 for an unknown count, so the raw value must
  // not be used as a number of threads.
  return platform::phase_worker_count(std::thread::hardware_concurrency(), DOCUMENT_TEST_WORKER_CAP);
}
VideoProbeInfo CurationPassHost::probe_video(const std::string& path) { return get_video_info_ffprobe(path); }
AudioProbeInfo CurationPassHost::probe_audio(const std::string& path) { return get_audio_info_ffprobe(path); }
bool CurationPassHost::is_promo_video(const std::string& path, const VideoProbeInfo& vinfo) {
  return is_promo_or_torrent_bumper_video(path, vinfo.title, vinfo.duration);
}
bool CurationPassHost::is_audio_voice_note(const std::string& path, const AudioProbeInfo& ainfo) {
  // Unqualified, the name would find this member and not the free function.
  return kestrix::is_audio_voice_note(path, &ainfo);
}
double CurationPassHost::wall_clock_seconds() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kestrix::curation
