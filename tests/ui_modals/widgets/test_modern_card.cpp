/*
 * Checks the layout, painting and option handling of a canvas card that wraps a content frame,
 * against a live Tk interpreter. The fixture fixes the root window's size, and its helper packs a
 * card with a block of known height, so expected pixels follow by arithmetic. Size changes reach
 * the card through Tk's event loop, so tests call update() before measuring. Some tests instead
 * call the card's handlers or set its flags directly, to isolate one step.
 */
#include <gtest/gtest.h>

#include <memory>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/ui_modals/widgets/modern_card.hpp"
#include "ui_test_util.hpp"

using namespace kestrix;
using test::item_coords;
using test::item_opt;
using test::items_of_type;
using test::winfo;

namespace {

struct CardTest : ::testing::Test {
  tk::Interp tk;
  CardTest() {
    tk("wm", "geometry", ".", "500x400+0+0");
    tk.update();
  }
  // A card packed across the root window, with one content block of the given height.
  std::unique_ptr<ModernCard> make(ModernCard::Args args, int content_h) {
    // The caller owns the card, which works through tk. As a local of a test body it is destroyed
    // before the fixture, so the interpreter outlives it.
    auto card = std::make_unique<ModernCard>(tk, ".", std::move(args));
    tk("frame", card->inner + ".block", "-height", content_h, "-width", 50, "-bg", "#777777");
    tk("pack", card->inner + ".block", "-fill", "x");
    tk("pack", card->path(), "-fill", "x", "-padx", 10, "-pady", 10);
    // Runs the pending geometry and Configure work, so the card has its real size when the test
    // gets it. With the 500 px root and 10 px padding on each side, that is 480 px wide.
    tk.update();
    return card;
  }
  // Canvas position of the item that embeds the inner frame, i.e. where the content starts.
  std::vector<double> win_pos(const ModernCard& c) { return item_coords(tk, c.path(), tk::Obj(c._win_id)); }
};

}  // namespace

TEST_F(CardTest, UntitledCardAddsSixteenPixelsAndDrawsNoTitle) {
  auto card = make({}, 100);
  // 8 px above the content and 8 below: 100 + 16 = 116.
  EXPECT_EQ(winfo(tk, "height", card->path()), 116);
  EXPECT_EQ(win_pos(*card), (std::vector<double>{12, 8}));
  EXPECT_TRUE(items_of_type(tk, card->path(), "text").empty());
  EXPECT_TRUE(items_of_type(tk, card->path(), "line").empty());
  EXPECT_EQ(items_of_type(tk, card->path(), "polygon").size(), 1u);
  // inner spans the card less the side padding
  EXPECT_EQ(winfo(tk, "width", card->inner), winfo(tk, "width", card->path()) - 24);
}

TEST_F(CardTest, TitledCardHasTitleBandSeparatorAndChromeBelowTheContent) {
  auto card = make({.title = " 1. Working Directories "}, 100);
  const int w = winfo(tk, "width", card->path());
  // The title band moves the content's top from 8 to 26 while 8 px stay below it: 26 + 100 + 8 =
  // 134.
  EXPECT_EQ(winfo(tk, "height", card->path()), 134);
  EXPECT_EQ(win_pos(*card), (std::vector<double>{12, 26}));
  auto title = items_of_type(tk, card->path(), "text").at(0);
  EXPECT_EQ(item_coords(tk, card->path(), title), (std::vector<double>{14, 14}));
  EXPECT_EQ(item_opt(tk, card->path(), title, "anchor"), "w");
  EXPECT_EQ(item_opt(tk, card->path(), title, "fill"), "#38BDF8");
  auto line = items_of_type(tk, card->path(), "line").at(0);
  EXPECT_EQ(item_coords(tk, card->path(), line), (std::vector<double>{12, 23, double(w - 12), 23}));
  // Stacking: rectangle, title, line, then the window item on top.
  auto all = tk.call({card->path(), "find", "all"}).as_list();
  // "find all" lists items from the lowest to the topmost. The exact count also shows that
  // repaints during layout left no old chrome behind. ASSERT is needed because the indexing below
  // relies on four entries.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(tk.eval(card->path(), "type", all[0]), "polygon");
  EXPECT_EQ(tk.eval(card->path(), "type", all[1]), "text");
  EXPECT_EQ(tk.eval(card->path(), "type", all[2]), "line");
  EXPECT_EQ(all[3].as_int(), card->_win_id);
  auto body = items_of_type(tk, card->path(), "polygon").at(0);
  EXPECT_EQ(item_opt(tk, card->path(), body, "tags"), "card_chrome");
  EXPECT_EQ(item_opt(tk, card->path(), body, "fill"), "#151926");
  EXPECT_EQ(item_opt(tk, card->path(), body, "outline"), "#1E293B");
}

TEST_F(CardTest, HeightFollowsContentWithFloorAndTolerance) {
  auto card = make({}, 2);
  // 2 + 16 would give 18, so the minimum height applies instead.
  EXPECT_EQ(winfo(tk, "height", card->path()), 42);

  tk(card->inner + ".block", "configure", "-height", 200);
  tk.update();
  EXPECT_EQ(winfo(tk, "height", card->path()), 216);

  // A height one off the wanted height is left alone, but the chrome is still repainted.
  card->configure({{"height", 217}});
  tk.update();
  // With the chrome removed by hand, a polygon found afterwards can only come from the handler's
  // own repaint.
  tk(card->path(), "delete", "card_chrome");
  card->_on_inner_configure();
  EXPECT_EQ(tk.eval(card->path(), "cget", "-height"), "217");
  EXPECT_EQ(items_of_type(tk, card->path(), "polygon").size(), 1u);

  // While the card applies its own height nothing re-enters.
  card->_syncing = true;
  tk(card->inner + ".block", "configure", "-height", 20);
  tk.update();
  tk(card->path(), "delete", "card_chrome");
  card->_on_inner_configure();
  EXPECT_TRUE(items_of_type(tk, card->path(), "polygon").empty());
  EXPECT_EQ(tk.eval(card->path(), "cget", "-height"), "217");
}

TEST_F(CardTest, NarrowCardLaysOutAsSixtyButDrawsAtItsWidth) {
  auto card = std::make_unique<ModernCard>(tk, ".", ModernCard::Args{});
  // place forces the size from outside, so the card really is 50 px wide whatever it asks for.
  tk("place", card->path(), "-x", 0, "-y", 0, "-width", 50, "-height", 80);
  tk.update();
  // Layout counts the width as 60: 60 - 24 = 36, where the real width would give 26.
  EXPECT_EQ(tk.eval(card->path(), "itemcget", card->_win_id, "-width"), "36");
  auto body = items_of_type(tk, card->path(), "polygon").at(0);
  auto c = item_coords(tk, card->path(), body);
  EXPECT_DOUBLE_EQ(c[4], 48);  // x2 = 50 - 2
}

TEST_F(CardTest, PaintedBeforeShowingDrawsAtTheFloorSize) {
  ModernCard card(tk, ".", {.title = "T"});
  EXPECT_TRUE(items_of_type(tk, card.path(), "polygon").empty());  // nothing at construction
  card._redraw();
  auto c = item_coords(tk, card.path(), items_of_type(tk, card.path(), "polygon").at(0));
  // The points run as in rounded_rect_points: index 4 is x2 and index 11 is y2. With the 2 px
  // inset, 38 and 34 mean a drawing size of 40 x 36.
  EXPECT_DOUBLE_EQ(c[4], 38);
  EXPECT_DOUBLE_EQ(c[11], 34);
  // Still the untitled offset although the card has a title: this repaint alone does not move the
  // content down to 26.
  EXPECT_EQ(item_coords(tk, card.path(), tk::Obj(card._win_id)), (std::vector<double>{12, 8}));
}

TEST_F(CardTest, ConfigRoutesOptions) {
  auto card = make({.title = "Old"}, 60);
  EXPECT_EQ(card->config().str(), "");
  EXPECT_EQ(card->config({{"relief", "sunken"}, {"bd", 3}}).str(), "");
  // relief and bd are accepted but dropped; the canvas keeps its zero border.
  EXPECT_EQ(tk.eval(card->path(), "cget", "-bd"), "0");

  card->config({{"text", 5}});
  EXPECT_EQ(card->_title_text, "5");
  EXPECT_EQ(item_opt(tk, card->path(), items_of_type(tk, card->path(), "text").at(0), "text"), "5");

  card->config({{"bg", "#102030"}});
  EXPECT_EQ(tk.eval(card->inner, "cget", "-bg"), "#102030");
  // bg colours the card's body and the inner frame only; the canvas behind the rounded corners
  // changes through bg_root.
  EXPECT_EQ(tk.eval(card->path(), "cget", "-bg"), "#090A0F");
  EXPECT_EQ(item_opt(tk, card->path(), items_of_type(tk, card->path(), "polygon").at(0), "fill"), "#102030");
  card->config({{"bg_root", "#ffffff"}, {"fg", "#00ff00"}, {"border", "#ff0000"}});
  EXPECT_EQ(tk.eval(card->path(), "cget", "-bg"), "#ffffff");
  EXPECT_EQ(item_opt(tk, card->path(), items_of_type(tk, card->path(), "text").at(0), "fill"), "#00ff00");
  EXPECT_EQ(item_opt(tk, card->path(), items_of_type(tk, card->path(), "line").at(0), "fill"), "#ff0000");

  const FontDesc f("Segoe UI", 12, {"bold"});
  card->config({{"font", f}});
  // Must stop the test on failure, since the next line dereferences the font.
  ASSERT_TRUE(card->_title_font);
  EXPECT_EQ(*card->_title_font, f);

  // Constructor names are no config options: the canvas rejects them, earlier steps stay applied.
  EXPECT_THROW(card->config({{"fg", "#0000ff"}, {"title_color", "#000000"}}), tk::TclError);
  EXPECT_EQ(card->_title_color, "#0000ff");
  EXPECT_EQ(card->config({{"cursor", "watch"}}).str(), "");
  EXPECT_EQ(tk.eval(card->path(), "cget", "-cursor"), "watch");
}

TEST_F(CardTest, RetitlingBetweenEmptyAndTitledMovesTheContent) {
  auto card = make({}, 50);
  EXPECT_EQ(winfo(tk, "height", card->path()), 66);
  card->config({{"text", "Now titled"}});
  tk.update();
  // Content height is unchanged, so the growth is the title band's 18 px: 50 + 16 = 66 becomes 50
  // + 34 = 84.
  EXPECT_EQ(winfo(tk, "height", card->path()), 84);
  EXPECT_EQ(win_pos(*card), (std::vector<double>{12, 26}));
}

TEST_F(CardTest, TheCardOwnsItsCanvasOptions) {
  for (const char* own : {"bg", "highlightthickness", "bd"}) {
    // These three are refused at construction with the card's own error, before a caller's value
    // could replace what the card sets; other canvas options, such as width below, pass through.
    EXPECT_THROW(ModernCard(tk, ".", {.options = {{own, 1}}}), InvalidArgumentError) << own;
  }
  ModernCard sized(tk, ".", {.options = {{"width", 300}}});
  EXPECT_EQ(tk.eval(sized.path(), "cget", "-width"), "300");
}
