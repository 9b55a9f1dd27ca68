/*
 * Answers which part of the screen a point or a window may use, by asking a replaceable
 * process-wide provider and falling back to Tk measurements and then to fixed sizes. The X11
 * provider reads the screen rectangles and two root-window properties, clips each rectangle to the
 * current desktop's work area, and nearest_monitor picks one by distance. A window lookup turns
 * the window into its centre point, runs the point lookup, and tries the primary monitor if that
 * gives too small an area. The provider pointer is shared state behind a mutex, while the lookups
 * themselves run without the lock.
 */
#include "kestrix/io_atomic/monitors.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix {

namespace {

std::mutex g_provider_mutex;
std::shared_ptr<MonitorProvider> g_provider;

// Returns a shared copy, so a lookup under way keeps its provider alive when another one is
// installed meanwhile. Creating the X11 provider here opens no connection; its first query does.
std::shared_ptr<MonitorProvider> current_provider() {
  std::lock_guard lock(g_provider_mutex);
  if (!g_provider) g_provider = std::make_shared<X11MonitorProvider>();
  return g_provider;
}

// Squared distance from the point to the rectangle (0 inside; right and bottom exclusive).
long long distance2(const WorkArea& r, int x, int y) {
  // The last pixel inside is hi - 1: for edges 0 and 1920, v = 1920 gives 1 and v = -5 gives 5.
  // The arithmetic is long long because an int square overflows from 46341 pixels on.
  auto axis = [](long long v, long long lo, long long hi) -> long long {
    if (v < lo) return lo - v;
    if (v >= hi) return v - (hi - 1);
    return 0;
  };
  const long long dx = axis(x, r.left, r.right);
  const long long dy = axis(y, r.top, r.bottom);
  return dx * dx + dy * dy;
}

WorkArea intersect(const WorkArea& a, const WorkArea& b) {
  WorkArea r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  // Rectangles that only touch have crossed or equal edges (0..1920 with 1920..3840 gives left =
  // right = 1920); they become the all-zero area, which non_empty() rejects.
  if (!r.non_empty()) return {};
  return r;
}

int tk_int(tk::Interp& in, const char* what, const std::string& path) {
  return static_cast<int>(in.call({"winfo", what, path}).as_int());
}

// Reads a property of the root window as 32-bit cardinals; empty when it is missing.
std::vector<long> root_cardinals(Display* dpy, const char* name) {
  std::vector<long> out;
  // True asks only for an existing atom, so a name no client has used yields None and is not
  // created on the server.
  const Atom atom = XInternAtom(dpy, name, True);
  if (atom == None) return out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units: at most 1024 values are read, enough for the rectangles of 256
  // desktops.
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom, 0, 1024, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    if (type == XA_CARDINAL && format == 32) {
      // Xlib hands 32-bit properties back as longs.
      const long* values = reinterpret_cast<const long*>(data);
      out.assign(values, values + count);
    }
    // Also runs when the type did not match, since Xlib may have allocated a buffer all the same.
    XFree(data);
  }
  return out;
}

}  // namespace

std::optional<MonitorInfo> nearest_monitor(const std::vector<MonitorInfo>& monitors, int x, int y) {
  std::optional<MonitorInfo> best;
  long long best_d = std::numeric_limits<long long>::max();
  for (const auto& m : monitors) {
    const long long d = distance2(m.monitor, x, y);
    // With monitors at 0..1920 and 1920..3840, x = 1920 is 1 away from the first and 0 from the
    // second, so the second wins. Mirrored monitors tie at 0 and the earlier one stays.
    if (d < best_d) {
      best_d = d;
      best = m;
    }
  }
  return best;
}

std::optional<MonitorInfo> StaticMonitorProvider::monitor_from_point(int x, int y) {
  ++lookups_;
  return nearest_monitor(monitors_, x, y);
}

std::optional<WorkArea> StaticMonitorProvider::primary_work_area() {
  // Counted before the empty check, so a lookup that finds nothing counts too.
  ++lookups_;
  if (monitors_.empty()) return std::nullopt;
  return monitors_.front().work;
}

std::vector<MonitorInfo> monitors_with_desktop_work_area(const std::vector<WorkArea>& screens,
                                                         const std::vector<long>& net_workarea,
                                                         const std::vector<long>& current_desktop) {
  std::vector<MonitorInfo> out;
  for (const auto& s : screens) out.push_back({s, s});
  if (net_workarea.size() < 4) return out;
  // One rectangle (x, y, width, height) per desktop; the current desktop's applies.
  std::size_t index = current_desktop.empty() || current_desktop.front() < 0
                          ? 0
                          : static_cast<std::size_t>(current_desktop.front());
  // Desktop 2 needs 12 values; if only 8 were published, the first desktop's rectangle is used
  // instead of reading past the end.
  if ((index + 1) * 4 > net_workarea.size()) index = 0;
  const long* a = net_workarea.data() + index * 4;
  const WorkArea desk{static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[0] + a[2]),
                      static_cast<int>(a[1] + a[3])};
  // One desktop rectangle can span several monitors: (0, 27)-(3840, 1080) leaves a second screen
  // at 1920..3840 the area (1920, 27)-(3840, 1080).
  for (auto& m : out) m.work = intersect(m.monitor, desk);
  return out;
}

X11MonitorProvider::~X11MonitorProvider() {
  // The process-wide provider goes at exit, when the display server may already be gone (a test's
  // own server, a closed session): closing the connection then makes Xlib end the process through
  // its I/O error handler. The system closes the connection with the process.
  display_ = nullptr;
}

std::vector<MonitorInfo> X11MonitorProvider::monitors() {
  if (display_ == nullptr) {
    display_ = XOpenDisplay(nullptr);
    // display_ stays null after a failure, so the next call tries to connect again.
    if (display_ == nullptr) throw std::runtime_error("cannot open the X display");
  }
  auto* dpy = static_cast<Display*>(display_);

  std::vector<WorkArea> screens;
  int event_base = 0;
  int error_base = 0;
  if (XineramaQueryExtension(dpy, &event_base, &error_base) && XineramaIsActive(dpy)) {
    int n = 0;
    XineramaScreenInfo* info = XineramaQueryScreens(dpy, &n);
    for (int i = 0; i < n; ++i) {
      const auto& s = info[i];
      screens.push_back({s.x_org, s.y_org, s.x_org + s.width, s.y_org + s.height});
    }
    if (info != nullptr) XFree(info);
  }
  // Covers Xinerama being absent or off as well as a query that returned no screens.
  if (screens.empty()) {
    const int scr = DefaultScreen(dpy);
    screens.push_back({0, 0, DisplayWidth(dpy, scr), DisplayHeight(dpy, scr)});
  }
  return monitors_with_desktop_work_area(screens, root_cardinals(dpy, "_NET_WORKAREA"),
                                         root_cardinals(dpy, "_NET_CURRENT_DESKTOP"));
}

std::optional<MonitorInfo> X11MonitorProvider::monitor_from_point(int x, int y) {
  return nearest_monitor(monitors(), x, y);
}

std::optional<WorkArea> X11MonitorProvider::primary_work_area() {
  const auto all = monitors();
  if (all.empty()) return std::nullopt;
  return all.front().work;
}

// The reference does not share ownership: it is good only while the provider stays installed or
// someone else holds it.
MonitorProvider& monitor_provider() { return *current_provider(); }

void set_monitor_provider(std::shared_ptr<MonitorProvider> provider) {
  std::lock_guard lock(g_provider_mutex);
  // If this drops the last owner, the old provider is destroyed with the mutex held, so a
  // provider's destructor must not call back into these functions.
  g_provider = std::move(provider);
}

ScopedMonitorProvider::ScopedMonitorProvider(std::shared_ptr<MonitorProvider> provider) {
  std::lock_guard lock(g_provider_mutex);
  // May be null when no lookup has created a provider yet; restoring null lets the next lookup
  // create the X11 one. Nested objects must end in reverse order, or an outer provider is restored
  // too early.
  previous_ = std::move(g_provider);
  g_provider = std::move(provider);
}

ScopedMonitorProvider::~ScopedMonitorProvider() {
  std::lock_guard lock(g_provider_mutex);
  g_provider = std::move(previous_);
}

WorkArea get_monitor_work_area_for_point(int x, int y, const WidgetRef& fallback_widget) {
  auto log = get_app_logger();
  try {
    const auto provider = current_provider();
    if (const auto mon = provider->monitor_from_point(x, y)) {
      if (mon->work.non_empty()) return mon->work;
      if (mon->monitor.non_empty()) return mon->monitor;
    }
  } catch (const std::exception& e) {
    log->debug("Win32 monitor work area lookup fallback: {}", e.what());
  }

  if (!fallback_widget) return {0, 0, 1920, 1080};
  tk::Interp& in = *fallback_widget.interp;

  try {
    const std::string top = in.call({"winfo", "toplevel", fallback_widget.path}).str();
    const int tx = tk_int(in, "rootx", top);
    const int ty = tk_int(in, "rooty", top);
    const int tw = tk_int(in, "width", top);
    const int th = tk_int(in, "height", top);
    // A Tk window not yet laid out reports a size of 1 x 1, which the minimum turns away. A window
    // at (100, 50) of 800 x 600 gives (100, 50, 900, 650).
    if (tw >= 200 && th >= 150) return {tx, ty, tx + tw, ty + th};
  } catch (const tk::TclError& e) {
    log->debug("Toplevel monitor work area fallback: {}", e.what());
  }

  try {
    const int sw = tk_int(in, "screenwidth", fallback_widget.path);
    const int sh = tk_int(in, "screenheight", fallback_widget.path);
    if (sw > 0 && sh > 0) return {0, 0, sw, sh};
  } catch (const tk::TclError& e) {
    log->debug("Screen dimension fallback: {}", e.what());
  }
  return {0, 0, 1920, 1080};
}

WorkRect get_widget_monitor_work_rect(const WidgetRef& widget, int fallback_w, int fallback_h) {
  auto log = get_app_logger();
  // Used only by the last return: 0 becomes 1366, while 500 or a negative width is raised to 640.
  const int work_w = std::max(640, fallback_w != 0 ? fallback_w : 1366);
  const int work_h = std::max(480, fallback_h != 0 ? fallback_h : 768);

  if (widget) {
    try {
      tk::Interp& in = *widget.interp;
      const std::string top = in.call({"winfo", "toplevel", widget.path}).str();
      const int tw = tk_int(in, "width", top);
      const int th = tk_int(in, "height", top);
      if (tw > 100 && th > 100) {
        // Halves rounded down (the sizes are positive here).
        const int cx = tk_int(in, "rootx", top) + tw / 2;
        // The centre decides for a window that straddles two monitors: rooty 200 and height 601
        // give 500.
        const int cy = tk_int(in, "rooty", top) + th / 2;
        const WorkArea a = get_monitor_work_area_for_point(cx, cy, widget);
        // The point lookup may have fallen back to the window's own rectangle, which can be
        // smaller than this. Edges become a size here: (1920, 27, 3840, 1080) returns (1920, 27,
        // 1920, 1053).
        if (a.width() >= 640 && a.height() >= 480) return {a.left, a.top, a.width(), a.height()};
      }
    } catch (const std::exception& e) {
      log->debug("Monitor work-rect lookup fallback: {}", e.what());
    }
  }

  try {
    const auto provider = current_provider();
    if (const auto a = provider->primary_work_area()) {
      if (a->width() >= 640 && a->height() >= 480) return {a->left, a->top, a->width(), a->height()};
    }
  } catch (const std::exception& e) {
    log->debug("SPI_GETWORKAREA lookup fallback: {}", e.what());
  }
  return {0, 0, work_w, work_h};
}

}  // namespace kestrix
