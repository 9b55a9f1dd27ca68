#pragma once
// Line breaks in Chinese and Japanese texts as a reader of those languages expects them. Tk breaks
// a line at a blank only, or anywhere inside a run too long for the line; so a blank beside a
// number and its counter ("7 個") or after a leading emoji ("✨ ビジュアル…") can part them, and a
// line can start with a closing bracket or a full stop. These are the pure rules; the widths come
// from the caller.

#include <functional>
#include <string>
#include <string_view>

namespace kestrix {

// A Han ideograph, a kana, a Hangul syllable, CJK punctuation or a full-width form.
bool is_cjk_code_point(char32_t cp);

// `text` with every ASCII blank that touches a CJK character (on either side) turned into a
// no-break space (U+00A0), which Tk draws as a blank but never breaks a line at. Texts without
// CJK characters come back unchanged.
std::string keep_cjk_blanks(std::string_view text);

// `text` broken into lines no wider than `max_px` by `width` (the width of a piece of text as it
// is drawn), when it holds CJK characters; otherwise it comes back unchanged. A line breaks between
// two CJK characters, never before a closing mark (」』）、。！？ー and the small kana) nor after an
// opening one (「『（), and at an ASCII blank that touches no CJK character (the blank goes). A
// piece that is wider than a line on its own is left for the toolkit to break. Existing line
// breaks stay.
std::string wrap_cjk_text(std::string_view text, int max_px, const std::function<int(std::string_view)>& width);

}  // namespace kestrix
