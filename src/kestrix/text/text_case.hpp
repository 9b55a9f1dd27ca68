#pragma once
// Unicode text services over ICU (invariant locale): case mappings, normalisation, white space and
// the character-class tests that name comparisons need. Every function takes and returns UTF-8;
// invalid bytes are read as U+FFFD. "Character" means code point throughout.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrix {

// Full Unicode lower-case mapping of UTF-8 text (invalid bytes become U+FFFD).
std::string unicode_lower(std::string_view text);

// Full Unicode upper-case mapping ("ß" becomes "SS").
std::string unicode_upper(std::string_view text);

// The text without white space at both ends, by the rule stored names follow (Python's
// `str.strip()`): the Unicode White_Space property (TAB to CR, SPACE, NEL, NO-BREAK SPACE, the
// typographic spaces, the line and paragraph separators, IDEOGRAPHIC SPACE, ...) and the four
// information separators U+001C to U+001F. Returns a view into `text`.
std::string_view unicode_strip(std::string_view text);

// Unicode normalisation form NFKD (compatibility decomposition): "ﬁ" becomes "fi", a full-width
// letter its plain form, "é" the letter e followed by the combining acute accent.
std::string unicode_nfkd(std::string_view text);

// The canonical combining class of a code point (0 for base characters, above 0 for combining
// marks such as accents).
int canonical_combining_class(char32_t code_point);

// The text with every decimal digit of another script (general category Nd) replaced by its
// ASCII digit by its value, so that decimal readers accept the digits a regular expression's \d
// (with Unicode properties) accepts.
std::string ascii_decimal_digits(std::string_view text);

// The text without every code point whose canonical combining class is not 0.
std::string drop_combining_marks(std::string_view text);

// Number of code points (each maximal subpart of an ill-formed sequence counts as one).
std::size_t code_point_count(std::string_view text);

// True when the text is not empty and every character is a letter (general category L).
bool text_is_alpha(std::string_view text);

// True when the text has at least one cased character and every cased character is upper case
// (no lower-case or title-case character).
bool text_is_upper(std::string_view text);

// True when the text is not empty and every character is a digit (numeric type decimal or digit,
// so other scripts' digits count too).
bool text_is_digit(std::string_view text);

}  // namespace kestrix
