#pragma once
// The interface font of the current language in every running window: Tk's standard named
// fonts, the fonts of the themed drop-down lists and tree views, the canvas-drawn buttons and
// cards, and the plain labels, buttons, check and radio buttons, entries and lists whose font is
// one of the interface families (a monospaced log or a symbol font keeps its family).

#include <string>
#include <string_view>

#include "kestrix/tk/interp.hpp"

namespace kestrix {

// The standard named fonts whose family follows the language, in the order they are changed.
inline constexpr const char* LANGUAGE_NAMED_FONTS[] = {"TkDefaultFont", "TkTextFont", "TkHeadingFont", "TkMenuFont",
                                                       "TkCaptionFont"};

// True when `family` (as Tk resolves it, or as the program names it) is an interface family.
bool is_interface_font_family(std::string_view family);

// Applies the family of `lang` (get_ui_font_family) to everything under `root`. Tk errors are
// skipped where they happen (a named font, the style step, one widget, the walk); other errors
// pass on. `style` is the style command ("ttk::style").
void apply_language_fonts(tk::Interp& tk, const std::string& style, std::string_view lang,
                          const std::string& root = ".");

}  // namespace kestrix
