#include "kestrix/app_main_mixins/shared/app_run_controls.hpp"

#include "kestrix/app_main_mixins/shared/live_diagnostics.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

void AppRunControls::append_log(const std::string& text) { run_app_.text.append_log(text); }

bool AppRunControls::cancel_is_set() const { return run_app_.run_state._cancel_event.is_set(); }

bool AppRunControls::check_pause_or_cancel() { return run_app_.controls._check_pause_or_cancel(); }

void AppRunControls::update_pipeline_ui_eta(std::int64_t processed, std::int64_t total, double start_time,
                                            const std::string& label) {
  run_app_.controls._update_pipeline_ui_eta(processed, total, start_time, label);
}

void AppRunControls::record_live_diag(const std::string& category, std::int64_t file_bytes,
                                      std::int64_t count_delta, bool also_total) {
  // A tiny file a worker sets aside as corrupt was counted as corrupt by its scan already.
  if (live_diag_scan_counted(category, file_bytes, count_delta, also_total)) return;
  run_app_.live_diag._record_live_diag(category, file_bytes, count_delta, also_total);
}

void AppRunControls::record_live_diag_set_aside(const std::string& category, const std::string& file_name,
                                                std::int64_t file_bytes) {
  const std::string scanned(classify_ext_for_live_diag(file_name, file_extension(file_name), file_bytes));
  // Counted there by the scan already (a tiny file set aside as corrupt, a messenger-named
  // picture set aside as junk).
  if (scanned == category) return;
  run_app_.live_diag._record_live_diag(scanned, -file_bytes, -1, false);
  run_app_.live_diag._record_live_diag(category, file_bytes, 1, false);
}

void AppRunControls::record_live_diag_left_set_aside(const std::string& category, const std::string& file_name,
                                                   std::int64_t file_bytes) {
  const std::string scanned(classify_ext_for_live_diag(file_name, file_extension(file_name), file_bytes));
  // Never moved away from the scan's key, as record_live_diag_set_aside does not move it.
  if (scanned == category) return;
  run_app_.live_diag._record_live_diag(category, -file_bytes, -1, false);
  run_app_.live_diag._record_live_diag(scanned, file_bytes, 1, false);
}

void AppRunControls::record_skipped_item(const std::string& item_type, const std::string& profile,
                                         const std::string& reason_code, const std::string& path,
                                         const std::string& trigger_detail, bool dry_run) {
  run_app_.run._record_skipped_item(item_type, profile, reason_code, path, trigger_detail, dry_run);
}

std::string AppRunControls::current_lang() const { return run_app_.display.current_lang.get(); }

}  // namespace kestrix
