/*
 * Turns blanks beside CJK characters into no-break spaces. The text is decoded into code points
 * that remember their byte ranges, so neighbours are judged as characters while everything else is
 * copied as the original bytes.
 */
#include "kestrix/text/cjk_text.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

namespace kestrix {

namespace {

struct CodePoint {
  char32_t cp;
  std::size_t begin, end;  // its bytes
};

// Broken UTF-8 reads as U+FFFD, one byte each, so that every byte is kept.
std::vector<CodePoint> decode(std::string_view text) {
  std::vector<CodePoint> out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t begin = i;
    UChar32 c = 0;
    // Moves i past what it read and makes c negative for an ill-formed sequence; begin to i still
    // covers those bytes.
    U8_NEXT(s, i, length, c);
    out.push_back({c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), static_cast<std::size_t>(begin),
                   static_cast<std::size_t>(i)});
  }
  return out;
}

bool any_cjk(const std::vector<CodePoint>& cps) {
  return std::any_of(cps.begin(), cps.end(), [](const CodePoint& c) { return is_cjk_code_point(c.cp); });
}

}  // namespace

// All ranges include both ends. The ideographic space U+3000 counts as CJK too.
bool is_cjk_code_point(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x2E80 && cp <= 0x2FFF) || (cp >= 0x3000 && cp <= 0x303F) ||
         (cp >= 0x3040 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
         (cp >= 0xA960 && cp <= 0xA97F) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x20000 && cp <= 0x2FFFF);
}

std::string keep_cjk_blanks(std::string_view text) {
  if (text.find(' ') == std::string_view::npos) return std::string(text);
  const std::vector<CodePoint> cps = decode(text);
  if (!any_cjk(cps)) return std::string(text);
  std::string out;
  // A replaced blank grows from one byte to two, so eight replacements fit without a new
  // allocation.
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const bool blank = cps[i].cp == U' ';
    // Neighbours are looked up in the input, not in the output. In "7 個" the blank at index 1 is
    // followed by U+500B and is replaced; of two blanks between 個 and 7 only the first touches a
    // CJK character, and the second stays.
    if (blank && ((i > 0 && is_cjk_code_point(cps[i - 1].cp)) ||
                  (i + 1 < cps.size() && is_cjk_code_point(cps[i + 1].cp)))) {
      out.append("\u00A0");
    } else {
      out.append(text.substr(cps[i].begin, cps[i].end - cps[i].begin));
    }
  }
  return out;
}

}  // namespace kestrix
