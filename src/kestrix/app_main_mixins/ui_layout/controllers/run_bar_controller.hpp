#pragma once
// What the run bar shows of a run: the status line, the progress bar, the estimate's line, the
// start, pause, cancel, resume-cancelled, rollback, history and integrity-audit controls and the
// phase choices. The feature classes that run the work change them only through these (by way of
// the host contract). A control the window does not have, or whose widget is destroyed, is left
// alone.

#include <functional>
#include <string>
#include <string_view>

#include "kestrix/app_main_mixins/shared/controller_env.hpp"
#include "kestrix/tk/obj.hpp"

namespace kestrix::controllers {

// The status line's text, in `colour`.
void show_run_status(ControllerEnv& env, const std::string& text, std::string_view colour);

// The progress bar's value, in percent (a whole or a real number, kept as given).
void show_run_progress(ControllerEnv& env, const tk::Obj& percent);

// The line beside the pre-flight estimate's button: its text, in `colour`.
void show_calc_info(ControllerEnv& env, const std::string& text, const std::string& colour);

// The button `name` (an attribute name, "btn_execute_org", ...) on ("normal") or off ("disabled").
void set_run_button_enabled(ControllerEnv& env, std::string_view name, bool enabled);

// True when the window has the button `name` and it is off.
bool run_button_disabled(ControllerEnv& env, std::string_view name);

// The pause control as it reads while a run is paused (offering to resume, in the accent colour)
// or running (offering to pause, in amber); `dark` for the theme "Dark".
void show_pause_control(ControllerEnv& env, bool paused, bool dark);

// The run bar for a run (`enabled` false) or after one (`enabled` true): the start, rollback and
// history controls and the three phase choices in that state (the start and rollback controls
// back in their colours when enabled); pause and cancel in the other state, reading as in a
// running run; for a run, the resume-cancelled control hidden.
void set_run_bar_state(ControllerEnv& env, bool enabled, bool dark);

// Shows the resume-cancelled control at the left of the run bar when `wanted()` is true and hides
// it otherwise; `wanted` is asked only when the window has the control.
void place_resume_cancelled(ControllerEnv& env, const std::function<bool()>& wanted);

}  // namespace kestrix::controllers
