/*
 * Lets a test build the main window in a live Tk interpreter and observe it from outside. The
 * constructor fills the environment with a theme, a language, the Tk variables and the recorders;
 * build() then hands it to the window builder, which fills in the widget record. Tests drive the
 * widgets through the interpreter and read back the recorded calls and log lines, while small
 * query helpers ask Tk about existence, packing and options. A test that needs another environment
 * changes it after construction and before build().
 */
#pragma once
// A main window built on a bare interpreter, with every operation of the application object
// replaced by a recorder, for the tests of the layout.

#include <memory>
#include <string>
#include <vector>

#include "kestrix/app_main_mixins/ui_layout/ui_layout_build.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/tk/interp.hpp"
#include "support/expose_watch.hpp"

namespace kestrix::test {

// Hands out a reference into the palette table. An unknown name throws, so a misspelt theme fails
// the test instead of quietly using another palette.
inline const Palette& palette_named(std::string_view name) {
  for (const auto& theme : PALETTES) {
    if (theme.name == name) return theme.palette;
  }
  throw std::out_of_range(std::string(name));
}

// The recorders and the translation function capture this object's address, so a harness must stay
// where it was constructed and not be copied or moved.
struct LayoutHarness {
  explicit LayoutHarness(std::string theme = "Dark", std::string lang = "English") : env(tk) {
    env.current_theme = std::move(theme);
    env.current_lang = std::move(lang);
    // Looked up from current_theme, which therefore has to be set first.
    env.t_cfg = palette_map(palette_named(env.current_theme));
    env.language_names = I18N().language_names();
    // The language is read at the time of the call, so a later change of current_lang takes effect
    // in the next translation.
    env.t = [this](std::string_view key, const I18nArgs& values) { return t_text(env.current_lang, key, values); };
    // No resource is found by default, which gives the header its text layout.
    env.resource_path = [](const std::string&) { return std::string(); };
    for (const char* v : {"var_dst", "var_client_name", "var_opensub_api_key"}) tk.set_var(v, "");
    tk.set_var("var_coll_suffix", "media");
    tk.set_var("var_profile", "photos");
    for (const char* v : {"var_copy_only", "var_dry_run", "var_shutdown", "var_cinema_online_assist"}) tk.set_var(v, 0);
    for (const char* v : {"var_include_photos", "var_include_videos", "var_cinema_nfo_poster", "var_exec_p1",
                          "var_exec_p2", "var_exec_p3"}) {
      tk.set_var(v, 1);
    }
    auto rec = [this](const char* name) { return [this, name] { calls.emplace_back(name); }; };
    // Also records the argument, so a click on the movies button appears as
    // "_select_profile(movies)".
    auto rec_arg = [this](const char* name) {
      return [this, name](const std::string& a) { calls.push_back(std::string(name) + "(" + a + ")"); };
    };
    LayoutCalls& c = env.calls;
    c._start_unified_execution_flow = rec("_start_unified_execution_flow");
    c._toggle_pause_resume = rec("_toggle_pause_resume");
    c._request_cancel_execution = rec("_request_cancel_execution");
    c._resume_cancelled_button_clicked = rec("_resume_cancelled_button_clicked");
    c._open_rollback_center = rec("_open_rollback_center");
    c._open_audit_history = rec("_open_audit_history");
    c._open_dedup_tool = rec("_open_dedup_tool");
    c._change_theme = rec("_change_theme");
    c._change_language = rec("_change_language");
    c._open_manual = rec("_open_manual");
    c._open_update_checker = rec("_open_update_checker");
    c._add_source_folder = rec("_add_source_folder");
    c._remove_source_folder = rec("_remove_source_folder");
    c._browse_dst = rec("_browse_dst");
    c._calculate_preflight_metrics = rec("_calculate_preflight_metrics");
    c._select_profile = rec_arg("_select_profile");
    c._validate_media_checkboxes = rec("_validate_media_checkboxes");
    c._on_toggle_cinema_online_assist = rec("_on_toggle_cinema_online_assist");
    c._refresh_combobox_options = rec("_refresh_combobox_options");
    c._refresh_profile_buttons = rec("_refresh_profile_buttons");
    c._open_phase1_curator = rec("_open_phase1_curator");
    c._open_phase2_curator = rec("_open_phase2_curator");
    c._open_phase3_curator = rec("_open_phase3_curator");
    c._open_curator_window = rec_arg("_open_curator_window");
    c._open_restructure_folders_modal = rec("_open_restructure_folders_modal");
    c._start_bitrot_integrity_audit = rec("_start_bitrot_integrity_audit");
    c._save_app_state = rec("_save_app_state");
    // Log lines have a list of their own and do not disturb comparisons of the recorded calls.
    c.append_log = [this](const std::string& line) { log_lines.push_back(line); };
  }

  void build() {
    tk("wm", "geometry", ".", "1600x1000+0+0");
    build_main_window(env, w);
    // Tk computes sizes and positions when it handles pending events; without this, size queries
    // would see a window not yet laid out.
    tk.update();
  }

  std::string t(std::string_view key) const { return t_text(env.current_lang, key); }
  // Parts that were not built have an empty path, which counts as missing without asking Tk.
  bool exists(const std::string& path) { return !path.empty() && tk.eval("winfo", "exists", path) == "1"; }
  bool packed(const std::string& path) { return tk.eval("winfo", "manager", path) == "pack"; }
  std::string cget(const std::string& path, const char* option) { return tk.eval(path, "cget", option); }
  std::vector<std::string> pack_slaves(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& s : tk.call({"pack", "slaves", path}).as_list()) out.push_back(s.str());
    return out;
  }
  std::string pack_opt(const std::string& path, const char* option) {
    // Tk answers with a flat list of option, value, option, value, hence the steps of two. The
    // widget has to be packed, because Tk raises an error otherwise.
    const auto info = tk.call({"pack", "info", path}).as_list();
    for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
      if (info[i].str() == option) return info[i + 1].str();
    }
    return "";
  }
  // Takes and clears the recorded calls.
  std::vector<std::string> take_calls() {
    auto out = std::move(calls);
    // A moved-from vector has no guaranteed content, so it is cleared explicitly before the next
    // recording.
    calls.clear();
    return out;
  }

  // The order of these members matters: the environment is constructed with the interpreter, and
  // the widgets are destroyed before it because members go in reverse order.
  tk::Interp tk;
  LayoutEnv env;
  MainWindowWidgets w;
  std::vector<std::string> calls;
  std::vector<std::string> log_lines;
};

}  // namespace kestrix::test
