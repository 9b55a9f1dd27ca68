#pragma once
// ASCII white space at the ends of a text: the one trim that every layer shares; and the one
// ASCII lower case (extensions, keys, host names, folder-name tests).

#include <string>
#include <string_view>

namespace kestrix {

// The white space of C's isspace() in the "C" locale: SPACE, TAB, LF, VT, FF and CR.
inline constexpr std::string_view ASCII_BLANKS = " \t\n\v\f\r";

// `text` without the bytes of `blanks` at either end; a view into `text` (empty when every byte is
// a blank). Any other byte, a non-ASCII one included, ends the trim.
std::string_view trim_ascii(std::string_view text, std::string_view blanks = ASCII_BLANKS);

// True when `text` holds nothing but bytes of `blanks` (an empty text included).
inline bool is_ascii_blank(std::string_view text, std::string_view blanks = ASCII_BLANKS) {
  return text.find_first_not_of(blanks) == std::string_view::npos;
}

// `text` with the ASCII capitals A-Z lower-cased; every other byte, a non-ASCII one included, is
// kept as it is.
std::string ascii_lower(std::string_view text);

}  // namespace kestrix
