#pragma once
// Texts made to fit the room they are drawn in, measured with the font Tk really draws them with
// (the interface families map to the installed ones, whose metrics differ from the original
// interface font): a caption cut to a card's width, a label that wraps at its container's width.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/tk/interp.hpp"

namespace kestrix::tk {

// Width in pixels of `text` drawn in `font` (a font description or a named font).
int text_width_px(Interp& tk, const Obj& font, const std::string& text);

// `text` when it fits in `max_px`; otherwise its longest start (whole code points) followed by
// "..." that fits, or "..." alone.
std::string fit_text_to_width(Interp& tk, const Obj& font, const std::string& text, int max_px);

// `text` broken into lines no wider than `max_px` by `width` (the drawn width of a piece of text),
// when it holds Chinese, Japanese or Korean characters; other texts come back unchanged, for Tk
// breaks them at their blanks as their readers expect. Lines break where the Unicode line-breaking
// rules allow (strict for Japanese: no line starts with a closing mark such as "，。、）」！？：；"
// or a small kana, none ends with an opening one), but not beside a Latin word or a number inside
// the CJK text, nor at a blank that touches a CJK character ("18歳以上", "OCR も" stay whole), nor
// inside a Japanese phrase (a word with its particles: "レビューして") while the line can break
// elsewhere. A piece wider than a line on its own breaks where the rules allow,
// then between characters. The blanks a line breaks at go; existing line breaks stay.
std::string break_text_lines(std::string_view text, int max_px, const std::function<int(std::string_view)>& width);

// The marks break_text_lines keeps from a line's edges, by their Unicode line-breaking class: one
// no line starts with (a closing bracket or quote, a stop, a comma, a small kana, the length mark)
// and one no line ends with (an opening bracket or quote). `c` is a code point.
bool closing_mark(std::int32_t c);
bool opening_mark(std::int32_t c);

// The width a label's own padding, border and focus ring take beside its text (both sides).
int label_margins(Interp& tk, const std::string& label);

// Sets `text` on `widget` (a label, button or checkbutton), broken by break_text_lines at the
// widget's -wraplength in its own font, so that Tk adds no break of its own. The text is kept with
// the widget and broken again whenever wrap_to_container changes that wrap length.
void set_wrapped_text(Interp& tk, const std::string& widget, const std::string& text);

// Fills the read-only text widget `text_widget` with `text` broken by break_text_lines at the
// width of its text area, again after every change of that width.
void set_wrapped_text_box(Interp& tk, const std::string& text_widget, const std::string& text);

// Keeps the -wraplength of `label` at the width of `container` less `reserve_px` (never below
// `min_px`, never above `max_px` when that is positive), so that its text wraps before the
// container cuts it; a text set with set_wrapped_text is broken again at it. Follows every resize of the container; the binding's command goes with the
// container.
void wrap_to_container(Interp& tk, const std::string& label, const std::string& container, int reserve_px,
                       int min_px = 80, int max_px = 0);

// Whether wrap_to_container keeps the wrap length of `label`.
bool follows_container(Interp& tk, const std::string& label);

// Keeps the one-line text of `label` cut by fit_text_to_width to the room it has beside others in
// `container`: the container's width less the widths `beside` ask for and `reserve_px`. The whole
// text is kept and cut again whenever the container or one of `beside` changes size; a text set on
// the label by other means is taken as its new whole text. The binding's command goes with the label.
void fit_beside(Interp& tk, const std::string& label, const std::string& container,
                const std::vector<std::string>& beside, int reserve_px);

// Whether fit_beside keeps the text of `label` cut to its room.
bool fitted_beside(Interp& tk, const std::string& label);

// Sets `text` on `label`, cut to its room when fit_beside keeps it, else whole.
void set_fitted_text(Interp& tk, const std::string& label, const std::string& text);

}  // namespace kestrix::tk
