// The curator's marks, its four keys and fullscreen, and the close look at one item: a photo in
// the lightbox over the view's photos (its mark is the curator's selection itself), anything
// else in the desktop's program for it.

#include <exception>
#include <string>

#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/net/open_external.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/document_curator_modal.hpp"

namespace kestrix {

// ------------------------------------------------------------------------------ marks

void DocumentCuratorModal::_toggle_select(const std::string& filepath) {
  // erase returns how many entries it removed, so 0 means the path was not marked and is added
  // now; the lightbox's mark callback comes through here too.
  if (selected_files.erase(filepath) == 0) selected_files.insert(filepath);
  _update_counter_label();
  render_visible_grid();
}

void DocumentCuratorModal::_select_all() {
  // Only what the loaded view lists after its facets gets marked, and marks on other paths are
  // replaced. A path listed twice counts once in the set.
  selected_files = std::set<std::string>(file_list.begin(), file_list.end());
  _update_counter_label();
  render_visible_grid();
}

void DocumentCuratorModal::_clear_selection() {
  selected_files.clear();
  _update_counter_label();
  render_visible_grid();
}

// ------------------------------------------------------------------------------ keys

bool DocumentCuratorModal::focus_in_text_field() {
  std::string focused;
  try {
    focused = tk_.eval("focus");
  } catch (const tk::TclError&) {
    return false;
  }
  // Tk answers with an empty string when none of the application's widgets has the focus.
  if (focused.empty()) return false;
  std::string cls;
  try {
    cls = tk_.eval("winfo", "class", focused);
  } catch (const tk::TclError&) {
    return false;
  }
  // Both the classic and the ttk class names are needed: the search is an Entry, the hour offset a
  // Spinbox and the view and facet lists are TCombobox.
  return cls == "Entry" || cls == "TEntry" || cls == "TCombobox" || cls == "Spinbox" || cls == "TSpinbox";
}

std::string DocumentCuratorModal::_on_cur_key_select_all() {
  // An empty result lets the event go on to later bindings, while "break" ends it in the script
  // bind_key builds.
  if (focus_in_text_field()) return {};
  _select_all();
  return "break";
}

std::string DocumentCuratorModal::_on_cur_key_space() {
  if (focus_in_text_field()) return {};
  _inspect_current_item();
  return "break";
}

std::string DocumentCuratorModal::_on_cur_key_return() {
  if (focus_in_text_field()) return {};
  if (_action_running) return "break";  // an action is running: Return starts nothing
  // winfo manager is empty for a button that is not packed. The library view unpacks Restore, so
  // Return starts nothing there.
  if (!btn_restore.empty() && !tk_.eval("winfo", "manager", btn_restore).empty() &&
      tk_.eval(btn_restore, "cget", "-state") == "normal") {
    _execute_smart_restore();
  }
  return "break";
}

std::string DocumentCuratorModal::_on_cur_key_escape() {
  // Full screen is left first, even while a text field has the focus. With marks set in full
  // screen, the first Escape leaves it and the second clears the marks.
  if (_is_fullscreen) {
    _toggle_fullscreen(false);
    return "break";
  }
  if (focus_in_text_field()) return {};
  _clear_selection();
  return "break";
}

// ------------------------------------------------------------------------------ fullscreen

std::string DocumentCuratorModal::window_state() {
  if (window_state_for_test) return window_state_for_test();
  // Maximised is an attribute on X11, not a state.
  if (tk_.eval("wm", "attributes", path_, "-zoomed") == "1") return "zoomed";
  return tk_.eval("wm", "state", path_);
}

void DocumentCuratorModal::wm_ask(const char* what, const tk::Obj& value) {
  // Recorded before the call, so a request that throws is still in the list.
  wm_asked.push_back({what, value.str()});
  if (std::string(what) == "geometry") {
    tk_("wm", "geometry", path_, value);
  } else {
    tk_("wm", "attributes", path_, what, value);
  }
}

void DocumentCuratorModal::_toggle_fullscreen(std::optional<bool> force_state) {
  if (!winfo_exists()) return;
  const bool target = force_state ? *force_state : !_is_fullscreen;
  // A forced state that already holds changes nothing, which also keeps the saved state and
  // geometry from being overwritten while in full screen.
  if (target == _is_fullscreen) return;
  _hide_card_tooltip();
  try {
    if (target) {
      // State and geometry are read before any request goes out, because afterwards they would
      // describe the full-screen window.
      _pre_fs_state = window_state();
      _pre_fs_geometry = tk_.eval("wm", "geometry", path_);
      if (_pre_fs_state == "zoomed") wm_ask("-zoomed", 0);
      wm_ask("-fullscreen", 1);
      _is_fullscreen = true;
      if (!btn_fullscreen.empty()) tk_(btn_fullscreen, "configure", "-text", text("cur_btn_exit_fullscreen"));
    } else {
      wm_ask("-fullscreen", 0);
      _is_fullscreen = false;
      // The geometry goes back before the maximised state, so that the window ends up maximised if
      // it was so before.
      if (!_pre_fs_geometry.empty()) wm_ask("geometry", _pre_fs_geometry);
      if (_pre_fs_state == "zoomed") wm_ask("-zoomed", 1);
      if (!btn_fullscreen.empty()) tk_(btn_fullscreen, "configure", "-text", text("cur_btn_fullscreen"));
    }
    // The layout waits 60 ms, since the window manager applies the new size only after the request
    // returns.
    _safe_after(60, [this] { _on_resize(); });
  } catch (const tk::TclError&) {
    // The window manager refused: what was done so far stays, no re-layout is asked for.
  } catch (const std::runtime_error&) {
  }
}

// ------------------------------------------------------------------------------ preview and inspection

void DocumentCuratorModal::_clear_lb_ref() { _active_lightbox.reset(); }

void DocumentCuratorModal::_open_external_preview(const std::string& filepath) {
  _hide_card_tooltip();
  _last_active_path = filepath;
  // Anything but a photo leaves here, so a lightbox that is already open stays as it is.
  if (IMAGE_EXTS.count(file_extension(filepath)) == 0) {
    open_external_media(filepath);
    return;
  }
  // The lightbox pages through photos only, in list order. With a.jpg, b.mp4 and c.jpg listed,
  // opening c.jpg gives two photos and start index 1.
  std::vector<std::string> photos;
  for (const std::string& p : file_list) {
    if (IMAGE_EXTS.count(file_extension(p)) != 0) photos.push_back(p);
  }
  if (photos.empty()) photos.push_back(filepath);
  std::size_t start = 0;
  bool found = false;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    if (photos[i] == filepath) {
      start = i;
      found = true;
      break;
    }
  }
  if (!found) {
    // A photo the view does not list goes in front, so the lightbox still opens on it.
    photos.insert(photos.begin(), filepath);
    start = 0;
  }
  // The old lightbox is closed before the new one is stored: its close callback resets
  // _active_lightbox and would otherwise drop the reference to the new one.
  if (auto lb = _active_lightbox.lock()) {
    try {
      if (lb->winfo_exists()) lb->_close_cleanly();
    } catch (const std::exception& e) {
      get_app_logger()->debug("External preview lightbox close fallback: {}", e.what());
    }
  }
  _active_lightbox.reset();
  MediaLightboxArgs a;
  a.parent = path_;
  a.items = std::move(photos);
  a.initial_index = static_cast<double>(start);
  a.theme_cfg = t_cfg;
  a.lang = lang;
  // The callbacks hold a weak reference, so the lightbox does not keep the curator alive; once it
  // is gone, nothing reads as marked and toggling does nothing.
  std::weak_ptr<DocumentCuratorModal> token = weak_self_;
  // The selection is read at each call, never copied.
  a.is_marked_fn = [token](const std::string& p) {
    auto w = token.lock();
    return w && w->selected_files.count(p) != 0;
  };
  a.on_toggle_mark = [token](const std::string& p) {
    if (auto w = token.lock(); w && w->window_.alive()) w->_toggle_select(p);
  };
  a.on_close_cb = [token] {
    if (auto w = token.lock()) w->_clear_lb_ref();
  };
  _active_lightbox = MediaLightboxModal::open(tk_, std::move(a));
}

void DocumentCuratorModal::_inspect_current_item() {
  if (file_list.empty()) return;
  auto listed = [this](const std::string& p) {
    return !p.empty() && std::find(file_list.begin(), file_list.end(), p) != file_list.end();
  };
  // Candidates in order: the hovered card, the last opened item, the first marked item in list
  // order, the first item. A path left from another view fails the listed test and falls through.
  // The target is a copy, so hiding the hover card cannot change it.
  std::string target = !_hover_tip_path.empty() ? _hover_tip_path : _last_active_path;
  if (!listed(target) && !selected_files.empty()) {
    for (const std::string& p : file_list) {
      if (selected_files.count(p) != 0) {
        target = p;
        break;
      }
    }
  }
  if (!listed(target)) target = file_list.front();
  _open_external_preview(target);
}

}  // namespace kestrix
