#pragma once
// The hover and focus looks of Tk's classic widgets in a window's own colours. Left alone, X11
// paints a classic button under the pointer in its stock light grey with black text, and draws
// the focus ring of buttons, check boxes and entries in stock grey and black, whatever colours
// the window gave them. `apply_classic_looks` gives every such widget of a window:
//  - a button: the hover colour of its own body colour (the palette's hover partner when there is
//    one, else a shade of the body colour) with its own text colour;
//  - a check box or radio button still in the stock hover colours: its own colours;
//  - every one of them, and entries, spin boxes, lists and texts that keep the stock ring: a ring
//    in the window's focus colour while it has the focus, and in its parent's colour otherwise,
//    so that only the focused widget's ring shows;
//  - a text box: Tab and Shift-Tab move the focus on instead of staying in it.
// Widgets created or re-coloured later keep following: a button takes the hover colour of its
// body colour at each entry of the pointer, and every widget of these classes takes its ring
// colours when it is mapped (class bindings, added beside Tk's own). A window that re-colours
// widgets that are already shown calls `apply_classic_looks` again. Interface thread only.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/tk/interp.hpp"

namespace kestrix::tk {

struct ClassicLooks {
  // The ring of the widget that has the keyboard focus.
  std::string focus;
  // Body colours with the hover colour the palette gives them.
  std::vector<std::pair<std::string, std::string>> hovers;
  // The surface colour when a parent's colour cannot be read (a themed frame).
  std::string surface;
};

// The looks of a palette of the shared theme keys (anything with `at(key)` giving a colour): the
// ring in its accent colour, the hover partners of its primary, accent, danger and success
// bodies, its card colour as the surface.
template <class PaletteT>
ClassicLooks classic_looks_of(const PaletteT& palette) {
  auto c = [&](const char* key) { return std::string(palette.at(key)); };
  return ClassicLooks{c("btn_accent_bg"),
                      {{c("btn_primary_bg"), c("btn_primary_hover")},
                       {c("btn_accent_bg"), c("btn_accent_hover")},
                       {c("btn_danger_bg"), c("btn_danger_hover")},
                       {c("success"), c("success_hover")}},
                      c("card_bg")};
}

// The hover colour of `bg` (a colour Tk knows): its partner in `looks.hovers` (compared as
// colours, so "#ffffff", "#FFFFFF" and "white" are the same), otherwise `bg` lightened when it is
// dark and darkened when it is light. The result is "#RRGGBB".
std::string hover_colour(Interp& tk, const std::string& bg, const ClassicLooks& looks);

// "#RRGGBB" (upper case) of any colour Tk knows.
std::string normal_colour(Interp& tk, const std::string& colour);

// Gives the looks above to every classic widget under `root` (itself included) and keeps them for
// the widgets of `root`'s top-level window that come later.
void apply_classic_looks(Interp& tk, const std::string& root, const ClassicLooks& looks);

}  // namespace kestrix::tk
