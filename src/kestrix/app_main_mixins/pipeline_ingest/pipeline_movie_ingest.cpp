// The movie and series pass of the main window: its host over the application object.

#include "kestrix/app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.hpp"

#include "kestrix/ingest/cinema_audio_ingest/movie_ingest.hpp"
#include "kestrix/app_main_mixins/shared/app_media_pass_host.hpp"

namespace kestrix {

namespace {

// The window's side of the movie pass: every interface change is queued by the operations called.
class AppMovieIngestHost final
    : public AppMediaPassHost<MediaPassJournal<MovieIngestHost, CinemaSidecarHost, SubtitleDownloadHost>> {
 public:
  explicit AppMovieIngestHost(PipelineIngestMixin& app) : AppMediaPassHost(app, "movies"), app_(app) {}
  // The sidecars and the subtitle download write to the same log pane as the run.
  void append_log(const std::string& text) override { AppRunControls::append_log(text); }
  std::string log_dir() override { return app_.log_dir; }
  CinemaSidecarHost& sidecar_host() override { return *this; }
  SubtitleDownloadHost& subtitle_download_host() override { return *this; }

 private:
  PipelineIngestMixin& app_;
};

}  // namespace

std::pair<std::int64_t, bool> PipelineIngestMixin::_process_phase1_movies(
    SQLiteCatalogEngine& catalog_db, const ExecutionSnapshot& snap, const std::vector<std::string>& collected,
    const std::map<std::string, VideoProbeInfo>& cinema_vinfo_cache, const std::string& dst_root,
    const std::string& collection_folder, const std::string& duplicate_folder, bool copy_only, bool dry_run,
    const std::string& prof, int scope_idx, const std::map<std::string, std::string>& already_processed_srcs) {
  AppMovieIngestHost host(*this);
  const MoviePassSettings settings{snap.cinema_nfo_poster, snap.cinema_online_assist, snap.opensub_api_key, snap.lang};
  const run_journal::RunJournals journals = _run_journals();
  return process_phase1_movies(host, catalog_db, settings, collected, cinema_vinfo_cache, dst_root, collection_folder,
                               duplicate_folder, copy_only, dry_run, prof, scope_idx, already_processed_srcs,
                               &journals);
}

}  // namespace kestrix
