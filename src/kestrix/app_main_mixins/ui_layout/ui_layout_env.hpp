#pragma once
// What the build of the main window reads of the application object and which of its operations
// the controls call. The application object fills one of these from itself; tests fill one with
// recording stand-ins. An operation left empty does nothing when its control is used.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/constants_i18n/i18n_format.hpp"
#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/tk/interp.hpp"

namespace kestrix {

// A palette as the build reads it: colour key -> "#RRGGBB".
using PaletteMap = std::map<std::string, std::string, std::less<>>;
PaletteMap palette_map(const Palette& palette);

// Names of the Tk variables the controls are bound to.
struct LayoutVars {
  std::string var_dst = "var_dst";
  std::string var_client_name = "var_client_name";
  std::string var_copy_only = "var_copy_only";
  std::string var_dry_run = "var_dry_run";
  std::string var_shutdown = "var_shutdown";
  std::string var_include_photos = "var_include_photos";
  std::string var_include_videos = "var_include_videos";
  std::string var_cinema_nfo_poster = "var_cinema_nfo_poster";
  std::string var_cinema_online_assist = "var_cinema_online_assist";
  std::string var_opensub_api_key = "var_opensub_api_key";
  std::string var_coll_suffix = "var_coll_suffix";
  std::string var_exec_p1 = "var_exec_p1";
  std::string var_exec_p2 = "var_exec_p2";
  std::string var_exec_p3 = "var_exec_p3";
};

// The operations behind the controls.
struct LayoutCalls {
  using Action = std::function<void()>;
  using TextAction = std::function<void(const std::string&)>;

  // Run bar.
  Action _start_unified_execution_flow;
  Action _toggle_pause_resume;
  Action _request_cancel_execution;
  Action _resume_cancelled_button_clicked;
  Action _open_rollback_center;
  Action _open_audit_history;
  Action _open_dedup_tool;
  // Header.
  Action _change_theme;
  Action _change_language;
  Action _open_manual;
  Action _open_update_checker;
  // Folders card.
  Action _add_source_folder;
  Action _remove_source_folder;
  Action _browse_dst;
  Action _calculate_preflight_metrics;
  // Profile card.
  TextAction _select_profile;
  Action _validate_media_checkboxes;
  Action _on_toggle_cinema_online_assist;
  Action _refresh_combobox_options;
  Action _refresh_profile_buttons;
  // Curation card.
  Action _open_phase1_curator;
  Action _open_phase2_curator;
  Action _open_phase3_curator;
  TextAction _open_curator_window;
  Action _open_restructure_folders_modal;
  Action _start_bitrot_integrity_audit;
  // Settings and log.
  Action _save_app_state;
  TextAction append_log;
};

struct LayoutEnv {
  explicit LayoutEnv(tk::Interp& interp) : tk(interp) {}

  tk::Interp& tk;
  std::string root = ".";  // the main window
  PaletteMap t_cfg;
  std::string current_theme = "Dark";
  std::string current_lang = "English";
  // The interface language names, in the order the language picker offers them.
  std::vector<std::string> language_names;
  // Translated text of a key in the current language, with named values filled in.
  std::function<std::string(std::string_view key, const I18nArgs& values)> t;
  // The checkpoint of an interrupted run.
  std::string incomplete_session_path;
  // Resource name -> path to look at.
  std::function<std::string(const std::string&)> resource_path;
  // Creates the log pane's read-only text with its marker tags at a path (the application object
  // owns the pane and its writer). Empty: the build creates the text itself.
  std::function<void(const std::string& path)> create_log_pane;
  LayoutVars vars;
  LayoutCalls calls;

  // Shorthands used while building.
  const std::string& color(std::string_view key) const;
  std::string text(std::string_view key) const { return t ? t(key, {}) : std::string(key); }
  bool dark() const { return current_theme == "Dark"; }
  // A callable that runs `fn` when it is set; when it is not, the control does nothing.
  static std::function<void()> call(const std::function<void()>& fn);
};

}  // namespace kestrix
