#pragma once
// The least size a window can take with every control of its bars shown whole, worked out from
// what its widgets ask for in the language and fonts they are drawn with.

#include <string>
#include <vector>

#include "kestrix/tk/interp.hpp"

namespace kestrix::tk {

struct LeastSize {
  long long width = 0;
  long long height = 0;
};

// The width a packed widget takes in its master: what it asks for, its outer padding and twice its
// inner padding.
long long packed_width(Interp& tk, const std::string& widget);

// A frame's own padding, border and focus ring on one side: horizontally, or vertically when
// `vertical`.
long long frame_margin(Interp& tk, const std::string& frame, bool vertical = false);

// The least room `widget` needs to show every control in it whole: what it asks for, except that
// a label, button or check button that wraps its text (a -wraplength) or has it cut to its room
// (fit_beside) asks for at most `wrap_min_px` of width, and a widget in `elastic` (the part of the window that expands) for
// `elastic_min` whatever it would ask. A frame's pack slaves are summed the way the packer places
// them: side by side along the sides they are packed to, one above the other otherwise. Heights
// are what the widgets ask for at their present width.
LeastSize least_size(Interp& tk, const std::string& widget, const std::vector<std::string>& elastic,
                     LeastSize elastic_min, int wrap_min_px);

// Keeps the minimum size of the top-level window `window` at the least size of its contents (see
// least_size), never below `floor`: now and whenever the window or one of `watched` changes size,
// so that a wrapped text that grows taller at a narrower width raises it. The bindings go with the
// window.
void keep_least_size(Interp& tk, const std::string& window, const std::vector<std::string>& watched,
                     const std::vector<std::string>& elastic, LeastSize elastic_min, int wrap_min_px, LeastSize floor);

}  // namespace kestrix::tk
