#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/ui_modals/widgets/contextual_tooltip.hpp"
#include "ui_test_util.hpp"

using namespace kestrix;

namespace {

struct TooltipTest : ::testing::Test {
  tk::Interp tk;
  std::shared_ptr<StaticMonitorProvider> monitors = std::make_shared<StaticMonitorProvider>(std::vector<MonitorInfo>{
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}},      // primary, with a panel at the bottom
      {{-1920, 0, 0, 1080}, {-1920, 0, 0, 1080}}});  // a monitor to its left
  ScopedMonitorProvider scoped{monitors};
  TooltipTest() {
    tk("wm", "geometry", ".", "300x200+100+100");
    tk("label", ".badge", "-text", "?");
    tk("place", ".badge", "-x", 40, "-y", 30);
    tk.update();
  }
  std::pair<int, int> position(const std::string& win) {
    int x = 0, y = 0;
    const std::string g = tk.eval("wm", "geometry", win);
    std::sscanf(g.substr(g.find('+')).c_str(), "+%d+%d", &x, &y);
    return {x, y};
  }
  std::string label_of(const ContextualTooltip& t) { return t.tip_window + ".frame.label"; }
};

}  // namespace

TEST_F(TooltipTest, EmptyTextShowsNothingUntilTheSourceHasText) {
  std::string text;
  auto* tip = ContextualTooltip::attach(tk, ".badge", [&] { return text; });
  tip->show_tooltip();
  EXPECT_TRUE(tip->tip_window.empty());
  text = "Copies instead of moving.";
  tk("event", "generate", ".badge", "<Enter>", "-x", 2, "-y", 2);
  tk.update();
  ASSERT_FALSE(tip->tip_window.empty());
  EXPECT_EQ(tk.eval(label_of(*tip), "cget", "-text"), "Copies instead of moving.");
  tk("event", "generate", ".badge", "<Leave>");
  tk.update();
  EXPECT_TRUE(tip->tip_window.empty());
  tk("event", "generate", ".badge", "<Button-1>", "-x", 2, "-y", 2);
  tk.update();
  EXPECT_FALSE(tip->tip_window.empty());
}

TEST_F(TooltipTest, AnOpenBubbleKeepsItsTextAndTheNextOpeningAsksAgain) {
  int calls = 0;
  auto* tip = ContextualTooltip::attach(tk, ".badge", [&] { return "text " + std::to_string(++calls); });
  tip->show_tooltip();
  const std::string first = tip->tip_window;
  tip->show_tooltip(UiEvent{.x_root = 900, .y_root = 500});  // a click while open changes nothing
  EXPECT_EQ(tip->tip_window, first);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(tk.eval(label_of(*tip), "cget", "-text"), "text 1");
  tip->hide_tooltip();
  tip->hide_tooltip();  // nothing open: nothing happens
  EXPECT_FALSE(tk.call({"winfo", "exists", first}).as_bool());
  tip->show_tooltip();
  EXPECT_EQ(tk.eval(label_of(*tip), "cget", "-text"), "text 2");
}

TEST_F(TooltipTest, BubbleLook) {
  auto* tip = ContextualTooltip::attach(tk, ".badge", [] { return "Help"; });
  tip->show_tooltip();
  const std::string w = tip->tip_window;
  EXPECT_EQ(tk.eval("wm", "overrideredirect", w), "1");
  EXPECT_EQ(tk.eval(w + ".frame", "cget", "-bg"), "#18181B");
  EXPECT_EQ(tk.eval(w + ".frame", "cget", "-highlightbackground"), "#007ACC");
  EXPECT_EQ(tk.eval(w + ".frame", "cget", "-highlightthickness"), "1");
  EXPECT_EQ(tk.eval(w + ".frame", "cget", "-padx"), "10");
  EXPECT_EQ(tk.eval(w + ".frame", "cget", "-pady"), "8");
  EXPECT_EQ(tk.eval(label_of(*tip), "cget", "-fg"), "#F4F4F5");
  EXPECT_EQ(tk.eval(label_of(*tip), "cget", "-wraplength"), "340");
  EXPECT_EQ(tk.eval(label_of(*tip), "cget", "-justify"), "left");
  EXPECT_EQ(tk.eval("winfo", "parent", w), ".badge");
}

TEST_F(TooltipTest, PlacementFollowsThePointerAndTheMonitor) {
  auto* tip = ContextualTooltip::attach(tk, ".badge", [] { return "Short"; });
  // Without an event: as if the pointer were at the widget's top-left corner.
  tip->show_tooltip();
  const int bx = test::winfo(tk, "rootx", ".badge"), by = test::winfo(tk, "rooty", ".badge");
  EXPECT_EQ(position(tip->tip_window), (std::pair{bx + 18, by + 18}));
  // A one-word bubble is smaller than 120 x 40 but placed as if it had that size.
  const int w = test::winfo(tk, "reqwidth", tip->tip_window), h = test::winfo(tk, "reqheight", tip->tip_window);
  EXPECT_LT(w, 120);
  EXPECT_LT(h, 40);
  tip->hide_tooltip();

  // Near the right edge: to the left of the pointer, ending 18 px before it (at least 120 wide).
  tip->show_tooltip(UiEvent{.x_root = 1880, .y_root = 300});
  EXPECT_EQ(position(tip->tip_window), (std::pair{1880 - 120 - 18, 318}));
  tip->hide_tooltip();
  // Near the bottom of the work area: above the pointer.
  tip->show_tooltip(UiEvent{.x_root = 500, .y_root = 1030});
  EXPECT_EQ(position(tip->tip_window), (std::pair{518, 1030 - 40 - 18}));
  tip->hide_tooltip();
  // On the monitor left of the primary one: a negative position.
  tip->show_tooltip(UiEvent{.x_root = -1500, .y_root = 200});
  EXPECT_EQ(position(tip->tip_window), (std::pair{-1482, 218}));
  EXPECT_NE(tk.eval("wm", "geometry", tip->tip_window).find("+-1482+218"), std::string::npos);
}

TEST_F(TooltipTest, LongTextWrapsAndIsMovedOnlyWhenItsSizeNeedsIt) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "explanation ";
  auto* tip = ContextualTooltip::attach(tk, ".badge", [&] { return text; });
  tip->show_tooltip(UiEvent{.x_root = 400, .y_root = 300});
  EXPECT_LE(test::winfo(tk, "reqwidth", tip->tip_window), 340 + 2 * 10 + 2 + 8);
  EXPECT_GT(test::winfo(tk, "reqheight", tip->tip_window), 40);
  EXPECT_EQ(position(tip->tip_window), (std::pair{418, 318}));
}

TEST_F(TooltipTest, DestroyingTheWidgetClosesTheBubbleAndOtherHandlersStillRun) {
  int before = 0, after = 0;
  const std::string c1 = tk.create_command([&] { ++before; });
  tk("bind", ".badge", "<Destroy>", c1);
  auto* tip = ContextualTooltip::attach(tk, ".badge", [] { return "Help"; });
  const std::string c2 = tk.create_command([&] { ++after; });
  tk("bind", ".badge", "<Destroy>", "+" + c2);
  tip->show_tooltip();
  const std::string bubble = tip->tip_window;
  ASSERT_FALSE(bubble.empty());
  EXPECT_EQ(tip->tip_window, bubble);
  tk("destroy", ".badge");
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_FALSE(tk.call({"winfo", "exists", bubble}).as_bool());
}

namespace {
// Sets its flag when destroyed: held by a tooltip's text source, it tells when the tooltip is freed.
struct FreedFlag {
  bool* flag;
  ~FreedFlag() { *flag = true; }
};
}  // namespace

TEST_F(TooltipTest, TheObjectGoesWithItsWidgetAtOnce) {
  const auto commands = [&] { return tk.call({"info", "commands", "::kx::*"}).as_list().size(); };
  const std::size_t before = commands();
  bool freed = false;
  auto flag = std::make_shared<FreedFlag>(FreedFlag{&freed});
  ContextualTooltip::attach(tk, ".badge", [flag] { return std::string("Help"); });
  flag.reset();
  EXPECT_EQ(commands(), before + 3);
  tk("destroy", ".badge");
  EXPECT_TRUE(freed);  // no later event is needed
  EXPECT_EQ(commands(), before);
}

TEST(TooltipTeardown, TooltipsGoWithTheirInterpreterAndLeaveNothingForTheNext) {
  bool on_window_freed = false, on_tag_freed = false;
  {
    tk::Interp tk;
    tk("label", ".help", "-text", "?");
    tk("pack", ".help");
    auto f1 = std::make_shared<FreedFlag>(FreedFlag{&on_window_freed});
    auto f2 = std::make_shared<FreedFlag>(FreedFlag{&on_tag_freed});
    ContextualTooltip::attach(tk, ".help", [f1] { return std::string("Help"); })->show_tooltip();
    // A binding tag is no window: no Destroy event ever reaches its tooltip.
    ContextualTooltip::attach(tk, "HelpTag", [f2] { return std::string("Tag"); });
    tk.update();
  }
  EXPECT_TRUE(on_window_freed);
  EXPECT_TRUE(on_tag_freed);
  // A second interpreter on the thread (a message box after a failure) runs its loop safely.
  tk::Interp next;
  next("label", ".x", "-text", "next");
  next.update();
  EXPECT_EQ(next.eval(".x", "cget", "-text"), "next");
}

TEST_F(TooltipTest, AWidgetThatIsGoneShowsNothing) {
  auto* tip = ContextualTooltip::attach(tk, ".badge", [] { return "Help"; });
  tk("bind", ".badge", "<Destroy>", "");  // the widget goes without telling the tooltip
  tk("destroy", ".badge");
  tip->show_tooltip();
  EXPECT_TRUE(tip->tip_window.empty());
  delete tip;
}
