#pragma once
// The monitors of the display: where each one lies and the part of it windows may use (its work
// area: the monitor without panels and docks). Coordinates are virtual-screen pixels: the primary
// monitor's top-left corner is (0, 0); monitors left of or above it are negative.
//
// The layout comes from a MonitorProvider; the system one asks the X server (Xinerama screens and
// the desktop's _NET_WORKAREA). The placement rules built on it are in monitors and placement.

#include <memory>
#include <optional>
#include <vector>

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

// One monitor: its whole rectangle and its work area.
struct MonitorInfo {
  WorkArea monitor;
  WorkArea work;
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
  // Every monitor, the primary one first. Throws when the display cannot be opened.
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

// The provider of this system's display (the X11 one).
std::shared_ptr<MonitorProvider> make_system_monitor_provider();

}  // namespace kestrix
