/*
 * Builds live Tk widgets in the constructor and fills a ControllerEnv with pointers to the
 * fixture's own members and with callbacks that read them. A test changes a member such as lang or
 * processing, calls a controller with env, and then reads the widgets, the log or the save count.
 * Work that a controller defers goes through the queue, so its effect shows after the event loop
 * has been pumped. Widget paths, rounded buttons and diagnostic tiles sit in three maps keyed by
 * name, which both the callbacks and the reading helpers use.
 */
#pragma once
// A small window with the controls the main-window controllers drive, each under its attribute
// name, and a ControllerEnv wired to it with scripted dialogs, a recorded log and a counted save.
// Texts come from the real translation table in the language of `lang`.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestrix/app_main_mixins/shared/controller_env.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/curation_unlock.hpp"
#include "kestrix/app_main_mixins/shared/live_diagnostics.hpp"
#include "kestrix/app_main_mixins/shared/ui_handoff.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "support/event_pump.hpp"

namespace kestrix::test {

// env keeps addresses of members and callbacks that capture this, so the object has to stay where
// it was built. The atomic member already rules out copying and moving it.
class ControllerWindow {
 public:
  ControllerWindow() : queue(tk, closing), env(tk) {
    tk("wm", "geometry", ".", "900x700+0+0");
    // Set before the widgets exist, because a checkbutton or entry takes its first state from the
    // variable it is tied to.
    for (auto [name, value] : std::vector<std::pair<const char*, const char*>>{
             {"var_dst", ""}, {"var_profile", "photos"}, {"var_coll_suffix", "media"}, {"var_exec_p1", "1"},
             {"var_exec_p2", "1"}, {"var_exec_p3", "1"}, {"var_include_photos", "1"}, {"var_include_videos", "1"},
             {"var_cinema_online_assist", "0"}, {"var_cinema_nfo_poster", "1"}, {"var_dry_run", "0"}}) {
      tk.set_var(name, value);
    }
    build_folders();
    build_profile();
    build_phases();
    build_curation();
    build_tiles();

    // These are pointers, not copies: a test can fill source_dirs or unlocked at any time before
    // calling a controller, and can read back there what the controller changed.
    env.dialogs = &dialogs;
    env.source_dirs = &source_dirs;
    env.unlocked_curations = &unlocked;
    env.photos_exec_p2_pref = &photos_exec_p2_pref;
    env.lowres_probes = &probes;
    // An unknown name gives an empty path here, and a null button or an empty optional in the two
    // lookups below, so a controller can be run against a control this window lacks. The reading
    // helpers of this class use at() instead and throw.
    env.widget = [this](std::string_view name) {
      auto it = widgets.find(std::string(name));
      return it == widgets.end() ? std::string() : it->second;
    };
    env.button = [this](std::string_view name) -> RoundedButton* {
      auto it = buttons.find(std::string(name));
      return it == buttons.end() ? nullptr : it->second.get();
    };
    env.diag_tile = [this](std::string_view key) -> std::optional<LiveDiagTileLabels> {
      auto it = tiles.find(std::string(key));
      if (it == tiles.end()) return std::nullopt;
      return it->second;
    };
    // lang is read on each call, so changing it affects later lookups; labels already built keep
    // their text until something sets them again.
    env.t = [this](std::string_view key) { return t_text(lang, key); };
    env.t_list = [this](std::string_view key) { return kestrix::t_list(lang, key); };
    env.t_cfg = [this] { return palette; };
    env.append_log = [this](const std::string& line) { log.push_back(line); };
    env.save_app_state = [this] { ++saves; };
    // Even a request made on the interface thread is queued, so tests must pump before they expect
    // its effect.
    env.safe_update_ui = [this](std::function<void()> fn) { queue.push(std::move(fn)); };
    env.is_processing = [this] { return processing; };
    env.restoring_state = [this] { return restoring; };
    env.closing_in_progress = [this] { return closing.load(); };
    env.home_folder = [this] { return home; };
    tk.update();
  }

  ~ControllerWindow() {
    // Probes are waited for first, so none is still running when the queue shuts down and the
    // members go.
    probes.wait_all();
    queue.shut_down();
  }

  // Runs the event loop until `done` or about 10 s have passed.
  template <class Pred>
  void pump_until(Pred done) {
    pump_events_until(tk, done);
  }

  std::vector<std::string> list_rows() {
    std::vector<std::string> rows;
    // The reply is split as a Tcl list, which keeps a folder name with spaces in one row.
    for (const tk::Obj& o : tk(widgets.at("list_src"), "get", 0, "end").as_list()) rows.push_back(o.str());
    return rows;
  }
  // Packed children of `parent`, as attribute names (paths of unnamed widgets as they are).
  std::vector<std::string> packed(const std::string& parent) {
    // Turns the name-to-path maps round so that paths can be looked up. The result follows packing
    // order: for ".profile" it starts as prof_btn_frame, row_media_types, lbl_struct_dynamic,
    // combo_struct, lbl_cname.
    std::map<std::string, std::string> names;
    for (const auto& [n, p] : widgets) names[p] = n;
    for (const auto& [n, b] : buttons) names[b->path()] = n;
    std::vector<std::string> out;
    for (const tk::Obj& o : tk("pack", "slaves", parent).as_list()) {
      auto it = names.find(o.str());
      out.push_back(it == names.end() ? o.str() : it->second);
    }
    return out;
  }
  std::string text_of(const std::string& name) { return tk.eval(widgets.at(name), "cget", "-text"); }
  // With a single argument, set reads the variable. Just the text "1" counts as true.
  bool var_bool(const std::string& name) { return tk.eval("set", name) == "1"; }

  // Declaration order matters: queue and env are constructed from tk and closing, and destruction
  // runs backwards, so the buttons and the queue go while the interpreter still exists.
  tk::Interp tk;
  std::atomic<bool> closing{false};
  UiCallQueue queue;
  ScriptedWindowDialogs dialogs;
  LowResProbeRunner probes;
  std::vector<std::string> source_dirs;
  std::set<std::string> unlocked;
  std::optional<bool> photos_exec_p2_pref;
  LiveDiagCounters counters;
  std::vector<std::string> log;
  int saves = 0;
  bool processing = false;
  bool restoring = false;
  std::string lang = "English";
  std::string home = "/home/tester";
  Palette palette = PALETTES.back().palette;  // Dark
  std::map<std::string, std::string> widgets;
  // The map owns the buttons; env.button hands out plain pointers that stay valid as long as the
  // entry is neither replaced nor erased.
  std::map<std::string, std::unique_ptr<RoundedButton>> buttons;
  std::map<std::string, LiveDiagTileLabels> tiles;
  ControllerEnv env;

 private:
  void add(const std::string& name, const std::string& path) { widgets[name] = path; }
  void add_button(const std::string& name, const std::string& parent, const std::string& state = "normal") {
    RoundedButton::Args args;
    // The caption is the attribute name itself, so it does not depend on the language.
    args.text = name;
    args.state = state;
    args.name = name;
    buttons[name] = std::make_unique<RoundedButton>(tk, parent, args);
    tk("pack", buttons[name]->path(), "-fill", "x", "-pady", 2);
  }

  void build_folders() {
    tk("frame", ".dirs");
    tk("pack", ".dirs", "-fill", "x");
    tk("listbox", ".dirs.list_src", "-height", 3, "-selectmode", "single");
    tk("pack", ".dirs.list_src", "-fill", "x");
    add("list_src", ".dirs.list_src");
    // Entry and var_dst mirror each other: typing changes the variable, and setting the variable
    // changes the shown text.
    tk("entry", ".dirs.ent_dst", "-textvariable", "var_dst");
    tk("pack", ".dirs.ent_dst", "-fill", "x");
    add("ent_dst", ".dirs.ent_dst");
  }

  void build_profile() {
    const std::string inner = ".profile";
    tk("frame", inner);
    tk("pack", inner, "-fill", "x");
    add("inner_profile", inner);
    tk("frame", ".profile.prof_btn_frame");
    tk("pack", ".profile.prof_btn_frame", "-fill", "x");
    add("prof_btn_frame", ".profile.prof_btn_frame");
    for (const char* b : {"btn_prof_photos", "btn_prof_movies", "btn_prof_music"}) {
      // Not made with add_button, which stacks its buttons; these three share one row.
      RoundedButton::Args args;
      args.text = b;
      args.name = b;
      buttons[b] = std::make_unique<RoundedButton>(tk, ".profile.prof_btn_frame", args);
      tk("pack", buttons[b]->path(), "-side", "left", "-expand", 1, "-fill", "x");
    }
    tk("frame", ".profile.row_media_types");
    tk("pack", ".profile.row_media_types", "-fill", "x");
    add("row_media_types", ".profile.row_media_types");
    // Neither box is packed or entered in widgets, so env.widget gives an empty path for both;
    // their state is reached through the variables.
    tk("checkbutton", ".profile.row_media_types.chk_photos", "-variable", "var_include_photos");
    tk("checkbutton", ".profile.row_media_types.chk_videos", "-variable", "var_include_videos");
    tk("frame", ".profile.row_cinema_opts");  // built but not packed
    add("row_cinema_opts", ".profile.row_cinema_opts");
    tk("checkbutton", ".profile.row_cinema_opts.chk_cinema_online", "-variable", "var_cinema_online_assist");
    tk("pack", ".profile.row_cinema_opts.chk_cinema_online");
    tk("frame", ".profile.row_cinema_sub_key");  // built but not packed
    add("row_cinema_sub_key", ".profile.row_cinema_sub_key");
    tk("label", ".profile.lbl_struct_dynamic", "-text", t_text(lang, "struct_lbl_photos"));
    tk("pack", ".profile.lbl_struct_dynamic", "-anchor", "w");
    add("lbl_struct_dynamic", ".profile.lbl_struct_dynamic");
    tk("ttk::combobox", ".profile.combo_struct", "-state", "readonly");
    tk("pack", ".profile.combo_struct", "-fill", "x");
    add("combo_struct", ".profile.combo_struct");
    tk("label", ".profile.lbl_cname", "-text", "Collection");
    tk("pack", ".profile.lbl_cname", "-anchor", "w");
    add("lbl_cname", ".profile.lbl_cname");
  }

  void build_phases() {
    tk("frame", ".phases");
    tk("pack", ".phases", "-fill", "x");
    for (const char* n : {"chk_exec_p1", "chk_exec_p2", "chk_exec_p3"}) {
      const std::string path = std::string(".phases.") + n;
      // Index 10 of "chk_exec_p1" is its last character, '1', which gives the variable name
      // "var_exec_p1".
      tk("checkbutton", path, "-text", n, "-variable", std::string("var_exec_p") + n[10]);
      tk("pack", path, "-fill", "x", "-pady", 1);
      add(n, path);
    }
  }

  void build_curation() {
    tk("frame", ".curation");
    tk("pack", ".curation", "-fill", "x");
    add("inner_curation", ".curation");
    tk("label", ".curation.lbl_curation_status", "-text", t_text(lang, "curation_locked_msg"), "-fg",
       std::string(palette.at("text_body")));
    tk("pack", ".curation.lbl_curation_status");
    add("lbl_curation_status", ".curation.lbl_curation_status");
    // These four start disabled, in keeping with the locked message above; btn_curator is usable
    // from the start.
    for (const char* b : {"btn_curate_p1", "btn_curate_lowres", "btn_curate_p2", "btn_curate_p3"}) {
      add_button(b, ".curation", "disabled");
    }
    add_button("btn_curator", ".curation");
  }

  void build_tiles() {
    tk("frame", ".tiles");
    tk("pack", ".tiles", "-fill", "x");
    int i = 0;
    for (std::string_view key : LIVE_DIAG_KEYS) {
      const std::string frame = ".tiles.tile_" + std::string(key);
      tk("frame", frame);
      // Five tiles to a row: the tile with index 7 lands in row 1, column 2. Grid manages the
      // tiles inside .tiles and pack the labels inside a tile; Tk does not let both manage
      // children of the same parent.
      tk("grid", frame, "-row", i / 5, "-column", i % 5);
      ++i;
      LiveDiagTileLabels labels{frame + ".lbl_cnt", frame + ".lbl_sz"};
      tk("label", labels.lbl_cnt, "-text", "0");
      tk("label", labels.lbl_sz, "-text", "0 B");
      tk("pack", labels.lbl_cnt, "-side", "left");
      tk("pack", labels.lbl_sz, "-side", "right");
      tiles[std::string(key)] = labels;
    }
  }
};

}  // namespace kestrix::test
