// The curator's hover card: hit-testing pointer motion against the cards of the last render, the
// one borderless card window beside the pointer on the pointer's monitor, the quick text at once
// and the full text from the pool, cached by path.

// The window's header (with the pool) before the placement helpers: X11 defines `Status`.
#include "kestrix/ui_modals/media_viewer_curator/curator_window/document_curator_modal.hpp"
// (keep above)
#include <exception>
#include <iostream>

#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/window_placement/placement.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/curator/curator_media/curator_hover_text.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"

namespace kestrix {

std::optional<std::string> CuratorWorkerState::cached_meta_tip(const std::string& path) {
  std::lock_guard lock(_meta_tip_lock);
  for (const auto& [p, text] : _meta_tip_cache) {
    if (p == path) return text;
  }
  return std::nullopt;
}

void CuratorWorkerState::store_meta_tip(const std::string& path, std::string text) {
  std::lock_guard lock(_meta_tip_lock);
  for (auto it = _meta_tip_cache.begin(); it != _meta_tip_cache.end(); ++it) {
    if (it->first == path) {
      it->second = std::move(text);
      return;
    }
  }
  if (_meta_tip_cache.size() >= META_TIP_CACHE_SIZE) _meta_tip_cache.erase(_meta_tip_cache.begin());
  _meta_tip_cache.emplace_back(path, std::move(text));
}

void DocumentCuratorModal::_on_canvas_hover_motion(int x, int y, int x_root, int y_root) {
  if (canvas.empty() || !winfo_exists() || tk_.eval("winfo", "exists", canvas) != "1") return;
  const double cx = tk_.call({canvas, "canvasx", x}).as_double();
  const double cy = tk_.call({canvas, "canvasy", y}).as_double();
  for (const auto& [left, top, right, bottom, path] : _visible_card_rects) {
    if (left <= cx && cx <= right && top <= cy && cy <= bottom) {
      _show_card_tooltip(x_root, y_root, path);
      return;
    }
  }
  _hide_card_tooltip();
}

void DocumentCuratorModal::_show_card_tooltip(int x_root, int y_root, const std::string& filepath) {
  _last_active_path = filepath;
  if (_hover_tip_path == filepath && !_hover_tip_win.empty()) {
    _move_card_tooltip(x_root, y_root, filepath);
    return;
  }
  _hide_card_tooltip();
  _hover_tip_path = filepath;
  _hover_last_xy = std::make_pair(x_root, y_root);
  std::string text;
  if (auto cached = state_->cached_meta_tip(filepath)) {
    text = *cached;
  } else {
    text = curator_quick_hover_text(filepath);
    if (_pending_meta_tips.count(filepath) == 0 && !state_->_thumb_cancel.is_set()) {
      _pending_meta_tips.insert(filepath);
      bool queued = false;
      if (_thumb_executor) {
        auto st = state_;
        const std::pair<int, int> opening{x_root, y_root};
        auto result = _thumb_executor->submit([st, p = filepath, opening] {
          try {
            if (st->_thumb_cancel.is_set()) {
              st->_safe_ui_call_window([p](DocumentCuratorModal& w) { w._pending_meta_tips.erase(p); });
              return;
            }
            const std::string full = _format_card_hover_info(
                p, st->lang, [st](const std::string& q) { return st->cached_meta_tip(q); }, st->hover_tools);
            st->_safe_ui_call_window([p, full, opening](DocumentCuratorModal& w) { w._apply_tip(p, full, opening); });
          } catch (const std::exception& e) {
            // Nothing is handed back: the card keeps its quick text and the path stays pending.
            std::cerr << ("[CURATOR TOOLTIP WARNING] Hover text failed for '" + std::string(path_file_name(p)) +
                          "': " + e.what() + "\n");
          }
        });
        queued = !result.cancelled();
      }
      if (!queued) _pending_meta_tips.erase(filepath);
    }
  }
  const auto [tx, ty] = _clamp_tooltip_pos(x_root, y_root);
  std::string win;
  try {
    win = path_ + ".hover_tip" + std::to_string(++hover_counter_);
    tk_("toplevel", win);
    tk_("wm", "overrideredirect", win, 1);
    tk_("wm", "attributes", win, "-topmost", 1);
    tk_("wm", "geometry", win, "+" + std::to_string(tx) + "+" + std::to_string(ty));
    const std::string frame = win + ".f";
    tk_("frame", frame, "-bg", "#0F172A", "-highlightthickness", 1, "-highlightbackground", "#38BDF8",
        "-highlightcolor", "#38BDF8", "-padx", 10, "-pady", 6);
    tk_("pack", frame);
    _hover_tip_lbl = frame + ".l";
    tk_("label", _hover_tip_lbl, "-text", drawn_text(text), "-justify", "left", "-bg", "#0F172A", "-fg", "#F8FAFC", "-font",
        FontDesc("Consolas", 8).to_obj());
    tk_("pack", _hover_tip_lbl);
    tk_("raise", win);
    _hover_tip_win = win;
    _reposition_hover_tip(x_root, y_root);
  } catch (const tk::TclError&) {
    try {
      if (!win.empty() && tk_.eval("winfo", "exists", win) == "1") tk_("destroy", win);
    } catch (const tk::TclError&) {
    }
    _hover_tip_win.clear();
    _hover_tip_lbl.clear();
  }
}

void DocumentCuratorModal::_move_card_tooltip(int x_root, int y_root, const std::string& filepath) {
  if (_hover_tip_win.empty() || _hover_tip_path != filepath) return;
  _hover_last_xy = std::make_pair(x_root, y_root);
  _reposition_hover_tip(x_root, y_root);
}

void DocumentCuratorModal::_hide_card_tooltip() {
  _hover_tip_path.clear();
  _hover_tip_lbl.clear();
  if (!_hover_tip_win.empty()) {
    const std::string win = std::move(_hover_tip_win);
    _hover_tip_win.clear();
    try {
      tk_("destroy", win);
    } catch (const tk::TclError&) {
    }
  }
}

std::pair<int, int> DocumentCuratorModal::_clamp_tooltip_pos(int x_root, int y_root, int tip_w, int tip_h) {
  try {
    return clamp_popup_to_monitor(x_root, y_root, tip_w, tip_h, 16, 16, WidgetRef(tk_, path_));
  } catch (const std::exception& e) {
    get_app_logger()->debug("Curator tooltip clamp fallback: {}", e.what());
    return {x_root + 16, y_root + 16};
  }
}

void DocumentCuratorModal::_reposition_hover_tip(int x_root, int y_root) {
  if (_hover_tip_win.empty()) return;
  try {
    tk_("update", "idletasks");
    if (_hover_tip_win.empty()) return;
    const int w = std::max(140, static_cast<int>(tk_.call({"winfo", "reqwidth", _hover_tip_win}).as_int()));
    const int h = std::max(44, static_cast<int>(tk_.call({"winfo", "reqheight", _hover_tip_win}).as_int()));
    const auto [x, y] = _clamp_tooltip_pos(x_root, y_root, w, h);
    tk_("wm", "geometry", _hover_tip_win, "+" + std::to_string(x) + "+" + std::to_string(y));
  } catch (const tk::TclError&) {
  }
}

void DocumentCuratorModal::_apply_tip(const std::string& p, const std::string& full, std::pair<int, int> opening) {
  _pending_meta_tips.erase(p);
  state_->store_meta_tip(p, full);
  if (_hover_tip_path != p || _hover_tip_win.empty() || _hover_tip_lbl.empty()) return;
  try {
    tk_(_hover_tip_lbl, "configure", "-text", drawn_text(full));
    const auto xy = _hover_last_xy.value_or(opening);
    _reposition_hover_tip(xy.first, xy.second);
  } catch (const tk::TclError&) {
  }
}

}  // namespace kestrix
