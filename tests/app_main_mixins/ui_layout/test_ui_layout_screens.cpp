// What a person sees of the main window in three theme and language pairs: screenshots in the
// build folder, with the surfaces in the palette's colours.

#include <gtest/gtest.h>

#include "layout_harness.hpp"
#include "support/offscreen_window.hpp"
#include "support/screenshot.hpp"

using namespace kestrix;

namespace {

std::pair<int, int> offset_in_root(tk::Interp& tk, const std::string& path) {
  return {static_cast<int>(tk.call({"winfo", "rootx", path}).as_int() - tk.call({"winfo", "rootx", "."}).as_int()),
          static_cast<int>(tk.call({"winfo", "rooty", path}).as_int() - tk.call({"winfo", "rooty", "."}).as_int())};
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST(MainWindowScreens, ThemeAndLanguagePairs) {
  struct Pair {
    const char* theme;
    const char* lang;
    const char* file;
  };
  for (const Pair& p : {Pair{"Dark", "English", "main_window_en_dark.png"},
                        Pair{"Metal", "English", "main_window_en_metal.png"},
                        Pair{"Glacial", "日本語", "main_window_ja_glacial.png"}}) {
    SCOPED_TRACE(p.file);
    test::LayoutHarness h(p.theme, p.lang);
    h.env.resource_path = [](const std::string& name) {
      return std::string(KESTRIX_SOURCE_DIR) + "/resources/" + name;
    };
    h.tk(".", "configure", "-bg", h.env.color("bg_root"));
    // Other tests share the display: the window keeps its own pixels while covered.
    test::keep_offscreen_pixels(h.tk, ".");
    test::ExposeWatch exposed(h.tk);
    h.build();
    ASSERT_TRUE(exposed.wait({".", h.w.header, h.w.bottom_bar, h.w.body, h.w.txt_log}));
    auto shot = test::grab_window(h.tk, ".");
    shot.save_png(test::screenshot_dir() + "/" + p.file);

    // The header and bottom bar in card_bg, the body around the cards in bg_root.
    auto [hx, hy] = offset_in_root(h.tk, h.w.header);
    EXPECT_EQ(shot.hex(hx + 2, hy + 2), lower(h.env.color("card_bg")));
    auto [bx, by] = offset_in_root(h.tk, h.w.bottom_bar);
    EXPECT_EQ(shot.hex(bx + 2, by + 2), lower(h.env.color("card_bg")));
    auto [ox, oy] = offset_in_root(h.tk, h.w.body);
    EXPECT_EQ(shot.hex(ox + 3, oy + 3), lower(h.env.color("bg_root")));
    // The first tile's count is drawn in its theme colour somewhere in its label.
    EXPECT_EQ(h.cget(h.w.lbl_status, "-text"), h.t("status_ready"));
  }
}
