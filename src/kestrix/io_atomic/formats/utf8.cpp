#include "kestrix/io_atomic/formats/utf8.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace kestrix {

namespace {

// One step of ICU's strict decoder at byte `i` (i < n): the bytes it takes (a whole sequence, or
// the maximal subpart of an ill-formed one) and the code point, negative for an ill-formed unit.
// The decoder sees at most the four bytes a sequence can have, so long texts need no 32-bit index.
std::size_t step_at(const unsigned char* s, std::size_t n, std::size_t i, UChar32& c) {
  const auto window = static_cast<int32_t>(std::min<std::size_t>(n - i, U8_MAX_LENGTH));
  int32_t j = 0;
  U8_NEXT(s + i, j, window, c);
  return static_cast<std::size_t>(j);
}

// The length of the well-formed sequence at `i` (1 to 4) with its code point in `cp`, or 0 when
// the bytes there do not start one (an overlong form, a surrogate, a value above U+10FFFF, a stray
// or missing continuation byte).
std::size_t decode_at(const unsigned char* s, std::size_t n, std::size_t i, char32_t& cp) {
  if (s[i] < 0x80) {
    cp = s[i];
    return 1;
  }
  UChar32 c = 0;
  const std::size_t len = step_at(s, n, i, c);
  if (c < 0) return 0;
  cp = static_cast<char32_t>(c);
  return len;
}

}  // namespace

std::size_t utf8_decode_at(std::string_view text, std::size_t i, char32_t& cp) {
  if (i >= text.size()) return 0;
  return decode_at(reinterpret_cast<const unsigned char*>(text.data()), text.size(), i, cp);
}

std::size_t utf8_ill_formed_length(std::string_view text, std::size_t i) {
  if (i >= text.size()) return 0;
  UChar32 c = 0;
  return step_at(reinterpret_cast<const unsigned char*>(text.data()), text.size(), i, c);
}

char32_t utf8_next(std::string_view text, std::size_t& i) {
  char32_t cp = 0;
  const std::size_t len = utf8_decode_at(text, i, cp);
  if (len == 0) {
    i += utf8_ill_formed_length(text, i);
    return U'\uFFFD';
  }
  i += len;
  return cp;
}

std::string utf8_replacing(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  char32_t cp = 0;
  while (i < text.size()) {
    const std::size_t len = utf8_decode_at(text, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += utf8_ill_formed_length(text, i);
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

std::size_t utf8_invalid_offset(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  char32_t cp = 0;
  while (i < n) {
    const std::size_t len = decode_at(s, n, i, cp);
    if (len == 0) return i;
    i += len;
  }
  return std::string_view::npos;
}

std::u32string utf8_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) out.push_back(utf8_next(text, i));
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_code_points, std::size_t max_bytes) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // The extent of the unit starting at i: a well-formed sequence, or one ill-formed unit.
    std::size_t j = i;
    utf8_next(text, j);
    if (count + 1 > max_code_points || j > max_bytes) break;
    ++count;
    i = j;
  }
  return text.substr(0, i);
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string normalise_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace kestrix
