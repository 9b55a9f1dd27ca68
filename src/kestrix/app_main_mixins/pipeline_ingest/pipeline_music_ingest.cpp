// The music and audiobook pass of the main window: its host over the application object.

#include "kestrix/app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.hpp"

#include "kestrix/ingest/cinema_audio_ingest/music_ingest.hpp"
#include "kestrix/app_main_mixins/shared/app_media_pass_host.hpp"
#include "kestrix/app_main_mixins/shared/live_diagnostics.hpp"
#include "kestrix/media_cinema_audio/cinema_sidecars/cinema_metadata_poster_engine.hpp"

namespace kestrix {

namespace {

// The window's side of the music pass: every interface change is queued by the operations called.
class AppMusicIngestHost final : public AppMediaPassHost<MusicPassJournal> {
 public:
  explicit AppMusicIngestHost(PipelineIngestMixin& app) : AppMediaPassHost(app, "music"), app_(app) {}
  void prefetch_audio_probe(const std::string& filepath) override {
    // Only a run's records make the early probe worth its run: without them it would be lost.
    if (audio_probe_cache_active()) (void)probe_audio_quietly(filepath);
  }
  std::string classify_ext_for_live_diag(const std::string& fname, const std::string& ext_low,
                                         std::int64_t file_size) override {
    return std::string(kestrix::classify_ext_for_live_diag(fname, ext_low, file_size));
  }
  std::set<std::string> prompt_deferred_exec_audio_folders(const std::vector<DeferredExecutableFolder>& deferred_list,
                                                           const std::string& lang) override {
    return app_._prompt_deferred_exec_audio_folders(deferred_list, lang);
  }
  // The pictures that past runs journalled, read from the run manifests in the log folder.
  ManifestImageIndex build_past_image_manifest_index() override {
    return CinemaMetadataAndPosterEngine::build_past_image_manifest_index(app_.log_dir);
  }
  MediaDateTime extract_date_robust(const std::string& filepath) override {
    return app_._extract_date_robust(filepath, nullptr);
  }
  AudioLibraryHost& audio_library_host() override { return *this; }

 private:
  PipelineIngestMixin& app_;
};

}  // namespace

std::pair<std::int64_t, bool> PipelineIngestMixin::_process_phase1_music(
    SQLiteCatalogEngine& catalog_db, const ExecutionSnapshot& snap, const std::vector<std::string>& collected,
    std::vector<DeferredExecutableFolder>& deferred_exec_audio_folders, const std::string& dst_root,
    const std::string& collection_folder, const std::string& duplicate_folder, bool copy_only, bool dry_run,
    const std::string& prof, int scope_idx, const std::map<std::string, std::string>& already_processed_srcs) {
  AppMusicIngestHost host(*this);
  const run_journal::RunJournals journals = _run_journals();
  return process_phase1_music(host, catalog_db, snap.lang, collected, deferred_exec_audio_folders, dst_root,
                              collection_folder, duplicate_folder, copy_only, dry_run, prof, scope_idx,
                              already_processed_srcs, &journals);
}

}  // namespace kestrix
