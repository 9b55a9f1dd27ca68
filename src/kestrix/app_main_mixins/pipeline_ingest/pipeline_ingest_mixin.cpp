#include "kestrix/app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.hpp"

#include <chrono>
#include <exception>

#include "kestrix/app_main_mixins/pipeline_ingest/run_journal/already_processed.hpp"
#include "kestrix/app_main_mixins/pipeline_ingest/run_journal/run_manifest.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/iso_time.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"

namespace kestrix {

namespace {

std::string trimmed(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(blanks) - first + 1));
}

// The button behind `widget` when the host has it and its widget still exists.
RoundedButton* live_button(const std::shared_ptr<tk::Widget>& widget) {
  auto* b = dynamic_cast<RoundedButton*>(widget.get());
  return (b != nullptr && b->exists()) ? b : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- run manifest

std::string PipelineIngestMixin::_start_new_manifest(std::optional<bool> dry_run, const std::string& dst_root) {
  // Workers never read interface variables: the settings mirror stands in for them.
  const bool dry = dry_run.has_value() ? *dry_run : settings_mirror.get().dry_run;
  if (dry) {
    std::lock_guard guard(_manifest_lock);
    current_manifest_file.reset();
    _current_manifest_mirror_file.reset();
    return {};
  }
  std::string dst = trimmed(dst_root);
  if (dst.empty()) dst = trimmed(settings_mirror.get().dst);
  run_journal::ManifestFiles files = run_journal::start_manifest_files(log_dir, dst, std::chrono::system_clock::now());
  std::lock_guard guard(_manifest_lock);
  current_manifest_file = files.primary;
  _current_manifest_mirror_file = files.mirror;
  return files.primary;
}

void PipelineIngestMixin::_log_manifest_entry(const std::string& original_src, const std::string& final_dst,
                                              const std::string& action, std::optional<bool> dry_run) {
  const bool dry = dry_run.has_value() ? *dry_run : settings_mirror.get().dry_run;
  if (dry) return;
  const std::string line =
      run_journal::manifest_entry_line(run_journal::manifest_time_now(), original_src, final_dst, action);
  std::string failure;
  {
    std::lock_guard guard(_manifest_lock);
    if (!current_manifest_file || current_manifest_file->empty()) return;
    try {
      run_journal::append_manifest_line(*current_manifest_file, _current_manifest_mirror_file, line);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (!failure.empty()) {
    append_log("\u26A0\uFE0F [MANIFEST ERROR] Critical failure persisting rollback transaction: " + failure);
  }
}

// ---------------------------------------------------------------- skipped-items report

void PipelineIngestMixin::_init_skipped_csv_report(const std::string& collection_folder, std::optional<bool> dry_run) {
  const bool dry = dry_run.has_value() ? *dry_run : settings_mirror.get().dry_run;
  _skipped_csv_report.init(collection_folder, log_dir, dry);
}

void PipelineIngestMixin::_record_skipped_item(const std::string& item_type, const std::string& profile,
                                               const std::string& reason_code, const std::string& path,
                                               const std::string& trigger_detail, std::optional<bool> dry_run) {
  const bool dry = dry_run.has_value() ? *dry_run : settings_mirror.get().dry_run;
  _skipped_csv_report.record(item_type, profile, reason_code, path, trigger_detail, dry);
}

std::string PipelineIngestMixin::_build_skip_explanation(const std::string& reason_code,
                                                         const std::string& trigger_detail) {
  return run_journal::build_skip_explanation(reason_code, trigger_detail);
}

// ---------------------------------------------------------------- pause, resume and cancel

bool PipelineIngestMixin::_check_pause_or_cancel() {
  if (_cancel_event.is_set()) return true;
  if (_pause_event.is_set()) return _cancel_event.is_set();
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

void PipelineIngestMixin::_set_run_status(const std::string& text, std::string_view colour) {
  if (lbl_status.empty() || interp().eval("winfo", "exists", lbl_status) != "1") return;
  interp()(lbl_status, "configure", "-text", text, "-fg", std::string(colour));
}

void PipelineIngestMixin::_toggle_pause_resume() {
  if (!is_processing.load()) return;
  if (!_is_paused.load()) {
    _is_paused = true;
    _pause_event.clear();
    if (RoundedButton* b = live_button(btn_pause_resume)) {
      b->config({{"text", t("btn_resume")},
                 {"bg", std::string(t_cfg.at("btn_accent_bg"))},
                 {"fg", "#FFFFFF"},
                 {"hover_bg", std::string(t_cfg.at("btn_accent_hover"))}});
    }
    _set_run_status(t("status_paused"), t_cfg.at("warning"));
    append_log("\u23F8 Execution paused safely at file boundary.");
  } else {
    _is_paused = false;
    _pause_event.set();
    if (RoundedButton* b = live_button(btn_pause_resume)) {
      b->config({{"text", t("btn_pause")},
                 {"bg", "#F59E0B"},
                 {"fg", current_theme == "Dark" ? "#FFFFFF" : "#0F172A"},
                 {"hover_bg", "#FBBF24"}});
    }
    _set_run_status("\u25B6 Resuming execution...", t_cfg.at("warning"));
    append_log("\u25B6 Execution resumed.");
  }
}

void PipelineIngestMixin::_request_cancel_execution() {
  if (!is_processing.load()) return;
  if (!_get_window_dialogs().ask_yes_no("", t("msg_warning"), t("confirm_cancel_exec"))) return;
  _cancel_event.set();
  _is_paused = false;
  _pause_event.set();  // a pass held in the gate leaves it with true
  for (const auto* widget : {&btn_pause_resume, &btn_cancel_exec}) {
    if (RoundedButton* b = live_button(*widget)) b->config({{"state", "disabled"}});
  }
  _set_run_status(t("status_cancelling"), t_cfg.at("btn_danger_bg"));
  append_log("\u23F9 Cancellation requested \u2014 stopping cleanly after current atomic file commit...");
}

void PipelineIngestMixin::_check_incomplete_session_on_startup() {}

// ---------------------------------------------------------------- already-processed map

std::map<std::string, std::string> PipelineIngestMixin::_collect_already_processed_sources(
    SQLiteCatalogEngine& catalog_db, const std::string& manifest_file, bool verify_dst_exists) {
  return run_journal::collect_already_processed_sources(catalog_db, manifest_file, verify_dst_exists);
}

// ---------------------------------------------------------------- incomplete-session checkpoint

void PipelineIngestMixin::_save_incomplete_session(const ExecutionSnapshot& snap, const std::string& current_phase,
                                                   const std::vector<std::string>& completed_phases,
                                                   const std::string& manifest_file, const std::string& status) {
  // A dry run changes nothing on disk, so there is nothing to resume or undo.
  if (snap.dry_run) return;
  const std::string saved_at = _checkpoint_clock ? _checkpoint_clock() : local_isoformat_now();
  const JsonValue record = run_journal::checkpoint_record(snap.to_json(), current_phase, completed_phases,
                                                          manifest_file, status, saved_at, _checkpoint_secret_wrapper);
  run_journal::save_checkpoint_file(incomplete_session_path, record);
}

std::optional<JsonValue> PipelineIngestMixin::_load_incomplete_session() {
  return run_journal::load_checkpoint_file(incomplete_session_path);
}

void PipelineIngestMixin::_clear_incomplete_session() { run_journal::clear_checkpoint_file(incomplete_session_path); }

// ---------------------------------------------------------------- stand-ins of later subsystems

void PipelineIngestMixin::_update_pipeline_ui_eta(std::int64_t, std::int64_t, double, const std::string&) {}
void PipelineIngestMixin::_set_pipeline_buttons_state(bool) {}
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
