#include "kestrix/window_placement/monitor_provider.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace kestrix {

namespace {

// Squared distance from the point to the rectangle (0 inside; right and bottom exclusive).
long long distance2(const WorkArea& r, int x, int y) {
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
  if (!r.non_empty()) return {};
  return r;
}

// Reads a property of the root window as 32-bit cardinals; empty when it is missing.
std::vector<long> root_cardinals(Display* dpy, const char* name) {
  std::vector<long> out;
  const Atom atom = XInternAtom(dpy, name, True);
  if (atom == None) return out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom, 0, 1024, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    if (type == XA_CARDINAL && format == 32) {
      // Xlib hands 32-bit properties back as longs.
      const long* values = reinterpret_cast<const long*>(data);
      out.assign(values, values + count);
    }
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
    if (d < best_d) {
      best_d = d;
      best = m;
    }
  }
  return best;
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
  if ((index + 1) * 4 > net_workarea.size()) index = 0;
  const long* a = net_workarea.data() + index * 4;
  const WorkArea desk{static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[0] + a[2]),
                      static_cast<int>(a[1] + a[3])};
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

std::shared_ptr<MonitorProvider> make_system_monitor_provider() { return std::make_shared<X11MonitorProvider>(); }

}  // namespace kestrix
