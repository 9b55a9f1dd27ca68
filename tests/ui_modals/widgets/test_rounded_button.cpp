#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "ui_test_util.hpp"

using namespace kestrix;
using test::item_coords;
using test::item_opt;
using test::items_of_type;

namespace {

struct ButtonTest : ::testing::Test {
  tk::Interp tk;
  ButtonTest() {
    tk("wm", "geometry", ".", "400x200+0+0");
    tk("frame", ".f", "-bg", "#222222");
    tk("pack", ".f", "-fill", "both", "-expand", 1);
  }
  std::unique_ptr<RoundedButton> make(RoundedButton::Args args = {}) {
    return std::make_unique<RoundedButton>(tk, ".f", std::move(args));
  }
  std::string body(const RoundedButton& b) { return items_of_type(tk, b.path(), "polygon").at(0); }
  std::string label(const RoundedButton& b) { return items_of_type(tk, b.path(), "text").at(0); }
  void show(const RoundedButton& b) {
    tk("pack", b.path(), "-padx", 10, "-pady", 10);
    tk.update();
  }
};

}  // namespace

TEST(RoundedRect, VerticesFollowTheRadiusRules) {
  struct Case {
    double x1, y1, x2, y2, radius, r;
  };
  const Case cases[] = {
      {1, 1, 118, 30, 10, 10},    // ordinary button body
      {1, 1, 118, 30, 40, 14.5},  // radius beyond half the height: a pill
      {0, 0, 50, 50, 0, 0},       // no rounding
      {0, 0, 50, 50, -5, 0},      // a negative radius counts as 0
      {50, 50, 0, 0, 10, 0},      // corners swapped
      {0, 0, 40, 40, 100, 20},    // a square becomes round
  };
  for (const auto& c : cases) {
    auto p = rounded_rect_points(c.x1, c.y1, c.x2, c.y2, c.radius);
    const double r = c.r;
    const std::vector<double> want = {c.x1 + r, c.y1,     c.x2 - r, c.y1,     c.x2,     c.y1,     c.x2,     c.y1 + r,
                                      c.x2,     c.y2 - r, c.x2,     c.y2,     c.x2 - r, c.y2,     c.x1 + r, c.y2,
                                      c.x1,     c.y2,     c.x1,     c.y2 - r, c.x1,     c.y1 + r, c.x1,     c.y1};
    EXPECT_EQ(p, want) << "radius " << c.radius;
  }
  EXPECT_EQ(rounded_rect_points(1, 1, 118, 30, 10),
            (std::vector<double>{11, 1, 108, 1, 118, 1, 118, 11, 118, 20, 118, 30, 108, 30, 11, 30, 1, 30, 1, 20, 1,
                                 11, 1, 1}));
}

TEST_F(ButtonTest, RoundedRectIsOneSmoothedPolygonWithTheCallersOptions) {
  tk("canvas", ".c");
  int id = _draw_rounded_rect_on_canvas(tk, ".c", 1, 1, 118, 30, 40, {{"fill", "#123456"}, {"tags", "chrome"}});
  EXPECT_EQ(tk.eval(".c", "type", id), "polygon");
  EXPECT_EQ(tk.call({".c", "itemcget", id, "-smooth"}).as_bool(), true);
  EXPECT_EQ(item_opt(tk, ".c", std::to_string(id), "fill"), "#123456");
  EXPECT_EQ(item_opt(tk, ".c", std::to_string(id), "tags"), "chrome");
  auto c = item_coords(tk, ".c", id);
  EXPECT_DOUBLE_EQ(c[0], 15.5);  // x1 + 14.5
}

TEST_F(ButtonTest, AutomaticWidthFollowsTheLabel) {
  EXPECT_EQ(RoundedButton::_measure_auto_width(tk, "", default_control_font(), 14), 80);
  EXPECT_EQ(RoundedButton::_measure_auto_width(tk, "", default_control_font(), 30), 80);
  const std::string text = "A considerably longer label for measuring";
  const int measured = static_cast<int>(
      tk.call({"font", "measure", default_control_font().to_obj(), "-displayof", ".", text}).as_int());
  ASSERT_GT(measured, 44);
  EXPECT_EQ(RoundedButton::_measure_auto_width(tk, text, default_control_font(), 14), measured + 28 + 8);
  // A font Tk refuses: the character estimate without the extra 8 (20 characters, one of them
  // a two-byte letter).
  EXPECT_EQ(RoundedButton::_measure_auto_width(tk, "Fotos é 1234567890ab", FontDesc::text("{unbalanced"), 14),
            8 * 20 + 28);
  EXPECT_EQ(RoundedButton::_measure_auto_width(tk, "-d", default_control_font(), 14), 80);
  auto b = make({.text = text});
  EXPECT_EQ(b->cget("width"), std::to_string(measured + 36));
}

TEST_F(ButtonTest, AMinimumWidthLinesButtonsUpAndALongerLabelWidensTheButton) {
  auto measure = [&](const std::string& text, const FontDesc& font) {
    return static_cast<int>(tk.call({"font", "measure", font.to_obj(), "-displayof", ".", text}).as_int());
  };
  const FontDesc font("Segoe UI", 8, {"bold"});
  auto b = make({.text = "+ Add", .font = font, .padx = 10, .min_width = 155});
  EXPECT_EQ(b->cget("width"), "155");
  EXPECT_FALSE(b->_explicit_width);

  // A translation wider than the minimum: the label's own width, margins included.
  const std::string longer = "\u30D5\u30A9\u30EB\u30C0\u30FC\u3092\u8FFD\u52A0\uFF08\u6700\u5927 10 \u500B\uFF09 and more";
  b->config({{"text", longer}});
  const int grown = std::stoi(b->cget("width"));
  EXPECT_EQ(grown, measure(longer, font) + 2 * 10 + 8);
  EXPECT_GT(grown, 155);
  show(*b);
  EXPECT_EQ(test::winfo(tk, "width", b->path()), grown);

  // Back to a short label, a bigger font, then no minimum.
  b->config({{"text", "+ Add"}});
  EXPECT_EQ(b->cget("width"), "155");
  const FontDesc big("Segoe UI", 20, {"bold"});
  b->config({{"font", big}});
  EXPECT_EQ(std::stoi(b->cget("width")), std::max(155, measure("+ Add", big) + 28));
  b->config({{"font", font}, {"min_width", nullptr}});
  EXPECT_EQ(b->cget("width"), "80");
  b->config({{"min_width", 120}});
  EXPECT_EQ(b->cget("width"), "120");

  // A fixed width still wins over the minimum.
  auto fixed = make({.text = longer, .font = font, .width = 96, .min_width = 155});
  EXPECT_EQ(fixed->cget("width"), "96");
}

TEST_F(ButtonTest, FirstPaintBeforeShowingIsAtTheMinimumSizeThenFollowsTheRealSize) {
  auto b = make({.text = "Go", .width = 120});
  ASSERT_EQ(tk.eval(b->path(), "find", "all").empty(), false);
  EXPECT_EQ(items_of_type(tk, b->path(), "polygon").size(), 1u);
  EXPECT_EQ(items_of_type(tk, b->path(), "text").size(), 1u);
  auto c = item_coords(tk, b->path(), body(*b));
  EXPECT_DOUBLE_EQ(c[4], 22);  // x2 = 24 - 2
  EXPECT_DOUBLE_EQ(c[11], 20);  // y2 = 22 - 2
  show(*b);
  c = item_coords(tk, b->path(), body(*b));
  EXPECT_EQ(c, rounded_rect_points(1, 1, 118, 30, 10));
  EXPECT_EQ(tk.call({"llength", tk.call({b->path(), "find", "all"})}).as_int(), 2);
}

TEST_F(ButtonTest, ColoursFollowStateHoverAndBorder) {
  RoundedButton::Args args;
  args.bg_color = "#111111";
  args.fg_color = "#eeeeee";
  args.hover_color = "#333333";
  args.disabled_bg = "#555555";
  args.disabled_fg = "#777777";
  auto b = make(args);
  auto look = [&] {
    return std::vector<std::string>{item_opt(tk, b->path(), body(*b), "fill"),
                                    item_opt(tk, b->path(), body(*b), "outline"),
                                    item_opt(tk, b->path(), label(*b), "fill")};
  };
  EXPECT_EQ(look(), (std::vector<std::string>{"#111111", "#111111", "#eeeeee"}));
  b->_on_enter();
  EXPECT_EQ(look(), (std::vector<std::string>{"#333333", "#333333", "#eeeeee"}));
  EXPECT_EQ(item_opt(tk, b->path(), body(*b), "dash"), "");
  b->config({{"state", "disabled"}});  // disabled wins over hover; the flag stays
  // Disabled: its own fill, the outline in that fill (no border set), a solid line.
  EXPECT_EQ(look(), (std::vector<std::string>{"#555555", "#555555", "#777777"}));
  EXPECT_EQ(item_opt(tk, b->path(), body(*b), "dash"), "");
  b->config({{"border_color", "#abcdef"}});  // a border colour holds while disabled too
  EXPECT_EQ(look(), (std::vector<std::string>{"#555555", "#abcdef", "#777777"}));
  b->config({{"border_color", ""}});
  EXPECT_TRUE(b->_hovered);
  EXPECT_EQ(b->cget("cursor"), "arrow");
  b->config({{"state", "normal"}});  // enabled again under the pointer: hover at once
  EXPECT_EQ(look(), (std::vector<std::string>{"#333333", "#333333", "#eeeeee"}));
  EXPECT_EQ(b->cget("cursor"), "hand2");
  b->config({{"border_color", "#abcdef"}});
  EXPECT_EQ(look(), (std::vector<std::string>{"#333333", "#abcdef", "#eeeeee"}));
  b->_on_leave();
  EXPECT_EQ(look(), (std::vector<std::string>{"#111111", "#abcdef", "#eeeeee"}));
  // A state other than the two paints like normal but reacts like disabled.
  b->config({{"state", "busy"}});
  b->_on_enter();
  EXPECT_FALSE(b->_hovered);
  EXPECT_EQ(look()[0], "#111111");
  EXPECT_EQ(b->cget("cursor"), "arrow");
}

TEST_F(ButtonTest, ClickRunsOnReleaseInsideAfterTheReleasedRepaint) {
  int runs = 0;
  std::string fill_seen;
  std::unique_ptr<RoundedButton> b;
  b = make({.text = "Run", .command = [&] {
              ++runs;
              fill_seen = item_opt(tk, b->path(), body(*b), "fill");
            },
            .width = 120});
  show(*b);
  const int w = test::winfo(tk, "width", b->path());
  const int h = test::winfo(tk, "height", b->path());
  struct Case {
    int x, y;
    bool runs;
  };
  const Case cases[] = {{10, 10, true}, {w, h, true}, {0, 0, true}, {w + 1, 10, false}, {10, -1, false}};
  for (const auto& c : cases) {
    runs = 0;
    b->_on_enter();
    b->_on_press();
    EXPECT_TRUE(b->_sunken);
    b->_on_release(UiEvent{.x = c.x, .y = c.y});
    EXPECT_FALSE(b->_sunken);
    EXPECT_EQ(runs, c.runs ? 1 : 0) << c.x << "," << c.y;
  }
  EXPECT_EQ(fill_seen, "#38BDF8");  // unpressed, still hovered
  runs = 0;
  b->_on_press();
  b->_on_release();  // no event: no position test
  EXPECT_EQ(runs, 1);

  // Leaving while held cancels the click, even when the release is back over the button.
  runs = 0;
  b->_on_press();
  b->_on_leave();
  b->_on_enter();
  b->_on_release(UiEvent{.x = 5, .y = 5});
  EXPECT_EQ(runs, 0);

  // Disabled: no pressed look, no command.
  b->config({{"state", "disabled"}});
  b->_on_press();
  EXPECT_FALSE(b->_sunken);
  b->_on_release(UiEvent{.x = 5, .y = 5});
  EXPECT_EQ(runs, 0);
}

TEST_F(ButtonTest, RealPointerEventsDriveTheButton) {
  int runs = 0;
  auto b = make({.text = "Run", .command = [&] { ++runs; }, .width = 120});
  show(*b);
  tk("event", "generate", b->path(), "<Enter>", "-x", 5, "-y", 5);
  tk("event", "generate", b->path(), "<ButtonPress-1>", "-x", 5, "-y", 5);
  tk.update();
  EXPECT_TRUE(b->_sunken);
  EXPECT_EQ(item_opt(tk, b->path(), body(*b), "fill"), "#38BDF8");
  tk("event", "generate", b->path(), "<ButtonRelease-1>", "-x", 5, "-y", 5);
  tk.update();
  EXPECT_EQ(runs, 1);
  tk("event", "generate", b->path(), "<ButtonPress-1>", "-x", 5, "-y", 5);
  tk("event", "generate", b->path(), "<ButtonRelease-1>", "-x", 500, "-y", 5);
  tk.update();
  EXPECT_EQ(runs, 1);
}

TEST_F(ButtonTest, NoCommandShowsThePressedLookAndRunsNothing) {
  auto b = make({.text = "Idle"});
  b->_on_press();
  EXPECT_EQ(item_opt(tk, b->path(), body(*b), "fill"), "#38BDF8");
  b->_on_release(UiEvent{.x = 1, .y = 1});
  EXPECT_EQ(item_opt(tk, b->path(), body(*b), "fill"), "#0284C7");
}

TEST_F(ButtonTest, LabelAnchorOnlyWestIsLeftAligned) {
  for (const char* anchor : {"e", "nw", "center", "w"}) {
    auto b = make({.text = "x", .anchor = anchor, .padx = 20, .width = 120});
    show(*b);
    auto c = item_coords(tk, b->path(), label(*b));
    const bool west = std::string(anchor) == "w";
    EXPECT_DOUBLE_EQ(c[0], west ? 20.0 : 60.0) << anchor;
    EXPECT_DOUBLE_EQ(c[1], 16.0);
    EXPECT_EQ(item_opt(tk, b->path(), label(*b), "anchor"), west ? "w" : "center");
  }
}

TEST_F(ButtonTest, ConfigRoutesOptions) {
  auto b = make({.text = "A"});
  EXPECT_EQ(b->cget("width"), "80");
  b->config({{"text", "A much longer label that needs more room"}});
  const int grown = std::stoi(b->cget("width"));
  EXPECT_GT(grown, 80);
  EXPECT_EQ(b->_text, "A much longer label that needs more room");

  // Text together with a width of none: the label changes without a measurement, and the width
  // stays automatic for later calls.
  b->config({{"text", "B"}, {"width", nullptr}});
  EXPECT_EQ(std::stoi(b->cget("width")), grown);
  EXPECT_FALSE(b->_explicit_width);
  b->config({{"font", FontDesc("Segoe UI", 9, {"bold"})}});
  EXPECT_EQ(b->cget("width"), "80");

  // A fixed width sticks.
  b->config({{"width", 120}});
  EXPECT_EQ(b->cget("width"), "120");
  b->config({{"text", "Another rather long label for the button"}});
  b->config({{"font", FontDesc("Segoe UI", 14)}});
  EXPECT_EQ(b->cget("width"), "120");
  EXPECT_EQ(b->_font, FontDesc("Segoe UI", 14));

  // Dropped options.
  b->config({{"bd", 2}, {"pady", 4}, {"padx", 30}, {"cursor", "watch"}});
  EXPECT_EQ(b->_padx, 14);
  EXPECT_EQ(b->cget("cursor"), "hand2");
  EXPECT_EQ(b->cget("bd"), "0");

  // parent_bg changes the canvas background at once; relief sets the pressed look.
  b->config({{"parent_bg", "#ABCDEF"}, {"relief", "sunken"}});
  EXPECT_EQ(b->cget("bg"), "#ABCDEF");
  EXPECT_TRUE(b->_sunken);
  EXPECT_EQ(item_opt(tk, b->path(), body(*b), "fill"), "#38BDF8");
  b->config({{"relief", "raised"}});
  EXPECT_FALSE(b->_sunken);

  // height goes to the canvas only.
  b->config({{"height", 40}});
  EXPECT_EQ(b->cget("height"), "40");
  EXPECT_EQ(b->_btn_h, 32);

  // The constructor's names are no options of config: the canvas rejects them after the button's
  // own options of that call are stored; that call does not repaint.
  const std::string before = item_opt(tk, b->path(), body(*b), "fill");
  EXPECT_THROW(b->config({{"bg", "#010203"}, {"bg_color", "#000000"}}), tk::TclError);
  EXPECT_EQ(b->_bg_color, "#010203");
  EXPECT_EQ(item_opt(tk, b->path(), body(*b), "fill"), before);
  EXPECT_THROW(b->config({{"radius", 3}}), tk::TclError);

  // Without options: a repaint only.
  b->config();
  EXPECT_EQ(item_opt(tk, b->path(), body(*b), "fill"), "#010203");
}

TEST_F(ButtonTest, ReplacedCommandAndCommandRemoval) {
  int a = 0, c = 0;
  auto b = make({.command = [&] { ++a; }});
  b->config({{"command", OptionValue::Command([&] { ++c; })}});
  b->_on_press();
  b->_on_release();
  b->config({{"command", nullptr}});
  b->_on_press();
  b->_on_release();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(c, 1);
}

TEST_F(ButtonTest, TheRegistryFindsTheButtonAndDestructionRemovesTheCanvas) {
  auto b = make({.name = "btn_ok"});
  EXPECT_EQ(b->path(), ".f.btn_ok");
  EXPECT_EQ(tk.find<RoundedButton>(".f.btn_ok"), b.get());
  b.reset();
  EXPECT_EQ(tk.find<RoundedButton>(".f.btn_ok"), nullptr);
  EXPECT_FALSE(tk.call({"winfo", "exists", ".f.btn_ok"}).as_bool());
}

TEST_F(ButtonTest, FontsKeepTheirDesignNameAndDrawInTheInstalledFamily) {
  auto b = make({.text = "日本語", .font = FontDesc("Yu Gothic UI", 10, {"bold"})});
  EXPECT_EQ(b->_font, FontDesc("Yu Gothic UI", 10, {"bold"}));
  const std::string drawn = item_opt(tk, b->path(), label(*b), "font");
  EXPECT_EQ(tk.eval("font", "actual", drawn, "-family"), "Noto Sans CJK JP");
  b->config({{"font", FontDesc("Segoe UI", 9)}});
  EXPECT_EQ(tk.eval("font", "actual", item_opt(tk, b->path(), label(*b), "font"), "-family"), "DejaVu Sans");
  // A text font is handed to Tk as it is.
  b->config({{"font", FontDesc::text("TkFixedFont")}});
  EXPECT_EQ(item_opt(tk, b->path(), label(*b), "font"), "TkFixedFont");
}

// The button is worked with the pointer alone: it binds no keys (its canvas carries the five
// pointer and size bindings only, and the canvas class none), keyboard traversal passes it by,
// and keys sent to it while it holds the focus run nothing and draw no ring.
TEST_F(ButtonTest, TheButtonBindsNoKeysAndTakesNoFocus) {
  int runs = 0;
  tk("button", ".f.before", "-text", "Before");
  tk("pack", ".f.before");
  auto b = make({.text = "Run", .command = [&] { ++runs; }, .fg_color = "#eeeeee"});
  show(*b);
  tk("button", ".f.after", "-text", "After");
  tk("pack", ".f.after");
  tk.update();

  const std::vector<tk::Obj> events = tk.call({"bind", b->path()}).as_list();
  EXPECT_EQ(events.size(), 5u);
  for (const tk::Obj& e : events) {
    EXPECT_EQ(e.str().find("Key"), std::string::npos) << e.str();
    EXPECT_EQ(e.str().find("Focus"), std::string::npos) << e.str();
  }
  EXPECT_EQ(tk.eval("bind", "Canvas"), "");
  EXPECT_EQ(tk.eval(b->path(), "cget", "-takefocus"), "0");
  EXPECT_EQ(tk.eval("tk::FocusOK", b->path()), "0");
  EXPECT_EQ(tk.eval("tk_focusNext", ".f.before"), ".f.after");
  EXPECT_EQ(tk.eval("tk_focusPrev", ".f.after"), ".f.before");

  const std::string outline = item_opt(tk, b->path(), body(*b), "outline");
  tk("focus", "-force", b->path());
  tk.update();
  for (const char* key : {"<Key-Return>", "<Key-KP_Enter>", "<Key-space>"}) {
    tk("event", "generate", b->path(), key);
  }
  tk.update();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(item_opt(tk, b->path(), body(*b), "outline"), outline);
  EXPECT_EQ(item_opt(tk, b->path(), body(*b), "width"), "1.0");
}
