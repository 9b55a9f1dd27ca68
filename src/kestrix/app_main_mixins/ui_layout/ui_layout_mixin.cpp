/*
 * Connects the application object to the layout builder through one LayoutEnv, which carries the
 * palette, language, Tcl variable names and callbacks. The main build fills that environment
 * before any widget is made, and controls later call back through it into this object. Logo
 * redraws reuse the same environment with its theme values refreshed. Release stops the probes,
 * destroys the drawn controls and drops the environment last. The lab bridge launcher stands
 * apart: it checks for a configuration and a running operation, then lends its window this
 * object's events and dialogs.
 */
#include "kestrix/app_main_mixins/ui_layout/ui_layout_mixin.hpp"

#include "kestrix/app_main_mixins/ui_layout/ui_layout_build.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_styles.hpp"
#include "kestrix/constants_i18n/fonts.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/io_atomic/files/resources.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/ui_modals/vault_bridge/window/lab_batch_binding.hpp"
#include "kestrix/vault_bridge/batch_pipeline/lab_config.hpp"
#include "kestrix/ui_modals/vault_bridge/window/quorvane_bridge_modal.hpp"

namespace kestrix {

// Creates the environment on first use and afterwards returns the same object, so the variable
// names and callbacks set by `_build_main_ui` survive while the theme, language and session path
// are overwritten on every call. The reference is valid only until `_release_main_widgets` resets
// the pointer.
LayoutEnv& UiLayoutMixin::_layout() {
  if (!_layout_env) _layout_env = std::make_unique<LayoutEnv>(interp());
  LayoutEnv& env = *_layout_env;
  // What the build reads, as it stands now.
  env.t_cfg = palette_map(t_cfg);
  env.current_theme = current_theme;
  env.current_lang = current_lang.get();
  env.incomplete_session_path = incomplete_session_path;
  return env;
}

void UiLayoutMixin::_build_main_ui() {
  LayoutEnv& env = _layout();
  env.language_names = I18N().language_names();
  // The lambdas here and below capture `this`, so this object has to outlive every control that
  // can still call them.
  env.t = [this](std::string_view key, const I18nArgs& values) { return this->t(key, values); };
  env.resource_path = [](const std::string& name) { return get_resource_path(name); };
  env.create_log_pane = [this](const std::string& path) { _create_log_pane(path); };

  LayoutVars& v = env.vars;
  // Only names are handed over, so a control and the application share one Tcl variable; the
  // variable objects must live as long as the widgets bound to them.
  v.var_dst = var_dst.name();
  v.var_client_name = var_client_name.name();
  v.var_copy_only = var_copy_only.name();
  v.var_dry_run = var_dry_run.name();
  v.var_shutdown = var_shutdown.name();
  v.var_include_photos = var_include_photos.name();
  v.var_include_videos = var_include_videos.name();
  v.var_cinema_nfo_poster = var_cinema_nfo_poster.name();
  v.var_cinema_online_assist = var_cinema_online_assist.name();
  v.var_opensub_api_key = var_opensub_api_key.name();
  v.var_coll_suffix = var_coll_suffix.name();
  v.var_exec_p1 = var_exec_p1.name();
  v.var_exec_p2 = var_exec_p2.name();
  v.var_exec_p3 = var_exec_p3.name();

  // Every control calls the operation of the application object at the time it is used.
  LayoutCalls& c = env.calls;
  c._start_unified_execution_flow = [this] { _start_unified_execution_flow(); };
  c._toggle_pause_resume = [this] { _toggle_pause_resume(); };
  c._request_cancel_execution = [this] { _request_cancel_execution(); };
  c._resume_cancelled_button_clicked = [this] { _resume_cancelled_button_clicked(); };
  c._open_rollback_center = [this] { _open_rollback_center(); };
  c._open_audit_history = [this] { _open_audit_history(); };
  c._open_dedup_tool = [this] { _open_dedup_tool(); };
  c._change_theme = [this] { _change_theme(); };
  c._change_language = [this] { _change_language(); };
  c._open_manual = [this] { _open_manual(); };
  c._open_update_checker = [this] { _open_update_checker(); };
  c._add_source_folder = [this] { _add_source_folder(); };
  c._remove_source_folder = [this] { _remove_source_folder(); };
  c._browse_dst = [this] { _browse_dst(); };
  c._calculate_preflight_metrics = [this] { _calculate_preflight_metrics(); };
  c._select_profile = [this](const std::string& prof) { _select_profile(prof); };
  c._validate_media_checkboxes = [this] { _validate_media_checkboxes(); };
  c._on_toggle_cinema_online_assist = [this] { _on_toggle_cinema_online_assist(); };
  c._refresh_combobox_options = [this] { _refresh_combobox_options(); };
  c._refresh_profile_buttons = [this] { _refresh_profile_buttons(); };
  c._open_phase1_curator = [this] { _open_phase1_curator(); };
  c._open_phase2_curator = [this] { _open_phase2_curator(); };
  c._open_phase3_curator = [this] { _open_phase3_curator(); };
  c._open_curator_window = [this](const std::string& view) { _open_curator_window(view); };
  c._open_restructure_folders_modal = [this] { _open_restructure_folders_modal(); };
  c._start_bitrot_integrity_audit = [this] { _start_bitrot_integrity_audit(); };
  c._save_app_state = [this] { _save_app_state(); };
  c.append_log = [this](const std::string& line) { append_log(line); };

  // Emptied before the build so that icons from an earlier build do not stay in the list.
  ui.help_icons.clear();
  build_main_window(env, ui);
}

// The order matters: probes are stopped and waited for first, so none reports to a control that is
// gone, and the environment goes last because the controls call through it. A later `_layout()`
// would make a new environment without callbacks or variable names.
void UiLayoutMixin::_release_main_widgets() {
  _stop_lowres_probes();
  ui.release_objects();
  _layout_env.reset();
}

void UiLayoutMixin::_configure_ttk_styles() {
  // Headings take the language's family here as well, so a theme switch keeps them in it.
  configure_ttk_styles(interp(), ttk_style, t_cfg, current_theme, get_ui_font_family(current_lang.get()));
}

// Going through `_layout()` hands the builder the present theme, so a theme switch must update
// t_cfg and current_theme before calling this.
void UiLayoutMixin::_load_and_render_header_logo(const std::string& bg_hex) {
  load_and_render_header_logo(_layout(), ui, bg_hex);
}

// The lab bridge window opens only on a station with a lab configuration; the file is searched
// and read again at every opening, before the run guard, so its warnings are logged during a run.
void UiLayoutMixin::_open_vault_bridge_window() {
  const LabConfigSearch found = search_lab_config(_lab_config_candidates ? _lab_config_candidates() : lab_config_candidates());
  // Without a usable configuration the call ends silently, even during a run; the warning below
  // appears only where the window could otherwise open.
  if (!found.config || !json_truthy(*found.config)) return;
  if (is_processing.load()) {
    _get_window_dialogs().show_warning("", t("msg_warning"), t("confirm_abort"));
    return;
  }
  BridgeServices services;
  services.main_window = host_main_window_port({.text = *this,
                                                 .display = *this,
                                                 .run_state = *this,
                                                 .records = *this,
                                                 .view = *this,
                                                 .session = *this,
                                                 .controls = *this,
                                                 .passes = *this});
  // These are addresses, not copies: the bridge sees the same cancel and pause events as the main
  // window, and this object must outlive the bridge window.
  services.cancel_event = &_cancel_event;
  services.pause_event = &_pause_event;
  services.dialogs = &_get_window_dialogs();
  services.start_batch = _lab_bridge_start_batch ? _lab_bridge_start_batch : make_lab_batch_start();
  // Held weakly, so this does not keep a closed window alive; lock it and check for null before
  // use.
  _last_lab_bridge = QuorvaneBridgeModal::open(interp(), ".", t_cfg, current_lang.get(), *found.config, std::move(services));
}

}  // namespace kestrix
