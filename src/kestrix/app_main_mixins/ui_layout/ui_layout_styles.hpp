#pragma once
// The named styles of the themed widgets (drop-down lists, progress bar, tree views, vertical
// scroll bars) and the option-database entries of the lists that drop down, in the colours of one
// palette. Styles belong to the whole application: every themed widget follows at once.

#include <string>
#include <string_view>

#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/tk/interp.hpp"

namespace kestrix {

// Puts the themed widgets on the "clam" theme (kept as it is when Tk refuses it) and writes the
// palette into the styles. `style` is the style command ("ttk::style"); the scroll bars' trough
// takes `bg_root` under the theme "Dark" and `card_bg` otherwise; tree-view headings are bold 9 in
// `heading_family`, the interface family of the current language. A missing palette key or a Tk
// error after the theme choice stops the call there and passes on.
void configure_ttk_styles(tk::Interp& tk, const std::string& style, const Palette& palette,
                          std::string_view current_theme, std::string_view heading_family);

// Tk's own dialogs in the palette: message boxes (their text in the interface font at body size),
// the folder and file choosers. Part of configure_ttk_styles; a theme change writes them again.
void configure_dialog_styles(tk::Interp& tk, const std::string& style, const Palette& palette);

}  // namespace kestrix
