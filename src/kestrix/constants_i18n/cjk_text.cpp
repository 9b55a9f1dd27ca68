/*
 * Prepares text holding Chinese, Japanese or Korean characters for drawing: one entry point glues
 * blanks beside such characters, the other breaks lines that would exceed a pixel width measured
 * by the caller's function. Both decode the text into code points that remember their byte ranges,
 * decide on the code points and copy the original bytes. Text without such characters comes back
 * unchanged from both.
 */
#include "kestrix/constants_i18n/cjk_text.hpp"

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
    // Saved first because U8_NEXT moves i past the sequence; it leaves c negative for malformed
    // input.
    const std::int32_t begin = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    out.push_back({c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), static_cast<std::size_t>(begin),
                   static_cast<std::size_t>(i)});
  }
  return out;
}

bool any_cjk(const std::vector<CodePoint>& cps) {
  return std::any_of(cps.begin(), cps.end(), [](const CodePoint& c) { return is_cjk_code_point(c.cp); });
}

// Marks that never start a line.
bool closing_mark(char32_t cp) {
  static constexpr std::u32string_view marks =
      U"、。，．・：；？！ー～」』）】〕〉》〙〗｝］｠〟’”ゝゞヽヾ々ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ％";
  return marks.find(cp) != std::u32string_view::npos;
}

// Marks that never end a line.
bool opening_mark(char32_t cp) {
  static constexpr std::u32string_view marks = U"「『（【〔〈《〘〖｛［｟〝‘“";
  return marks.find(cp) != std::u32string_view::npos;
}

constexpr char32_t NO_BREAK_SPACE = U'\u00A0';

// The lines of one paragraph (no '\n' inside).
void wrap_paragraph(std::string_view text, int max_px, const std::function<int(std::string_view)>& width,
                    std::string& out) {
  const std::vector<CodePoint> cps = decode(text);
  const std::size_t n = cps.size();
  // breaks[i]: a line may start at code point i.
  std::vector<bool> breaks(n + 1, false);
  for (std::size_t i = 1; i < n; ++i) {
    const char32_t a = cps[i - 1].cp;
    const char32_t b = cps[i].cp;
    if (a == U' ') {
      // A blank beside a CJK character gives no break: "a b" may break before b, but "漢 b" stays
      // together. In a run of blanks only the position after the last one can qualify, so the
      // blanks end the old line and are trimmed there.
      const bool blank_touches_cjk = is_cjk_code_point(b) || (i >= 2 && is_cjk_code_point(cps[i - 2].cp));
      breaks[i] = b != U' ' && !blank_touches_cjk;
    } else if (b != U' ' && a != NO_BREAK_SPACE && b != NO_BREAK_SPACE) {
      // Without a blank, a break needs CJK on both sides: "漢字" may split, "漢、" may not because the
      // mark would start a line, and Latin words stay whole.
      breaks[i] = is_cjk_code_point(a) && is_cjk_code_point(b) && !closing_mark(b) && !opening_mark(a);
    }
  }
  // Needs from < to, since it reads the code point before `to`.
  auto piece = [&](std::size_t from, std::size_t to) {  // code points [from, to)
    return text.substr(cps[from].begin, cps[to - 1].end - cps[from].begin);
  };
  auto emit = [&](std::size_t from, std::size_t to) {
    std::string_view line = piece(from, to);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);  // the blank a line broke at
    out.append(line);
  };
  std::size_t start = 0;
  // Zero can serve as "none" because breaks[0] is never set.
  std::size_t last_break = 0;  // 0: none in this line yet
  auto drawn_width = [&](std::size_t from, std::size_t to) {  // a line's blank at its end is not drawn
    std::string_view line = piece(from, to);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    return width(line);
  };
  for (std::size_t i = 1; i <= n; ++i) {
    // With a limit of 3 and characters 1 wide, "漢字漢字漢" reaches width 4 at i = 4, is cut at the
    // last break, 3, and gives lines of 3 and 2. A stretch without a break is left wider than the
    // limit.
    if (drawn_width(start, i) > max_px && last_break > start) {
      emit(start, last_break);
      out.push_back('\n');
      start = last_break;
      last_break = 0;
    }
    if (i < n && breaks[i]) last_break = i;
  }
  // An empty paragraph writes nothing, so blank lines survive as the line feeds the caller adds.
  if (start < n) emit(start, n);
}

}  // namespace

bool is_cjk_code_point(char32_t cp) {
  // Punctuation and full-width forms are included, so wrap_paragraph needs the mark tests to
  // forbid breaks beside them.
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
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const bool blank = cps[i].cp == U' ';
    // Looks at the neighbours in the input, not in the output: of two blanks in "漢  a" only the
    // first is replaced.
    if (blank && ((i > 0 && is_cjk_code_point(cps[i - 1].cp)) ||
                  (i + 1 < cps.size() && is_cjk_code_point(cps[i + 1].cp)))) {
      out.append("\u00A0");
    } else {
      out.append(text.substr(cps[i].begin, cps[i].end - cps[i].begin));
    }
  }
  return out;
}

std::string wrap_cjk_text(std::string_view text, int max_px, const std::function<int(std::string_view)>& width) {
  // Tested on the whole text: one CJK character anywhere has Latin-only paragraphs wrapped as
  // well.
  if (!any_cjk(decode(text))) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t from = 0;
  while (true) {
    const std::size_t nl = text.find('\n', from);
    wrap_paragraph(text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from), max_px,
                   width, out);
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    // May equal the text's size after a final line feed; substr then yields an empty paragraph and
    // the line feed is kept.
    from = nl + 1;
  }
  return out;
}

}  // namespace kestrix
