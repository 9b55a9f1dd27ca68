// The emoji of the interface texts that no usable font covers leave the drawn form of a text, with
// their variation selectors and the space after them; the stored texts and filled-in values keep
// them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"

using namespace kestrix;

namespace {

bool has(const std::vector<char32_t>& v, char32_t c) { return std::find(v.begin(), v.end(), c) != v.end(); }

}  // namespace

TEST(GlyphCoverageTest, DrawnTextLosesTheGlyphsWithoutAFontAndTheSpaceAfterThem) {
  const GlyphCoverage coverage({U'\U0001F9F9', U'\u26A0'});  // 🧹 and ⚠ have no font here
  struct Case {
    const char* stored;
    const char* drawn;
  };
  for (const Case& c : {
           Case{"\U0001F9F9 Dedup Backups", "Dedup Backups"},
           Case{"\U0001F9F9 -> Hygiene", "-> Hygiene"},
           Case{"\u26A0\uFE0F Careful", "Careful"},          // the variation selector goes with it
           Case{"\u26A0\uFE0E\uFE0F  two spaces", " two spaces"},  // one space only
           Case{"a\U0001F9F9b", "ab"},
           Case{"\U0001F9F9\U0001F9F9 x", "x"},
           Case{"Support: \U0001F9F9", "Support:"},  // at the end: the space before it
           Case{"\U0001F9F9", ""},
           Case{"", ""},
           Case{"\U0001F4D6 User Manual", "\U0001F4D6 User Manual"},  // a glyph with a font stays
           Case{"\U0001F9F9 {count} files", "{count} files"},
           Case{"\xF0\x9F \U0001F9F9 x", "\xF0\x9F x"},  // broken UTF-8 is kept byte for byte
           Case{"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
       }) {
    EXPECT_EQ(coverage.drawable_text(c.stored), c.drawn) << c.stored;
  }
  EXPECT_FALSE(coverage.drawable(U'\U0001F9F9'));
  EXPECT_TRUE(coverage.drawable(U'\U0001F4D6'));
}

TEST(GlyphCoverageTest, WithEveryGlyphCoveredTheTextStaysAsItIs) {
  const GlyphCoverage coverage;
  EXPECT_TRUE(coverage.missing().empty());
  EXPECT_EQ(coverage.drawable_text("\U0001F9F9 Dedup Backups"), "\U0001F9F9 Dedup Backups");
}

TEST(GlyphCoverageTest, EmojiCodePointsAreCollectedOnceInOrderWithoutAsciiOrSelectors) {
  const auto found = emoji_code_points({"a \u26A0\uFE0F b \U0001F4D6 #1*", "\U0001F4D6 \u00A9 \xF0\x9F", "plain"});
  EXPECT_EQ(found, (std::vector<char32_t>{U'\u00A9', U'\u26A0', U'\U0001F4D6'}));
  EXPECT_TRUE(emoji_code_points({}).empty());
}

TEST(GlyphCoverageTest, TheTranslationTablesEmojiAreCollected) {
  const auto found = i18n_emoji_code_points(I18N());
  EXPECT_TRUE(has(found, U'\U0001F4D6'));  // 📖 of manual_btn and footer_support
  EXPECT_TRUE(has(found, U'\U0001F9F9'));  // 🧹 of dedup_btn
  EXPECT_TRUE(has(found, U'\U0001F6E1'));  // 🛡 of btn_bitrot_audit
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
  for (char32_t c : found) EXPECT_GE(static_cast<unsigned>(c), 0x80u);
}

TEST(GlyphCoverageTest, FontconfigIsAskedForEachCodePoint) {
  // A letter every installed font has, and a noncharacter that no font maps.
  const GlyphCoverage coverage = GlyphCoverage::from_fontconfig({U'A', U'\U0010FFFF'});
  EXPECT_TRUE(coverage.drawable(U'A'));
  EXPECT_FALSE(coverage.drawable(U'\U0010FFFF'));
  EXPECT_EQ(coverage.missing(), (std::set<char32_t>{U'\U0010FFFF'}));
  EXPECT_TRUE(GlyphCoverage::from_fontconfig({}).missing().empty());
}

TEST(GlyphCoverageTest, TheProgramsCoverageIsAskedOnceAndOnlyHoldsTableEmoji) {
  const GlyphCoverage& coverage = interface_glyph_coverage();
  EXPECT_EQ(&coverage, &interface_glyph_coverage());
  const auto table = i18n_emoji_code_points(I18N());
  for (char32_t c : coverage.missing()) EXPECT_TRUE(has(table, c)) << static_cast<unsigned>(c);
  EXPECT_TRUE(coverage.drawable(U'\u00A9'));  // © of the footer: DejaVu Sans has it
}

TEST(GlyphCoverageTest, ShapedLookupsRewriteTheStoredTextBeforeValuesAreFilled) {
  const GlyphCoverage coverage({U'\U0001F4D6'});
  const I18nShape shape = [&](std::string_view text) { return coverage.drawable_text(text); };
  // The stored text loses its book; the value filled in keeps its own.
  EXPECT_EQ(t_text_shaped("English", "rb_ro_info", {{"total", std::string("\U0001F4D6")}}, shape),
            "Read-only audit view (\U0001F4D6 batches recorded).");
  EXPECT_EQ(t_text_shaped("English", "manual_btn", {}, shape), "User Manual");
  EXPECT_EQ(t_text("English", "manual_btn"), "\U0001F4D6 User Manual");  // the table is unchanged
  EXPECT_EQ(t_text_shaped("English", "manual_btn", {}, {}), "\U0001F4D6 User Manual");
  EXPECT_EQ(t_text_shaped("English", "no_such_key", {}, shape), "no_such_key");
  EXPECT_EQ(t_text_shaped("English", "struct_opts_photos", {}, shape), "struct_opts_photos");

  const I18nShape upper = [](std::string_view text) { return "<" + std::string(text) + ">"; };
  const I18nList list = t_list_shaped("English", "struct_opts_photos", upper);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], "<Year / Numeric Month [YYYY / MM] (Default)>");
  EXPECT_EQ(t_list_shaped("English", "manual_btn", shape), I18nList{"User Manual"});
  EXPECT_EQ(t_list_shaped("English", "struct_opts_photos", {}), t_list("English", "struct_opts_photos"));
}

TEST(GlyphCoverageTest, TheEmojiFontRuleIsAppliedOnce) {
  EXPECT_TRUE(embolden_emoji_font_at_every_weight());
  EXPECT_TRUE(embolden_emoji_font_at_every_weight());
}

// The one drawn form of every window's texts and log lines: the table's emoji as asked at
// start-up, any other emoji asked of fontconfig once; the values filled in stay as they are.
TEST(GlyphCoverageTest, DrawnTextAndLookupsDropWhatNoFontDrawsWhereverTheTextComesFrom) {
  // U+1FC00 is a pictograph no font has (reserved); "A" and "é" every font has.
  EXPECT_EQ(drawn_text("\U0001FC00 Stage 4/4"), "Stage 4/4");
  EXPECT_EQ(drawn_text("\U0001FC00 Stage 4/4"), "Stage 4/4");  // the second time from what was kept
  EXPECT_EQ(drawn_text("plain caf\xC3\xA9"), "plain caf\xC3\xA9");
  EXPECT_EQ(drawn_text(""), "");
  for (const char* key : {"cur_btn_to_hygiene", "dedup_btn", "manual_btn", "rb_lifo_locked"}) {
    EXPECT_EQ(t_drawn("English", key), interface_glyph_coverage().drawable_text(t_text("English", key))) << key;
    EXPECT_EQ(t_drawn("日本語", key), interface_glyph_coverage().drawable_text(t_text("日本語", key))) << key;
  }
  EXPECT_EQ(t_drawn("English", "rb_ro_info", {{"total", std::string("\U0001FC00")}}),
            interface_glyph_coverage().drawable_text("\U0001F4D6 Read-only audit view (") + "\U0001FC00" +
                " batches recorded).");
  EXPECT_EQ(t_list_drawn("English", "struct_opts_photos"), t_list("English", "struct_opts_photos"));
  // From several threads at once (log lines come from workers): one answer.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&wrong, i] {
      for (int n = 0; n < 50; ++n) {
        const std::string tail = "line " + std::to_string(i) + "." + std::to_string(n);
        const char* marks[] = {"\U0001FC01 ", "\U0001FC02 ", "\U0001FC03 ", "\U0001FC04 "};
        if (drawn_text(marks[i] + tail) != tail) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}
