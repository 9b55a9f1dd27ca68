// The curator's virtual card grid on its canvas: the render of the rows in view, the card
// presses, scrolling, resizing, the coalesced redraw, and the thumbnails (requests answered at
// once from the cache or with a placeholder, builds on the window's pool, delivery back on the
// interface thread).

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iostream>

#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/curator/curator_media/curator_grid_layout.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/document_curator_modal.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"
#include "kestrix/tk/text_fit.hpp"

namespace kestrix {

namespace {

std::string current_dir() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

int winfo_int(tk::Interp& tk, const char* what, const std::string& w) {
  return static_cast<int>(tk.call({"winfo", what, w}).as_int());
}

// The background task of one thumbnail request, on a pool thread: it reads only the shared state.
void thumb_task(const std::shared_ptr<CuratorWorkerState>& st, const std::string& p) {
  try {
    if (st->_thumb_cancel.is_set() || st->visible_paths()->count(p) == 0) {
      // Scrolled away before the task started: dropped before any file or store access.
      st->_safe_ui_call_window([p](DocumentCuratorModal& w) { w._discard_resched(p); });
      return;
    }
    auto picture = std::make_shared<std::optional<RgbaImage>>(_build_thumb_picture_bg(
        p, st->thumb_w - 8, st->thumb_h - 8, [st] { return st->_thumb_cancel.is_set(); }, st->thumb_tools));
    if (!st->_thumb_cancel.is_set()) {
      st->_safe_ui_call_window([p, picture](DocumentCuratorModal& w) { w._on_thumb_loaded(p, std::move(*picture)); });
    }
  } catch (const std::exception& e) {
    std::cerr << ("[CURATOR THUMB DECODE WARNING] Failed decoding '" +
                  std::string(path_file_name(path_without_trailing_slashes(p))) + "': " + e.what() + "\n");
  }
}

}  // namespace

// ------------------------------------------------------------------------------ placeholders

std::map<std::string, std::string> DocumentCuratorModal::_build_placeholders() {
  std::map<std::string, std::string> out;
  for (auto& [key, raster] : curator_placeholder_rasters(thumb_w - 8, thumb_h - 8)) {
    const std::string name = "kx" + path_.substr(1) + "_ph_" + key;
    const RgbaImage rgba = to_rgba(raster);
    tk_.put_photo_rgba(name, rgba.width, rgba.height, rgba.rgba.data());
    out[key] = name;
  }
  return out;
}

// ------------------------------------------------------------------------------ render

void DocumentCuratorModal::make_card_bindings() {
  if (card_bindings_made_) return;
  card_bindings_made_ = true;
  // One binding per event on the tag every card item carries; the pressed item's own tag
  // item_N names the card, and the last render's record gives its path.
  const std::string single = command([this] {
    if (auto p = current_card_path()) on_card_single(*p);
  });
  const std::string dbl = command([this] {
    if (auto p = current_card_path()) on_card_double(*p);
  });
  tk_(canvas, "bind", "card", "<Button-1>", single);
  tk_(canvas, "bind", "card", "<Double-Button-1>", dbl);
  tk_(canvas, "bind", "card", "<Button-3>", dbl);
}

std::optional<std::string> DocumentCuratorModal::current_card_path() {
  const tk::Obj tags = tk_.call({canvas, "gettags", "current"});
  for (const tk::Obj& t : tags.as_list()) {
    const std::string tag = t.str();
    if (tag.rfind("item_", 0) != 0) continue;
    long long idx = -1;
    try {
      idx = std::stoll(tag.substr(5));
    } catch (const std::exception&) {
      return std::nullopt;
    }
    const long long at = idx - render_start_idx_;
    if (at < 0 || at >= static_cast<long long>(render_paths_.size())) return std::nullopt;
    return render_paths_[static_cast<std::size_t>(at)];
  }
  return std::nullopt;
}

void DocumentCuratorModal::render_visible_grid() {
  if (!winfo_exists() || canvas.empty() || tk_.eval("winfo", "exists", canvas) != "1") return;
  make_card_bindings();
  tk_(canvas, "delete", "all");
  if (file_list.empty()) {
    state_->publish_visible_paths({});
    _visible_card_rects.clear();
    render_paths_.clear();
    const int cw = winfo_int(tk_, "width", canvas);
    tk_(canvas, "create", "text", std::max(300, cw / 2), 100, "-text", text("cur_empty_view"), "-fill",
        std::string(t_cfg->at("text_body")), "-font", FontDesc("Segoe UI", 11, {"italic"}).to_obj());
    return;
  }
  ++scroll_render_count;
  if (scroll_render_count % CURATOR_RECLAIM_EVERY == 0) ::malloc_trim(0);

  const CuratorCardMetrics m{thumb_w, thumb_h, card_pad};
  const int c_h = curator_viewport_height(winfo_int(tk_, "height", canvas));
  const double top_y = tk_.call({canvas, "canvasy", 0}).as_double();
  const double bot_y = tk_.call({canvas, "canvasy", c_h}).as_double();
  const CuratorDrawnRange range = curator_drawn_range(top_y, bot_y, static_cast<long long>(file_list.size()), cols, m);

  // Publish the range whole before the first thumbnail of this render is asked for.
  render_start_idx_ = range.start_idx;
  render_paths_.assign(file_list.begin() + range.start_idx, file_list.begin() + range.end_idx);
  state_->publish_visible_paths(std::set<std::string>(render_paths_.begin(), render_paths_.end()));
  _visible_card_rects.clear();

  const bool is_library_mode = current_view_key() == CURATOR_LIBRARY_VIEW;
  std::map<std::string, std::string> badges;
  for (const char* key : {"cur_badge_restore", "cur_badge_quarantine", "cur_badge_messenger", "cur_badge_in_lib",
                          "cur_badge_to_move"}) {
    badges[key] = text(key);
  }
  const std::string cwd = current_dir();
  const std::string msg_dir_norm = curator_messenger_norm_posix(messengers_dir, cwd);
  const tk::Obj caption_font = FontDesc("Segoe UI", 7, {"bold"}).to_obj();

  for (long long idx = range.start_idx; idx < range.end_idx; ++idx) {
    const std::string& fpath = file_list[static_cast<std::size_t>(idx)];
    const CuratorCardGeometry g = curator_card_geometry(static_cast<int>(idx), cols, m);
    _visible_card_rects.emplace_back(g.left(), g.top(), g.right(), g.bottom(), fpath);
    const bool is_sel = selected_files.count(fpath) != 0;
    const bool is_msg = !is_library_mode &&
                        curator_is_under_folder(curator_messenger_norm_posix(fpath, cwd), msg_dir_norm, '/');
    const CuratorCardLook look =
        curator_card_look(is_library_mode, is_sel, is_msg, color_border_selected, color_border_unselected);
    const tk::Obj tags = tk::Obj::list({tk::Obj("item_" + std::to_string(idx)), tk::Obj("card")});
    tk_(canvas, "create", "rectangle", g.left(), g.top(), g.right(), g.bottom(), "-outline", look.border, "-width",
        look.border_width, "-fill", "#0F172A", "-tags", tags);
    const std::string image = _get_thumbnail_nonblocking(fpath);
    tk_(canvas, "create", "image", g.image_cx(), g.image_cy(), "-image", image, "-tags", tags);
    // The caption keeps to its card: measured in the font it is drawn with, cut to the picture's width.
    const std::string caption = tk::fit_text_to_width(tk_, caption_font, badges[look.badge_key] + ": " + curator_caption_name(fpath),
                                                  g.x2 - g.x1 - 4);
    tk_(canvas, "create", "text", g.caption_cx(), g.caption_cy(), "-text", caption, "-fill", look.caption_fill, "-font",
        caption_font, "-tags", tags);
  }
}

// ------------------------------------------------------------------------------ card presses

void DocumentCuratorModal::on_card_single(const std::string& path) {
  _last_active_path = path;
  if (auto it = _click_after_ids.find(path); it != _click_after_ids.end()) {
    const std::uint64_t id = it->second;
    _click_after_ids.erase(it);
    tk_.after_cancel(id);
  }
  const auto id = _safe_after(CURATOR_CLICK_DELAY_MS, [this, path] {
    _click_after_ids.erase(path);
    _toggle_select(path);
  });
  if (id) _click_after_ids[path] = *id;
}

void DocumentCuratorModal::on_card_double(const std::string& path) {
  if (auto it = _click_after_ids.find(path); it != _click_after_ids.end()) {
    const std::uint64_t id = it->second;
    _click_after_ids.erase(it);
    tk_.after_cancel(id);
  }
  _open_external_preview(path);
}

// ------------------------------------------------------------------------------ scrolling and sizing

void DocumentCuratorModal::_schedule_redraw() {
  if (_redraw_scheduled || state_->_thumb_cancel.is_set()) return;
  _redraw_scheduled = true;
  state_->_safe_ui_call_window([](DocumentCuratorModal& w) { w._do_redraw(); });
}

void DocumentCuratorModal::_do_redraw() {
  _redraw_scheduled = false;
  if (winfo_exists()) render_visible_grid();
}

void DocumentCuratorModal::_on_resize(const std::optional<std::string>& widget) {
  if (widget && *widget != path_) return;
  if (canvas.empty() || !winfo_exists()) return;
  // The window's <Configure> comes before the packer has laid its children out anew (that waits
  // for idle time): the pending layout is done first, so the canvas's width is the new one.
  tk_("update", "idletasks");
  if (!winfo_exists()) return;
  const int canvas_w = winfo_int(tk_, "width", canvas);
  const auto new_cols = curator_columns_for_width(canvas_w, _last_canvas_w, CuratorCardMetrics{thumb_w, thumb_h, card_pad});
  if (!new_cols) return;
  _last_canvas_w = canvas_w;
  cols = *new_cols;
  _update_scroll_region();
  render_visible_grid();
}

void DocumentCuratorModal::_update_scroll_region() {
  if (canvas.empty() || !winfo_exists()) return;
  const long long h =
      curator_scroll_height(static_cast<long long>(file_list.size()), cols, CuratorCardMetrics{thumb_w, thumb_h, card_pad});
  const int w = std::max(1, winfo_int(tk_, "width", canvas));
  tk_(canvas, "configure", "-scrollregion", tk::Obj::list({0, 0, w, h}));
}

void DocumentCuratorModal::_on_scroll(const std::vector<std::string>& args) {
  if (!winfo_exists()) return;
  if (!scrollbar.empty()) {
    std::vector<tk::Obj> words{scrollbar, "set"};
    for (const auto& a : args) words.emplace_back(a);
    tk_.call(words);
  }
  render_visible_grid();
}

void DocumentCuratorModal::_on_mousewheel(int delta) {
  const int units = curator_wheel_units(delta);
  if (units != 0) _on_mousewheel_step(units);
}

void DocumentCuratorModal::_on_mousewheel_step(int units) {
  if (canvas.empty() || !winfo_exists()) return;
  tk_(canvas, "yview", "scroll", units, "units");
  render_visible_grid();
}

// ------------------------------------------------------------------------------ thumbnails

std::string DocumentCuratorModal::_get_thumbnail_nonblocking(const std::string& path) {
  auto hit = std::find_if(thumb_cache.begin(), thumb_cache.end(), [&](const auto& e) { return e.first == path; });
  if (hit != thumb_cache.end()) {
    std::rotate(hit, hit + 1, thumb_cache.end());  // the newest end
    return thumb_cache.back().second;
  }
  if (_failed_thumbs.count(path) != 0) return _placeholders["corrupted"];
  const std::string key = curator_placeholder_key(path);
  if (_pending_thumbs.count(path) == 0 && !state_->_thumb_cancel.is_set()) {
    _pending_thumbs.insert(path);
    bool queued = false;
    if (_thumb_executor) {
      auto result = _thumb_executor->submit([st = state_, path] { thumb_task(st, path); });
      queued = !result.cancelled();
    }
    if (!queued) _pending_thumbs.erase(path);  // a pool shut down refuses the task
  }
  return _placeholders[key];
}

void DocumentCuratorModal::_discard_resched(const std::string& path_s) {
  _pending_thumbs.erase(path_s);
  if (winfo_exists() && !state_->_thumb_cancel.is_set() && state_->visible_paths()->count(path_s) != 0) {
    _schedule_redraw();
  }
}

void DocumentCuratorModal::_on_thumb_loaded(const std::string& path, std::optional<RgbaImage> picture) {
  _pending_thumbs.erase(path);
  if (!winfo_exists() || state_->_thumb_cancel.is_set()) return;
  if (!picture) {
    _failed_thumbs.insert(path);
    _schedule_redraw();
    return;
  }
  try {
    const RgbaImage rgba = to_rgba(*picture);
    auto hit = std::find_if(thumb_cache.begin(), thumb_cache.end(), [&](const auto& e) { return e.first == path; });
    if (hit != thumb_cache.end()) {
      tk_.put_photo_rgba(hit->second, rgba.width, rgba.height, rgba.rgba.data());
      std::rotate(hit, hit + 1, thumb_cache.end());
    } else {
      const std::string name = "kx" + path_.substr(1) + "_thumb_" + std::to_string(++photo_counter_);
      tk_.put_photo_rgba(name, rgba.width, rgba.height, rgba.rgba.data());
      thumb_cache.emplace_back(path, name);
      if (static_cast<int>(thumb_cache.size()) > max_cache_size) {
        // The photo leaves Tk with its cache entry.
        const std::string old = thumb_cache.front().second;
        thumb_cache.erase(thumb_cache.begin());
        tk_("image", "delete", old);
      }
    }
    _schedule_redraw();
  } catch (const tk::TclError&) {
    // Nothing cached, not failed: the next render asks again (normally a store hit then).
  }
}

}  // namespace kestrix
