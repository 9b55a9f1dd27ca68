/*
 * Checks where popups and dialogs end up, first with tables of work areas and then with real
 * windows on the test display. Each test installs a fake monitor provider through
 * ScopedMonitorProvider before it calls the placement functions, so the expected numbers don't
 * depend on the real screen. One kind of provider gives the same area for every point and records
 * the points; the other picks among fixed monitors. Tests that read a live parent window run Tk's
 * update first, because its geometry isn't settled until then.
 */
#include <gtest/gtest.h>

#include "kestrix/window_placement/placement.hpp"
#include "support/app_log_capture.hpp"
#include "support/screenshot.hpp"

using namespace kestrix;

namespace {

// Answers every point with one work area and counts the lookups.
class OneAreaProvider : public MonitorProvider {
 public:
  explicit OneAreaProvider(WorkArea a) : area(a) {}
  std::optional<MonitorInfo> monitor_from_point(int x, int y) override {
    points.emplace_back(x, y);
    return MonitorInfo{area, area};
  }
  std::optional<WorkArea> primary_work_area() override { return area; }
  WorkArea area;
  std::vector<std::pair<int, int>> points;
};

struct Geometry {
  int x, y, w, h;
  bool operator==(const Geometry&) const = default;
};

Geometry mapped_geometry(tk::Interp& tk, const std::string& path) {
  // Tk lays out and maps windows while it processes events; without this a new window would still
  // report its initial 1 x 1 size.
  tk("update");
  auto num = [&](const char* what) { return static_cast<int>(tk("winfo", what, path).as_int()); };
  return {num("rootx"), num("rooty"), num("width"), num("height")};
}

}  // namespace

TEST(PopupPlacement, Table) {
  struct Case {
    const char* what;
    WorkArea area;
    int x, y, w, h, ox, oy;
    std::pair<int, int> expected;
  };
  // The popup starts at pointer plus offset and changes sides when it would cross the right or
  // bottom edge: 1900 + 16 + 300 passes 1920, so x becomes 1900 - 300 - 16 = 1584. A flip keeps at
  // least 8 px from the pointer, so an offset of 2 gives 1592. Last comes the clamp: the 400 px
  // popup flips to 100 - 400 - 16 = -316 and is moved to 8.
  const Case cases[] = {
      {"fits right and below", {0, 0, 1920, 1040}, 500, 500, 300, 100, 16, 16, {516, 516}},
      {"near the right edge: flips left", {0, 0, 1920, 1040}, 1900, 500, 300, 100, 16, 16, {1584, 516}},
      {"near the corner: flips left and up", {0, 0, 1920, 1040}, 1900, 1030, 300, 100, 16, 16, {1584, 914}},
      {"left monitor, negative x", {-1920, 0, 0, 1040}, -10, 500, 300, 100, 16, 16, {-326, 516}},
      {"no room to flip: clamped to the left edge", {0, 0, 300, 1040}, 100, 500, 400, 100, 16, 16, {8, 516}},
      {"small offsets flip 8 px away", {0, 0, 1920, 1040}, 1900, 1030, 300, 100, 2, 2, {1592, 922}},
      {"a 10 x 10 popup counts as 40 x 24", {0, 0, 1920, 1040}, 1900, 1030, 10, 10, 16, 16, {1844, 990}},
      {"negative offsets place it up-left", {0, 0, 1920, 1040}, 500, 500, 100, 50, -120, -70, {380, 430}},
      {"monitor above the primary", {0, -1080, 1920, -40}, 600, -45, 200, 100, 16, 16, {616, -161}},
      {"top-left corner clamps inside", {0, 0, 1920, 1040}, 0, 0, 100, 100, -50, -50, {8, 8}},
  };
  // A 1 x 1 area fits no case in the table, so a popup placed by a lookup would also miss its
  // expected position.
  auto counter = std::make_shared<OneAreaProvider>(WorkArea{0, 0, 1, 1});
  ScopedMonitorProvider fake(counter);
  for (const auto& c : cases) {
    EXPECT_EQ(clamp_popup_to_monitor(c.x, c.y, c.w, c.h, c.ox, c.oy, {}, c.area), c.expected) << c.what;
  }
  EXPECT_TRUE(counter->points.empty());  // a given work area is used as it is, without a lookup
}

TEST(PopupPlacement, LooksUpThePointersMonitor) {
  auto provider = std::make_shared<OneAreaProvider>(WorkArea{-1920, 0, 0, 1040});
  ScopedMonitorProvider fake(provider);
  // The default offsets act as 16: -10 + 16 + 300 passes the right edge at 0, so x is -10 - 300 -
  // 16 = -326.
  EXPECT_EQ(clamp_popup_to_monitor(-10, 500, 300, 100), (std::pair<int, int>{-326, 516}));
  EXPECT_EQ(provider->points, (std::vector<std::pair<int, int>>{{-10, 500}}));
}

TEST(DialogPlacement, Table) {
  tk::Interp tk;
  tk("wm", "geometry", ".", "400x300+100+100");
  tk("update");
  struct Case {
    const char* what;
    WorkArea area;
    int w, h, margin;
    const char* expected;
  };
  // Sizes are cut to the area less both margins (1920 - 48 = 1872), then raised to at least 320 x
  // 240, so the 302 px left in the narrow area gives way to 320. The rest is centring: -1920 +
  // (1920 - 800) / 2 = -1360, written +-1360 because Tk counts a bare -1360 from the right edge.
  const Case cases[] = {
      {"left monitor", {-1920, 0, 0, 1040}, 800, 600, 24, "800x600+-1360+220"},
      {"too large: shrunk to the margins", {0, 0, 1920, 1040}, 5000, 5000, 24, "1872x992+24+24"},
      {"too small: the least size", {0, 0, 1920, 1040}, 100, 100, 24, "320x240+800+400"},
      {"narrow area: the least width beats the margin", {0, 0, 350, 1040}, 600, 300, 24, "320x300+15+370"},
      {"area under 320 px: starts at its left edge", {100, 0, 300, 1040}, 600, 300, 24, "320x300+100+370"},
      {"margin 0 fills the work area", {0, 0, 1920, 1040}, 5000, 5000, 0, "1920x1040+0+0"},
      {"odd remainder falls right and down", {0, 0, 1001, 801}, 400, 300, 24, "400x300+300+250"},
      {"monitor above, negative y", {0, -1080, 1920, 0}, 800, 600, 24, "800x600+560+-840"},
  };
  for (const auto& c : cases) {
    ScopedMonitorProvider fake(std::make_shared<OneAreaProvider>(c.area));
    EXPECT_EQ(center_geometry_on_monitor({tk, "."}, c.w, c.h, c.margin), c.expected) << c.what;
  }
}

TEST(DialogPlacement, AnchorIsTheParentsCentre) {
  tk::Interp tk;
  tk("wm", "geometry", ".", "401x301+100+50");
  // The frame is never packed and has no useful size of its own, so the expected point must come
  // from its top-level window: 100 + 401 / 2 = 300 and 50 + 301 / 2 = 200, rounded down.
  tk("frame", ".inner");
  tk("update");
  auto provider = std::make_shared<OneAreaProvider>(WorkArea{0, 0, 1920, 1040});
  ScopedMonitorProvider fake(provider);
  center_geometry_on_monitor({tk, ".inner"}, 500, 400);
  ASSERT_FALSE(provider->points.empty());
  EXPECT_EQ(provider->points.front(), (std::pair<int, int>{300, 200}));
}

TEST(DialogPlacement, UnreadableParentGoesToThePrimaryMonitor) {
  tk::Interp tk;
  ScopedMonitorProvider fake(std::make_shared<StaticMonitorProvider>(std::vector<MonitorInfo>{
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, {{-1920, 0, 0, 1080}, {-1920, 0, 0, 1040}}}));
  test::AppLogCapture log;
  EXPECT_EQ(center_geometry_on_monitor({tk, ".destroyed"}, 800, 600), "800x600+560+220");
  EXPECT_EQ(center_geometry_on_monitor({}, 800, 600), "800x600+560+220");
  // One line comes from the destroyed parent and one from the empty one: passing no parent is
  // logged too.
  EXPECT_EQ(log.starting_with("Monitor center lookup fallback: ").size(), 2u);
}

// Two monitors side by side on the test display, each with a panel: the dialog opens centred on
// the work area of the monitor that shows its parent, and a large one stays inside its margins.
TEST(DialogPlacement, DialogLandsOnTheParentsMonitor) {
  tk::Interp tk;
  const WorkArea left_work{0, 0, 960, 1050};     // panel along the bottom
  const WorkArea right_work{960, 30, 1920, 1080};  // panel along the top
  ScopedMonitorProvider fake(std::make_shared<StaticMonitorProvider>(
      std::vector<MonitorInfo>{{{0, 0, 960, 1080}, left_work}, {{960, 0, 1920, 1080}, right_work}}));

  tk("wm", "geometry", ".", "600x400+1100+200");  // the parent, on the right monitor
  tk(".", "configure", "-background", "#1E293B");
  tk("update");

  struct Case {
    const char* what;
    int w, h;
    Geometry expected;
  };
  // The right work area is 960 x 1050, so the first dialog starts at 960 + (960 - 700) / 2 = 1090
  // and 30 + (1050 - 500) / 2 = 305. The second is cut to 912 x 1002 and starts 24 px inside the
  // area.
  const Case cases[] = {
      {"fits: centred on the right work area", 700, 500, {1090, 305, 700, 500}},
      {"too large: clamped inside the margins", 2000, 1400, {984, 54, 912, 1002}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string dlg = ".dlg" + std::to_string(++n);
    tk("toplevel", dlg, "-background", "#0284C7");
    const std::string geometry = center_geometry_on_monitor({tk, "."}, c.w, c.h);
    tk("wm", "geometry", dlg, geometry);
    const Geometry got = mapped_geometry(tk, dlg);
    EXPECT_EQ(got, c.expected) << c.what << ": " << geometry;
    // Inside the right monitor's work area, at least the margin away from each edge.
    EXPECT_GE(got.x - right_work.left, 24) << c.what;
    EXPECT_GE(got.y - right_work.top, 24) << c.what;
    EXPECT_GE(right_work.right - (got.x + got.w), 24) << c.what;
    EXPECT_GE(right_work.bottom - (got.y + got.h), 24) << c.what;
    // What a person sees: the dialog's own colour fills it. (Other tests share the display, so
    // the dialog is raised above anything of theirs first.)
    tk("raise", dlg);
    auto shot = test::grab_window(tk, dlg);
    shot.save_png(test::screenshot_dir() + "/dialog_on_parent_monitor_" + std::to_string(n) + ".png");
    EXPECT_EQ(shot.hex(got.w / 2, got.h / 2), "#0284c7");
    tk("destroy", dlg);
  }

  // The parent moved to the left monitor: the dialog follows it there.
  tk("wm", "geometry", ".", "600x400+100+300");
  tk("update");
  tk("toplevel", ".left");
  // The parent's centre is now at x = 400, left of 960, so the left area counts: (960 - 700) / 2 =
  // 130 and (1050 - 500) / 2 = 275.
  tk("wm", "geometry", ".left", center_geometry_on_monitor({tk, "."}, 700, 500));
  EXPECT_EQ(mapped_geometry(tk, ".left"), (Geometry{130, 275, 700, 500}));
}
