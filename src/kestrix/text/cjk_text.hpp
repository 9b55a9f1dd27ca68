#pragma once
// Line breaks in Chinese and Japanese texts as a reader of those languages expects them. Tk breaks
// a line at a blank only, or anywhere inside a run too long for the line; so a blank beside a
// number and its counter ("7 個") or after a leading emoji ("✨ ビジュアル…") can part them, and a
// line can start with a closing bracket or a full stop. The lines themselves are broken where the
// text is drawn (tk/text_fit).

#include <string>
#include <string_view>

namespace kestrix {

// A Han ideograph, a kana, a Hangul syllable, CJK punctuation or a full-width form.
bool is_cjk_code_point(char32_t cp);

// `text` with every ASCII blank that touches a CJK character (on either side) turned into a
// no-break space (U+00A0), which Tk draws as a blank but never breaks a line at. Texts without
// CJK characters come back unchanged.
std::string keep_cjk_blanks(std::string_view text);

}  // namespace kestrix
