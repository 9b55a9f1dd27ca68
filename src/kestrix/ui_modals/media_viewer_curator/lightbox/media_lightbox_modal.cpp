/*
 * Runs the photo lightbox window: it builds the widgets, loads one photo at a time and draws it on
 * a scrollable canvas. Control starts in open, which builds the window and loads the first photo;
 * after that, button, key and canvas events move the index, flip the zoom or ask for a redraw.
 * Loading decodes the file once into a shared picture, and every drawing works from that picture,
 * so zooming and resizing never read the file again. Resizes go through one delayed timer, while
 * loading and zooming draw at once. Handlers check that the window is alive before they touch a
 * widget, because an owner callback may close it. Everything here belongs to the interface thread.
 */
#include "kestrix/ui_modals/media_viewer_curator/lightbox/media_lightbox_modal.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/picture/exif_transpose.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/io_atomic/net/open_external.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/window_placement/placement.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/tk/classic_looks.hpp"
#include "kestrix/tk/text_fit.hpp"
#include "kestrix/ui_modals/media_viewer_curator/lightbox/lightbox_geometry.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_extract.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/photo_file.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/sharpness_sky.hpp"

namespace kestrix {

namespace {

// Counts drawings across all lightboxes; a drawing that shows only the error text counts as well,
// since the increment comes before that choice.
std::atomic<std::uint64_t> g_renders_drawn{0};
// Source of the numbers in image names. Image names are global in a Tcl interpreter, so two open
// lightboxes, or an old and a new photo of one lightbox, must not share a name.
std::atomic<std::uint64_t> g_photo_names{0};

// Fixed colours of the window's chrome.
constexpr const char* BG_WINDOW = "#0B0F19";
constexpr const char* BG_BAR = "#111827";
constexpr const char* BG_HINT = "#0F172A";

tk::Obj font(const char* family, int size, bool bold = false) {
  return FontDesc(family, size, bold ? std::vector<std::string>{"bold"} : std::vector<std::string>{}).to_obj();
}

tk::Obj pad(int a, int b) { return tk::Obj::list({a, b}); }

// Turns a caught exception of unknown type into a log text by throwing it again inside a local
// try. Anything not derived from std::exception gives "unknown error", so owner callbacks may
// throw what they like.
std::string what_of(std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

std::uint64_t MediaLightboxModal::renders_drawn() { return g_renders_drawn.load(); }

// The caller receives only a weak reference: from hold onwards the window owns the object, until
// it is destroyed. Callers must lock the reference before each use and expect it to be empty after
// a close.
std::weak_ptr<MediaLightboxModal> MediaLightboxModal::open(tk::Interp& tk, MediaLightboxArgs args) {
  tk.require_interface_thread();
  std::shared_ptr<MediaLightboxModal> lb(new MediaLightboxModal(tk));
  // Must come before construct, because the redraw timer copies this weak reference and would
  // otherwise capture an empty one and draw nothing.
  lb->weak_self_ = lb;
  try {
    lb->construct(std::move(args));
  } catch (...) {
    // The owner gets no reference: take the half-built window away with the object.
    lb->window_.abandon();
    lb->delete_photo_image();
    throw;
  }
  lb->window_.hold(lb);
  return lb;
}

MediaLightboxModal::MediaLightboxModal(tk::Interp& tk) : tk_(tk), window_(tk) {}

MediaLightboxModal::~MediaLightboxModal() {
  // Held past the interpreter's end: its timers and images went with it.
  if (window_.interpreter_gone()) return;
  // The timer's callback holds only a weak reference, so a late run would do no harm, but
  // cancelling it leaves no idle timer behind.
  if (_render_after_id != 0) tk_.after_cancel(_render_after_id);
  delete_photo_image();
}

bool MediaLightboxModal::winfo_exists() const { return window_.exists(); }

std::string MediaLightboxModal::command(std::function<void()> fn) { return window_.command(std::move(fn)); }

std::string MediaLightboxModal::command_args(tk::CommandFn fn) { return window_.command_args(std::move(fn)); }

std::string MediaLightboxModal::text(const char* key) const { return t_drawn(lang, key); }

// ------------------------------------------------------------------------------ construction

void MediaLightboxModal::construct(MediaLightboxArgs args) {
  // The top-level window, a child of the owner. At its <Destroy> nothing of the window is left
  // to draw on: no redraw may run, the photo goes at once. At its first <Map> it takes the grab
  // (another application may hold the pointer: the viewer then works without it) and the focus.
  tk::ToplevelHooks hooks;
  // Key bindings sit on the window, so without the focus the arrow keys and Escape would not reach
  // it.
  hooks.first_map = [this] { tk_("focus", "-force", path_); };
  // Also covers a destruction that does not come through _close_cleanly, for example when the
  // owner window dies. After a regular close these steps find nothing left to do and have no
  // effect.
  hooks.destroyed = [this] {
    cancel_redraw();
    _decoded_img.reset();
    delete_photo_image();
  };
  path_ = window_.create(args.parent, ".kx_lightbox", std::move(hooks));
  window_.grab_at_first_map({1, [](const tk::TclError& e) {
                               get_app_logger()->debug("Lightbox grab not taken: {}", e.what());
                             }});

  // To 5. The owner's context, the photos, the start index and the callbacks.
  _parent_win = args.parent.empty() ? "." : args.parent;
  lang = args.lang;
  t_cfg = args.theme_cfg;
  items = lightbox_photo_items(args.items);
  // The index is limited by the filtered list, not by the list passed in: with three photos left,
  // 7.9 is truncated to 7 and clamped to 2. NaN or infinity throws, and open then removes the
  // half-built window.
  current_idx = lightbox_start_index(args.initial_index, items.size());
  is_marked_fn = std::move(args.is_marked_fn);
  // Has to be set before _build_ui, which creates the mark button only when this callback exists.
  on_toggle_mark = std::move(args.on_toggle_mark);
  on_close_cb = std::move(args.on_close_cb);

  // Title and background.
  tk_("wm", "title", path_, text("lb_title"));
  tk_(path_, "configure", "-background", BG_WINDOW);

  // Size and place on the owner's monitor.
  place_window();
  tk_("wm", "minsize", path_, LIGHTBOX_MIN_W, LIGHTBOX_MIN_H);

  // Transient only over a window the window manager knows.
  if (tk_.eval("winfo", "toplevel", _parent_win) == _parent_win) tk_("wm", "transient", path_, _parent_win);

  // The window manager's close request.
  tk_("wm", "protocol", path_, "WM_DELETE_WINDOW", command([this] { _close_cleanly(); }));

  // Widgets and the first photo.
  _build_ui();
  // The lightbox is dark in every theme: its buttons hover and show their focus in the dark
  // palette's colours (its mark button has the green of a light theme).
  tk::ClassicLooks looks = tk::classic_looks_of(*find_palette("Dark"));
  looks.hovers.emplace_back("#059669", "#10B981");
  looks.surface = BG_BAR;
  tk::apply_classic_looks(tk_, path_, looks);
  // Needs the labels, buttons and canvas of _build_ui, since it writes to all of them and draws
  // straight away.
  _load_current_image();
  window_.map_now_if_viewable();
}

// Finds the monitor under the centre of the owner's top-level window and sizes the lightbox from
// its work area. If any query fails, the fallback of 1120 x 740 stays in force and the window
// still opens.
void MediaLightboxModal::place_window() {
  int desired_w = LIGHTBOX_FALLBACK_W;
  int desired_h = LIGHTBOX_FALLBACK_H;
  try {
    const std::string top = tk_.eval("winfo", "toplevel", _parent_win);
    const long long rootx = tk_.call({"winfo", "rootx", top}).as_int();
    const long long rooty = tk_.call({"winfo", "rooty", top}).as_int();
    const long long width = tk_.call({"winfo", "width", top}).as_int();
    const long long height = tk_.call({"winfo", "height", top}).as_int();
    // The centre decides the monitor, not the corner, so an owner that straddles two monitors
    // counts for the one holding its middle. An owner at x 1800 with width 1000 gives 1800 + 500 =
    // 2300, which is on the right-hand one of two 1920-pixel monitors.
    const int px = static_cast<int>(rootx + std::max(0LL, width / 2));
    const int py = static_cast<int>(rooty + std::max(0LL, height / 2));
    const WorkArea area = get_monitor_work_area_for_point(px, py, WidgetRef(tk_, _parent_win));
    std::tie(desired_w, desired_h) = lightbox_desired_size(area);
  } catch (const tk::TclError& e) {
    get_app_logger()->debug("Lightbox monitor geometry fallback: {}", e.what());
  } catch (const std::system_error& e) {
    get_app_logger()->debug("Lightbox monitor geometry fallback: {}", e.what());
  } catch (const std::invalid_argument& e) {
    get_app_logger()->debug("Lightbox monitor geometry fallback: {}", e.what());
  } catch (const std::out_of_range& e) {
    get_app_logger()->debug("Lightbox monitor geometry fallback: {}", e.what());
  }
  tk_("wm", "geometry", path_,
      center_geometry_on_monitor(WidgetRef(tk_, _parent_win), desired_w, desired_h, LIGHTBOX_MARGIN));
}

// Zero means that no redraw is waiting, so this may be called at any time and more than once.
void MediaLightboxModal::cancel_redraw() {
  if (_render_after_id == 0) return;
  tk_.after_cancel(_render_after_id);
  _render_after_id = 0;
}

void MediaLightboxModal::delete_photo_image() {
  if (_tk_img.empty()) return;
  const std::string name = std::move(_tk_img);
  // A moved-from string has no guaranteed content, so it is cleared explicitly; the empty name is
  // what marks "no image" for later calls.
  _tk_img.clear();
  try {
    // The image may have gone already with the interpreter's own cleanup; the error is dropped
    // because the goal is reached either way.
    tk_("image", "delete", name);
  } catch (const tk::TclError&) {
  }
}

// ------------------------------------------------------------------------------ the widgets

void MediaLightboxModal::bind_window_key(const char* sequence, std::function<void()> fn) {
  tk_("bind", path_, sequence, command(std::move(fn)));
}

void MediaLightboxModal::_build_ui() {
  // Shared recipe for the window's buttons. The text is looked up by key, and the callback becomes
  // a Tcl command of this window.
  auto button = [&](const std::string& w, const char* key, tk::Obj f, const char* bg, const char* fg, int bd, int px,
                    int py, std::function<void()> fn) {
    tk_("button", w, "-text", text(key), "-font", f, "-bg", bg, "-fg", fg, "-bd", bd, "-padx", px, "-pady", py,
        "-relief", "raised", "-cursor", "hand2", "-command", command(std::move(fn)));
  };

  // Header: file line with the mark badge and the full-screen button; resolution badge and specs.
  const std::string hdr = path_ + ".hdr";
  tk_("frame", hdr, "-bg", BG_BAR, "-padx", 14, "-pady", 8, "-bd", 1, "-relief", "groove");
  tk_("pack", hdr, "-side", "top", "-fill", "x");
  const std::string row1 = hdr + ".row1";
  tk_("frame", row1, "-bg", BG_BAR);
  tk_("pack", row1, "-fill", "x");
  lbl_file = row1 + ".file";
  tk_("label", lbl_file, "-text", "", "-bg", BG_BAR, "-fg", "#F8FAFC", "-font", font("Segoe UI", 10, true), "-anchor",
      "w");
  tk_("pack", lbl_file, "-side", "left", "-fill", "x", "-expand", 1);
  btn_fs = row1 + ".fs";
  button(btn_fs, "cur_btn_fullscreen", font("Segoe UI", 8, true), "#1E293B", "#F8FAFC", 1, 10, 3,
         [this] { _toggle_fullscreen(); });
  tk_(btn_fs, "configure", "-activebackground", "#334155", "-activeforeground", "#FFFFFF");
  tk_("pack", btn_fs, "-side", "right", "-padx", pad(8, 0));
  lbl_mark_badge = row1 + ".mark";
  tk_("label", lbl_mark_badge, "-text", "", "-bg", BG_BAR, "-fg", "#94A3B8", "-font", font("Segoe UI", 8, true), "-padx",
      8, "-pady", 2);
  tk_("pack", lbl_mark_badge, "-side", "right", "-padx", pad(6, 0));
  const std::string row2 = hdr + ".row2";
  tk_("frame", row2, "-bg", BG_BAR);
  tk_("pack", row2, "-fill", "x", "-pady", pad(5, 0));
  lbl_res_badge = row2 + ".res";
  tk_("label", lbl_res_badge, "-text", "", "-bg", "#334155", "-fg", "#FFFFFF", "-font", font("Segoe UI", 8, true),
      "-padx", 8, "-pady", 2);
  tk_("pack", lbl_res_badge, "-side", "left", "-padx", pad(0, 10));
  lbl_specs = row2 + ".specs";
  tk_("label", lbl_specs, "-text", "", "-bg", BG_BAR, "-fg", "#CBD5E1", "-font", font("Consolas", 9), "-anchor", "w");
  tk_("pack", lbl_specs, "-side", "left", "-fill", "x", "-expand", 1);

  // The canvas with its two scrollbars takes all spare space.
  const std::string mid = path_ + ".mid";
  tk_("frame", mid, "-bg", BG_WINDOW);
  tk_("pack", mid, "-side", "top", "-fill", "both", "-expand", 1);
  canvas = mid + ".canvas";
  tk_("canvas", canvas, "-bg", BG_WINDOW, "-highlightthickness", 0, "-bd", 0, "-cursor", "hand2");
  // The lightbox is dark in every theme: its scroll bars take styles of their own in its colours,
  // in every state (the theme paints a bar that cannot scroll, or one under the pointer, light).
  for (const char* style : {"Lightbox.Vertical.TScrollbar", "Lightbox.Horizontal.TScrollbar"}) {
    // A dotted style name falls back to the part after its first dot, so these names inherit the
    // layout of the normal vertical and horizontal bars and change only the colours. Styles are
    // global to the interpreter, and setting them again for a second lightbox gives the same
    // result.
    tk_("ttk::style", "configure", style, "-background", "#1E293B", "-troughcolor", BG_WINDOW, "-arrowcolor", "#CBD5E1",
        "-bordercolor", "#1E293B", "-lightcolor", "#1E293B", "-darkcolor", "#1E293B", "-gripcount", 0);
    tk_("ttk::style", "map", style, "-background", tk::Obj::list({"disabled", "#1E293B", "active", "#334155"}),
        "-lightcolor", tk::Obj::list({"active", "#334155"}), "-darkcolor", tk::Obj::list({"active", "#334155"}));
  }
  v_scroll = mid + ".vscroll";
  tk_("ttk::scrollbar", v_scroll, "-orient", "vertical", "-command", tk::Obj::list({canvas, "yview"}), "-style",
      "Lightbox.Vertical.TScrollbar");
  h_scroll = mid + ".hscroll";
  tk_("ttk::scrollbar", h_scroll, "-orient", "horizontal", "-command", tk::Obj::list({canvas, "xview"}), "-style",
      "Lightbox.Horizontal.TScrollbar");
  // Completes the two-way link: the bars move the canvas through yview and xview, and the canvas
  // reports its visible part back through set. Without this half the sliders would not follow
  // panning.
  tk_(canvas, "configure", "-yscrollcommand", tk::Obj::list({v_scroll, "set"}), "-xscrollcommand",
      tk::Obj::list({h_scroll, "set"}));
  // The packer hands out space in packing order, so the bars come before the expanding canvas; the
  // other way round, a small window would squeeze the bars out first.
  tk_("pack", v_scroll, "-side", "right", "-fill", "y");
  tk_("pack", h_scroll, "-side", "bottom", "-fill", "x");
  tk_("pack", canvas, "-side", "left", "-fill", "both", "-expand", 1);

  // Also corrects the first drawing, which may have run before the canvas had its real size.
  tk_("bind", canvas, "<Configure>", command([this] { _schedule_redraw(); }));
  tk_("bind", canvas, "<Double-Button-1>", command([this] { _toggle_zoom(); }));
  // Reads the pointer position that Tk substitutes for %x and %y, found at positions 1 and 2 of
  // the arguments. With fewer arguments it returns false and the event is ignored.
  auto point = [](const tk::Args& a, int& x, int& y) {
    if (a.size() < 3) return false;
    x = std::stoi(a[1]);
    y = std::stoi(a[2]);
    return true;
  };
  tk_("bind", canvas, "<ButtonPress-1>", command_args([this, point](const tk::Args& a) {
        int x = 0, y = 0;
        if (point(a, x, y)) _on_pan_start(x, y);
        return std::string();
      }) + " %x %y");
  tk_("bind", canvas, "<B1-Motion>", command_args([this, point](const tk::Args& a) {
        int x = 0, y = 0;
        if (point(a, x, y)) _on_pan_move(x, y);
        return std::string();
      }) + " %x %y");

  // The button bar.
  const std::string btm = path_ + ".btm";
  tk_("frame", btm, "-bg", BG_BAR, "-padx", 14, "-pady", 8, "-bd", 1, "-relief", "groove");
  tk_("pack", btm, "-side", "top", "-fill", "x");
  btn_prev = btm + ".prev";
  button(btn_prev, "lb_btn_prev", font("Segoe UI", 9, true), "#1E293B", "#F8FAFC", 2, 10, 4, [this] { _prev_image(); });
  tk_("pack", btn_prev, "-side", "left", "-padx", pad(0, 6));
  btn_next = btm + ".next";
  button(btn_next, "lb_btn_next", font("Segoe UI", 9, true), "#1E293B", "#F8FAFC", 2, 10, 4, [this] { _next_image(); });
  tk_("pack", btn_next, "-side", "left", "-padx", pad(0, 12));
  btn_zoom = btm + ".zoom";
  button(btn_zoom, "lb_btn_zoom_100", font("Segoe UI", 9, true), "#0284C7", "#FFFFFF", 2, 12, 4,
         [this] { _toggle_zoom(); });
  tk_("pack", btn_zoom, "-side", "left", "-padx", pad(0, 8));
  // An empty name records that this lightbox has no mark button. The space key stays bound, but
  // _toggle_current_mark returns early without a callback.
  btn_mark.clear();
  if (on_toggle_mark) {
    btn_mark = btm + ".mark";
    button(btn_mark, "lb_btn_toggle_mark", font("Segoe UI", 9, true), "#059669", "#FFFFFF", 2, 12, 4,
           [this] { _toggle_current_mark(); });
    tk_("pack", btn_mark, "-side", "left", "-padx", pad(0, 8));
  }
  btn_open_ext = btm + ".open";
  button(btn_open_ext, "lb_btn_open_ext", font("Segoe UI", 9), "#334155", "#F8FAFC", 2, 10, 4,
         [this] { _open_current_external(); });
  tk_("pack", btn_open_ext, "-side", "left");
  const std::string close = btm + ".close";
  button(close, "cur_btn_close", font("Segoe UI", 9, true), "#475569", "#FFFFFF", 2, 14, 4,
         [this] { _close_cleanly(); });
  tk_("pack", close, "-side", "right");

  // The key hint line.
  const std::string hint_bar = path_ + ".hint";
  tk_("frame", hint_bar, "-bg", BG_HINT, "-padx", 14, "-pady", 3);
  tk_("pack", hint_bar, "-side", "top", "-fill", "x");
  tk_("label", hint_bar + ".text", "-text", text("lb_hint_bar"), "-bg", BG_HINT, "-fg", "#94A3B8", "-font",
      font("Consolas", 8));
  tk_("pack", hint_bar + ".text", "-side", "left");

  // Keys act whichever widget of the window has the focus.
  bind_window_key("<Left>", [this] { _prev_image(); });
  bind_window_key("<Right>", [this] { _next_image(); });
  bind_window_key("<Key-z>", [this] { _toggle_zoom(); });
  bind_window_key("<Key-Z>", [this] { _toggle_zoom(); });
  bind_window_key("<Key-1>", [this] { _toggle_zoom(); });
  bind_window_key("<Key-o>", [this] { _open_current_external(); });
  bind_window_key("<Key-O>", [this] { _open_current_external(); });
  bind_window_key("<F11>", [this] { _toggle_fullscreen(); });
  bind_window_key("<space>", [this] { _toggle_current_mark(); });
  // Escape ends the key's handling here ("break"), so no other binding of it runs.
  const std::string escape = command_args([this](const tk::Args&) { return _on_escape(); });
  tk_("bind", path_, "<Escape>", "if {[" + escape + "] eq {break}} break");
}

// ------------------------------------------------------------------------------ window state

std::string MediaLightboxModal::window_state() {
  // Maximised is an attribute on X11, not a state.
  if (tk_.eval("wm", "attributes", path_, "-zoomed") == "1") return "zoomed";
  return tk_.eval("wm", "state", path_);
}

// Escape works in two stages: the first press leaves full screen, the next closes the window. It
// answers "break" even when the window is already closed.
std::string MediaLightboxModal::_on_escape() {
  if (!window_.alive()) return "break";
  if (_is_fullscreen) {
    _toggle_fullscreen(false);
  } else {
    _close_cleanly();
  }
  return "break";
}

// Without an argument the state flips; with one, that state is requested, and asking for the
// current state does nothing, so the saved geometry is not overwritten.
void MediaLightboxModal::_toggle_fullscreen(std::optional<bool> force_state) {
  if (!window_.alive()) return;
  const bool target = force_state ? *force_state : !_is_fullscreen;
  if (target == _is_fullscreen) return;
  try {
    if (target) {
      // State and geometry are read before anything changes, since afterwards they would describe
      // the full-screen window and there would be no way back.
      _pre_fs_state = window_state();
      _pre_fs_geometry = tk_.eval("wm", "geometry", path_);
      if (_pre_fs_state == "zoomed") tk_("wm", "attributes", path_, "-zoomed", 0);
      tk_("wm", "attributes", path_, "-fullscreen", 1);
      // Set directly after the window manager call, so that an error while changing the button
      // text cannot leave the flag out of step with the window.
      _is_fullscreen = true;
      tk_(btn_fs, "configure", "-text", text("cur_btn_exit_fullscreen"));
    } else {
      tk_("wm", "attributes", path_, "-fullscreen", 0);
      _is_fullscreen = false;
      // The geometry is put back before the window is maximised again, so that leaving the
      // maximised state later has the former normal size to return to.
      if (!_pre_fs_geometry.empty()) tk_("wm", "geometry", path_, _pre_fs_geometry);
      if (_pre_fs_state == "zoomed") tk_("wm", "attributes", path_, "-zoomed", 1);
      tk_(btn_fs, "configure", "-text", text("cur_btn_fullscreen"));
    }
    _schedule_redraw();
  } catch (const tk::TclError&) {
    // The window manager refused: what was done so far stays, no redraw is asked for.
  }
}

void MediaLightboxModal::_toggle_current_mark() {
  if (!window_.alive()) return;
  if (!on_toggle_mark || current_idx < 0 || current_idx >= static_cast<int>(items.size())) return;
  const std::string& p = items[static_cast<std::size_t>(current_idx)];
  try {
    on_toggle_mark(p);
  } catch (...) {
    get_app_logger()->warn("Lightbox mark toggle callback failed for '{}': {}", lightbox_file_name(p),
                           what_of(std::current_exception()));
  }
  if (!window_.alive()) return;  // the owner closed the window from its callback
  // Runs after a failed callback too: the badge asks the owner for the mark instead of assuming
  // that the toggle worked.
  _refresh_mark_badge();
}

void MediaLightboxModal::_refresh_mark_badge() {
  if (!window_.alive()) return;
  if (current_idx < 0 || current_idx >= static_cast<int>(items.size()) || !is_marked_fn) {
    tk_(lbl_mark_badge, "configure", "-text", "", "-bg", BG_BAR);
    return;
  }
  // An error of the owner's answer passes on to the caller.
  if (is_marked_fn(items[static_cast<std::size_t>(current_idx)])) {
    tk_(lbl_mark_badge, "configure", "-text", text("cur_badge_restore"), "-bg", "#059669", "-fg", "#FFFFFF");
  } else {
    tk_(lbl_mark_badge, "configure", "-text", text("cur_badge_quarantine"), "-bg", "#334155", "-fg", "#F87171");
  }
}

void MediaLightboxModal::_open_current_external() {
  if (!window_.alive()) return;
  if (current_idx < 0 || current_idx >= static_cast<int>(items.size())) return;
  open_external_media(items[static_cast<std::size_t>(current_idx)]);
}

// Closes in a fixed order: timer, photo, grab, window, owner callback, then grab and focus for the
// owner. The callback runs after the window is destroyed, so a second close request made from it
// returns at the first check.
void MediaLightboxModal::_close_cleanly() {
  if (!window_.alive()) return;  // closed already: the window and its timer are gone
  // No redraw after the close.
  cancel_redraw();
  // The photo's memory goes before the window does.
  _decoded_img.reset();
  delete_photo_image();
  window_.release_grab();
  // Keep the object alive through the remaining steps: the window's hold ends at <Destroy>.
  const std::shared_ptr<MediaLightboxModal> keep = weak_self_.lock();
  tk_("destroy", path_);
  // Tell the owner.
  if (on_close_cb) {
    try {
      on_close_cb();
    } catch (...) {
      get_app_logger()->warn("Lightbox on_close_cb failed: {}", what_of(std::current_exception()));
    }
  }
  // The owner gets the grab and the focus back.
  try {
    // Checked only after the callback, because the owner may have destroyed its own window there.
    if (tk_.eval("winfo", "exists", _parent_win) == "1") {
      tk_("grab", "set", _parent_win);
      tk_("focus", _parent_win);
    }
  } catch (const tk::TclError&) {
  }
}

// ------------------------------------------------------------------------------ navigation

void MediaLightboxModal::_prev_image() {
  if (!window_.alive()) return;
  if (items.size() <= 1 || current_idx <= 0) return;
  --current_idx;
  _zoom_100 = false;
  tk_(btn_zoom, "configure", "-text", text("lb_btn_zoom_100"));
  tk_(canvas, "configure", "-cursor", "hand2");
  _load_current_image();
}

void MediaLightboxModal::_next_image() {
  if (!window_.alive()) return;
  if (items.size() <= 1 || current_idx >= static_cast<int>(items.size()) - 1) return;
  ++current_idx;
  _zoom_100 = false;
  tk_(btn_zoom, "configure", "-text", text("lb_btn_zoom_100"));
  tk_(canvas, "configure", "-cursor", "hand2");
  _load_current_image();
}

// ------------------------------------------------------------------------------ loading

void MediaLightboxModal::_load_current_image() {
  if (!window_.alive()) return;
  const int count = static_cast<int>(items.size());
  // An empty list has start index 0 and count 0, so it ends here and the header labels stay blank.
  if (current_idx < 0 || current_idx >= count) return;
  const std::string fp = items[static_cast<std::size_t>(current_idx)];
  // Kept for the drawing step, which shows this file name when there is no decoded picture.
  _loaded_path = fp;
  _decoded_img.reset();
  // The old picture and its details are dropped before the new file is tried, so a failed load
  // cannot show the previous photo under the new name.
  _img_meta = LightboxImageMeta{};

  tk_(lbl_file, "configure", "-text", lightbox_file_line(current_idx, items.size(), fp));
  tk_(btn_prev, "configure", "-state", current_idx > 0 ? "normal" : "disabled");
  tk_(btn_next, "configure", "-state", current_idx < count - 1 ? "normal" : "disabled");
  _refresh_mark_badge();

  const std::string w_p = win_extended_path(fp);
  std::error_code ec;
  // The error_code form does not throw: an unreadable size becomes "N/A" in the header, and
  // decoding is still tried and reports its own error.
  const std::uintmax_t bytes = std::filesystem::file_size(w_p, ec);
  const std::string sz_s = lightbox_size_text(ec ? std::nullopt : std::optional<std::uint64_t>(bytes));

  try {
    // The header first: a picture beyond the pixel limit is refused before any pixel memory.
    ImageFile photo = open_photo(fp);
    const ExifRecord exif_map = extract_image_exif_safe(photo);
    const int orientation = photo.header().orientation;
    // The rotation is applied before the size is read, so the header and the thumbnail test see
    // the photo as displayed: 4000 x 3000 stored with orientation 6 becomes 3000 x 4000.
    RgbaImage im_rgb = to_rgb(exif_transpose_safe(photo.decode(), orientation));
    photo.close();
    const int orig_w = im_rgb.width;
    const int orig_h = im_rgb.height;
    const double sharp = calc_image_sharpness(im_rgb);
    const std::string cam_s = lightbox_camera_text(exif_map);
    // The move empties im_rgb, so its width, height and sharpness have to be taken before this
    // point. From here on the picture is read-only and serves every later drawing.
    _decoded_img = std::make_shared<const RgbaImage>(std::move(im_rgb));

    const bool is_thumb = is_lightbox_thumbnail(orig_w, orig_h);
    _img_meta = LightboxImageMeta{true, orig_w, orig_h, is_thumb, sz_s, cam_s};
    if (is_thumb) {
      tk_(lbl_res_badge, "configure", "-text", text("lb_badge_thumb"), "-bg", "#DC2626", "-fg", "#FFFFFF");
    } else {
      tk_(lbl_res_badge, "configure", "-text", text("lb_badge_highres"), "-bg", "#059669", "-fg", "#FFFFFF");
    }
    tk_(lbl_specs, "configure", "-text", drawn_text(lightbox_specs_text(orig_w, orig_h, sz_s, sharp, cam_s)));
  } catch (const std::exception& e) {
    tk_(lbl_res_badge, "configure", "-text", drawn_text("⚠️ ERROR"), "-bg", "#DC2626", "-fg", "#FFFFFF");
    tk_(lbl_specs, "configure", "-text", drawn_text(lightbox_error_specs_text(sz_s, photo_error_text(e))));
  }
  // Runs after success and failure alike; without a picture it draws the error text in its place.
  _render_canvas_image();
}

// ------------------------------------------------------------------------------ drawing

void MediaLightboxModal::_render_canvas_image() {
  // When the timer led here its id is spent, and clearing it keeps a later cancel_redraw from
  // using it.
  _render_after_id = 0;
  if (!window_.alive() || tk_.eval("winfo", "exists", path_) != "1" || tk_.eval("winfo", "exists", canvas) != "1") {
    return;
  }
  tk_(canvas, "delete", "all");
  // A canvas not laid out yet reports 1 x 1; the lower limit of 200 keeps the scale calculation at
  // a usable size until the real size arrives.
  const int cw = std::max(200, static_cast<int>(tk_.call({"winfo", "width", canvas}).as_int()));
  const int ch = std::max(200, static_cast<int>(tk_.call({"winfo", "height", canvas}).as_int()));
  ++g_renders_drawn;

  if (!_decoded_img) {
    tk_(canvas, "create", "text", cw / 2, ch / 2, "-text", drawn_text("⚠️ ") + lightbox_file_name(_loaded_path), "-fill", "#F87171",
        "-font", font("Segoe UI", 12, true));
    tk_(canvas, "configure", "-scrollregion", tk::Obj::list({0, 0, cw, ch}));
    // The canvas was emptied above, so nothing shows the last photo any more and its pixels can be
    // released.
    delete_photo_image();
    return;
  }

  const RgbaImage& img = *_decoded_img;
  const LightboxRenderPlan p =
      lightbox_render_plan(cw, ch, img.width, img.height, _zoom_100, _img_meta.is_thumb, text("lb_upscale_note"));
  // In fit mode a large photo is shrunk to the display size before it goes to Tk; otherwise its
  // own pixels are handed over unscaled.
  const RgbaImage rgba = p.resample ? to_rgba(resize_lanczos(img, p.disp_w, p.disp_h)) : to_rgba(img);
  // The new image is created under a fresh name before the old one is deleted. The canvas item
  // that used the old image is already gone, so the deletion cannot blank anything visible.
  const std::string previous = std::move(_tk_img);
  _tk_img = "kx_lightbox_photo" + std::to_string(++g_photo_names);
  tk_.put_photo_rgba(_tk_img, rgba.width, rgba.height, rgba.rgba.data());
  if (!previous.empty()) {
    try {
      tk_("image", "delete", previous);
    } catch (const tk::TclError&) {
    }
  }

  tk_(canvas, "create", "rectangle", p.frame_x0, p.frame_y0, p.frame_x1, p.frame_y1, "-outline", p.border_col,
      "-width", p.border_width);
  tk_(canvas, "create", "image", p.cx, p.cy, "-image", _tk_img, "-anchor", "center");
  // The caption stays on the canvas: centred under the photo where it fits, moved in from an edge
  // where it would run past it, wrapped when it is wider than the canvas.
  const tk::Obj caption_font = font(p.caption_family.c_str(), p.caption_size, p.caption_bold);
  const std::string caption = drawn_text(p.caption);
  // The caption may use the canvas or the scroll region, whichever is wider, less 8 pixels at each
  // side.
  const int room = std::max(cw, p.region_w) - 16;
  const int caption_w = std::min(tk::text_width_px(tk_, caption_font, caption), std::max(40, cw - 16));
  // Keeps half the caption width clear of both edges. With cw and region_w 800 and a caption of
  // 300, the centre may lie from 158 to 642, so a photo centred at 50 gets its caption at 158. The
  // inner max keeps the upper bound from falling below the lower one, which std::clamp does not
  // allow.
  const int caption_x = std::clamp(p.cx, 8 + caption_w / 2, std::max(8 + caption_w / 2, 8 + room - caption_w / 2));
  tk_(canvas, "create", "text", caption_x, p.caption_y, "-text", caption, "-fill", p.caption_fill, "-font",
      caption_font, "-width", std::max(40, cw - 16), "-justify", "center");
  tk_(canvas, "configure", "-scrollregion", tk::Obj::list({0, 0, p.region_w, p.region_h}));
  if (p.reset_view) {
    tk_(canvas, "xview", "moveto", 0.0);
    tk_(canvas, "yview", "moveto", 0.0);
  }
}

// Each call replaces the waiting timer, so dragging a window edge gives one drawing 40 ms after
// the last size change instead of a costly resample for every step.
void MediaLightboxModal::_schedule_redraw() {
  if (!window_.alive()) return;
  cancel_redraw();
  // A weak reference, so that a waiting timer does not keep a closed lightbox and its decoded
  // photo in memory.
  const std::weak_ptr<MediaLightboxModal> weak = weak_self_;
  try {
    _render_after_id = tk_.after(LIGHTBOX_REDRAW_DELAY_MS, [weak] {
      if (auto lb = weak.lock()) lb->_render_canvas_image();
    });
  } catch (const std::exception&) {
    _render_after_id = 0;
  }
}

// Switches between fit and 1:1 and draws at once from the decoded picture. The button names the
// mode that the next press leads to, and the cursor shows whether dragging pans.
void MediaLightboxModal::_toggle_zoom() {
  if (!window_.alive()) return;
  _zoom_100 = !_zoom_100;
  tk_(btn_zoom, "configure", "-text", text(_zoom_100 ? "lb_btn_zoom_fit" : "lb_btn_zoom_100"));
  tk_(canvas, "configure", "-cursor", _zoom_100 ? "fleur" : "hand2");
  _render_canvas_image();
}

// Remembers where the drag began, as the reference point for _on_pan_move. In fit mode presses are
// ignored, since the whole photo is in view.
void MediaLightboxModal::_on_pan_start(int x, int y) {
  if (!window_.alive()) return;
  if (!_zoom_100) return;
  tk_(canvas, "scan", "mark", x, y);
}

void MediaLightboxModal::_on_pan_move(int x, int y) {
  if (!window_.alive()) return;
  if (!_zoom_100) return;
  // Gain 1 moves the photo exactly as far as the pointer; without it Tk would use its default of
  // ten times the distance.
  tk_(canvas, "scan", "dragto", x, y, 1);
}

}  // namespace kestrix
