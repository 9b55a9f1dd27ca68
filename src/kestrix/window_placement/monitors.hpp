#pragma once
// Which monitor a screen point or a window lies on, and the part of that monitor windows may use
// (its work area: the monitor without panels and docks). Coordinates are virtual-screen pixels:
// the primary monitor's top-left corner is (0, 0); monitors left of or above it are negative.
//
// The monitor layout comes from a MonitorProvider: the system's by default (X11, in
// platform/), a fixed layout in tests; this module keeps the choice of provider and the placement
// arithmetic with its fallbacks.
// Every lookup ends in a usable area: failures are logged at debug level and the next fallback
// applies. Interface thread only (the fallbacks read Tk widgets).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/tk/interp.hpp"
#include "kestrix/window_placement/monitor_provider.hpp"

namespace kestrix {

// Position and size of an area.
struct WorkRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WorkRect&) const = default;
};

// A Tk widget named by its path in an interpreter; empty means "no widget".
struct WidgetRef {
  tk::Interp* interp = nullptr;
  std::string path;
  WidgetRef() = default;
  WidgetRef(tk::Interp& in, std::string widget_path) : interp(&in), path(std::move(widget_path)) {}
  WidgetRef(const tk::Widget& w) : interp(&w.interp()), path(w.path()) {}  // NOLINT: implicit on purpose
  explicit operator bool() const { return interp != nullptr && !path.empty(); }
};

// A fixed layout; the first monitor is the primary one. Serves tests and displays whose layout is
// known in advance.
class StaticMonitorProvider : public MonitorProvider {
 public:
  explicit StaticMonitorProvider(std::vector<MonitorInfo> monitors) : monitors_(std::move(monitors)) {}
  std::optional<MonitorInfo> monitor_from_point(int x, int y) override;
  std::optional<WorkArea> primary_work_area() override;
  // Number of lookups made so far (both operations).
  int lookups() const { return lookups_; }

 private:
  std::vector<MonitorInfo> monitors_;
  int lookups_ = 0;
};

// The provider in use (the system's, make_system_monitor_provider, until another is set).
MonitorProvider& monitor_provider();

// Sets a provider for the life of the object and restores the previous one afterwards.
class ScopedMonitorProvider {
 public:
  explicit ScopedMonitorProvider(std::shared_ptr<MonitorProvider> provider);
  ~ScopedMonitorProvider();
  ScopedMonitorProvider(const ScopedMonitorProvider&) = delete;
  ScopedMonitorProvider& operator=(const ScopedMonitorProvider&) = delete;

 private:
  std::shared_ptr<MonitorProvider> previous_;
};

// The work area of the monitor nearest the point, as (left, top, right, bottom). Fallbacks in
// order: the monitor rectangle when its work area is empty; without a monitor, the fallback
// widget's top-level window rectangle when it is at least 200 x 150; the screen size read through
// the widget; (0, 0, 1920, 1080).
WorkArea get_monitor_work_area_for_point(int x, int y, const WidgetRef& fallback_widget = {});

// The work area of the monitor that shows `widget`'s top-level window (looked up by its centre
// when the window is more than 100 x 100), as (x, y, width, height); areas under 640 x 480 are
// refused. Fallbacks: the primary monitor's work area, then (0, 0, max(640, fallback_w),
// max(480, fallback_h)), where 0 stands for 1366 x 768.
WorkRect get_widget_monitor_work_rect(const WidgetRef& widget = {}, int fallback_w = 1366, int fallback_h = 768);

}  // namespace kestrix
