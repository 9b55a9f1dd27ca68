// What a person sees of a card with rounded buttons in each colour theme: the surfaces are the
// palette's colours, and hover and disabled change the drawing.

#include <gtest/gtest.h>

#include <memory>

#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/ui_modals/widgets/modern_card.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "support/offscreen_window.hpp"
#include "support/screenshot.hpp"
#include "ui_test_util.hpp"

using namespace kestrix;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Position of `path` inside the root window.
std::pair<int, int> offset_in_root(tk::Interp& tk, const std::string& path) {
  return {test::winfo(tk, "rootx", path) - test::winfo(tk, "rootx", "."),
          test::winfo(tk, "rooty", path) - test::winfo(tk, "rooty", ".")};
}

}  // namespace

TEST(WidgetThemes, CardWithRoundedButtonsInEachTheme) {
  for (const auto& theme : PALETTES) {
    SCOPED_TRACE(std::string(theme.name));
    tk::Interp tk;
    const Palette& p = theme.palette;
    auto c = [&](const char* key) { return std::string(p[key]); };
    test::keep_offscreen_pixels(tk, ".");
    test::ExposeWatch exposed(tk);
    tk("wm", "geometry", ".", "460x170+20+20");
    tk(".", "configure", "-bg", c("bg_root"));
    ModernCard card(tk, ".",
                    {.title = " Working Directories ", .bg_root = c("bg_root"), .card_bg = c("card_bg"),
                     .border_color = c("card_border"), .title_color = c("btn_accent_hover")});
    tk("pack", card.path(), "-fill", "x", "-padx", 14, "-pady", 14);
    RoundedButton primary(tk, card.inner,
                          {.text = "Browse...", .bg_color = c("btn_primary_bg"), .fg_color = c("btn_primary_fg"),
                           .hover_color = c("btn_primary_hover"), .disabled_bg = c("disabled_bg"),
                           .disabled_fg = c("disabled_fg"), .border_color = c("card_border"),
                           .parent_bg = c("card_bg")});
    RoundedButton accent(tk, card.inner,
                         {.text = "+ Add Folder", .bg_color = c("btn_accent_bg"), .fg_color = "#FFFFFF",
                          .hover_color = c("btn_accent_hover"), .parent_bg = c("card_bg")});
    RoundedButton off(tk, card.inner,
                      {.text = "Execute", .bg_color = c("success"), .hover_color = c("success_hover"),
                       .disabled_bg = c("disabled_bg"), .disabled_fg = c("disabled_fg"),
                       .parent_bg = c("card_bg"), .state = "disabled"});
    for (const auto* b : {&primary, &accent, &off}) tk("pack", b->path(), "-side", "left", "-padx", 6, "-pady", 4);
    ASSERT_TRUE(exposed.wait({".", card.path(), card.inner, primary.path(), accent.path(), off.path()}));

    auto shot = test::grab_window(tk, ".");
    shot.save_png(test::screenshot_dir() + "/widgets_card_" + lower(theme.name) + ".png");
    // Surround, card surface (right of the buttons inside the content frame) and button bodies
    // (left part of the body, clear of the label).
    EXPECT_EQ(shot.hex(4, 4), lower(c("bg_root")));
    auto [ix, iy] = offset_in_root(tk, card.inner);
    EXPECT_EQ(shot.hex(ix + test::winfo(tk, "width", card.inner) - 6, iy + 3), lower(c("card_bg")));
    auto body_px = [&](const RoundedButton& b) {
      auto [bx, by] = offset_in_root(tk, b.path());
      return std::pair{bx + 5, by + test::winfo(tk, "height", b.path()) / 2};
    };
    auto [px, py] = body_px(primary);
    auto [ax, ay] = body_px(accent);
    auto [ox, oy] = body_px(off);
    EXPECT_EQ(shot.hex(px, py), lower(c("btn_primary_bg")));
    EXPECT_EQ(shot.hex(ax, ay), lower(c("btn_accent_bg")));
    EXPECT_EQ(shot.hex(ox, oy), lower(c("disabled_bg")));
    // Corner of a button: the card surface shows around the rounded body.
    auto [cx, cy] = offset_in_root(tk, primary.path());
    EXPECT_EQ(shot.hex(cx, cy), lower(c("card_bg")));

    // Another window on top (as parallel tests' windows may be) does not hide the pixels.
    tk("toplevel", ".cover", "-bg", "#FF00FF");
    test::ExposeWatch cover_exposed(tk, ".cover");
    tk("wm", "geometry", ".cover", "460x170+20+20");
    ASSERT_TRUE(cover_exposed.wait({".cover"}));

    // Hover changes the body; a disabled button ignores the pointer.
    tk("event", "generate", primary.path(), "<Enter>", "-x", 5, "-y", 5);
    tk("event", "generate", off.path(), "<Enter>", "-x", 5, "-y", 5);
    auto hovered = test::grab_window(tk, ".");
    hovered.save_png(test::screenshot_dir() + "/widgets_card_" + lower(theme.name) + "_hover.png");
    EXPECT_EQ(hovered.hex(px, py), lower(c("btn_primary_hover")));
    EXPECT_EQ(hovered.hex(ox, oy), lower(c("disabled_bg")));

    // Disabled shows the dim colours, enabled again the normal ones.
    accent.config({{"state", "disabled"}, {"disabled_bg", c("disabled_bg")}});
    off.config({{"state", "normal"}});
    auto toggled = test::grab_window(tk, ".");
    EXPECT_EQ(toggled.hex(ax, ay), lower(c("disabled_bg")));
    EXPECT_EQ(toggled.hex(ox, oy), lower(c("success")));
  }
}
