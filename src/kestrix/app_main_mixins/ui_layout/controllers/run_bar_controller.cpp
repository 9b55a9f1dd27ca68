/*
 * Updates the run bar's widgets through Tk, looking each one up by name on every call and skipping
 * those that are not there. Labels, check boxes and the progress bar go through path_of and
 * window_exists, rounded buttons through live_button. set_run_bar_state flips the whole bar
 * between idle and running, and show_pause_control then changes the pause button alone within a
 * run. No state is kept here: what is disabled or packed is read back from the widgets themselves.
 */
#include "kestrix/app_main_mixins/ui_layout/controllers/run_bar_controller.hpp"

#include "kestrix/tk/interp.hpp"
#include "kestrix/tk/text_fit.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"

namespace kestrix::controllers {

namespace {

// The button `name` when the window has it and its widget exists, else nullptr.
RoundedButton* live_button(ControllerEnv& env, std::string_view name) {
  RoundedButton* b = env.button_of(name);
  return env.button_exists(b) ? b : nullptr;
}

}  // namespace

void show_run_status(ControllerEnv& env, const std::string& text, std::string_view colour) {
  // Cut to the room the footer leaves beside it (the layout keeps it so).
  const std::string label = env.path_of("lbl_status");
  if (!env.window_exists(label)) return;
  env.tk(label, "configure", "-fg", std::string(colour));
  tk::set_fitted_text(env.tk, label, text);
}

void show_run_progress(ControllerEnv& env, const tk::Obj& percent) {
  const std::string bar = env.path_of("progress_bar");
  if (!env.window_exists(bar)) return;
  env.tk(bar, "configure", "-value", percent);
}

void show_calc_info(ControllerEnv& env, const std::string& text, const std::string& colour) {
  // A wrapping line: broken by the shared line breaker.
  const std::string label = env.path_of("lbl_calc_info");
  if (!env.window_exists(label)) return;
  env.tk(label, "configure", "-fg", colour);
  tk::set_wrapped_text(env.tk, label, text);
}

void set_run_button_enabled(ControllerEnv& env, std::string_view name, bool enabled) {
  if (RoundedButton* b = live_button(env, name)) b->config({{"state", enabled ? "normal" : "disabled"}});
}

// A missing button also gives false, so false does not prove that there is a button to press.
bool run_button_disabled(ControllerEnv& env, std::string_view name) {
  RoundedButton* b = live_button(env, name);
  return b != nullptr && b->_state == "disabled";
}

void show_pause_control(ControllerEnv& env, bool paused, bool dark) {
  RoundedButton* b = live_button(env, "btn_pause_resume");
  if (b == nullptr) return;
  if (paused) {
    const Palette palette = env.palette();
    b->config({{"text", env.text("btn_resume")},
               {"bg", std::string(palette.at("btn_accent_bg"))},
               {"fg", "#FFFFFF"},
               {"hover_bg", std::string(palette.at("btn_accent_hover"))}});
  } else {
    b->config({{"text", env.text("btn_pause")},
               {"bg", "#F59E0B"},
               {"fg", dark ? "#FFFFFF" : "#0F172A"},
               {"hover_bg", "#FBBF24"}});
  }
}

// The two groups of controls always move in opposite directions. With `enabled` false the start,
// rollback and history buttons and the phase boxes become "disabled", while pause and cancel
// become "normal".
void set_run_bar_state(ControllerEnv& env, bool enabled, bool dark) {
  const char* main_state = enabled ? "normal" : "disabled";
  for (std::string_view name : {"btn_execute_org", "btn_rollback", "btn_history"}) {
    if (RoundedButton* b = live_button(env, name)) b->config({{"state", main_state}});
  }
  // The phase check boxes: a window may be built without them.
  for (std::string_view name : {"chk_exec_p1", "chk_exec_p2", "chk_exec_p3"}) {
    const std::string chk = env.path_of(name);
    if (env.window_exists(chk)) env.tk(chk, "configure", "-state", main_state);
  }
  // Colours are restored only on the way back to idle; for a run just the state of these buttons
  // changes.
  if (enabled) {
    const Palette palette = env.palette();
    if (RoundedButton* b = live_button(env, "btn_execute_org")) b->config({{"bg", std::string(palette.at("success"))}});
    if (RoundedButton* b = live_button(env, "btn_rollback")) b->config({{"bg", std::string(palette.at("btn_danger_bg"))}});
  }
  const char* control_state = enabled ? "disabled" : "normal";
  if (RoundedButton* b = live_button(env, "btn_pause_resume")) {
    // Text and colours are set again along with the state, because a run that ended while paused
    // leaves the button in its resume look from show_pause_control.
    b->config({{"state", control_state},
               {"text", env.text("btn_pause")},
               {"bg", "#F59E0B"},
               {"fg", dark ? "#FFFFFF" : "#0F172A"},
               {"hover_bg", "#FBBF24"}});
  }
  if (RoundedButton* b = live_button(env, "btn_cancel_exec")) {
    b->config({{"state", control_state},
               {"text", env.text("btn_cancel_exec")},
               {"bg", "#DC2626"},
               {"fg", "#FFFFFF"},
               {"hover_bg", "#EF4444"}});
  }
  if (!enabled) {
    if (RoundedButton* b = live_button(env, "btn_resume_cancelled")) {
      // `winfo manager` names the geometry manager in charge of a widget and is empty for one that
      // is not on display, so only a packed button is taken out.
      if (env.tk.eval("winfo", "manager", b->path()) == "pack") env.tk("pack", "forget", b->path());
    }
  }
}

void place_resume_cancelled(ControllerEnv& env, const std::function<bool()>& wanted) {
  RoundedButton* b = live_button(env, "btn_resume_cancelled");
  if (b == nullptr) return;
  // An empty std::function throws when called, so it is tested first and counts as "not wanted".
  const bool want = wanted && wanted();
  const bool placed = env.tk.eval("winfo", "manager", b->path()) == "pack";
  // Packing happens only on a change, so repeated calls leave a button that is already shown where
  // it is.
  if (want && !placed) {
    // Right after Cancel, in the run buttons' group.
    RoundedButton* cancel = live_button(env, "btn_cancel_exec");
    // Tk rejects `-after` with a widget that is not packed itself, hence the check on Cancel
    // before it serves as the anchor.
    if (cancel != nullptr && env.tk.eval("winfo", "manager", cancel->path()) == "pack") {
      env.tk("pack", b->path(), "-side", "left", "-padx", tk::Obj::list({8, 0}), "-after", cancel->path());
    } else {
      // Without Cancel to follow, the button goes to the end of its parent's packing order. The
      // padding is 8 pixels on the left and none on the right.
      env.tk("pack", b->path(), "-side", "left", "-padx", tk::Obj::list({8, 0}));
    }
  } else if (!want && placed) {
    env.tk("pack", "forget", b->path());
  }
}

}  // namespace kestrix::controllers
