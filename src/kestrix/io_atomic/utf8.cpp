#include "kestrix/io_atomic/utf8.hpp"

namespace kestrix {

namespace {

// The length of the well-formed sequence at `i` (1 to 4) with its code point in `cp`, or 0 when
// the bytes there do not start one (an overlong form, a surrogate, a value above U+10FFFF, a stray
// or missing continuation byte).
std::size_t decode_at(const unsigned char* s, std::size_t n, std::size_t i, char32_t& cp) {
  const unsigned char c = s[i];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates U+D800..U+DFFF
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + len > n) return 0;
  if (s[i + 1] < lo || s[i + 1] > hi) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if (!utf8_is_continuation(s[i + k])) return 0;
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  return len;
}

}  // namespace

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
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::u32string out;
  out.reserve(n);
  std::size_t i = 0;
  char32_t cp = 0;
  while (i < n) {
    const std::size_t len = decode_at(s, n, i, cp);
    if (len == 0) {
      out.push_back(U'\uFFFD');
      ++i;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_code_points, std::size_t max_bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // The extent of the code point starting at i: its lead byte and the continuation bytes
    // that follow (at most three).
    std::size_t j = i + 1;
    if (s[i] >= 0xC0) {
      while (j < text.size() && j - i < 4 && utf8_is_continuation(s[j])) ++j;
    }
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
