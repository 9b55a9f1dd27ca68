#pragma once
// Texts made to fit the room they are drawn in, measured with the font Tk really draws them with
// (the interface families map to the installed ones, whose metrics differ from the original
// interface font): a caption cut to a card's width, a label that wraps at its container's width.

#include <string>

#include "kestrix/tk/interp.hpp"

namespace kestrix::tk {

// Width in pixels of `text` drawn in `font` (a font description or a named font).
int text_width_px(Interp& tk, const Obj& font, const std::string& text);

// `text` when it fits in `max_px`; otherwise its longest start (whole code points) followed by
// "..." that fits, or "..." alone.
std::string fit_text_to_width(Interp& tk, const Obj& font, const std::string& text, int max_px);

// Keeps the -wraplength of `label` at the width of `container` less `reserve_px` (never below
// `min_px`, never above `max_px` when that is positive), so that its text wraps before the
// container cuts it. Follows every resize of the container; the binding's command goes with the
// container.
void wrap_to_container(Interp& tk, const std::string& label, const std::string& container, int reserve_px,
                       int min_px = 80, int max_px = 0);

}  // namespace kestrix::tk
