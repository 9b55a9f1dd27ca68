// The main-window controllers as operations of the layout feature class: each works on the
// controller environment that points at this window's widgets, variables and operations.

#include <array>
#include <utility>

#include "kestrix/app_main_mixins/ui_layout/controller_bindings.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/curation_controller.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/curation_unlock.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/folder_controller.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/live_diag_controller.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/profile_controller.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/run_bar_controller.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_mixin.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/ui_modals/dialogs_basic/tk_confirmation_dialogs.hpp"

namespace kestrix {

// Maps a setting name to the name of the Tk variable behind it by walking every setting of this
// window. The walk knows settings without their "var_" prefix, so for a setting listed as "dst"
// the text "var_dst" (7 characters, 3 + 4) matches. A name that matches nothing comes back
// unchanged, so callers get the same text rather than an error.
std::string UiLayoutMixin::_setting_var_name(std::string_view setting) {
  std::string found(setting);
  SettingVars vars = _setting_vars();
  for_each_setting(
      [&](std::string_view name, const tk::Variable& var) {
        // The length is compared first, which rejects most names cheaply and leaves `substr(4)`
        // with a valid start.
        if (setting.size() == name.size() + 4 && setting.starts_with("var_") && setting.substr(4) == name)
          found = var.name();
      },
      vars);
  return found;
}

// Builds the environment on the first call and returns the same object afterwards, so every
// operation below shares one set of bindings. It holds raw pointers to members and callbacks that
// capture `this`; it must therefore not be used after this window object is gone.
ControllerEnv& UiLayoutMixin::_controllers() {
  if (_controller_env) return *_controller_env;
  auto env = std::make_unique<ControllerEnv>(interp());
  // Dialogs installed earlier through `_set_window_dialogs` are kept; the Tk ones are created only
  // when there are none. `_window_dialogs` stays the owner and the environment merely borrows the
  // pointer.
  if (!_window_dialogs) _window_dialogs = std::make_unique<TkConfirmationDialogs>(interp());
  env->dialogs = _window_dialogs.get();
  bind_main_window_widgets(*env, ui);
  env->source_dirs = &source_dirs;
  env->unlocked_curations = &_unlocked_curations;
  env->photos_exec_p2_pref = &_photos_exec_p2_pref;
  env->lowres_probes = &_lowres_probes;
  env->var_name = [this](std::string_view setting) { return _setting_var_name(setting); };
  env->t = [this](std::string_view key) { return t(key); };
  env->t_list = [this](std::string_view key) { return t_list(key); };
  // The callbacks read their member at the moment they are called, so a palette, processing flag
  // or closing flag that changes after this setup is still seen by the controllers.
  env->t_cfg = [this] { return t_cfg; };
  env->append_log = [this](const std::string& line) { append_log(line); };
  env->save_app_state = [this] { _save_app_state(); };
  env->safe_update_ui = [this](std::function<void()> fn) { safe_update_ui(std::move(fn)); };
  env->is_processing = [this] { return is_processing.load(); };
  env->restoring_state = [this] { return _restoring_state; };
  env->closing_in_progress = [this] { return _closing_in_progress.load(); };
  // May be null here. `_set_live_diag_clock` writes a later choice into the finished environment
  // as well.
  env->clock = _live_diag_clock;
  // Stored only once it is completely filled: if an earlier step throws, the member stays empty
  // and the next call starts again instead of finding a half-bound environment.
  _controller_env = std::move(env);
  return *_controller_env;
}

// Takes ownership and destroys the dialogs held before. An environment that already exists borrows
// the old pointer, so it has to be repointed in the same call; one built later picks up the new
// dialogs by itself.
void UiLayoutMixin::_set_window_dialogs(std::unique_ptr<WindowDialogs> dialogs) {
  _window_dialogs = std::move(dialogs);
  if (_controller_env) _controller_env->dialogs = _window_dialogs.get();
}

// Gives the dialogs without building the controller environment, creating the Tk ones on first
// use. `_controllers()` later finds and shares the same object.
WindowDialogs& UiLayoutMixin::_get_window_dialogs() {
  if (!_window_dialogs) _window_dialogs = std::make_unique<TkConfirmationDialogs>(interp());
  return *_window_dialogs;
}

// The clock is borrowed, not owned, and must outlive its use here. Null makes the recording and
// clearing of the live counters fall back to the steady clock.
void UiLayoutMixin::_set_live_diag_clock(const platform::Clock* clock) {
  _live_diag_clock = clock;
  if (_controller_env) _controller_env->clock = clock;
}

void UiLayoutMixin::_stop_lowres_probes() { _lowres_probes.shut_down(); }

// ---- source folders and destination ----
void UiLayoutMixin::_refresh_source_listbox() { controllers::refresh_source_listbox(_controllers()); }
void UiLayoutMixin::_add_source_folder() { controllers::add_source_folder(_controllers()); }
void UiLayoutMixin::_remove_source_folder() { controllers::remove_source_folder(_controllers()); }
void UiLayoutMixin::_browse_dst() { controllers::browse_dst(_controllers()); }
bool UiLayoutMixin::_validate_dirs(bool require_src) { return controllers::validate_dirs(_controllers(), require_src); }

// ---- profile and media options ----
void UiLayoutMixin::_select_profile(const std::string& prof) { controllers::select_profile(_controllers(), prof); }
void UiLayoutMixin::_refresh_profile_buttons() { controllers::refresh_profile_buttons(_controllers()); }
void UiLayoutMixin::_refresh_combobox_options() { controllers::refresh_combobox_options(_controllers()); }
void UiLayoutMixin::_validate_media_checkboxes() { controllers::validate_media_checkboxes(_controllers()); }
void UiLayoutMixin::_on_toggle_cinema_online_assist() {
  controllers::on_toggle_cinema_online_assist(_controllers());
}

// ---- curation buttons ----
void UiLayoutMixin::_enable_curation_button(const std::string& which) {
  controllers::enable_curation_button(_controllers(), which);
}
void UiLayoutMixin::_reset_curation_buttons() { controllers::reset_curation_buttons(_controllers()); }
// Locks the phase 3 button once no cluster is left to decide on, and otherwise leaves it as it is;
// it never unlocks it. A null entry does not count as left: an empty list or {null, null} locks
// the button, while {null, cluster} changes nothing.
void UiLayoutMixin::_sync_phase3_curation_button() {
  bool any_left = false;
  {
    // The lock covers only the scan. It is released before the controller is called, so no widget
    // work runs while another thread waits for the clusters.
    std::lock_guard<std::mutex> lock(_pending_clusters_lock);
    for (const auto& cluster : pending_similarity_clusters) any_left = any_left || cluster != nullptr;
  }
  if (!any_left) controllers::lock_curation_button(_controllers(), CURATION_PHASE3);
}

// ---- what the window shows of a run ----
namespace {

// The button of each run control, in the order of RunControl.
constexpr std::string_view kRunControlButtons[] = {"btn_execute_org", "btn_pause_resume", "btn_cancel_exec",
                                                   "btn_bitrot_audit"};

// Uses the enumerator's value as an index without a range check, so a new `RunControl` needs its
// button added to the table at the same position.
std::string_view run_control_name(RunControl control) { return kRunControlButtons[static_cast<int>(control)]; }

}  // namespace

void UiLayoutMixin::_set_status_line(const std::string& text, std::string_view colour) {
  controllers::show_run_status(_controllers(), text, colour);
}
void UiLayoutMixin::_set_progress_value(const tk::Obj& percent) { controllers::show_run_progress(_controllers(), percent); }
void UiLayoutMixin::_set_calc_info(const std::string& text, const std::string& colour) {
  controllers::show_calc_info(_controllers(), text, colour);
}
void UiLayoutMixin::_set_run_control_enabled(RunControl control, bool enabled) {
  controllers::set_run_button_enabled(_controllers(), run_control_name(control), enabled);
}
bool UiLayoutMixin::_run_control_disabled(RunControl control) {
  return controllers::run_button_disabled(_controllers(), run_control_name(control));
}
void UiLayoutMixin::_show_pause_control(bool paused) {
  // The theme is compared at each call, so the control is drawn for the theme in use now and not
  // the one the window was built with.
  controllers::show_pause_control(_controllers(), paused, current_theme == "Dark");
}
void UiLayoutMixin::_set_run_bar_state(bool enabled) {
  controllers::set_run_bar_state(_controllers(), enabled, current_theme == "Dark");
}
void UiLayoutMixin::_place_resume_cancelled_control(const std::function<bool()>& wanted) {
  controllers::place_resume_cancelled(_controllers(), wanted);
}

// ---- folder-structure list ----
std::optional<int> UiLayoutMixin::_struct_choice() {
  // No value means that the list widget does not exist. That differs from -1, which the combobox
  // itself reports when its text is none of its entries.
  if (!_controllers().window_exists(ui.combo_struct)) return std::nullopt;
  return static_cast<int>(interp().call({ui.combo_struct, "current"}).as_int());
}
int UiLayoutMixin::_struct_choice_count() {
  if (!_controllers().window_exists(ui.combo_struct)) return 0;
  return static_cast<int>(interp().call({ui.combo_struct, "cget", "-values"}).as_list().size());
}
void UiLayoutMixin::_select_struct_choice(int position) {
  // Without the widget the request is dropped. With it, `position` must lie between 0 and
  // `_struct_choice_count()` - 1, because Tk raises an error for an index outside the list.
  if (_controllers().window_exists(ui.combo_struct)) interp()(ui.combo_struct, "current", position);
}

// ---- live diagnostics ----
void UiLayoutMixin::_record_live_diag(const std::string& category, std::int64_t file_bytes, std::int64_t count_delta,
                                      bool also_total, bool force_ui) {
  // Any thread: only the counters (under their lock), the clock and the hand-off are used here.
  const platform::Clock& clock = _live_diag_clock ? *_live_diag_clock : platform::steady_clock();
  // Deliberately bypasses `_controllers()`, whose first call would create the environment and
  // dialogs on whatever thread is recording. Drawing is passed to `safe_update_ui` as a callback,
  // and `_render_live_diag_ui` reaches the widgets only from there.
  controllers::record_live_diag(
      ui, clock, [this] { safe_update_ui([this] { _render_live_diag_ui(); }); }, category, file_bytes, count_delta,
      also_total, force_ui);
}
void UiLayoutMixin::_render_live_diag_ui() { controllers::render_live_diag_ui(_controllers(), ui); }
void UiLayoutMixin::_reset_live_diag() { controllers::reset_live_diag(_controllers(), ui); }
// Clears the counters alone and needs no controller environment, unlike `_reset_live_diag`, which
// goes through it.
void UiLayoutMixin::_clear_live_diag_counters() {
  const platform::Clock& clock = _live_diag_clock ? *_live_diag_clock : platform::steady_clock();
  reset_live_diag_counters(ui, clock);
}

std::string UiLayoutMixin::_classify_ext_for_live_diag(std::string_view fname, std::string_view ext_low,
                                                       std::int64_t file_size) {
  return std::string(classify_ext_for_live_diag(fname, ext_low, file_size));
}

}  // namespace kestrix
