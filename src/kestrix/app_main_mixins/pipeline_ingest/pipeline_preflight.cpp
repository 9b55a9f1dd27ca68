// The pre-flight estimate on the main window: the button's guards, the estimate's worker in a
// registered slot of its own, and the result shown in the estimate label. The work itself is the
// preflight engine's; this file only hands it the window's figures and shows what it gives back.

#include <exception>
#include <memory>

#include "kestrix/app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.hpp"
#include "kestrix/ingest/preflight/preflight_estimate.hpp"
#include "kestrix/app_main_mixins/shared/app_run_controls.hpp"
#include "kestrix/app_main_mixins/shared/live_diagnostics.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/tk/interp.hpp"

namespace kestrix {

namespace {

// The application object as the estimate's worker sees it. The palette is the one active at the
// press (the worker never reads the window's own, which the theme switch changes).
class AppPreflightHost final : public preflight::PreflightHost, public AppRunControls {
 public:
  AppPreflightHost(PipelineIngestMixin& app, const Palette& palette)
      : AppRunControls(AppRunControlsHost{
            .text = app, .display = app, .run_state = app, .controls = app, .live_diag = app, .run = app}),
        app_(app),
        palette_(palette) {}

  void clear_live_diag() override { app_._clear_live_diag_counters(); }
  void request_live_diag_repaint() override {
    PipelineIngestMixin* app = &app_;
    app_.safe_update_ui([app] { app->_render_live_diag_ui(); });
  }
  std::string classify_live_diag(std::string_view fname, std::string_view ext_low, std::int64_t size) override {
    return std::string(classify_ext_for_live_diag(fname, ext_low, size));
  }
  void show_progress(const std::string& text, const std::string& colour) override {
    PipelineIngestMixin* app = &app_;
    app_.safe_update_ui([app, text, colour] { app->_set_calc_info(text, colour); });
  }
  std::string t(std::string_view key, const I18nArgs& args) override { return app_.t(key, args); }
  std::string colour(std::string_view palette_key) override { return std::string(palette_.at(palette_key)); }
  void set_measured_speed_mbs(double mbs) override { app_._last_measured_speed_mbs = mbs; }
  void set_adaptive_chunk_size(std::int64_t bytes) override { app_._adaptive_io_chunk_size = bytes; }
  void set_scan_archive_count(std::int64_t count) override { app_._last_scan_archive_count = count; }
  void show_result(const preflight::PreflightResult& result) override {
    PipelineIngestMixin* app = &app_;
    app_.safe_update_ui([app, result] { app->_show_res(result); });
  }

 private:
  PipelineIngestMixin& app_;
  const Palette palette_;
};

}  // namespace

void PipelineIngestMixin::_calculate_preflight_metrics() {
  if (is_processing.load()) return;
  // An estimate under way owns the tiles, the label and the measured figures: a second press
  // while it runs is refused as silently as a press during a run.
  if (_preflight_running.load()) return;
  std::vector<std::string> valid_sources = preflight::existing_sources(source_dirs);
  const ExecutionSnapshot snap = _capture_execution_snapshot();
  if (valid_sources.empty()) {
    _get_window_dialogs().show_warning("", t("msg_warning"), t("msg_select_src"));
    return;
  }
  preflight::PreflightSettings settings;
  settings.dst_root = snap.dst_root;
  settings.profile = snap.profile;
  settings.include_photos = snap.include_photos;
  settings.include_videos = snap.include_videos;
  settings.struct_idx = snap.struct_idx;
  settings.copy_only = snap.copy_only;
  settings.exec_p1 = snap.exec_p1;
  settings.batch_p2 = snap.batch_p2;
  settings.batch_p3 = snap.batch_p3;

  _preflight_running = true;
  _thread_registry.join_retired();
  const bool started = _thread_registry.start(
      PREFLIGHT_ESTIMATE_SLOT, "PreflightEstimate",
      [this, valid_sources = std::move(valid_sources), settings, palette = t_cfg,
       services = _preflight_services](const platform::Event& stop) {
        _calc_worker(valid_sources, settings, palette, services, stop);
      });
  if (!started) _preflight_running = false;
}

void PipelineIngestMixin::_calc_worker(const std::vector<std::string>& valid_sources,
                                       const preflight::PreflightSettings& settings, const Palette& palette,
                                       const preflight::PreflightServices& services, const platform::Event& stop) {
  AppPreflightHost host(*this, palette);
  bool shown = false;
  try {
    shown = preflight::run_preflight_estimate(valid_sources, settings, host, services, stop);
  } catch (...) {
    // The worker ends without a result: the button works again, and the failure goes on to the
    // thread's report.
    _preflight_running = false;
    throw;
  }
  // With a result the flag is lowered when the result is shown.
  if (!shown) _preflight_running = false;
}

void PipelineIngestMixin::_show_res(const preflight::PreflightResult& result) {
  _preflight_running = false;
  _render_live_diag_ui();
  const preflight::LabelText label =
      preflight::result_label(result, [this](std::string_view key, const I18nArgs& args) { return t(key, args); });
  _set_calc_info(label.text, std::string(t_cfg.at(label.colour_key)));
}

}  // namespace kestrix
