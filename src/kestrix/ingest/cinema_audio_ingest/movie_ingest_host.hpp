#pragma once
// What the movie and series ingest needs of the application object: the log pane, the run
// controls, the progress line, the live diagnostics, the skipped-items report, the verified
// transfer and the hosts the cinema sidecars and the subtitle download report through. The probe,
// the personal-media test, the index of pictures journalled by past runs, the poster, the .nfo,
// the subtitle download and the TVMaze lookup are seams with real defaults, so tests can hand in
// fake probe records over real files and record what the pass asked of its services.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestrix/ingest/run_controls/run_controls.hpp"
#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/media_cinema_audio/cinema/cinema_naming.hpp"
#include "kestrix/media_cinema_audio/cinema/commercial_test.hpp"
#include "kestrix/media_cinema_audio/cinema_sidecars/cinema_metadata_poster_engine.hpp"
#include "kestrix/media_cinema_audio/online/online_assist.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"

namespace kestrix {

class MovieIngestHost : public virtual RunControls {
 public:
  // The per-user log folder (run manifests of past runs).
  virtual std::string log_dir() = 0;
  virtual TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                            const std::string& known_sha256, bool dry_run,
                                            const std::string& profile) = 0;
  // The hosts the poster, .nfo and subtitle-download services transfer, journal and log through.
  virtual CinemaSidecarHost& sidecar_host() = 0;
  virtual SubtitleDownloadHost& subtitle_download_host() = 0;

  // ---- Seams with real defaults ----
  virtual VideoProbeInfo probe_video(const std::string& filepath) { return get_video_info_ffprobe(filepath); }
  virtual bool is_commercial(const std::string& filepath, const VideoProbeInfo& vinfo) {
    return is_commercial_cinema_or_series(filepath, &vinfo);
  }
  virtual ManifestImageIndex build_past_image_manifest_index(const std::string& log_dir) {
    return CinemaMetadataAndPosterEngine::build_past_image_manifest_index(log_dir);
  }
  virtual std::optional<std::string> recover_or_generate_poster(const std::string& video_src_path,
                                                                const std::string& target_cinema_dir,
                                                                const CinemaMeta& meta, const VideoProbeInfo& vinfo,
                                                                const ManifestImageIndex& manifest_index,
                                                                bool copy_only, bool dry_run,
                                                                bool generate_frame_fallback,
                                                                const std::string& video_committed_path) {
    return CinemaMetadataAndPosterEngine::recover_or_generate_poster(sidecar_host(), video_src_path, target_cinema_dir,
                                                                     meta, vinfo, manifest_index, copy_only, dry_run,
                                                                     generate_frame_fallback, video_committed_path);
  }
  virtual std::optional<std::string> write_nfo_sidecar_atomic(const std::string& video_dst_path,
                                                              const CinemaMeta& meta, const VideoProbeInfo& vinfo,
                                                              bool dry_run) {
    return CinemaMetadataAndPosterEngine::write_nfo_sidecar_atomic(sidecar_host(), video_dst_path, meta, vinfo,
                                                                   dry_run);
  }
  virtual std::optional<std::string> download_missing_subtitle_opt_in(const std::string& video_dst_path,
                                                                      const CinemaMeta& meta,
                                                                      const std::string& api_key,
                                                                      const std::string& ui_lang, bool dry_run) {
    return OnlineCinemaAssistEngine::download_missing_subtitle_opt_in(subtitle_download_host(), video_dst_path, meta,
                                                                      api_key, ui_lang, dry_run, run_cancel());
  }
  virtual std::shared_ptr<const SeasonEpisodeMap> get_tvmaze_season_episodes(const std::string& series_title) {
    return OnlineCinemaAssistEngine::get_tvmaze_season_episodes(series_title, run_cancel());
  }

 private:
  // The run's cancel event as the online lookups test it while they wait for the network.
  std::function<bool()> run_cancel() {
    return [this] { return cancel_is_set(); };
  }
};

}  // namespace kestrix
