#include "kestrix/app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.hpp"

#include <chrono>

namespace kestrix {

bool PipelineIngestMixin::_check_pause_or_cancel() {
  if (_cancel_event.is_set()) return true;
  if (_pause_event.is_set()) return false;
  const auto started = std::chrono::steady_clock::now();
  bool cancelled = false;
  while (!_pause_event.is_set()) {
    if (_cancel_event.is_set()) {
      cancelled = true;
      break;
    }
    // Either event ends the wait early: cancelling also sets the pause event (see closing).
    _pause_event.wait_for(std::chrono::duration<double>(PAUSE_POLL_SEC));
  }
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  _pause_total_sec.fetch_add(waited);
  return cancelled || _cancel_event.is_set();
}

void PipelineIngestMixin::_check_incomplete_session_on_startup() {}

// ---------------------------------------------------------------- stand-ins of later subsystems

std::map<std::string, std::string> PipelineIngestMixin::_collect_already_processed_sources(SQLiteCatalogEngine&,
                                                                                           const std::string&, bool) {
  return {};
}
std::string PipelineIngestMixin::_start_new_manifest(std::optional<bool>, const std::string&) { return {}; }
void PipelineIngestMixin::_log_manifest_entry(const std::string&, const std::string&, const std::string&,
                                              std::optional<bool>) {}
void PipelineIngestMixin::_update_pipeline_ui_eta(std::int64_t, std::int64_t, double, const std::string&) {}
void PipelineIngestMixin::_set_pipeline_buttons_state(bool) {}
void PipelineIngestMixin::_clear_incomplete_session() {}
void PipelineIngestMixin::_sync_resume_cancelled_button() {}
TransferResult PipelineIngestMixin::safe_transfer_file(const std::string&, const std::string&, bool,
                                                       const std::string&, std::optional<bool>) {
  return {false, {}};
}
MediaDateTime PipelineIngestMixin::_extract_date_robust(const std::string&, const VideoProbeInfo*) { return {}; }
std::string PipelineIngestMixin::_extract_location(const std::string&) { return {}; }
std::string PipelineIngestMixin::compute_media_destination_for_file(const std::string&,
                                                                    const std::optional<std::string>&,
                                                                    const std::optional<std::string>&,
                                                                    std::optional<int>,
                                                                    const std::optional<std::string>&,
                                                                    std::optional<bool>) {
  return {};
}
std::string PipelineIngestMixin::_next_chrono_filename(const std::string&, MediaDateTime, const std::string&,
                                                       const std::optional<std::string>&) {
  return {};
}
HygieneVerdict PipelineIngestMixin::_check_fast_hygiene_photos(const std::string&, const VideoProbeInfo*) {
  return {false, {}};
}
std::string PipelineIngestMixin::_resolve_existing_catalog_db(const std::string&, const std::string&,
                                                              const std::string&) {
  return {};
}
void PipelineIngestMixin::_refresh_html_report_safe(const std::string&, const std::optional<ExecutionSnapshot>&) {}

}  // namespace kestrix
