/*
 * Finds usable areas by asking the current provider first, then Tk, then falling back to
 * constants. One mutex guards the process-wide provider, which is made on first need and can be
 * swapped for a scope; lookups run after the lock is released. The widget lookup passes its
 * window's centre to the point lookup and accepts the answer only if it is large enough.
 */
#include "kestrix/window_placement/monitors.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix {

namespace {

std::mutex g_provider_mutex;
std::shared_ptr<MonitorProvider> g_provider;

std::shared_ptr<MonitorProvider> current_provider() {
  std::lock_guard lock(g_provider_mutex);
  if (!g_provider) g_provider = make_system_monitor_provider();
  // The shared copy keeps the provider alive for the caller even if another one is set during the
  // lookup.
  return g_provider;
}

int tk_int(tk::Interp& in, const char* what, const std::string& path) {
  return static_cast<int>(in.call({"winfo", what, path}).as_int());
}

}  // namespace

std::optional<MonitorInfo> StaticMonitorProvider::monitor_from_point(int x, int y) {
  ++lookups_;
  return nearest_monitor(monitors_, x, y);
}

std::optional<WorkArea> StaticMonitorProvider::primary_work_area() {
  ++lookups_;
  if (monitors_.empty()) return std::nullopt;
  return monitors_.front().work;
}

// The temporary shared pointer ends with this statement, so the reference lasts only while
// something else owns the provider.
MonitorProvider& monitor_provider() { return *current_provider(); }

ScopedMonitorProvider::ScopedMonitorProvider(std::shared_ptr<MonitorProvider> provider) {
  std::lock_guard lock(g_provider_mutex);
  // previous_ is null when no provider was made yet; restoring null lets the next lookup create
  // the system one. Nested scopes must end in reverse order, or the provider of an ended scope is
  // put back.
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
    // Tk reports a size of 1 x 1 for a window not laid out yet, so small sizes are passed over for
    // the screen size.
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
  // 0 picks the default and other values are raised to the minimum: 0 gives 1366, 500 gives 640.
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
        const int cy = tk_int(in, "rooty", top) + th / 2;
        // This call has its own fallbacks and may return the window's own rectangle; one of 500 x
        // 400 is refused below and the primary monitor is tried.
        const WorkArea a = get_monitor_work_area_for_point(cx, cy, widget);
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
