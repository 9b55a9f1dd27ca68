#include <gtest/gtest.h>

#include <stdexcept>

#include "kestrix/window_placement/monitors.hpp"
#include "support/app_log_capture.hpp"

using namespace kestrix;

namespace {

// Three monitors side by side: the primary one in the middle, a secondary one left of it
// (negative x) and one right of it. Each loses a 40 px panel at the bottom of its work area.
std::vector<MonitorInfo> three_monitors() {
  return {
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
      {{-1920, 0, 0, 1080}, {-1920, 0, 0, 1040}},
      {{1920, -200, 3200, 824}, {1920, -200, 3200, 784}},
  };
}

// A platform that cannot be asked at all.
class BrokenProvider : public MonitorProvider {
 public:
  std::optional<MonitorInfo> monitor_from_point(int, int) override { throw std::runtime_error("no monitor API"); }
  std::optional<WorkArea> primary_work_area() override { throw std::runtime_error("no work-area API"); }
};

// Records the points it is asked about and answers with one area for all of them.
class RecordingProvider : public MonitorProvider {
 public:
  explicit RecordingProvider(WorkArea area, std::optional<WorkArea> primary = std::nullopt)
      : area_(area), primary_(primary) {}
  std::optional<MonitorInfo> monitor_from_point(int x, int y) override {
    points.emplace_back(x, y);
    return MonitorInfo{area_, area_};
  }
  std::optional<WorkArea> primary_work_area() override { return primary_; }
  std::vector<std::pair<int, int>> points;

 private:
  WorkArea area_;
  std::optional<WorkArea> primary_;
};

// A top-level window of the given geometry, laid out (no window manager runs under the test
// display, so the geometry is taken exactly).
void make_toplevel(tk::Interp& tk, const std::string& path, const std::string& geometry) {
  tk("toplevel", path);
  tk("wm", "geometry", path, geometry);
  tk("update");
}

}  // namespace

TEST(MonitorWorkArea, PointsFindTheirMonitor) {
  ScopedMonitorProvider fake(std::make_shared<StaticMonitorProvider>(three_monitors()));
  struct Case {
    int x, y;
    WorkArea expected;
  };
  const Case cases[] = {
      {100, 100, {0, 0, 1920, 1040}},
      {-500, 300, {-1920, 0, 0, 1040}},     // left of the primary monitor
      {-1, 1079, {-1920, 0, 0, 1040}},      //
      {1920, 10, {1920, -200, 3200, 784}},  // at the primary monitor's width: the right monitor
      {2500, -150, {1920, -200, 3200, 784}},
      {5000, 400, {1920, -200, 3200, 784}},     // outside every monitor: the nearest
      {-9000, 5000, {-1920, 0, 0, 1040}},       //
      {960, -50, {0, 0, 1920, 1040}},            // above the primary monitor
  };
  for (const auto& c : cases) EXPECT_EQ(get_monitor_work_area_for_point(c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(MonitorWorkArea, EmptyWorkAreaFallsBackToTheMonitor) {
  ScopedMonitorProvider fake(std::make_shared<StaticMonitorProvider>(
      std::vector<MonitorInfo>{{{0, 0, 1280, 1024}, {0, 0, 0, 0}}, {{1280, 0, 2560, 1024}, {1300, 0, 1300, 1000}}}));
  EXPECT_EQ(get_monitor_work_area_for_point(10, 10), (WorkArea{0, 0, 1280, 1024}));
  EXPECT_EQ(get_monitor_work_area_for_point(2000, 10), (WorkArea{1280, 0, 2560, 1024}));
}

TEST(MonitorWorkArea, FallbackChainWithoutThePlatform) {
  tk::Interp tk;
  ScopedMonitorProvider broken(std::make_shared<BrokenProvider>());
  test::AppLogCapture log;

  // No widget: the fixed default.
  EXPECT_EQ(get_monitor_work_area_for_point(10, 10), (WorkArea{0, 0, 1920, 1080}));
  EXPECT_EQ(log.starting_with("Win32 monitor work area lookup fallback: no monitor API").size(), 1u);

  // A top-level window of at least 200 x 150 stands in for the work area.
  make_toplevel(tk, ".big", "200x150+100+50");
  EXPECT_EQ(get_monitor_work_area_for_point(10, 10, {tk, ".big"}), (WorkArea{100, 50, 300, 200}));
  tk("label", ".big.child");
  EXPECT_EQ(get_monitor_work_area_for_point(10, 10, {tk, ".big.child"}), (WorkArea{100, 50, 300, 200}));

  // A smaller one gives way to the screen size, read through the widget itself.
  make_toplevel(tk, ".narrow", "199x150+100+50");
  const int sw = static_cast<int>(tk("winfo", "screenwidth", ".").as_int());
  const int sh = static_cast<int>(tk("winfo", "screenheight", ".").as_int());
  EXPECT_EQ(get_monitor_work_area_for_point(10, 10, {tk, ".narrow"}), (WorkArea{0, 0, sw, sh}));

  // A widget that no longer exists: both Tk steps fail and are logged.
  EXPECT_EQ(get_monitor_work_area_for_point(10, 10, {tk, ".gone"}), (WorkArea{0, 0, 1920, 1080}));
  EXPECT_EQ(log.starting_with("Toplevel monitor work area fallback: ").size(), 1u);
  EXPECT_EQ(log.starting_with("Screen dimension fallback: ").size(), 1u);
}

TEST(MonitorWorkArea, NoMonitorAtAllIsNoError) {
  ScopedMonitorProvider none(std::make_shared<StaticMonitorProvider>(std::vector<MonitorInfo>{}));
  test::AppLogCapture log;
  EXPECT_EQ(get_monitor_work_area_for_point(10, 10), (WorkArea{0, 0, 1920, 1080}));
  EXPECT_TRUE(log.lines().empty());
}

TEST(WidgetWorkRect, LooksUpTheCentreOfTheTopLevelWindow) {
  tk::Interp tk;
  auto rec = std::make_shared<RecordingProvider>(WorkArea{-1920, 0, 0, 1040}, WorkArea{0, 0, 1920, 1040});
  ScopedMonitorProvider fake(rec);

  make_toplevel(tk, ".w", "1280x720+-1800+100");
  tk("frame", ".w.inner");
  EXPECT_EQ(get_widget_monitor_work_rect({tk, ".w.inner"}), (WorkRect{-1920, 0, 1920, 1040}));
  make_toplevel(tk, ".w1", "1281x720+-1800+100");
  get_widget_monitor_work_rect({tk, ".w1"});
  make_toplevel(tk, ".tiny", "101x101+0+0");
  get_widget_monitor_work_rect({tk, ".tiny"});
  EXPECT_EQ(rec->points, (std::vector<std::pair<int, int>>{{-1160, 460}, {-1160, 460}, {50, 50}}));

  // 100 px wide is not looked up: the primary work area answers.
  make_toplevel(tk, ".small", "100x400+-1800+100");
  EXPECT_EQ(get_widget_monitor_work_rect({tk, ".small"}), (WorkRect{0, 0, 1920, 1040}));
  EXPECT_EQ(rec->points.size(), 3u);
}

TEST(WidgetWorkRect, SmallAreasAreRefused) {
  tk::Interp tk;
  make_toplevel(tk, ".w", "800x600+10+10");
  struct Case {
    WorkArea monitor;
    std::optional<WorkArea> primary;
    int fallback_w, fallback_h;
    WorkRect expected;
  };
  const Case cases[] = {
      {{0, 0, 1280, 1000}, WorkArea{0, 0, 1920, 1040}, 1366, 768, {0, 0, 1280, 1000}},
      {{0, 0, 639, 1000}, WorkArea{0, 0, 1920, 1040}, 1366, 768, {0, 0, 1920, 1040}},   // 639 wide: refused
      {{0, 0, 1280, 479}, WorkArea{0, 0, 600, 1040}, 1366, 768, {0, 0, 1366, 768}},    // both refused
      {{0, 0, 639, 100}, std::nullopt, 0, 0, {0, 0, 1366, 768}},                       // 0 stands for the default
      {{0, 0, 639, 100}, std::nullopt, 500, 300, {0, 0, 640, 480}},                    // least last-resort size
      {{0, 0, 639, 100}, std::nullopt, 2000, 1200, {0, 0, 2000, 1200}},
  };
  for (const auto& c : cases) {
    ScopedMonitorProvider fake(std::make_shared<RecordingProvider>(c.monitor, c.primary));
    EXPECT_EQ(get_widget_monitor_work_rect({tk, ".w"}, c.fallback_w, c.fallback_h), c.expected);
  }
}

TEST(WidgetWorkRect, WithoutAWidgetOrAPlatform) {
  {
    ScopedMonitorProvider fake(std::make_shared<StaticMonitorProvider>(three_monitors()));
    EXPECT_EQ(get_widget_monitor_work_rect(), (WorkRect{0, 0, 1920, 1040}));
  }
  {
    ScopedMonitorProvider broken(std::make_shared<BrokenProvider>());
    test::AppLogCapture log;
    EXPECT_EQ(get_widget_monitor_work_rect({}, 0, 0), (WorkRect{0, 0, 1366, 768}));
    EXPECT_EQ(log.starting_with("SPI_GETWORKAREA lookup fallback: no work-area API").size(), 1u);
  }
  {
    // A widget that cannot be read is logged, then the primary work area answers.
    tk::Interp tk;
    ScopedMonitorProvider fake(std::make_shared<StaticMonitorProvider>(three_monitors()));
    test::AppLogCapture log;
    EXPECT_EQ(get_widget_monitor_work_rect({tk, ".gone"}), (WorkRect{0, 0, 1920, 1040}));
    EXPECT_EQ(log.starting_with("Monitor work-rect lookup fallback: ").size(), 1u);
  }
}

TEST(MonitorWorkArea, TheDefaultProviderIsTheSystemOne) {
  tk::Interp tk;
  const int sw = static_cast<int>(tk("winfo", "screenwidth", ".").as_int());
  const int sh = static_cast<int>(tk("winfo", "screenheight", ".").as_int());
  // The test display has no window manager and no panels: the work area is the whole screen.
  EXPECT_EQ(get_monitor_work_area_for_point(5, 5), (WorkArea{0, 0, sw, sh}));
  EXPECT_EQ(get_widget_monitor_work_rect(), (WorkRect{0, 0, sw, sh}));
}
