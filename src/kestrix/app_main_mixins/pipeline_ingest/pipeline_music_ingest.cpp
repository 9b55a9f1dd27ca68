// The music and audiobook pass of the main window, outside a run's steps: the engine's, over the
// window as a run's phases see it.

#include "kestrix/app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.hpp"

#include "kestrix/app_main_mixins/shared/run_settings.hpp"

namespace kestrix {

std::pair<std::int64_t, bool> PipelineIngestMixin::_process_phase1_music(
    SQLiteCatalogEngine& catalog_db, const ExecutionSnapshot& snap, const std::vector<std::string>& collected,
    std::vector<DeferredExecutableFolder>& deferred_exec_audio_folders, const std::string& dst_root,
    const std::string& collection_folder, const std::string& duplicate_folder, bool copy_only, bool dry_run,
    const std::string& prof, int scope_idx, const std::map<std::string, std::string>& already_processed_srcs) {
  return orchestration::process_phase1_music(_app_run_window, run_settings_of(snap), catalog_db, collected,
                                             deferred_exec_audio_folders, dst_root, collection_folder,
                                             duplicate_folder, copy_only, dry_run, prof, scope_idx,
                                             already_processed_srcs);
}

}  // namespace kestrix
