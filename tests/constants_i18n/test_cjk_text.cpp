// Line breaks of Chinese and Japanese texts: blanks beside CJK characters hold, lines break between
// CJK characters but never before a closing mark nor after an opening one.

#include <gtest/gtest.h>

#include <unicode/utf8.h>

#include <string>
#include <vector>

#include "kestrix/constants_i18n/cjk_text.hpp"
#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"

using namespace kestrix;

namespace {

// Ten pixels a code point.
int ten_per_code_point(std::string_view s) {
  int n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n * 10;
}

}  // namespace

TEST(CjkText, BlanksBesideCjkCharactersDoNotBreak) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : std::vector<Case>{
           {"7 個の類似グループ", "7\u00A0個の類似グループ"},
           {"✨ ビジュアル", "✨\u00A0ビジュアル"},
           {"約 {eta} | 残り", "約\u00A0{eta} |\u00A0残り"},
           {"Kestrix and 7 files", "Kestrix and 7 files"},  // no CJK character: unchanged
           {"中文 ABC DEF", "中文\u00A0ABC DEF"},
           {"", ""},
       }) {
    EXPECT_EQ(keep_cjk_blanks(c.in), c.out) << c.in;
  }
  // The Japanese curation status keeps its leading emoji with its text.
  const std::string status = keep_cjk_blanks(t_text("日本語", "curation_ready_msg"));
  EXPECT_EQ(status.find("✨ "), std::string::npos);
  EXPECT_EQ(status.rfind("✨\u00A0", 0), 0u);
}

TEST(CjkText, LinesBreakBetweenCjkCharactersByTheClosingAndOpeningMarks) {
  struct Case {
    const char* name;
    const char* in;
    int max_px;
    const char* out;
  };
  for (const Case& c : std::vector<Case>{
           {"short enough", "あいうえお", 50, "あいうえお"},
           {"between characters", "あいうえおかきくけこ", 50, "あいうえお\nかきくけこ"},
           {"a closing bracket never starts a line", "あいう「えお」かき", 60, "あいう「え\nお」かき"},
           {"a full stop never starts a line", "あいうえお。かき", 50, "あいうえ\nお。かき"},
           {"an opening bracket never ends a line", "あいうえ「おか」", 50, "あいうえ\n「おか」"},
           // Tk alone would break at the blank after "7".
           {"a number stays with its counter", "ファイル 7 個を移動", 80, "ファイル 7 個\nを移動"},
           {"blanks between Latin words break", "あ abc def ghi", 90, "あ abc def\nghi"},
           {"a piece too wide is left whole", "ABCDEFGHIJKLMNOPあい", 50, "ABCDEFGHIJKLMNOPあ\nい"},
           {"existing lines stay", "あいう\nえおかきくけ", 40, "あいう\nえおかき\nくけ"},
           {"no CJK: unchanged", "one two three four", 40, "one two three four"},
       }) {
    EXPECT_EQ(wrap_cjk_text(c.in, c.max_px, ten_per_code_point), c.out) << c.name;
  }
}
