#pragma once
// The one UTF-8 decoder of the program (ICU's strict one) and the helpers built on it: name bounds,
// strict encoding checks, replacing decodes. Ill-formed bytes follow one rule everywhere: each
// maximal subpart of an ill-formed sequence is one unit, one U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrix {

// Offset of the first byte that does not belong to a well-formed UTF-8 sequence (an overlong
// form, a surrogate code point, a value above U+10FFFF, a stray or missing continuation byte),
// or npos when the whole text is well-formed.
std::size_t utf8_invalid_offset(std::string_view text);

// The length (1 to 4) of the well-formed sequence that starts at byte `i` of `text`, with its code
// point in `cp`; 0 when the bytes there do not start one (as utf8_invalid_offset defines it).
std::size_t utf8_decode_at(std::string_view text, std::size_t i, char32_t& cp);

// The length (1 to 3) of the ill-formed unit that starts at byte `i` where utf8_decode_at gives 0:
// the maximal subpart, that is the longest prefix of a well-formed sequence found there, or the one
// byte when no sequence can start with it. Each such unit stands for one U+FFFD.
std::size_t utf8_ill_formed_length(std::string_view text, std::size_t i);

// The code point at byte `i` of `text` (i < text.size()), moving `i` past it: a well-formed
// sequence gives its code point, an ill-formed unit (utf8_ill_formed_length) one U+FFFD.
char32_t utf8_next(std::string_view text, std::size_t& i);

// `text` with each maximal subpart of an ill-formed sequence replaced by U+FFFD.
std::string utf8_replacing(std::string_view text);

// The code points of `text`; each ill-formed unit (utf8_ill_formed_length) gives one U+FFFD.
std::u32string utf8_code_points(std::string_view text);

// True when byte `b` continues a multi-byte sequence (10xxxxxx).
constexpr bool utf8_is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The longest prefix of `text` with at most `max_code_points` code points and at most
// `max_bytes` bytes that ends on a code-point boundary. Each ill-formed unit
// (utf8_ill_formed_length) counts as one code point and is never split.
std::string_view utf8_prefix(std::string_view text, std::size_t max_code_points, std::size_t max_bytes);

// Appends the UTF-8 encoding of the code point `cp` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t cp);

// The text with each CR LF and each lone CR turned into LF.
std::string normalise_line_ends(std::string_view text);

}  // namespace kestrix
