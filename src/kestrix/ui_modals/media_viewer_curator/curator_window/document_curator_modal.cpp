#include "kestrix/ui_modals/media_viewer_curator/curator_window/document_curator_modal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/host_contract/host_protocol.hpp"
#include "kestrix/window_placement/placement.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/curator_geometry.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"

namespace kestrix {

// ------------------------------------------------------------------------------ worker hand-back

void CuratorWorkerState::_safe_ui_call_window(std::function<void(DocumentCuratorModal&)> fn) {
  std::lock_guard lock(post_lock_);
  if (interp_ == nullptr || _thumb_cancel.is_set()) return;
  std::weak_ptr<DocumentCuratorModal> token = window_;
  interp_->post([token, fn = std::move(fn)]() mutable {
    auto w = token.lock();
    if (!w || !w->window_.alive() || w->state_->_thumb_cancel.is_set() || !w->winfo_exists()) return;
    DocumentCuratorModal* raw = w.get();
    // _safe_after runs the call only while the window's object is alive.
    w->_safe_after(0, [raw, fn = std::move(fn)] { fn(*raw); });
  });
}

void CuratorWorkerState::_safe_ui_call(std::function<void()> fn) {
  std::lock_guard lock(post_lock_);
  if (interp_ == nullptr || _thumb_cancel.is_set()) return;
  std::weak_ptr<DocumentCuratorModal> token = window_;
  interp_->post([token, fn = std::move(fn)]() mutable {
    auto w = token.lock();
    if (!w || !w->window_.alive() || w->state_->_thumb_cancel.is_set() || !w->winfo_exists()) return;
    w->_safe_after(0, std::move(fn));
  });
}

// ------------------------------------------------------------------------------ object and lifecycle

std::weak_ptr<DocumentCuratorModal> DocumentCuratorModal::open(CuratorHost parent, CuratorArgs args) {
  tk::Interp& tk = parent.text.interp();
  tk.require_interface_thread();
  if (args.theme_cfg == nullptr) throw std::invalid_argument("the curator window needs a palette");
  std::shared_ptr<DocumentCuratorModal> w(new DocumentCuratorModal(parent, tk));
  w->weak_self_ = w;
  try {
    w->construct(std::move(args));
  } catch (...) {
    w->release_resources();
    w->window_.abandon();
    throw;
  }
  w->window_.hold(w);
  return w;
}

DocumentCuratorModal::DocumentCuratorModal(CuratorHost parent, tk::Interp& tk)
    : app(parent), tk_(tk), window_(tk) {}

DocumentCuratorModal::~DocumentCuratorModal() { release_resources(); }

bool DocumentCuratorModal::winfo_exists() const { return window_.exists(); }

std::string DocumentCuratorModal::command(std::function<void()> fn) { return window_.command(std::move(fn)); }

std::string DocumentCuratorModal::command_args(tk::CommandFn fn) { return window_.command_args(std::move(fn)); }

std::string DocumentCuratorModal::text(const char* key) const { return t_drawn(lang, key); }

void DocumentCuratorModal::construct(CuratorArgs args) {
  // The top-level window, a child of the main window. A window destroyed any other way than
  // _close_cleanly, or still open when the interpreter goes, goes through the same release. At
  // its first <Map> it takes the grab and the keyboard focus.
  const std::string parent_win = ".";
  tk::ToplevelHooks hooks;
  hooks.first_map = [this] {
    try {
      tk_("focus", "-force", path_);
    } catch (const tk::TclError&) {
    }
  };
  hooks.destroyed = [this] { release_resources(); };
  hooks.teardown = [this] { release_resources(); };
  path_ = window_.create(parent_win, ".kx_curator", std::move(hooks));
  window_.grab_at_first_map({1, [](const tk::TclError& e) {
                               get_app_logger()->debug("Curator grab not taken: {}", e.what());
                             }});

  // The owner's context.
  lang = args.lang;
  dst_root = args.dst_root;
  log_dir = args.log_dir;
  t_cfg = args.theme_cfg;
  on_restore_callback = std::move(args.on_restore_callback);

  // Title.
  tk_("wm", "title", path_, text("cur_win_title"));

  // Size and place on the owner's monitor; the minimum size.
  place_window(args.monitor_lookup);
  tk_("wm", "minsize", path_, CURATOR_MIN_W, CURATOR_MIN_H);

  // Transient for the main window.
  if (tk_.eval("winfo", "toplevel", parent_win) == parent_win) tk_("wm", "transient", path_, parent_win);

  // Window state (the field initialisers). 7. The folders and the listed extensions.
  const std::filesystem::path root(dst_root);
  docs_dir = (root / "Kestrix Documents").string();
  quarantine_dir = (root / "Kestrix Quarantine").string();
  messengers_dir = (root / "Kestrix Messengers").string();
  for (const ExtSet* set : {&IMAGE_EXTS, &VIDEO_EXTS, &AUDIO_EXTS}) supported_exts.insert(set->begin(), set->end());

  // And 9. The thumbnail state, the pool and the card geometry; what workers read is copied
  // into the shared state.
  state_ = std::make_shared<CuratorWorkerState>();
  state_->lang = lang;
  state_->dst_root = dst_root;
  state_->docs_dir = docs_dir;
  state_->quarantine_dir = quarantine_dir;
  state_->messengers_dir = messengers_dir;
  state_->thumb_w = thumb_w;
  state_->thumb_h = thumb_h;
  state_->thumb_tools = std::move(args.thumb_tools);
  state_->hover_tools = std::move(args.hover_tools);
  state_->interp_ = &tk_;
  state_->window_ = weak_self_;
  _thumb_executor = std::make_shared<platform::ThreadPool>(2, "CuratorThumb");

  // Colours.
  color_border_selected = std::string(t_cfg->at("success"));
  color_border_unselected = std::string(t_cfg->at("btn_danger_bg"));
  color_bg = std::string(t_cfg->at("bg_root"));
  tk_(path_, "configure", "-background", color_bg);

  // Placeholders. 12. Hover card (the field initialisers).
  _placeholders = _build_placeholders();

  // The window manager's close request.
  tk_("wm", "protocol", path_, "WM_DELETE_WINDOW", command([this] { _close_cleanly(); }));

  // To 17. Views, facets, layout and the first load.
  const std::string& src = args.initial_source;
  const bool is_manifest = src.size() >= 6 && src.compare(src.size() - 6, 6, ".jsonl") == 0;
  _discover_sessions(is_manifest ? src : std::string());
  _load_catalog_facets();
  _build_ui(src);
  _load_files_from_filter();

  // Resizes (the binding on the top-level window sees every inner widget's configure too).
  const std::string on_configure = command_args([this](const tk::Args& a) {
    _on_resize(a.size() > 1 ? std::optional<std::string>(a[1]) : std::nullopt);
    return std::string();
  });
  tk_("bind", path_, "<Configure>", "+" + on_configure + " %W");

  // A second render once the window has settled. The window's own <Configure> can come
  // before the canvas inside it is laid out (its width then counts for nothing), so the columns
  // are worked out here once more from the settled canvas.
  _safe_after(120, [this] {
    _on_resize();
    render_visible_grid();
  });

  window_.map_now_if_viewable();
}

void DocumentCuratorModal::place_window(const std::function<WorkRect()>& lookup) {
  int screen_w = 0;
  int screen_h = 0;
  try {
    screen_w = static_cast<int>(tk_.call({"winfo", "screenwidth", path_}).as_int());
    screen_h = static_cast<int>(tk_.call({"winfo", "screenheight", path_}).as_int());
  } catch (const tk::TclError&) {
  }
  const int fb_w = screen_w > 0 ? screen_w : 1366;
  const int fb_h = screen_h > 0 ? screen_h : 768;
  CuratorSize size;
  try {
    const WorkRect r = lookup ? lookup() : get_widget_monitor_work_rect(WidgetRef(tk_, "."), fb_w, fb_h);
    size = curator_size_for_work_area(r.width, r.height);
  } catch (const std::exception& e) {
    get_app_logger()->debug("Curator monitor geometry fallback: {}", e.what());
    size = curator_fallback_size(screen_w, screen_h);
  }
  tk_("wm", "geometry", path_, center_geometry_on_monitor(WidgetRef(tk_, "."), size.w, size.h, CURATOR_MARGIN));
}

// The close's release: everything the window holds but the window itself.
void DocumentCuratorModal::release_resources() {
  if (released_) return;
  released_ = true;
  if (state_) {
    state_->_thumb_cancel.set();
    std::lock_guard lock(state_->post_lock_);
    state_->interp_ = nullptr;  // later hand-backs are dropped where they are made
  }
  if (auto lb = _active_lightbox.lock()) {
    try {
      if (lb->winfo_exists()) lb->_close_cleanly();
    } catch (const std::exception& e) {
      get_app_logger()->debug("Curator close lightbox fallback: {}", e.what());
    }
  }
  _active_lightbox.reset();
  if (_facet_search_after_id) {
    try {
      tk_.after_cancel(*_facet_search_after_id);
    } catch (const std::exception&) {
      // An identifier that already fired or is gone: nothing to cancel.
    }
    _facet_search_after_id.reset();
  }
  const auto clicks = _click_after_ids;
  for (const auto& [path, id] : clicks) tk_.after_cancel(id);
  _click_after_ids.clear();
  if (_thumb_executor) {
    std::shared_ptr<platform::ThreadPool> pool = std::move(_thumb_executor);
    try {
      if (shutdown_pool_for_test) shutdown_pool_for_test(*pool);
      pool->cancel();
      // Not waited for here: the pool is closed (its threads joined) on a registered thread,
      // which the application joins in its turn.
      const bool started = app.run_state._thread_registry.start_unslotted("CuratorPoolClose",
                                                                [pool](const platform::Event&) { pool->close(true); });
      if (!started) pool->close(true);
    } catch (const std::exception& e) {
      std::cerr << "[CURATOR SHUTDOWN WARNING] Executor cleanup error: " << e.what() << "\n";
      try {
        if (!app.run_state._thread_registry.start_unslotted("CuratorPoolClose",
                                                  [pool](const platform::Event&) { pool->close(true); })) {
          pool->close(true);
        }
      } catch (const std::exception&) {
      }
    }
  }
  if (window_.alive()) {
    try {
      _hide_card_tooltip();
    } catch (const tk::TclError&) {
    }
  }
  _pending_thumbs.clear();
  for (const auto& [path, image] : thumb_cache) {
    try {
      tk_("image", "delete", image);
    } catch (const tk::TclError&) {
    }
  }
  thumb_cache.clear();
  for (const auto& [key, image] : _placeholders) {
    try {
      tk_("image", "delete", image);
    } catch (const tk::TclError&) {
    }
  }
  _placeholders.clear();
}

void DocumentCuratorModal::_close_cleanly() {
  if (!window_.alive()) return;
  release_resources();
  window_.release_grab();
  try {
    tk_("destroy", path_);
  } catch (const tk::TclError&) {
  }
}

std::optional<std::uint64_t> DocumentCuratorModal::_safe_after(int ms, std::function<void()> fn) {
  if (!winfo_exists()) return std::nullopt;
  try {
    std::weak_ptr<DocumentCuratorModal> token = weak_self_;
    const std::uint64_t id = tk_.after(ms, [token, fn = std::move(fn)] {
      auto w = token.lock();
      if (!w || !w->window_.alive()) return;
      fn();
    });
    if (id == 0) return std::nullopt;
    return id;
  } catch (const tk::TclError&) {
    return std::nullopt;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

// ------------------------------------------------------------------------------ views (fixed views)

// The view list, the catalog facets and the loading are in curator_view_loading.cpp.

std::string DocumentCuratorModal::current_view_key() const {
  if (combo_session.empty()) return "both";
  std::string label;
  try {
    label = tk_.eval(combo_session, "get");
  } catch (const tk::TclError&) {
    return "both";
  }
  for (const auto& [l, v] : sessions_map) {
    if (l == label) return v;
  }
  return "both";
}

bool DocumentCuratorModal::is_packed(const std::string& w) { return tk_.eval("winfo", "manager", w) == "pack"; }

void DocumentCuratorModal::_update_counter_label() {
  if (lbl_count.empty()) return;
  const bool library = current_view_key() == CURATOR_LIBRARY_VIEW;
  tk_(lbl_count, "configure", "-text",
      t_drawn(lang, library ? "cur_count_fmt_library" : "cur_count_fmt",
             {{"total", static_cast<long long>(file_list.size())}, {"sel", static_cast<long long>(selected_files.size())}}));
}

void DocumentCuratorModal::_schedule_facet_reload() {
  if (_facet_search_after_id) {
    try {
      tk_.after_cancel(*_facet_search_after_id);
    } catch (const std::exception&) {
      // An identifier that already fired or is gone: nothing to cancel.
    }
    _facet_search_after_id.reset();
  }
  _facet_search_after_id = _safe_after(220, [this] {
    _facet_search_after_id.reset();
    _load_files_from_filter();
  });
}

// ------------------------------------------------------------------------------ hooks


}  // namespace kestrix
