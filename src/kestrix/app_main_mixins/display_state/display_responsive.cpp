// Display metrics, tiers and fullscreen; responsive density; the scrollable control column with
// its wheel routing.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "kestrix/app_main_mixins/display_state/display_state_mixin.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_widgets.hpp"
#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/ui_modals/widgets/modern_card.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"

namespace kestrix {

namespace {

int as_int(const tk::Obj& o) { return static_cast<int>(o.as_int()); }

int to_int(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 10)); }

bool widget_exists(tk::Interp& tk, const std::string& path) {
  return !path.empty() && tk.call({"winfo", "exists", path}).as_bool();
}

// The value of one option in a `pack info` answer, or nullopt.
std::optional<tk::Obj> pack_option(const std::vector<tk::Obj>& info, const std::string& option) {
  for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
    if (info[i].str() == option) return info[i + 1];
  }
  return std::nullopt;
}

// A binding script that runs `cmd` with the given %-fields and stops the event's further handling
// when the command answers "break".
std::string break_script(const std::string& cmd, const std::string& fields) {
  return "if {[" + cmd + fields + "] eq {break}} break";
}

// A common title bar's height: the main window keeps it free of its minimum height before a window
// manager's frame can be measured, and where it cannot be.
constexpr int TITLE_BAR_RESERVE_PX = 32;

// The height that the window manager's frame adds to the shown main window above and below it (its
// title bar and lower border), and at least a common title bar's height. `wm geometry` places the
// frame's corner, `winfo rooty` the window's own.
int frame_extra_height(tk::Interp& tk) {
  int measured = 0;
  try {
    if (tk.eval("winfo", "ismapped", ".") == "1") {
      int w = 0, h = 0, fx = 0, fy = 0;
      if (std::sscanf(tk.eval("wm", "geometry", ".").c_str(), "%dx%d%d%d", &w, &h, &fx, &fy) == 4) {
        const int top = as_int(tk.call({"winfo", "rooty", "."})) - fy;
        const int side = as_int(tk.call({"winfo", "rootx", "."})) - fx;
        if (top > 0) measured = top + std::max(0, side);
      }
    }
  } catch (const tk::TclError&) {
  }
  return std::max(TITLE_BAR_RESERVE_PX, measured);
}

}  // namespace

// ------------------------------------------------------------------------------------ metrics

DisplayMetrics DisplayStateMixin::_detect_display_metrics() {
  tk::Interp& tk = interp();
  try {
    tk("update", "idletasks");
  } catch (const tk::TclError&) {
  }
  DisplayMetrics m;
  m.scr_w = screen_extent(as_int(tk.call({"winfo", "screenwidth", "."})), 1366, 800);
  m.scr_h = screen_extent(as_int(tk.call({"winfo", "screenheight", "."})), 768, 600);
  const WorkRect work = get_widget_monitor_work_rect(WidgetRef(tk, "."), m.scr_w, m.scr_h);
  m.work_x = work.x;
  m.work_y = work.y;
  m.work_w = work.width;
  m.work_h = work.height;
  try {
    m.dpi_scale = dpi_scale_for(tk.call({"winfo", "fpixels", ".", "1i"}).as_double());
  } catch (const tk::TclError&) {
    m.dpi_scale = 1.0;
  }
  m.tier = display_tier_for_height(m.work_h);
  return m;
}

void DisplayStateMixin::_ensure_maximized_window() {
  tk::Interp& tk = interp();
  if (!tk.call({"winfo", "exists", "."}).as_bool()) return;
  const DisplayMetrics m = _detect_display_metrics();
  try {
    tk("wm", "geometry", ".",
       std::to_string(m.work_w) + "x" + std::to_string(m.work_h) + "+" + std::to_string(m.work_x) + "+" +
           std::to_string(m.work_y));
  } catch (const tk::TclError&) {
  }
  // X11 window managers maximise through the -zoomed attribute (the "zoomed" state is Windows').
  try {
    tk("wm", "attributes", ".", "-zoomed", 1);
  } catch (const tk::TclError&) {
  }
}

void DisplayStateMixin::_set_fullscreen(bool on) {
  _is_fullscreen_mode = on;
  try {
    interp()("wm", "attributes", ".", "-fullscreen", on ? 1 : 0);
    if (!on) _ensure_maximized_window();
  } catch (const tk::TclError&) {
  }
}

void DisplayStateMixin::_toggle_fullscreen_f11(const std::optional<UiEvent>&) {
  _set_fullscreen(!_is_fullscreen_mode);
}

void DisplayStateMixin::_exit_fullscreen_esc(const std::optional<UiEvent>&) {
  if (_is_fullscreen_mode) _set_fullscreen(false);
}

// ------------------------------------------------------------------------------------ density

void DisplayStateMixin::_apply_responsive_density(const std::string& tier) {
  _current_display_tier = tier;
  const bool compact = tier == "compact";
  const DensityValues d = density_for_tier(tier);
  tk::Interp& tk = interp();

  if (widget_exists(tk, list_src)) {
    try {
      tk(list_src, "configure", "-height", d.source_rows);
    } catch (const tk::TclError&) {
    }
  }

  std::function<void(const std::string&)> tune = [&](const std::string& parent) {
    for (const auto& child_obj : tk.call({"winfo", "children", parent}).as_list()) {
      const std::string child = child_obj.str();
      try {
        if (auto* card = tk.find<ModernCard>(child)) {
          card->_pad_y = d.card_pad_y;
          card->_on_inner_configure();
          card->_on_canvas_configure();
          if (!tk.call({"pack", "info", child}).as_list().empty()) {
            tk.call({"pack", "configure", child, "-pady", tk::Obj::list({0, d.card_gap})});
          }
        } else if (auto* button = tk.find<RoundedButton>(child)) {
          // Every button takes the compact height; in the roomy tiers a button built at the
          // threshold or higher takes the tier's height and a smaller one gets its own back, so a
          // larger display restores what a compact pass shrank.
          int height = -1;
          if (compact) {
            height = d.button_h;
          } else if (button->_base_h >= DENSITY_BUTTON_THRESHOLD) {
            height = d.button_h;
          } else if (button->_btn_h != button->_base_h) {
            height = button->_base_h;
          }
          if (height > 0) {
            button->_btn_h = height;
            button->configure({{"height", height}});
            button->_redraw();
          }
        }
      } catch (const tk::TclError&) {
      }
      tune(child);
    }
  };
  for (const std::string* col : {&left_col, &right_col}) {
    if (widget_exists(tk, *col)) tune(*col);
  }
  _apply_main_window_min_size();
}

void DisplayStateMixin::_apply_main_window_min_size() {
  tk::Interp& tk = interp();
  if (!widget_exists(tk, ".") || header.empty() || !widget_exists(tk, header)) return;
  try {
    const DisplayMetrics m = _detect_display_metrics();  // brings the requested sizes up to date
    long long need_w = tk.call({"winfo", "reqwidth", "."}).as_int();
    // The cards draw their contents on canvases, and the control column scrolls in one: what those
    // contents ask for does not reach the window's own request. The two columns share the width
    // beyond their requests equally, so the window needs twice the largest shortfall of a column's
    // contents (a surplus, when negative) beside its present width.
    const long long now_w = tk.call({"winfo", "width", "."}).as_int();
    if (now_w > 1 && tk.eval("winfo", "ismapped", ".") == "1") {
      _min_size_measured_shown = true;
      std::optional<long long> shortfall;
      long long extra = 0;  // room the column may lose beside its contents
      auto consider = [&](const std::string& content) {
        if (content.empty() || !widget_exists(tk, content) || tk.eval("winfo", "ismapped", content) != "1") return;
        const long long d =
            tk.call({"winfo", "reqwidth", content}).as_int() - tk.call({"winfo", "width", content}).as_int() + extra;
        shortfall = std::max(shortfall.value_or(d), d);
      };
      // The control column's scroll bar shows once the window is too short for the column: its
      // width is taken from the column then.
      const std::string left_scroll = body.empty() ? std::string() : body + ".left_host.l_scroll";
      if (!left_scroll.empty() && widget_exists(tk, left_scroll) && tk.eval("winfo", "ismapped", left_scroll) != "1") {
        extra = tk.call({"winfo", "reqwidth", left_scroll}).as_int();
      }
      consider(left_col);
      // The live tiles' titles wrap within their tiles: their card takes the width it is given.
      const ModernCard* tiles = ui.card_live_diag.get();
      std::function<void(const std::string&)> cards = [&](const std::string& parent) {
        for (const auto& child_obj : tk.call({"winfo", "children", parent}).as_list()) {
          const std::string child = child_obj.str();
          if (auto* card = tk.find<ModernCard>(child)) {
            if (card != tiles) consider(card->inner);
          } else {
            cards(child);
          }
        }
      };
      if (widget_exists(tk, left_col)) cards(left_col);
      extra = 0;
      if (widget_exists(tk, right_col)) cards(right_col);
      if (shortfall) need_w = std::max(need_w, now_w + 2 * *shortfall);
    }
    const long long w = std::min<long long>(need_w, m.work_w);
    // The window's frame stands on the work area too: the minimum leaves it room, so that the run
    // bar at the bottom stays on the screen (the control column scrolls instead).
    const long long room_h = std::max<long long>(1, m.work_h - frame_extra_height(tk));
    const long long h = std::min<long long>(tk.call({"winfo", "reqheight", "."}).as_int(), room_h);
    tk("wm", "minsize", ".", std::max<long long>(1, w), std::max<long long>(1, h));
  } catch (const tk::TclError&) {
  }
}

// ------------------------------------------------------------------------------------ column

void DisplayStateMixin::_init_responsive_display_engine() {
  tk::Interp& tk = interp();
  auto handler = [&](std::function<void(const tk::Args&)> fn) {
    return tk.create_command([fn = std::move(fn)](const tk::Args& a) {
      fn(a);
      return std::string();
    });
  };
  tk("bind", ".", "<F11>", handler([this](const tk::Args&) { _toggle_fullscreen_f11(UiEvent{}); }));
  tk("bind", ".", "<Escape>", handler([this](const tk::Args&) { _exit_fullscreen_esc(UiEvent{}); }));

  const DisplayMetrics metrics = _detect_display_metrics();
  _ensure_maximized_window();
  tk.after(90, [this] { _ensure_maximized_window(); });

  if (!left_col.empty() && !body.empty() && widget_exists(tk, left_col)) {
    try {
      LeftViewport v;
      v.left_frame = left_col;
      const std::vector<tk::Obj> info = tk.call({"pack", "info", left_col}).as_list();
      tk("pack", "forget", left_col);
      v.left_host = body + ".left_host";
      tk("frame", v.left_host, "-bg", std::string(t_cfg.at("bg_root")));
      std::vector<tk::Obj> pack{"pack", v.left_host};
      auto opt = [&](const char* name, tk::Obj fallback) {
        pack.emplace_back(name);
        pack.push_back(pack_option(info, name).value_or(std::move(fallback)));
      };
      opt("-side", tk::Obj("left"));
      opt("-fill", tk::Obj("both"));
      opt("-expand", tk::Obj(1));
      opt("-padx", tk::Obj::list({0, 6}));
      opt("-pady", tk::Obj(0));
      if (auto before = pack_option(info, "-before"); before && !before->str().empty()) {
        pack.emplace_back("-before");
        pack.push_back(*before);
      }
      tk.call(pack);

      v.l_canvas = v.left_host + ".l_canvas";
      v.l_scroll = v.left_host + ".l_scroll";
      tk("canvas", v.l_canvas, "-bg", std::string(t_cfg.at("bg_root")), "-highlightthickness", 0, "-bd", 0);
      tk.call({"ttk::scrollbar", v.l_scroll, "-orient", "vertical", "-command",
               tk::Obj::list({v.l_canvas, "yview"})});
      tk.call({v.l_canvas, "configure", "-yscrollcommand", tk::Obj::list({v.l_scroll, "set"})});
      tk("pack", v.l_canvas, "-side", "left", "-fill", "both", "-expand", 1);
      v.win_id = tk.call({v.l_canvas, "create", "window", 0, 0, "-anchor", "nw", "-window", left_col}).as_int();
      tk("raise", left_col);
      v.wrapped = true;
      _left_viewport = v;

      const std::string sync = handler([this](const tk::Args&) { _sync_left_viewport(UiEvent{}); });
      tk("bind", left_col, "<Configure>", "+" + sync);
      tk("bind", v.l_canvas, "<Configure>", "+" + sync);

      const std::string wheel = tk.create_command([this](const tk::Args& a) {
        UiEvent ev;
        if (a.size() >= 4) {
          ev.delta = to_int(a[1]);
          ev.x_root = to_int(a[2]);
          ev.y_root = to_int(a[3]);
        }
        return _on_global_mousewheel(ev);
      });
      const std::string button_wheel = tk.create_command([this](const tk::Args& a) {
        if (a.size() < 4) return std::string();
        return _route_hover_wheel(to_int(a[1]), to_int(a[2]), to_int(a[3]));
      });
      tk("bind", "all", "<MouseWheel>", "+" + break_script(wheel, " %D %X %Y"));
      tk("bind", "all", "<Button-4>", "+" + break_script(button_wheel, " -2 %X %Y"));
      tk("bind", "all", "<Button-5>", "+" + break_script(button_wheel, " 2 %X %Y"));
      const std::string reveal = tk.create_command([this](const tk::Args& a) {
        if (a.size() >= 2) _reveal_in_left_viewport(a[1]);
        return std::string();
      });
      tk("bind", "all", "<FocusIn>", "+" + reveal + " %W");
      tk.after(160, [this] { _sync_left_viewport(); });
    } catch (const std::exception& e) {
      get_app_logger()->warn("Responsive viewport left-column fallback: {}", e.what());
      std::fprintf(stderr, "[RESPONSIVE VIEWPORT WARNING] Could not wrap left column: %s\n", e.what());
      std::fflush(stderr);
    }
  }

  _apply_responsive_density(metrics.tier);
  const std::string reconfigure = tk.create_command([this](const tk::Args& a) {
    UiEvent ev;
    if (a.size() >= 2) ev.widget = a[1];
    _on_root_window_reconfigure(ev);
    return std::string();
  });
  tk("bind", ".", "<Configure>", "+" + reconfigure + " %W");
}

void DisplayStateMixin::_sync_left_viewport(const std::optional<UiEvent>&) {
  const LeftViewport& v = _left_viewport;
  if (!v.wrapped) return;
  tk::Interp& tk = interp();
  if (!widget_exists(tk, v.l_canvas) || !widget_exists(tk, v.left_frame)) return;
  tk("raise", v.left_frame);
  const int cw = std::max(120, as_int(tk.call({"winfo", "width", v.l_canvas})));
  const int ch = std::max(120, as_int(tk.call({"winfo", "height", v.l_canvas})));
  tk(v.l_canvas, "itemconfigure", static_cast<long long>(v.win_id), "-width", cw);
  const int req = as_int(tk.call({"winfo", "reqheight", v.left_frame}));
  tk.call({v.l_canvas, "configure", "-scrollregion", tk::Obj::list({0, 0, cw, std::max(ch, req)})});
  const bool mapped = tk.call({"winfo", "ismapped", v.l_scroll}).as_bool();
  if (req > ch + 4) {
    if (!mapped) tk("pack", v.l_scroll, "-side", "right", "-fill", "y");
  } else {
    if (mapped) tk("pack", "forget", v.l_scroll);
    tk(v.l_canvas, "yview", "moveto", 0.0);
  }
}

void DisplayStateMixin::_reveal_in_left_viewport(const std::string& widget) {
  const LeftViewport& v = _left_viewport;
  if (!v.wrapped || widget.rfind(v.left_frame + ".", 0) != 0) return;
  tk::Interp& tk = interp();
  try {
    if (!widget_exists(tk, widget) || !tk.call({"winfo", "ismapped", v.l_scroll}).as_bool()) return;
    const double total = std::max(1, as_int(tk.call({"winfo", "height", v.left_frame})));
    const double view_h = std::max(1, as_int(tk.call({"winfo", "height", v.l_canvas})));
    const double top = as_int(tk.call({"winfo", "rooty", widget})) - as_int(tk.call({"winfo", "rooty", v.left_frame}));
    const double bottom = top + as_int(tk.call({"winfo", "height", widget}));
    const std::vector<tk::Obj> view = tk.call({v.l_canvas, "yview"}).as_list();
    if (view.size() < 2) return;
    const double shown_top = std::stod(view[0].str()) * total;
    const double shown_bottom = std::stod(view[1].str()) * total;
    if (top < shown_top) {
      tk(v.l_canvas, "yview", "moveto", std::max(0.0, (top - 8) / total));
    } else if (bottom > shown_bottom) {
      tk(v.l_canvas, "yview", "moveto", std::max(0.0, (bottom + 8 - view_h) / total));
    }
  } catch (const tk::TclError&) {
  } catch (const std::invalid_argument&) {
  }
}

tk::Obj DisplayStateMixin::_configure_left_col(const WidgetOptions& options) {
  tk::Interp& tk = interp();
  if (_left_viewport.wrapped) {
    if (const OptionValue* bg = find_option(options, "bg")) {
      try {
        tk(_left_viewport.left_host, "configure", "-bg", bg->str());
        tk(_left_viewport.l_canvas, "configure", "-bg", bg->str());
      } catch (const tk::TclError&) {
      }
    }
  }
  std::vector<tk::Obj> words{left_col, "configure"};
  for (auto& w : option_words(options)) words.push_back(std::move(w));
  return tk.call(words);
}

std::string DisplayStateMixin::_on_global_mousewheel(const UiEvent& event) {
  const int step = wheel_step_for_delta(event.delta);
  if (step == 0) return {};
  return _route_hover_wheel(step, event.x_root, event.y_root);
}

std::string DisplayStateMixin::_route_hover_wheel(int step, int x_root, int y_root) {
  tk::Interp& tk = interp();
  if (!tk.call({"winfo", "exists", "."}).as_bool()) return {};
  std::string hovered;
  try {
    hovered = tk.eval("winfo", "containing", x_root, y_root);
  } catch (const tk::TclError&) {
    return {};
  }
  const LeftViewport& v = _left_viewport;
  while (!hovered.empty()) {
    if (!list_src.empty() && hovered == list_src) return {};
    if (!txt_log.empty() && hovered == txt_log) {
      tk(txt_log, "yview", "scroll", step, "units");
      return "break";
    }
    if (v.wrapped && (hovered == v.left_host || hovered == v.left_frame)) {
      if (widget_exists(tk, v.l_canvas) && tk.call({"winfo", "ismapped", v.l_scroll}).as_bool()) {
        tk(v.l_canvas, "yview", "scroll", step, "units");
        return "break";
      }
      return {};
    }
    try {
      hovered = tk.eval("winfo", "parent", hovered);
    } catch (const tk::TclError&) {
      return {};
    }
  }
  return {};
}

void DisplayStateMixin::_on_root_window_reconfigure(const std::optional<UiEvent>& event) {
  if (event && !event->widget.empty() && event->widget != ".") return;
  const DisplayMetrics metrics = _detect_display_metrics();
  if (metrics.tier != _current_display_tier) {
    _apply_responsive_density(metrics.tier);
  } else if (!_min_size_measured_shown) {
    // The first passes ran before the window was shown, when its columns had no width yet.
    _apply_main_window_min_size();
  }
}

}  // namespace kestrix
