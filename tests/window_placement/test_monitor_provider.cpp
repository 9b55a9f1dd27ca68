// The system's monitor layout, asked of the X server of the test display.

#include <gtest/gtest.h>

#include <vector>

#include "kestrix/window_placement/monitor_provider.hpp"

// Last: its macros (None, Bool, ...) would clash with the headers above.
#include <X11/Xlib.h>

using namespace kestrix;

TEST(X11Monitors, TheTestDisplayIsOneMonitor) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  const int sw = DisplayWidth(dpy, DefaultScreen(dpy));
  const int sh = DisplayHeight(dpy, DefaultScreen(dpy));
  XCloseDisplay(dpy);

  X11MonitorProvider x11;
  const auto monitors = x11.monitors();
  ASSERT_FALSE(monitors.empty());
  // Without a window manager there are no panels: the work area is the whole screen.
  EXPECT_EQ(monitors.front().monitor, (WorkArea{0, 0, sw, sh}));
  EXPECT_EQ(monitors.front().work, (WorkArea{0, 0, sw, sh}));
  EXPECT_EQ(x11.primary_work_area(), (WorkArea{0, 0, sw, sh}));
  const auto far_right = x11.monitor_from_point(sw + 500, 10);  // off every screen: the nearest
  ASSERT_TRUE(far_right);
  EXPECT_EQ(far_right->monitor, (WorkArea{0, 0, sw, sh}));
  // The system provider is the X11 one.
  EXPECT_EQ(make_system_monitor_provider()->primary_work_area(), (WorkArea{0, 0, sw, sh}));
}

TEST(X11Monitors, DesktopWorkAreaIsCutToEachScreen) {
  const std::vector<WorkArea> screens = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}};
  // No window manager: the screens themselves.
  auto m = monitors_with_desktop_work_area(screens, {}, {});
  EXPECT_EQ(m[1].work, (WorkArea{1920, 0, 3840, 1080}));
  // A 32 px panel at the top of the whole desktop, a dock on the far right; desktop 1 is current.
  m = monitors_with_desktop_work_area(screens, {0, 0, 3840, 1080, 0, 32, 3790, 1048}, {1});
  EXPECT_EQ(m[0].work, (WorkArea{0, 32, 1920, 1080}));
  EXPECT_EQ(m[1].work, (WorkArea{1920, 32, 3790, 1080}));
  EXPECT_EQ(m[1].monitor, (WorkArea{1920, 0, 3840, 1080}));
  // A current desktop without its own rectangle uses the first; one that misses a screen leaves
  // that screen's work area empty (its monitor rectangle then serves).
  m = monitors_with_desktop_work_area(screens, {0, 0, 1920, 1040}, {7});
  EXPECT_EQ(m[0].work, (WorkArea{0, 0, 1920, 1040}));
  EXPECT_FALSE(m[1].work.non_empty());
}

TEST(NearestMonitor, InsideFirstThenTheClosestAndNoneForNoMonitors) {
  const std::vector<MonitorInfo> monitors = {
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
      {{-1920, 0, 0, 1080}, {-1920, 0, 0, 1040}},
  };
  EXPECT_EQ(nearest_monitor(monitors, -5, 10)->monitor.left, -1920);
  EXPECT_EQ(nearest_monitor(monitors, 1919, 1079)->monitor.left, 0);
  EXPECT_EQ(nearest_monitor(monitors, 1920, 10)->monitor.left, 0);  // right edge exclusive, nearest
  EXPECT_EQ(nearest_monitor(monitors, -4000, 2000)->monitor.left, -1920);
  EXPECT_FALSE(nearest_monitor({}, 0, 0).has_value());
}
