// The grid's arithmetic as tables: drawn rows, columns, scroll region, wheel units, captions,
// card geometry and the border and badge of a card in both kinds of view.

#include <gtest/gtest.h>

#include <string>

#include "kestrix/curator/curator_media/curator_grid_layout.hpp"

using namespace kestrix;

TEST(CuratorGridLayout, RowsDrawnForAViewport) {
  struct Case {
    const char* what;
    int widget_h;
    double top_y;
    long long items;
    int cols;
    long long start_row, end_row, start_idx, end_idx;
  };
  const Case cases[] = {
      // A canvas not laid out yet counts as 480 px high: rows 0 to 3.
      {"480 px floor", 5, 0, 100, 5, 0, 3, 0, 20},
      // 800 px: rows 0 to 4 reach into the view, row 5 lies wholly below it and is drawn too.
      {"800 px canvas", 800, 0, 100, 5, 0, 5, 0, 30},
      // The bottom exactly on a row line (4 x 198): the row starting there is drawn as the extra one.
      {"boundary on a row line", 792, 0, 100, 5, 0, 5, 0, 30},
      {"one pixel more", 793, 0, 100, 5, 0, 5, 0, 30},
      {"one pixel less", 791, 0, 100, 5, 0, 4, 0, 25},
      // A partial last row draws only the items there are.
      {"partial last row", 800, 0, 7, 5, 0, 5, 0, 7},
      {"scrolled", 600, 1000, 100, 5, 5, 9, 25, 50},
      {"near the end", 600, 99 * 198.0, 500, 5, 99, 103, 495, 500},
  };
  for (const Case& c : cases) {
    const int h = curator_viewport_height(c.widget_h);
    const CuratorDrawnRange r = curator_drawn_range(c.top_y, c.top_y + h, c.items, c.cols);
    EXPECT_EQ(r.start_row, c.start_row) << c.what;
    EXPECT_EQ(r.end_row, c.end_row) << c.what;
    EXPECT_EQ(r.start_idx, c.start_idx) << c.what;
    EXPECT_EQ(r.end_idx, c.end_idx) << c.what;
  }
}

TEST(CuratorGridLayout, ColumnsForAWidth) {
  struct Case {
    int width, last;
    std::optional<int> cols;
  };
  const Case cases[] = {{100, -1, std::nullopt}, {120, -1, std::nullopt}, {121, -1, 2}, {300, -1, 2},
                        {344, -1, 2},           {515, -1, 2},           {516, -1, 3}, {687, -1, 3},
                        {688, -1, 4},           {859, -1, 4},           {860, -1, 5}, {1031, -1, 5},
                        {1032, -1, 6},          {1203, -1, 6},          {1032, 1032, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(curator_columns_for_width(c.width, c.last), c.cols) << c.width;
}

TEST(CuratorGridLayout, ScrollRegionHeight) {
  struct Case {
    long long items;
    int cols;
    long long height;
  };
  for (const Case c : {Case{0, 5, 200}, Case{1, 5, 200}, Case{5, 5, 200}, Case{6, 5, 396}, Case{11, 5, 594},
                       Case{100000, 6, 16667LL * 198}, Case{3, 0, 200}}) {
    EXPECT_EQ(curator_scroll_height(c.items, c.cols), c.height) << c.items << " in " << c.cols;
  }
}

TEST(CuratorGridLayout, WheelUnits) {
  struct Case {
    int delta, units;
  };
  for (const Case c : {Case{120, -1}, Case{-120, 1}, Case{360, -3}, Case{200, -1}, Case{30, -1}, Case{-30, 1},
                       Case{0, 0}, Case{-240, 2}, Case{-359, 2}, Case{119, -1}, Case{-1, 1}}) {
    EXPECT_EQ(curator_wheel_units(c.delta), c.units) << c.delta;
  }
}

TEST(CuratorGridLayout, CaptionNames) {
  struct Case {
    std::string path, caption;
  };
  const Case cases[] = {
      {"/lib/abcdefghijklmnopqr", "abcdefghijklmnopqr"},          // 18: whole
      {"/lib/abcdefghijklmnopqrs", "abcdefghijklmno..."},         // 19: cut
      {"/lib/IMG_20240101_123456.jpg", "IMG_20240101_12..."},     // 27: cut
      {"/lib/abcdefghijklmnopqrst", "abcdefghijklmno..."},        // 20: cut
      {"/a/b/short.png", "short.png"},
      {"bare.jpg", "bare.jpg"},
      // Code points, not bytes: 18 Japanese characters stay whole, 19 are cut after 15.
      {"/x/写真写真写真写真写真写真写真写真写真", "写真写真写真写真写真写真写真写真写真"},
      {"/x/写真写真写真写真写真写真写真写真写真あ", "写真写真写真写真写真写真写真写...", },
      // A name that is not UTF-8 is shown with U+FFFD.
      {"/x/caf\xE9.jpg", "caf\xEF\xBF\xBD.jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(curator_caption_name(c.path), c.caption) << c.path;
}

TEST(CuratorGridLayout, CardGeometry) {
  const CuratorCardGeometry a = curator_card_geometry(0, 5);
  EXPECT_EQ(a.x1, 10);
  EXPECT_EQ(a.y1, 10);
  EXPECT_EQ(a.right() - a.left(), 156);
  EXPECT_EQ(a.bottom() - a.top(), 176);
  EXPECT_EQ(a.image_cx(), 86);
  EXPECT_EQ(a.image_cy(), 86);
  EXPECT_EQ(a.caption_cy(), 172);
  const CuratorCardGeometry b = curator_card_geometry(6, 5);
  EXPECT_EQ(b.row, 1);
  EXPECT_EQ(b.col, 1);
  EXPECT_EQ(b.x1, 182);
  EXPECT_EQ(b.y1, 208);
}

TEST(CuratorGridLayout, BordersAndBadgesInBothModesBesideASiblingFolder) {
  const std::string cwd = "/home/u";
  const std::string msg = curator_messenger_norm_posix("/lib/Kestrix Messengers", cwd);
  auto under = [&](const std::string& p) {
    return curator_is_under_folder(curator_messenger_norm_posix(p, cwd), msg, '/');
  };
  EXPECT_TRUE(under("/lib/Kestrix Messengers/WhatsApp/a.jpg"));
  EXPECT_TRUE(under("/lib//Kestrix Messengers/./b.jpg"));
  EXPECT_FALSE(under("/lib/Kestrix Messengers2/a.jpg"));
  EXPECT_FALSE(under("/lib/Kestrix Messengers"));
  EXPECT_FALSE(under("/lib/Kestrix Messengers/../x.jpg"));
  // Letter case is kept on POSIX paths.
  EXPECT_FALSE(under("/lib/kestrix messengers/a.jpg"));
  EXPECT_TRUE(curator_is_under_folder(curator_messenger_norm_posix("Kestrix Messengers/a.jpg", "/lib"), msg, '/'));

  // The Windows rules fold case and separators and drop the long-path prefix.
  const std::string wmsg = curator_messenger_norm_windows("D:\\Lib\\Kestrix Messengers", "C:\\");
  auto wunder = [&](const std::string& p) {
    return curator_is_under_folder(curator_messenger_norm_windows(p, "C:\\"), wmsg, '\\');
  };
  EXPECT_TRUE(wunder("d:/lib/kestrix messengers/Telegram/a.jpg"));
  EXPECT_TRUE(wunder("\\\\?\\D:\\Lib\\Kestrix Messengers\\a.jpg"));
  EXPECT_FALSE(wunder("D:\\Lib\\Kestrix Messengers2\\a.jpg"));
  EXPECT_FALSE(wunder("D:\\Lib\\Kestrix Messengers"));

  struct Case {
    bool library, selected, messenger;
    const char* border;
    int width;
    const char* badge;
    const char* caption;
  };
  const Case cases[] = {
      {true, true, true, "#10B981", 4, "cur_badge_to_move", "#10B981"},
      {true, false, true, "#334155", 1, "cur_badge_in_lib", "#38BDF8"},
      {true, false, false, "#334155", 1, "cur_badge_in_lib", "#38BDF8"},
      {false, true, true, "SEL", 4, "cur_badge_restore", "#10B981"},
      {false, true, false, "SEL", 4, "cur_badge_restore", "#10B981"},
      {false, false, true, "#38BDF8", 1, "cur_badge_messenger", "#38BDF8"},
      {false, false, false, "UNSEL", 1, "cur_badge_quarantine", "#F87171"},
  };
  for (const Case& c : cases) {
    const CuratorCardLook look = curator_card_look(c.library, c.selected, c.messenger, "SEL", "UNSEL");
    EXPECT_EQ(look.border, c.border);
    EXPECT_EQ(look.border_width, c.width);
    EXPECT_STREQ(look.badge_key, c.badge);
    EXPECT_EQ(look.caption_fill, c.caption);
  }
}
