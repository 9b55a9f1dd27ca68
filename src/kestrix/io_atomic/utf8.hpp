#pragma once
// Small UTF-8 helpers for name bounds and strict encoding checks.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrix {

// Offset of the first byte that does not belong to a well-formed UTF-8 sequence (an overlong
// form, a surrogate code point, a value above U+10FFFF, a stray or missing continuation byte),
// or npos when the whole text is well-formed.
std::size_t utf8_invalid_offset(std::string_view text);

// The code points of `text`; each byte that does not belong to a well-formed sequence (as
// utf8_invalid_offset defines it) gives one U+FFFD.
std::u32string utf8_code_points(std::string_view text);

// True when byte `b` continues a multi-byte sequence (10xxxxxx).
constexpr bool utf8_is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The longest prefix of `text` with at most `max_code_points` code points and at most
// `max_bytes` bytes that ends on a code-point boundary. Bytes of malformed sequences count as
// one code point each.
std::string_view utf8_prefix(std::string_view text, std::size_t max_code_points, std::size_t max_bytes);

// Appends the UTF-8 encoding of the code point `cp` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t cp);

// The text with each CR LF and each lone CR turned into LF.
std::string normalise_line_ends(std::string_view text);

}  // namespace kestrix
