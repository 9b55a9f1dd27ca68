#include <gtest/gtest.h>

#include <memory>

#include "display_host.hpp"
#include "kestrix/app_main_mixins/display_state/display_metrics.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;
using test::DisplayHost;

namespace {

int winfo(tk::Interp& tk, const char* what, const std::string& path) {
  return static_cast<int>(tk.call({"winfo", what, path}).as_int());
}

// A layout with the names of the main window: body with the control column (a card with the
// source list and buttons, a button directly in the column, a filler of chosen height) and the
// right column with the log pane.
struct Layout {
  DisplayHost& app;
  std::unique_ptr<ModernCard> card_dirs;
  std::unique_ptr<RoundedButton> btn_add_src, btn_small, btn_loose, btn_right;
  std::unique_ptr<ModernCard> card_log;
  std::string filler;

  explicit Layout(DisplayHost& a, int filler_h = 10) : app(a) {
    app.body = ".body";
    app.left_col = ".body.left_col";
    app.right_col = ".body.right_col";
    app("frame", app.body, "-bg", "#090A0F");
    app("pack", app.body, "-fill", "both", "-expand", 1);
    app("frame", app.left_col, "-bg", "#090A0F");
    app("pack", app.left_col, "-side", "left", "-fill", "both", "-expand", 1, "-padx", tk::Obj::list({0, 7}));
    app("frame", app.right_col, "-bg", "#090A0F");
    app("pack", app.right_col, "-side", "right", "-fill", "both", "-expand", 1, "-padx", tk::Obj::list({7, 0}));
    card_dirs = std::make_unique<ModernCard>(app, app.left_col, ModernCard::Args{.title = "Dirs", .name = "card_dirs"});
    app("pack", card_dirs->path(), "-fill", "x", "-pady", tk::Obj::list({9, 9}));
    app.list_src = card_dirs->inner + ".list_src";
    app("listbox", app.list_src, "-height", 3);
    app("pack", app.list_src, "-fill", "x");
    for (int i = 0; i < 40; ++i) app(app.list_src, "insert", "end", "folder " + std::to_string(i));
    btn_add_src = std::make_unique<RoundedButton>(app, card_dirs->inner, RoundedButton::Args{.text = "Add"});
    btn_small = std::make_unique<RoundedButton>(app, card_dirs->inner, RoundedButton::Args{.text = "x", .height = 24});
    app("pack", btn_add_src->path());
    app("pack", btn_small->path());
    btn_loose = std::make_unique<RoundedButton>(app, app.left_col, RoundedButton::Args{.text = "Loose", .height = 30});
    app("pack", btn_loose->path());
    filler = app.left_col + ".filler";
    app("frame", filler, "-height", filler_h, "-width", 50, "-bg", "#333333");
    app("pack", filler, "-fill", "x");
    card_log = std::make_unique<ModernCard>(app, app.right_col, ModernCard::Args{.title = "Log", .name = "card_log"});
    app("pack", card_log->path(), "-fill", "both", "-expand", 1);
    app.txt_log = card_log->inner + ".txt_log";
    app("text", app.txt_log, "-height", 10);
    app("pack", app.txt_log, "-fill", "both", "-expand", 1);
    for (int i = 0; i < 200; ++i) app(app.txt_log, "insert", "end", "line " + std::to_string(i) + "\n");
    btn_right = std::make_unique<RoundedButton>(app, card_log->inner, RoundedButton::Args{.text = "R"});
    app("pack", btn_right->path());
    app.update();
  }
};

// Raises the window until the X server shows `expected` at the screen point (windows of parallel
// tests on the same display may lie on top of it); false when that never happens.
bool shown_at(tk::Interp& tk, int x, int y, const std::string& expected) {
  for (int i = 0; i < 200; ++i) {
    tk("raise", ".");
    tk.update();
    if (tk.eval("winfo", "containing", x, y) == expected) return true;
    ::usleep(10000);
  }
  return false;
}

struct DisplayTest : ::testing::Test {
  std::shared_ptr<StaticMonitorProvider> monitors = test::one_monitor({0, 0, 1920, 1040}, {0, 0, 1920, 1080});
  ScopedMonitorProvider scoped{monitors};
  DisplayHost app;
};

}  // namespace

TEST(DisplayRules, TiersScalesExtentsDensityAndWheelSteps) {
  for (auto [h, tier] : std::vector<std::pair<int, std::string>>{
           {0, "compact"}, {899, "compact"}, {900, "standard"}, {1049, "standard"}, {1050, "spacious"}}) {
    EXPECT_EQ(display_tier_for_height(h), tier) << h;
  }
  for (auto [ppi, scale] : std::vector<std::pair<double, double>>{
           {96, 1.0}, {120, 1.25}, {144, 1.5}, {110, 1.15}, {72, 1.0}}) {
    EXPECT_DOUBLE_EQ(dpi_scale_for(ppi), scale) << ppi;
  }
  EXPECT_EQ(screen_extent(0, 1366, 800), 1366);
  EXPECT_EQ(screen_extent(640, 1366, 800), 800);
  EXPECT_EQ(screen_extent(0, 768, 600), 768);
  EXPECT_EQ(screen_extent(500, 768, 600), 600);
  EXPECT_EQ(screen_extent(2560, 1366, 800), 2560);
  for (auto [delta, step] : std::vector<std::pair<int, int>>{
           {0, 0}, {120, -1}, {-120, 1}, {240, -2}, {200, -1}, {-360, 3}, {60, -1}, {-30, 1}}) {
    EXPECT_EQ(wheel_step_for_delta(delta), step) << delta;
  }
  const DensityValues compact = density_for_tier("compact");
  EXPECT_EQ((std::vector{compact.card_pad_y, compact.card_gap, compact.button_h, compact.source_rows}),
            (std::vector{4, 3, 26, 2}));
  for (const char* roomy : {"standard", "spacious", "anything"}) {
    const DensityValues d = density_for_tier(roomy);
    EXPECT_EQ((std::vector{d.card_pad_y, d.card_gap, d.button_h, d.source_rows}), (std::vector{8, 6, 32, 3}));
  }
}

TEST_F(DisplayTest, MeasurementReadsTheWindowsMonitorAndChangesNoState) {
  auto wide = test::one_monitor({0, 0, 3840, 1040});
  ScopedMonitorProvider use(wide);
  app._current_display_tier = "";
  const DisplayMetrics a = app._detect_display_metrics();
  const DisplayMetrics b = app._detect_display_metrics();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.scr_w, 1920);  // the virtual display's screen
  EXPECT_EQ(a.scr_h, 1080);
  EXPECT_EQ((std::vector{a.work_x, a.work_y, a.work_w, a.work_h}), (std::vector{0, 0, 3840, 1040}));
  EXPECT_DOUBLE_EQ(a.dpi_scale, 1.0);
  EXPECT_EQ(a.tier, "standard");  // width never changes the tier
  EXPECT_EQ(app._current_display_tier, "");
}

TEST_F(DisplayTest, MaximisingSizesTheWindowToItsMonitorsWorkArea) {
  app._ensure_maximized_window();
  app.update();
  EXPECT_EQ(app.eval("wm", "geometry", "."), "1920x1040+0+0");
  // A monitor left of the primary one: a negative offset.
  auto left = test::one_monitor({-1920, 0, 0, 1040});
  ScopedMonitorProvider use(left);
  app._ensure_maximized_window();
  app.update();
  EXPECT_EQ(app.eval("wm", "geometry", "."), "1920x1040+-1920+0");
}

TEST_F(DisplayTest, F11TogglesFullscreenAndEscapeOnlyLeavesIt) {
  app._init_responsive_display_engine();
  // Escape outside fullscreen leaves a window the user has resized alone.
  app("wm", "geometry", ".", "800x600+10+10");
  app.update();
  // The keys' bindings on the root window, run as a key press runs them (real key events need
  // the input focus, which parallel tests on the same display take away).
  auto press = [&](const char* key) { app("uplevel", "#0", app.eval("bind", ".", key)); };
  press("<Escape>");
  app.update();
  EXPECT_FALSE(app._is_fullscreen_mode);
  EXPECT_EQ(app.eval("wm", "geometry", "."), "800x600+10+10");

  press("<F11>");
  app.update();
  EXPECT_TRUE(app._is_fullscreen_mode);
  press("<F11>");
  app.update();
  EXPECT_FALSE(app._is_fullscreen_mode);
  EXPECT_EQ(app.eval("wm", "geometry", "."), "1920x1040+0+0");  // maximised, not the old size

  app._toggle_fullscreen_f11();
  app("wm", "geometry", ".", "800x600+10+10");
  app._exit_fullscreen_esc();
  app.update();
  EXPECT_FALSE(app._is_fullscreen_mode);
  EXPECT_EQ(app.eval("wm", "geometry", "."), "1920x1040+0+0");
}

TEST_F(DisplayTest, DensityFollowsTheTierAndALargerDisplayRestoresButtonHeights) {
  Layout l(app);
  ModernCard grid_card(app, ".", {.name = "gridded"});
  app("frame", ".gridded_box");
  app._apply_responsive_density("compact");
  EXPECT_EQ(app._current_display_tier, "compact");
  EXPECT_EQ(app.eval(app.list_src, "cget", "-height"), "2");
  EXPECT_EQ(l.card_dirs->_pad_y, 4);
  EXPECT_EQ(app.eval("dict", "get", app.call({"pack", "info", l.card_dirs->path()}), "-pady"), "0 3");
  for (auto* b : {l.btn_add_src.get(), l.btn_small.get(), l.btn_loose.get(), l.btn_right.get()}) {
    EXPECT_EQ(b->_btn_h, 26);
    EXPECT_EQ(b->cget("height"), "26");
  }
  app.update();
  EXPECT_EQ(winfo(app, "height", l.btn_add_src->path()), 26);
  // The card's height follows: title band, content, the new padding.
  EXPECT_EQ(winfo(app, "height", l.card_dirs->path()), 26 + winfo(app, "reqheight", l.card_dirs->inner) + 4);

  app._apply_responsive_density("spacious");
  EXPECT_EQ(app.eval(app.list_src, "cget", "-height"), "3");
  EXPECT_EQ(l.card_dirs->_pad_y, 8);
  EXPECT_EQ(app.eval("dict", "get", app.call({"pack", "info", l.card_dirs->path()}), "-pady"), "0 6");
  EXPECT_EQ(l.btn_add_src->_btn_h, 32);
  EXPECT_EQ(l.btn_loose->_btn_h, 32);   // built at 30: at the threshold or above
  EXPECT_EQ(l.btn_small->_btn_h, 24);   // built at 24: its own height comes back
  EXPECT_EQ(l.btn_small->cget("height"), "24");

  // Twice the same tier, or an unknown tier name: the roomy values, the name recorded as given.
  app._apply_responsive_density("ultrawide");
  app._apply_responsive_density("ultrawide");
  EXPECT_EQ(app._current_display_tier, "ultrawide");
  EXPECT_EQ(l.btn_add_src->_btn_h, 32);
  EXPECT_EQ(l.btn_small->_btn_h, 24);
}

TEST_F(DisplayTest, DensityLeavesTheOuterSpacingOfAGriddedCardAndSkipsMissingWidgets) {
  app.left_col = ".col";
  app("frame", app.left_col);
  app("pack", app.left_col);
  ModernCard card(app, app.left_col, {.title = "Grid"});
  app("grid", card.path(), "-row", 0, "-column", 0, "-pady", 5);
  app._apply_responsive_density("compact");
  EXPECT_EQ(card._pad_y, 4);
  EXPECT_EQ(app.eval("dict", "get", app.call({"grid", "info", card.path()}), "-pady"), "5");
  // No list, no right column, a destroyed left column: nothing fails.
  app("destroy", app.left_col);
  EXPECT_NO_THROW(app._apply_responsive_density("standard"));
  app.left_col.clear();
  EXPECT_NO_THROW(app._apply_responsive_density("compact"));
}

TEST_F(DisplayTest, TheColumnScrollsInItsViewportOnlyWhileItOverflows) {
  Layout l(app, 10);
  app._init_responsive_display_engine();
  test::pump_for(app, 250);  // the 90 ms and 160 ms timers
  const auto& v = app._left_viewport;
  ASSERT_TRUE(v.wrapped);
  EXPECT_EQ(app.eval("winfo", "manager", app.left_col), "canvas");
  EXPECT_EQ(app.eval("winfo", "parent", v.left_host), app.body);
  EXPECT_EQ(app.eval("dict", "get", app.call({"pack", "info", v.left_host}), "-padx"), "0 7");
  EXPECT_EQ(app._current_display_tier, "standard");
  EXPECT_EQ(app.eval("wm", "geometry", "."), "1920x1040+0+0");

  const int ch = winfo(app, "height", v.l_canvas);
  const int base = winfo(app, "reqheight", app.left_col) - 10;  // the column without the filler
  auto set_column_height = [&](int h) {
    app(l.filler, "configure", "-height", h - base);
    test::pump(app, [&] { return winfo(app, "reqheight", app.left_col) == h; });
    test::pump_for(app, 30);
  };
  const auto [cx, cy] = std::pair{winfo(app, "rootx", l.filler) + 5, winfo(app, "rooty", l.filler) + 2};

  set_column_height(ch + 4);  // an overflow of 4 pixels shows no scroll bar
  EXPECT_FALSE(app.call({"winfo", "ismapped", v.l_scroll}).as_bool());
  ASSERT_TRUE(shown_at(app, cx, cy, l.filler));
  EXPECT_EQ(app._route_hover_wheel(2, cx, cy), "");

  set_column_height(ch + 400);
  ASSERT_TRUE(app.call({"winfo", "ismapped", v.l_scroll}).as_bool());
  EXPECT_GE(winfo(app, "width", v.l_canvas), 120);
  const int item_w = static_cast<int>(app.call({v.l_canvas, "itemcget", static_cast<long long>(v.win_id), "-width"}).as_int());
  EXPECT_EQ(item_w, std::max(120, winfo(app, "width", v.l_canvas)));
  ASSERT_TRUE(shown_at(app, cx, cy, l.filler));
  EXPECT_EQ(app._route_hover_wheel(2, cx, cy), "break");
  EXPECT_GT(app.call({v.l_canvas, "yview"}).as_list().at(0).as_double(), 0.0);

  // The wheel through the bindings (X11 button 5 scrolls down, 4 up).
  const double after_route = app.call({v.l_canvas, "yview"}).as_list().at(0).as_double();
  app("event", "generate", l.filler, "<Button-4>", "-x", 5, "-y", 2, "-rootx", cx, "-rooty", cy);
  app.update();
  EXPECT_LT(app.call({v.l_canvas, "yview"}).as_list().at(0).as_double(), after_route);

  // The source list keeps its own scrolling; the log pane scrolls by lines.
  const int lx = winfo(app, "rootx", app.list_src) + 5, ly = winfo(app, "rooty", app.list_src) + 5;
  ASSERT_TRUE(shown_at(app, lx, ly, app.list_src));
  EXPECT_EQ(app._route_hover_wheel(2, lx, ly), "");
  const int tx = winfo(app, "rootx", app.txt_log) + 5, ty = winfo(app, "rooty", app.txt_log) + 5;
  ASSERT_TRUE(shown_at(app, tx, ty, app.txt_log));
  EXPECT_EQ(app._on_global_mousewheel(UiEvent{.x_root = tx, .y_root = ty, .delta = -240}), "break");
  EXPECT_EQ(app.eval(app.txt_log, "index", "@0,0"), "3.0");
  EXPECT_EQ(app._on_global_mousewheel(UiEvent{.x_root = tx, .y_root = ty, .delta = 0}), "");
  // The right column outside the log, and another window of the application: nothing.
  const int rx = winfo(app, "rootx", l.btn_right->path()) + 2, ry = winfo(app, "rooty", l.btn_right->path()) + 2;
  ASSERT_TRUE(shown_at(app, rx, ry, l.btn_right->path()));
  EXPECT_EQ(app._route_hover_wheel(2, rx, ry), "");
  app("toplevel", ".other");
  app("wm", "geometry", ".other", "200x100+1500+900");
  app("raise", ".other");
  app.update();
  EXPECT_EQ(app._route_hover_wheel(2, 1550, 950), "");

  // Growing room: the scroll bar goes and the view jumps back to the top.
  set_column_height(ch - 50);
  EXPECT_FALSE(app.call({"winfo", "ismapped", v.l_scroll}).as_bool());
  EXPECT_DOUBLE_EQ(app.call({v.l_canvas, "yview"}).as_list().at(0).as_double(), 0.0);
}

// Tab to a control that the column has scrolled out of sight brings it into sight, below the
// view and above it; a control already in sight leaves the view where it is.
TEST_F(DisplayTest, TheFocusScrollsAControlOfTheColumnIntoSight) {
  Layout l(app, 10);
  RoundedButton below(app, app.left_col, RoundedButton::Args{.text = "Below"});
  app("pack", below.path());
  app._init_responsive_display_engine();
  test::pump_for(app, 250);
  const auto& v = app._left_viewport;
  ASSERT_TRUE(v.wrapped);
  const int ch = winfo(app, "height", v.l_canvas);
  app(l.filler, "configure", "-height", ch + 600);
  test::pump(app, [&] { return app.call({"winfo", "ismapped", v.l_scroll}).as_bool(); });
  test::pump_for(app, 30);
  auto in_sight = [&](const std::string& w) {
    const int top = winfo(app, "rooty", w) - winfo(app, "rooty", v.l_canvas);
    return top >= 0 && top + winfo(app, "height", w) <= winfo(app, "height", v.l_canvas);
  };
  ASSERT_FALSE(in_sight(below.path()));
  app("focus", "-force", below.path());
  test::pump(app, [&] { return in_sight(below.path()); });
  EXPECT_TRUE(in_sight(below.path()));
  app("focus", "-force", l.btn_add_src->path());
  test::pump(app, [&] { return in_sight(l.btn_add_src->path()); });
  EXPECT_TRUE(in_sight(l.btn_add_src->path()));
  const std::string view = app.eval(v.l_canvas, "yview");
  app("focus", "-force", l.btn_small->path());  // in sight already
  app.update();
  EXPECT_EQ(app.eval(v.l_canvas, "yview"), view);
}

TEST_F(DisplayTest, ABackgroundForTheColumnAlsoColoursItsViewport) {
  Layout l(app);
  app._init_responsive_display_engine();
  const auto& v = app._left_viewport;
  app._configure_left_col({{"bg", "#0F172A"}});
  for (const auto& w : {app.left_col, v.left_host, v.l_canvas}) EXPECT_EQ(app.eval(w, "cget", "-bg"), "#0F172A") << w;
  EXPECT_THROW(app._configure_left_col({{"bg", "not-a-colour"}}), tk::TclError);
  EXPECT_EQ(app.eval(v.left_host, "cget", "-bg"), "#0F172A");
  EXPECT_EQ(app.eval(v.l_canvas, "cget", "-bg"), "#0F172A");
  // Options other than bg go to the column alone.
  app._configure_left_col({{"cursor", "watch"}});
  EXPECT_EQ(app.eval(app.left_col, "cget", "-cursor"), "watch");
}

TEST_F(DisplayTest, ARootGeometryChangeReappliesDensityOnlyOnATierChange) {
  Layout l(app);
  app._init_responsive_display_engine();
  app.update();
  ASSERT_EQ(app._current_display_tier, "standard");
  auto small = test::one_monitor({0, 0, 1366, 740});
  ScopedMonitorProvider use(small);
  // A child's Configure does not measure.
  app._on_root_window_reconfigure(UiEvent{.widget = app.body});
  EXPECT_EQ(app._current_display_tier, "standard");
  EXPECT_EQ(l.btn_add_src->_btn_h, 32);
  // The root's own does, and the new tier applies its density.
  app("wm", "geometry", ".", "900x700+0+0");
  test::pump(app, [&] { return app._current_display_tier == "compact"; });
  EXPECT_EQ(app._current_display_tier, "compact");
  EXPECT_EQ(l.btn_add_src->_btn_h, 26);
  // Within the same tier nothing is applied again.
  l.btn_add_src->_btn_h = 99;
  app._on_root_window_reconfigure();
  EXPECT_EQ(l.btn_add_src->_btn_h, 99);
}

TEST_F(DisplayTest, AColumnThePackerDoesNotManageStaysAsItIsWithAWarning) {
  app.body = ".body";
  app.left_col = ".body.left_col";
  app("frame", app.body);
  app("pack", app.body);
  app("frame", app.left_col);
  app("grid", app.left_col);
  test::CaptureStderr err;
  app._init_responsive_display_engine();
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("[RESPONSIVE VIEWPORT WARNING] Could not wrap left column: ", 0), 0u) << text;
  EXPECT_FALSE(app._left_viewport.wrapped);
  EXPECT_EQ(app.eval("winfo", "manager", app.left_col), "grid");
  EXPECT_EQ(app._current_display_tier, "standard");  // density still applied
}

TEST_F(DisplayTest, AWindowWithoutTheColumnGetsDensityAndTheReconfigureHandler) {
  test::CaptureStderr err;
  app._init_responsive_display_engine();
  EXPECT_EQ(err.text(), "");
  EXPECT_FALSE(app._left_viewport.wrapped);
  EXPECT_EQ(app._current_display_tier, "standard");
  EXPECT_NE(app.eval("bind", ".", "<Configure>"), "");
  EXPECT_EQ(app.eval("bind", "all", "<Button-4>"), "");
}
