/*
 * Reads and writes settings as Tcl variables and asks Tk whether widgets still exist, mapping each
 * setting name through var() first, so a rebound variable name takes effect in getters and setters
 * alike.
 */
#include "kestrix/app_main_mixins/shared/controller_env.hpp"

#include "kestrix/tk/interp.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"

namespace kestrix {

Palette ControllerEnv::palette() const {
  if (t_cfg) return t_cfg();
  return PALETTES.back().palette;  // "Dark", the theme after start-up
}

bool ControllerEnv::window_exists(const std::string& path) const {
  return !path.empty() && tk.eval("winfo", "exists", path) == "1";
}

bool ControllerEnv::button_exists(const RoundedButton* b) const { return b != nullptr && b->exists(); }

std::string ControllerEnv::get_text(std::string_view setting) const {
  const std::string name = var(setting);
  // A variable not yet created reads as empty text, the same as one set to "".
  return tk.var_exists(name) ? tk.get_var(name) : std::string();
}

void ControllerEnv::set_text(std::string_view setting, const std::string& value) const {
  tk.set_var(var(setting), value);
}

bool ControllerEnv::get_bool(std::string_view setting) const {
  const std::string name = var(setting);
  if (!tk.var_exists(name)) return false;
  int value = 0;
  // Tcl's own parser decides, so "yes", "on" and "1" all read as true. Text it rejects reads as
  // false, and the message it leaves in the interpreter's result is cleared.
  if (Tcl_GetBoolean(tk.raw(), tk.get_var(name).c_str(), &value) != TCL_OK) {
    Tcl_ResetResult(tk.raw());
    return false;
  }
  return value != 0;
}

void ControllerEnv::set_bool(std::string_view setting, bool value) const { tk.set_var(var(setting), value ? 1 : 0); }

}  // namespace kestrix
