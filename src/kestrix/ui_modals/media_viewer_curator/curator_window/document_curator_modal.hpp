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
#include "kestrix/io_atomic/monitors.hpp"
#include "kestrix/platform/event.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_views/curator_first_view.hpp"
#include "kestrix/ui_modals/media_viewer_curator/lightbox/media_lightbox_modal.hpp"

namespace kestrix {

class KestrixHostProtocol;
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

  // Any thread: runs `fn` on the interface thread, unless the window has begun to close or is
  // gone by then.
  void _safe_ui_call(std::function<void()> fn);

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
};

class DocumentCuratorModal {
 public:
  // Builds, places and fills the window; the grab follows when it is first mapped. Throws what a
  // construction step throws; the window is then removed again.
  static std::weak_ptr<DocumentCuratorModal> open(KestrixHostProtocol& parent, CuratorArgs args);

  ~DocumentCuratorModal();
  DocumentCuratorModal(const DocumentCuratorModal&) = delete;
  DocumentCuratorModal& operator=(const DocumentCuratorModal&) = delete;

  const std::string& path() const { return path_; }
  bool winfo_exists() const;
  const std::shared_ptr<CuratorWorkerState>& worker_state() const { return state_; }

  // ---- Fields, in the order the constructor creates them.
  KestrixHostProtocol& app;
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

  // ---- Layout.
  void _build_ui(const std::string& initial_source);
  std::map<std::string, std::string> _build_placeholders();

  // ---- Hooks for the grid, hover cards, keys and corrective actions (filled by their own work).
  void render_visible_grid();
  void _update_scroll_region();
  void _on_resize();
  void _on_scroll(const std::vector<std::string>& args);
  void _on_mousewheel_step(int units);
  // The wheel's event: its delta (a multiple of 120 per notch).
  void _on_mousewheel(int delta);
  // The pointer's event over the canvas: widget and screen coordinates.
  void _on_canvas_hover_motion(int x, int y, int x_root, int y_root);
  void _hide_card_tooltip();
  void _toggle_fullscreen();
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

  // Test seam: the pool's shutdown, replaced to make it fail.
  std::function<void(platform::ThreadPool&)> shutdown_pool_for_test;

 private:
  friend struct CuratorWorkerState;
  DocumentCuratorModal(KestrixHostProtocol& parent, tk::Interp& tk);
  void bind_key(const char* sequence, std::function<std::string()> handler);
  void construct(CuratorArgs args);
  void place_window(const std::function<WorkRect()>& lookup);
  void on_mapped();
  void on_destroyed();
  void release_resources();
  std::string command(std::function<void()> fn);
  std::string command_args(tk::CommandFn fn);
  std::string text(const char* key) const;
  bool is_packed(const std::string& w);

  tk::Interp& tk_;
  std::string path_;
  std::string btm_actions_;  // the bottom bar's second row, where the corrective actions are packed
  bool alive_ = true;
  bool grabbed_ = false;
  bool released_ = false;
  std::shared_ptr<DocumentCuratorModal> self_;
  std::weak_ptr<DocumentCuratorModal> weak_self_;
  std::vector<std::string> commands_;
  std::uint64_t teardown_id_ = 0;
  std::uint64_t release_id_ = 0;
};

}  // namespace kestrix
