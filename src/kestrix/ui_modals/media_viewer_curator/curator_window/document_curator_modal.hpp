#pragma once
// The curator window: a modal top-level child of the main window over one destination library,
// showing one view at a time (a quarantine bucket, the messengers or documents folder, the
// organised library, or a past session) as a grid of thumbnail cards, with the corrective actions
// on the marked items.
//
// The window owns its C++ object: open() hands the owner a weak reference, which expires once the
// window is gone (the object is released after its <Destroy>, or with the interpreter). What the
// background jobs read sits in one `CuratorWorkerState` that every job holds by shared_ptr, so a
// job that ends after the close touches nothing freed; its result comes back through
// `_safe_ui_call`, which drops it once the window has begun to close.
//
// Interface thread only, except `CuratorWorkerState::_safe_ui_call` and what the state marks
// as read by workers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

// The pool comes before the toolkit headers: X11 defines a `Status` macro.
#include "kestrix/platform/thread_pool.hpp"
// (keep above)
#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/platform/event.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/tk/owned_toplevel.hpp"
#include "kestrix/picture/rgba_image.hpp"
#include "kestrix/curator/curator_media/curator_hover_text.hpp"
#include "kestrix/curator/curator_media/curator_thumb_pictures.hpp"
#include "kestrix/curator/curator_views/curator_first_view.hpp"
#include "kestrix/curator/curator_actions/curator_isolate.hpp"
#include "kestrix/curator/curator_actions/curator_restore.hpp"
#include "kestrix/curator/curator_actions/curator_time_shift.hpp"
#include "kestrix/curator/curator_views/curator_view_sources.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/curator_host.hpp"
#include "kestrix/ui_modals/media_viewer_curator/lightbox/media_lightbox_modal.hpp"

namespace kestrix {

class DocumentCuratorModal;

// What the worker threads read, fixed at construction but for the flag, the published visible
// set and the hover-text cache.
struct CuratorWorkerState {
  std::string lang;
  std::string dst_root;
  std::string docs_dir;
  std::string quarantine_dir;
  std::string messengers_dir;
  int thumb_w = 152;
  int thumb_h = 152;
  CuratorThumbTools thumb_tools;  // what a thumbnail build uses (the real store and tools by default)
  platform::Event _thumb_cancel;  // set once, when the window begins to close

  // The paths of the cards drawn by the last render, replaced whole by each render.
  std::shared_ptr<const std::set<std::string>> visible_paths() const { return std::atomic_load(&_visible_paths); }
  void publish_visible_paths(std::set<std::string> paths) {
    std::atomic_store(&_visible_paths, std::shared_ptr<const std::set<std::string>>(
                                           std::make_shared<const std::set<std::string>>(std::move(paths))));
  }

  // Full hover texts already computed, in insertion order; every access under the lock.
  std::mutex _meta_tip_lock;
  std::vector<std::pair<std::string, std::string>> _meta_tip_cache;
  static constexpr std::size_t META_TIP_CACHE_SIZE = 500;
  // Any thread: the cached full text of `path`; storing drops the oldest inserted at 500.
  std::optional<std::string> cached_meta_tip(const std::string& path);
  void store_meta_tip(const std::string& path, std::string text);
  CuratorHoverTools hover_tools;  // what the full hover text uses (the real probes by default)

  // Any thread: runs `fn` on the interface thread, unless the window has begun to close or is
  // gone by then.
  void _safe_ui_call(std::function<void()> fn);
  // The same for a call that needs the window: `fn` gets it on the interface thread.
  void _safe_ui_call_window(std::function<void(DocumentCuratorModal&)> fn);

 private:
  friend class DocumentCuratorModal;
  std::shared_ptr<const std::set<std::string>> _visible_paths = std::make_shared<const std::set<std::string>>();
  std::mutex post_lock_;
  tk::Interp* interp_ = nullptr;                  // cleared at the close, under post_lock_
  std::weak_ptr<DocumentCuratorModal> window_;   // the token checked on the interface thread
};

// The constructor's arguments after `parent`.
struct CuratorArgs {
  std::string dst_root;
  std::string log_dir;
  const Palette* theme_cfg = nullptr;  // required
  std::string initial_source = "both";
  std::function<void(int)> on_restore_callback;
  std::string lang = "English";
  // The work area of the owner's monitor; the system lookup when empty. A seam for tests.
  std::function<WorkRect()> monitor_lookup;
  // What the thumbnail builds use; the real store, frame grab and waveform when left empty.
  CuratorThumbTools thumb_tools;
  CuratorHoverTools hover_tools;
};

class DocumentCuratorModal {
 public:
  // Builds, places and fills the window; the grab follows when it is first mapped. Throws what a
  // construction step throws; the window is then removed again.
  static std::weak_ptr<DocumentCuratorModal> open(CuratorHost parent, CuratorArgs args);

  ~DocumentCuratorModal();
  DocumentCuratorModal(const DocumentCuratorModal&) = delete;
  DocumentCuratorModal& operator=(const DocumentCuratorModal&) = delete;

  const std::string& path() const { return path_; }
  bool winfo_exists() const;
  const std::shared_ptr<CuratorWorkerState>& worker_state() const { return state_; }

  // ---- Fields, in the order the constructor creates them.
  CuratorHost app;
  std::string lang;
  std::string dst_root;
  std::string log_dir;
  const Palette* t_cfg = nullptr;
  std::function<void(int)> on_restore_callback;
  bool _is_fullscreen = false;
  std::string _pre_fs_geometry;
  std::string _pre_fs_state = "normal";
  std::string _last_active_path;
  std::weak_ptr<MediaLightboxModal> _active_lightbox;
  std::string docs_dir;
  std::string quarantine_dir;
  std::string messengers_dir;
  std::set<std::string> supported_exts;
  std::vector<std::string> file_list;
  std::set<std::string> selected_files;
  std::vector<std::pair<std::string, std::string>> thumb_cache;  // path -> Tk photo image name, LRU first
  std::set<std::string> _pending_thumbs;
  std::set<std::string> _failed_thumbs;
  std::shared_ptr<CuratorWorkerState> state_;  // holds `_thumb_cancel`, `_visible_paths`, `_meta_tip_cache`
  std::shared_ptr<platform::ThreadPool> _thumb_executor;
  bool _redraw_scheduled = false;
  std::vector<std::tuple<int, int, int, int, std::string>> _visible_card_rects;
  std::set<std::string> _pending_meta_tips;
  std::map<std::string, std::uint64_t> _click_after_ids;  // path -> timer id
  std::optional<std::uint64_t> _facet_search_after_id;
  std::string _hover_tip_lbl;
  int max_cache_size = 120;
  int scroll_render_count = 0;
  int thumb_w = 152;
  int thumb_h = 152;
  int card_pad = 10;
  int cols = 5;
  std::string color_border_selected;
  std::string color_border_unselected;
  std::string color_bg;
  std::map<std::string, std::string> _placeholders;
  std::string _hover_tip_win;
  std::string _hover_tip_path;

  // Made by the start-up calls.
  CuratorSessions sessions_map;
  std::map<std::string, std::vector<std::string>> _catalog_facets;
  std::vector<std::pair<std::string, std::string>> _facet_type_map;

  // Widgets (paths).
  std::string lbl_hdr_title, btn_fullscreen, lbl_count, combo_session;
  std::string combo_facet_type, combo_facet_year, combo_facet_loc, combo_facet_cam;
  std::string var_facet_search, ent_facet_search, canvas, scrollbar, btn_inspect;
  std::string var_shift_hours, spin_shift_hours, btn_shift_time, var_write_exif_shift, chk_write_exif_shift;
  std::string btn_restore, btn_to_hygiene, btn_to_lowres, btn_to_docs;

  // ---- Guarded scheduling and the close.
  std::optional<std::uint64_t> _safe_after(int ms, std::function<void()> fn);
  void _safe_ui_call(std::function<void()> fn) { state_->_safe_ui_call(std::move(fn)); }
  void _close_cleanly();

  // ---- Views and loading (the fixed views; the rest joins with the views' own work).
  void _discover_sessions(const std::string& extra_manifest = {});
  void _load_catalog_facets();
  void _schedule_facet_reload();
  void _load_files_from_filter();
  void _apply_active_view_facets(const std::string& mode);
  void _update_counter_label();
  std::string current_view_key() const;
  std::string _resolve_catalog_db_path();
  void _collect_event_matched_lowres();
  // Test seam: the event view's photo signatures (compute_image_signature when empty).
  std::function<std::optional<ImageSignature>(const std::string&)> event_signature_for_test;
  // How many loads of a view have run (read by tests).
  std::uint64_t view_loads_done = 0;
  // True from an action's start to its result step: the action buttons and the view chooser stay
  // locked, loads included.
  bool _action_running = false;
  void _finish_isolate_ui(const CuratorIsolateResult& result);
  void _finish_restore_ui(const CuratorRestoreResult& result);
  void _finish_shift_ui(const CuratorShiftResult& result);
  // Where an error that ended an action's worker goes (on the worker thread); none: the crash
  // report. Tests replace it.
  std::function<void(std::exception_ptr)> report_worker_error;
  // Test seam: the restore's catalog opener (none: the collection catalog itself).
  CuratorRestoreCatalogOpener restore_catalog_opener_for_test;

  // ---- Layout.
  void _build_ui(const std::string& initial_source);
  std::map<std::string, std::string> _build_placeholders();

  // ---- Hooks for the grid, hover cards, keys and corrective actions (filled by their own work).
  void render_visible_grid();
  void _update_scroll_region();
  // A <Configure> of `widget` (only the window's own counts), or a call without an event.
  void _on_resize(const std::optional<std::string>& widget = std::nullopt);
  void _schedule_redraw();
  void _do_redraw();
  // The picture a card shows now (a Tk photo image name): the cached thumbnail, or a placeholder
  // while its build runs on the pool or after it failed.
  std::string _get_thumbnail_nonblocking(const std::string& path);
  void _on_thumb_loaded(const std::string& path, std::optional<RgbaImage> picture);
  void _discard_resched(const std::string& path_s);
  void _toggle_select(const std::string& filepath);
  void _open_external_preview(const std::string& filepath);
  // The lightbox's close callback: the window no longer holds it.
  void _clear_lb_ref();
  int _last_canvas_w = -1;
  void _on_scroll(const std::vector<std::string>& args);
  void _on_mousewheel_step(int units);
  // The wheel's event: its delta (a multiple of 120 per notch).
  void _on_mousewheel(int delta);
  // The pointer's event over the canvas: widget and screen coordinates.
  void _on_canvas_hover_motion(int x, int y, int x_root, int y_root);
  void _hide_card_tooltip();
  void _show_card_tooltip(int x_root, int y_root, const std::string& filepath);
  void _move_card_tooltip(int x_root, int y_root, const std::string& filepath);
  std::pair<int, int> _clamp_tooltip_pos(int x_root, int y_root, int tip_w = 360, int tip_h = 140);
  void _reposition_hover_tip(int x_root, int y_root);
  // The full text of `p` back on the interface thread; `opening` is where the pointer was.
  void _apply_tip(const std::string& p, const std::string& full, std::pair<int, int> opening);
  std::optional<std::pair<int, int>> _hover_last_xy;
  // Into fullscreen and back; `force_state` asks for one of the two (nothing when already there).
  void _toggle_fullscreen(std::optional<bool> force_state = std::nullopt);
  void _select_all();
  void _clear_selection();
  void _inspect_current_item();
  void _execute_isolate_from_library(const std::string& target_kind);
  void _execute_smart_restore();
  void _execute_batch_time_shift();
  // Key handlers of the window; "break" ends the key's event.
  std::string _on_cur_key_select_all();
  std::string _on_cur_key_space();
  std::string _on_cur_key_return();
  std::string _on_cur_key_escape();

  // What fullscreen asked of the window manager, in order: ("-fullscreen", "1"), ("geometry",
  // "WxH+X+Y"), ... (without a window manager, what was asked is all there is to see).
  std::vector<std::pair<std::string, std::string>> wm_asked;
  // Test seam: the window's state as the window manager reports it ("normal", "zoomed", ...).
  std::function<std::string()> window_state_for_test;

  // Test seam: the pool's shutdown, replaced to make it fail.
  std::function<void(platform::ThreadPool&)> shutdown_pool_for_test;

 private:
  friend struct CuratorWorkerState;
  DocumentCuratorModal(CuratorHost parent, tk::Interp& tk);
  void bind_key(const char* sequence, std::function<std::string()> handler);
  // The steps of _build_ui, in the order the widgets are made.
  void build_top_bar(const std::string& initial_source);
  void build_title_row(const std::string& top_bar);
  void build_view_row(const std::string& top_bar, const std::string& initial_source);
  void build_facet_row(const std::string& top_bar);
  void build_grid_area();
  void build_bottom_bar();
  void build_time_shift(const std::string& btm_bar);
  void build_corrective_actions(const std::string& btm_bar);
  void bind_window_keys();
  void bind_filters();
  void bind_canvas();
  // What the steps share: a palette colour, a Tcl variable named after the window, a raised
  // button that runs `fn`.
  std::string colour(const char* key) const;
  std::string var_name(const char* suffix) const;
  void make_button(const std::string& w, const std::string& label, const std::string& bg, const std::string& fg,
                   const tk::Obj& f, int px, int py, std::function<void()> fn);
  void construct(CuratorArgs args);
  void place_window(const std::function<WorkRect()>& lookup);
  void release_resources();
  std::string command(std::function<void()> fn);
  std::string command_args(tk::CommandFn fn);
  std::string text(const char* key) const;
  bool is_packed(const std::string& w);
  // The views' helpers (curator_view_loading.cpp).
  CuratorViewFolders view_folders() const;
  std::string combo_text(const std::string& combo) const;
  std::string combo_choice(const std::string& combo) const;
  CuratorFacetChoices read_facet_choices() const;
  // Locks (or unlocks) the action buttons and the view chooser while an action runs.
  void set_action_controls(bool running);
  void set_facet_list(const std::string& combo, const char* all_key, const std::vector<std::string>& values);

  tk::Interp& tk_;
  std::string path_;
  std::string btm_actions_;
  // The paths of the last render's cards by index, for the card bindings.
  long long render_start_idx_ = 0;
  std::vector<std::string> render_paths_;
  bool card_bindings_made_ = false;
  std::uint64_t photo_counter_ = 0;
  std::uint64_t hover_counter_ = 0;
  void make_card_bindings();
  // Whether the keyboard focus is in an entry field, a combobox or a spin box.
  bool focus_in_text_field();
  std::string window_state();
  void wm_ask(const char* what, const tk::Obj& value);
  std::optional<std::string> current_card_path();
  void on_card_single(const std::string& path);
  void on_card_double(const std::string& path);  // the bottom bar's second row, where the corrective actions are packed
  bool released_ = false;
  std::weak_ptr<DocumentCuratorModal> weak_self_;
  tk::OwnedToplevel window_;  // last: its commands go right after the destructor's body
};

}  // namespace kestrix
