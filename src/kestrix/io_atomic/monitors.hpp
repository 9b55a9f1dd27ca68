#pragma once
// Which monitor a screen point or a window lies on, and the part of that monitor windows may use
// (its work area: the monitor without panels and docks). Coordinates are virtual-screen pixels:
// the primary monitor's top-left corner is (0, 0); monitors left of or above it are negative.
//
// The monitor layout comes from a MonitorProvider: the X11 one by default, a fixed layout in tests.
// Every lookup ends in a usable area: failures are logged at debug level and the next fallback
// applies. Interface thread only (the fallbacks read Tk widgets).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/tk/interp.hpp"

namespace kestrix {

// Edges of an area: width is right - left, height bottom - top.
struct WorkArea {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  // True when right > left and bottom > top.
  bool non_empty() const { return right > left && bottom > top; }
  bool operator==(const WorkArea&) const = default;
};

// Position and size of an area.
struct WorkRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WorkRect&) const = default;
};

// One monitor: its whole rectangle and its work area.
struct MonitorInfo {
  WorkArea monitor;
  WorkArea work;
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

class MonitorProvider {
 public:
  virtual ~MonitorProvider() = default;
  // The monitor that holds the point, else the nearest one; nullopt when there is none.
  // Throws when the platform cannot be asked.
  virtual std::optional<MonitorInfo> monitor_from_point(int x, int y) = 0;
  // The primary monitor's work area; nullopt when unknown. Throws when the platform cannot be asked.
  virtual std::optional<WorkArea> primary_work_area() = 0;
};

// The monitor of `monitors` holding the point (right and bottom edges exclusive), else the one
// nearest to it (the first of equally near ones); nullopt for an empty list.
std::optional<MonitorInfo> nearest_monitor(const std::vector<MonitorInfo>& monitors, int x, int y);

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

// The X server's layout: Xinerama screens (or the whole screen when Xinerama is off), each work
// area being the screen intersected with the desktop's _NET_WORKAREA when a window manager
// publishes one. Opens its own connection to $DISPLAY on first use; the first Xinerama screen is
// the primary monitor. Every call asks the server anew.
class X11MonitorProvider : public MonitorProvider {
 public:
  X11MonitorProvider() = default;
  ~X11MonitorProvider() override;
  X11MonitorProvider(const X11MonitorProvider&) = delete;
  X11MonitorProvider& operator=(const X11MonitorProvider&) = delete;
  std::optional<MonitorInfo> monitor_from_point(int x, int y) override;
  std::optional<WorkArea> primary_work_area() override;
  std::vector<MonitorInfo> monitors();

 private:
  void* display_ = nullptr;  // Display*
};

// The monitors of the X11 provider from the screen rectangles and the root window's _NET_WORKAREA
// (four values per desktop) and _NET_CURRENT_DESKTOP properties (empty when missing): each work
// area is its screen intersected with the current desktop's work area (empty when they do not
// overlap), or the whole screen without a _NET_WORKAREA.
std::vector<MonitorInfo> monitors_with_desktop_work_area(const std::vector<WorkArea>& screens,
                                                         const std::vector<long>& net_workarea,
                                                         const std::vector<long>& current_desktop);

// The provider in use (the X11 one until another is set).
MonitorProvider& monitor_provider();
// Replaces the provider; nullptr restores the X11 one.
void set_monitor_provider(std::shared_ptr<MonitorProvider> provider);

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
