// The settings mirror: the window's run settings as plain values that any thread may read. The
// interface thread refreshes it after every write of a setting variable (write traces), after
// every settings save (which each change of the source list and the structure list requests) and
// after the settings load.

#include "kestrix/app_main_mixins/display_state/display_state_mixin.hpp"
#include "kestrix/tk/interp.hpp"

namespace kestrix {

int DisplayStateMixin::_read_struct_idx() { return _struct_choice().value_or(0); }

SettingsValues DisplayStateMixin::_read_settings_values() {
  SettingsValues v;
  v.source_dirs = source_dirs;
  // A variable not bound (yet) leaves the default value.
  SettingVars vars = _setting_vars();
  for_each_setting([](const char*, auto& field, auto& var) { if (var.bound()) field = var.get(); }, v, vars);
  // The structure position (0 here) is left to the caller, which decides what a toolkit error
  // means.
  return v;
}

void DisplayStateMixin::_refresh_settings_mirror() {
  if (!interp().on_interface_thread()) return;
  SettingsValues v = _read_settings_values();
  try {
    v.struct_idx = _read_struct_idx();
  } catch (const tk::TclError&) {
    v.struct_idx = 0;
  }
  settings_mirror.set(std::move(v));
}

void DisplayStateMixin::_install_settings_mirror() {
  tk::Interp& tk = interp();
  SettingVars vars = _setting_vars();
  for_each_setting(
      [&](const char*, const tk::Variable& var) {
        if (var.bound()) tk.trace_var(var.name(), [this] { _refresh_settings_mirror(); });
      },
      vars);
  _refresh_settings_mirror();
}

}  // namespace kestrix
