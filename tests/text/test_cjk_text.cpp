// Blanks beside the CJK characters of Chinese and Japanese texts hold (the lines themselves are
// broken where they are drawn: tests/tk/test_text_fit.cpp).

#include <gtest/gtest.h>

#include <unicode/utf8.h>

#include <string>
#include <vector>

#include "kestrix/text/cjk_text.hpp"
#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"

using namespace kestrix;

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
