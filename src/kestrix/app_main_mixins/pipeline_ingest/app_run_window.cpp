/*
 * Gives a run its access to the main window by forwarding each request to the one
 * PipelineIngestMixin it refers to. Progress and status changes go through `safe_update_ui`, while
 * questions, measurements and settings are passed straight on and answered to the caller. It holds
 * a reference and no copy of the application, which therefore has to outlive it.
 */
#include "kestrix/app_main_mixins/pipeline_ingest/app_run_window.hpp"

#include "kestrix/app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.hpp"
#include "kestrix/app_main_mixins/shared/live_diagnostics.hpp"

namespace kestrix {

// The same application fills all six host roles. The base is built before `app_`, so its host is
// made from the parameter and not from the member.
AppRunWindow::AppRunWindow(PipelineIngestMixin& app)
    : AppRunControls(AppRunControlsHost{
          .text = app, .display = app, .run_state = app, .controls = app, .live_diag = app, .run = app}),
      app_(app) {}

void AppRunWindow::show_progress_value(double percent) {
  PipelineIngestMixin& app = app_;
  // The update captures the application and not `this`, so it does not depend on this object if it
  // runs later.
  app_.safe_update_ui([&app, percent] { app._set_progress_value(percent); });
}

void AppRunWindow::show_status_warning(const std::string& text) {
  PipelineIngestMixin& app = app_;
  // Text and colour are copied at the time of the call, so the update shows the colour of the
  // theme that was current then.
  const std::string colour(app_.t_cfg.at("warning"));
  app_.safe_update_ui([&app, text, colour] { app._set_status_line(text, colour); });
}

std::string AppRunWindow::live_diag_key(const std::string& fname, const std::string& ext_low, std::int64_t size) {
  return std::string(classify_ext_for_live_diag(fname, ext_low, size));
}

void AppRunWindow::record_accepted_file(const std::string& name, const std::string& ext_low, std::int64_t size) {
  // Uses the same classification as `live_diag_key`, so a file is recorded under the key that
  // method returns for it.
  app_._record_live_diag(std::string(classify_ext_for_live_diag(name, ext_low, size)), size, 1, true);
}

void AppRunWindow::retire_pool(const std::string& name, std::shared_ptr<void> keeper) {
  // The drain thread drops the pool: it waits for the running tasks and joins the pool's
  // threads; the registry joins the drain thread at the latest at the orderly close.
  auto box = std::make_shared<std::shared_ptr<void>>(std::move(keeper));
  // Copies of the task share the one box, so a single reset empties it for all of them and no copy
  // keeps the pool alive.
  if (!app_._thread_registry.start_unslotted(name, [box](const platform::Event&) { box->reset(); })) {
    // No drain thread was started, so the keeper is dropped here and any wait for the pool falls
    // on the caller.
    box->reset();
  }
}

bool AppRunWindow::ask_downloads_authorization(const std::string& folder_path, const std::string& lang) {
  // Called directly and not through `safe_update_ui`, since the caller needs the answer as the
  // return value.
  return app_._prompt_downloads_exec_authorization(folder_path, lang);
}

std::set<std::string> AppRunWindow::ask_deferred_exec_audio_folders(
    const std::vector<DeferredExecutableFolder>& deferred_list, const std::string& lang) {
  return app_._prompt_deferred_exec_audio_folders(deferred_list, lang);
}

double AppRunWindow::pause_total_sec() const { return app_._pause_total_sec.load(); }
double AppRunWindow::last_measured_speed_mbs() const { return app_._last_measured_speed_mbs.load(); }
void AppRunWindow::set_last_measured_speed_mbs(double mbs) { app_._last_measured_speed_mbs.store(mbs); }
void AppRunWindow::set_adaptive_io_chunk_size(std::int64_t bytes) { app_._adaptive_io_chunk_size.store(bytes); }

transfer::TransferHost& AppRunWindow::transfer_host() { return app_._transfer_host(); }

std::string AppRunWindow::log_dir() { return app_.log_dir; }

std::shared_ptr<const photo_ingest::PhotoIngestSeams> AppRunWindow::photo_ingest_seams() {
  // The caller shares ownership, so the seams stay valid for it even if the application's pointer
  // is replaced.
  return app_._photo_ingest_seams;
}

SourceScanSeams AppRunWindow::scan_seams() { return app_._scan_seams; }

}  // namespace kestrix
