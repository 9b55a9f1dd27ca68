#pragma once
// What the main window's controllers reach of the application object: its widgets by attribute
// name, its setting variables by name, its lists and flags, its translation, log, save and
// hand-off operations, and the dialogs. The application object fills one from itself; tests
// fill one with a few real widgets and recording stand-ins. A lookup left empty finds nothing,
// an operation left empty does nothing, a flag left empty reads false.
//
// Every function here runs on the interface thread, except where a comment says otherwise.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/app_main_mixins/shared/live_diagnostics.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/platform/clock.hpp"

namespace kestrix {

namespace tk {
class Interp;
}
class RoundedButton;
class LowResProbeRunner;

struct ControllerEnv {
  explicit ControllerEnv(tk::Interp& interp) : tk(interp) {}

  tk::Interp& tk;
  std::string root = ".";  // the main window: owner of the dialogs
  WindowDialogs* dialogs = nullptr;

  // ---- Attributes of the application object ----
  std::vector<std::string>* source_dirs = nullptr;
  std::set<std::string>* unlocked_curations = nullptr;
  std::optional<bool>* photos_exec_p2_pref = nullptr;  // Phase 2 as it was when photos was last left
  LowResProbeRunner* lowres_probes = nullptr;

  // ---- Widgets, by attribute name ----
  // The Tk path of a plain widget ("" when the window has none).
  std::function<std::string(std::string_view name)> widget;
  // A canvas-drawn button (nullptr when the window has none).
  std::function<RoundedButton*(std::string_view name)> button;
  // The tiles of the live diagnostics card (nullopt for a key without a tile).
  std::function<std::optional<LiveDiagTileLabels>(std::string_view key)> diag_tile;
  // The Tcl variable bound to a setting (`var_dst`, `var_profile`, ...); by default the setting's
  // own name.
  std::function<std::string(std::string_view setting)> var_name;

  // ---- Operations ----
  std::function<std::string(std::string_view key)> t;
  std::function<I18nList(std::string_view key)> t_list;
  std::function<Palette()> t_cfg;
  std::function<void(const std::string&)> append_log;
  std::function<void()> save_app_state;
  // Any thread: runs the call on the interface thread later.
  std::function<void(std::function<void()>)> safe_update_ui;
  std::function<bool()> is_processing;
  std::function<bool()> restoring_state;
  // Any thread.
  std::function<bool()> closing_in_progress;
  std::function<std::string()> home_folder;
  // True when the path names an existing folder / anything (tested on the file-system form).
  std::function<bool(const std::string&)> is_dir;
  std::function<bool(const std::string&)> exists;
  const platform::Clock* clock = nullptr;  // the steady clock when null

  // ---- Shorthands ----
  std::string path_of(std::string_view name) const { return widget ? widget(name) : std::string(); }
  RoundedButton* button_of(std::string_view name) const { return button ? button(name) : nullptr; }
  std::string var(std::string_view setting) const { return var_name ? var_name(setting) : std::string(setting); }
  std::string text(std::string_view key) const { return t ? t(key) : std::string(key); }
  Palette palette() const;
  bool processing() const { return is_processing && is_processing(); }
  bool restoring() const { return restoring_state && restoring_state(); }
  bool closing() const { return closing_in_progress && closing_in_progress(); }
  const platform::Clock& monotonic() const { return clock ? *clock : platform::steady_clock(); }
  void log(const std::string& line) const {
    if (append_log) append_log(line);
  }
  void save() const {
    if (save_app_state) save_app_state();
  }

  // True when `path` is not empty and its window exists.
  bool window_exists(const std::string& path) const;
  bool button_exists(const RoundedButton* b) const;
  // Setting variables.
  std::string get_text(std::string_view setting) const;
  void set_text(std::string_view setting, const std::string& value) const;
  bool get_bool(std::string_view setting) const;
  void set_bool(std::string_view setting, bool value) const;
};

}  // namespace kestrix
