#pragma once
// The duplicate finder's window: a top-level window over the main window (no grab) in which the
// user lists the sources in priority order, locks references, picks the destination, the filters
// and the options, runs the engine with live progress, pause and cancel, reviews the groups and
// folders, keeps groups out of the next run, opens the reports and rolls a run back.
//
// The window is thin: its rules are the plain functions of dedup_source_list, dedup_run_control
// and dedup_result_views. A run and a rollback each run on a thread of the application's
// registry, with their own copies of what they need and a weak reference to the window; every
// result and log line is posted to the interface thread and first tests that the window is still
// there. The window owns its C++ object until its <Destroy>.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/dedup_tool/dedup_window/dedup_run_control.hpp"
#include "kestrix/dedup_tool/dedup_window/dedup_source_list.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/net/open_external.hpp"
#include "kestrix/platform/event.hpp"
#include "kestrix/platform/thread_registry.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/tk/owned_toplevel.hpp"

namespace kestrix::dedup {

// What the window needs of the application; the defaults are the real operations.
struct DedupWindowServices {
  platform::ThreadRegistry* registry = nullptr;                // required: runs and rollbacks
  std::function<void(std::function<void()>)> post;             // required: the host's safe_update_ui
  WindowDialogs* dialogs = nullptr;                            // required: boxes and choosers
  ExternalOpener* opener = nullptr;                            // null: external_opener()
  // One run of the engine with these options; empty: a DedupEngine made from them and run.
  std::function<DedupMetrics(DedupEngineOptions)> run_engine;
  // A rollback (manifest, log, stop request); empty: DedupEngine::rollback_manifest.
  std::function<DedupRollbackStats(const std::string&, DedupLogCallback, const std::function<bool()>&)> rollback;
  const GlyphCoverage* glyphs = nullptr;  // null: interface_glyph_coverage()
  // The user's private log folder: each run records its source folders there, and a rollback
  // puts files back only inside them. None: no record, and a rollback takes every place as it
  // stands (tests of other things).
  std::optional<std::string> private_log_dir;
};

class KestrixDedupModal {
 public:
  // Opens the window over `parent` ("." for the root) with the main window's theme name and
  // language ("" gives English). Interface thread only.
  static std::weak_ptr<KestrixDedupModal> open(tk::Interp& tk, const std::string& parent,
                                               const std::string& initial_theme, const std::string& lang,
                                               DedupWindowServices services);
  ~KestrixDedupModal();
  KestrixDedupModal(const KestrixDedupModal&) = delete;
  KestrixDedupModal& operator=(const KestrixDedupModal&) = delete;

  const std::string& path() const { return path_; }
  bool winfo_exists() const;

  std::string _dt(const std::string& key, const I18nArgs& kwargs = {}) const;
  // One time-stamped line in the live log; any thread, returns at once.
  void _log(const std::string& msg);
  void _apply_theme();
  void _refresh_source_listbox();
  void _add_source();
  void _toggle_lock_ref();
  void _move_source(int delta);
  void _remove_source();
  void _pick_dst();
  void _populate_preview_and_folders(const std::vector<DedupPreviewGroup>& groups,
                                     const std::vector<DedupFolderOverlap>& dup_folders);
  void _toggle_selected_preview_group();
  void _start_run();
  void _toggle_pause();
  void _cancel_run();
  void _open_csv();
  void _open_html();
  void _run_rollback();
  void _on_modal_close();

  // State (interface thread).
  std::string _lang;
  DedupSourceList sources;
  std::shared_ptr<platform::Event> _cancel_event;
  std::shared_ptr<platform::Event> _pause_event;
  bool _running = false;
  std::string _last_manifest_path;
  std::string _last_csv_path;
  std::string _last_html_path;
  std::set<std::string> _excluded_hashes;

  // The Tcl variables bound to the controls.
  std::string theme_name, var_dst, var_category, var_min_size, var_dry_run, var_protect_sw, var_variants,
      var_clean_empty, var_remove_junk, var_isolate_temp, var_prefer_newest;
  std::string var_text(const std::string& var) const;
  bool var_flag(const std::string& var) const;

  // Widget paths.
  std::string main_frame, hdr, lbl_title, lbl_sub, theme_combo, card1, lbl_c1, lst_sources, btn_add_src, btn_lock,
      btn_up, btn_down, btn_rem_src, lbl_dst, ent_dst, btn_dst, card2, lbl_cat, cmb_cat, lbl_msz, cmb_msz, chk_dry,
      chk_sw, chk_var, chk_emp, chk_tmp, chk_new, tile_row, act_row, btn_start, btn_pause, btn_cancel, btn_rollback,
      btn_open_html, btn_open_csv, pbar, lbl_status, nb, tab_log, tab_prev, tab_flds, txt_log, tree_prev, tree_flds,
      btn_toggle_group;
  std::map<std::string, std::string> tiles;

 private:
  KestrixDedupModal(tk::Interp& tk, DedupWindowServices services);
  void construct(const std::string& parent, const std::string& initial_theme, const std::string& lang);
  void _build_ui();
  // The steps of the build, in the order the widgets are made.
  void build_header();
  void build_sources_card();
  void build_options_card();
  void build_tiles();
  void build_actions();
  void build_progress();
  void build_notebook();
  void build_log_tab();
  void build_preview_tab();
  void build_folders_tab();
  // What the steps share: a command that runs `op` while the window object lives, a label and a
  // button with a drawn text (the button at least as wide as its text), a results table.
  std::string on_click(void (KestrixDedupModal::*op)());
  void make_label(const std::string& path, const std::string& text, const tk::Obj& font);
  void make_button(const std::string& path, const std::string& text, int width, const std::string& cmd);
  std::string make_table(std::string& widget, const std::string& parent, const char* scr_name,
                         const std::vector<std::array<std::string, 4>>& cols);
  void write_log(const std::string& msg);
  void show_progress(const DedupProgressSnapshot& s);
  void _done(const DedupMetrics& result, bool failed, const std::string& error);
  void _rb_done(const std::string& manifest, const DedupRollbackStats& stats, const std::string& error);
  std::optional<std::size_t> selected_source() const;
  void select_source(std::optional<std::size_t> index);
  std::string command(std::function<void()> fn);
  std::string text(const std::string& s) const;  // without the emoji no installed font draws
  // Enables or disables a control; an action button takes the colours of its state.
  void set_state(const std::string& widget, bool enabled);
  // An action button in the colours of its state: its own while enabled; the card colour with
  // muted text while disabled, so that it reads as unavailable and its text stays legible.
  void paint_action_state(const std::string& widget);
  // The enabled colours (body, text) of each action button in the current theme.
  std::map<std::string, std::pair<std::string, std::string>> action_looks_;

  tk::Interp& tk_;
  DedupWindowServices services_;
  std::string path_;
  std::weak_ptr<KestrixDedupModal> weak_self_;
  tk::OwnedToplevel window_;  // last: its commands go right after the destructor's body
};

}  // namespace kestrix::dedup
