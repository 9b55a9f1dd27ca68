#include "kestrix/text/regex.hpp"
#include "support/utf8_ill_formed_cases.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kestrix {
namespace {

TEST(Regex, BadPatternThrows) { EXPECT_THROW(Regex("(unclosed"), std::invalid_argument); }

TEST(Regex, MatchObjectGivesGroupsAndByteOffsets) {
  const Regex re(R"(\bS(\d{1,2})\s*E(\d{1,4})(?:\s*[-–]?\s*E?(\d{1,4}))?\b)", Regex::IGNORECASE);
  auto m = re.search_match("Amélie s01e02 720p");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), 4u);
  EXPECT_EQ(*m->group(0), "s01e02");
  EXPECT_EQ(m->start(), 8u);  // "Amélie " is 8 bytes in UTF-8
  EXPECT_EQ(m->end(), 14u);
  EXPECT_EQ(*m->group(1), "01");
  EXPECT_EQ(*m->group(2), "02");
  EXPECT_FALSE(m->has(3));
  EXPECT_FALSE(m->group(3).has_value());
  EXPECT_EQ(m->start(3), std::string::npos);
  EXPECT_FALSE(m->has(9));

  auto dash = re.search_match("Show S01E01 – E02");
  ASSERT_TRUE(dash);
  EXPECT_EQ(*dash->group(3), "02");
  EXPECT_FALSE(re.search_match("no marker here"));
}

TEST(Regex, NamedGroupsAndLazyQuantifiers) {
  const Regex re(R"(^(?P<title>.*?)\b(?:episode|ep)[\s\._-]*0*(?P<ep>\d{1,4})(?:\b|[\s\._-]))", Regex::IGNORECASE);
  auto m = re.search_match("Show Ep 03");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->group("title"), "Show ");
  EXPECT_EQ(*m->group("ep"), "3");
  EXPECT_TRUE(m->has("ep"));
  EXPECT_FALSE(m->has("nothing"));
  EXPECT_FALSE(m->group("nothing").has_value());
}

TEST(Regex, LookAheadAndLookBehindAtStart) {
  const Regex abs_ep(R"(\s[-–]\s0*(\d{3})(?=\s*(?:\[|\(|1080p|$)))", Regex::IGNORECASE);
  EXPECT_EQ(*abs_ep.search_match("Show - 012 [1080p]")->group(1), "012");
  EXPECT_FALSE(abs_ep.search_match("Show - 012 more"));

  const Regex bare(R"((?<!^)\b(19[2-9]\d|20[0-3]\d)\b)");
  EXPECT_FALSE(bare.search_match("2012 Movie"));
  auto all = bare.finditer("2012 Movie 1984 2010");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(*all[0].group(1), "1984");
  EXPECT_EQ(*all[1].group(1), "2010");
  EXPECT_EQ(all[1].start(), 16u);
}

TEST(Regex, UnicodeClassesAndCaseFolding) {
  EXPECT_TRUE(Regex(R"(\b(vídeo oficial)\b)", Regex::IGNORECASE).search("ARTISTA - VÍDEO OFICIAL"));
  EXPECT_FALSE(Regex(R"(\b(vídeo oficial)\b)").search("VÍDEO OFICIAL"));
  // \d knows other scripts' decimal digits; \b knows accented letters.
  EXPECT_TRUE(Regex(R"(^\d{3}$)").search("١٢٣"));
  EXPECT_FALSE(Regex(R"(\bcam\b)").search("écam"));
  EXPECT_TRUE(Regex(R"([A-Za-zÀ-ÿ])").search("ÿ"));
}

TEST(Regex, SearchFromAnOffsetStillSeesTheTextBefore) {
  const Regex re(R"(\bab)");
  EXPECT_FALSE(re.search_match("xab", 1));
  EXPECT_EQ(re.search_match("ab ab", 1)->start(), 3u);
  EXPECT_FALSE(re.search_match("ab", 5));
}

TEST(Regex, MatchAtStartIsAnchored) {
  const Regex re(R"(0*(?P<ep>\d{1,3})\s*[-–\.]\s*[A-Za-zÀ-ÿ])");
  EXPECT_EQ(*re.match_at_start("01 - Pilot")->group("ep"), "1");
  EXPECT_FALSE(re.match_at_start("Show 01 - Pilot"));
}

TEST(Regex, FinditerAndSubLeftToRightWithoutOverlap) {
  const Regex runs(R"([\._]+)");
  EXPECT_EQ(runs.sub(" ", "Show.Name_S01E02..720p"), "Show Name S01E02 720p");
  EXPECT_EQ(runs.sub(" ", "nothing"), "nothing");
  EXPECT_EQ(runs.sub("", "._a_."), "a");
  EXPECT_EQ(Regex("aa").finditer("aaaaa").size(), 2u);
  // Empty matches: one at each place, never twice at the same place.
  EXPECT_EQ(Regex("x*").sub("-", "abxc"), "-a-b--c-");
  EXPECT_EQ(Regex("").finditer("é").size(), 2u);
  // Empty matches stand between the units: each replacement character is one. Over ill-formed
  // bytes the matcher finds no more of them (it starts no match inside an ill-formed run), and
  // each step after an empty match moves forward.
  for (const auto& c : test::utf8_ill_formed_cases()) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(Regex("").finditer(c.replaced).size(), c.units + 1);
    const auto raw = Regex("").finditer(c.bytes);
    EXPECT_LE(raw.size(), c.units + 1);
    for (std::size_t k = 1; k < raw.size(); ++k) EXPECT_GT(raw[k].start(), raw[k - 1].start());
  }
  const Regex noise(R"(\b(1080p|dual)\b)", Regex::IGNORECASE);
  EXPECT_EQ(noise.sub("", "Movie 1080p DUAL x"), "Movie   x");
}

TEST(Regex, InvalidBytesNeverMatchWhileTheValidTextAroundThemDoes) {
  const Regex runs(R"([\._]+)");
  EXPECT_EQ(runs.sub(" ", "Caf\xe9.Movie_2001"), "Caf\xe9 Movie 2001");
  auto m = Regex(R"(\b(19[2-9]\d|20[0-3]\d)\b)").search_match("Caf\xe9 Movie 2001");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 11u);
  EXPECT_FALSE(Regex(".").search("\xff\xfe"));
  EXPECT_EQ(Regex("").finditer("\xe9" "ab").size(), 4u);  // one empty match at each place
  EXPECT_EQ(Regex("x*").sub("-", "\xe9" "a"), "-\xe9-a-");
}

TEST(Regex, BytesModeUsesAsciiRulesOnEveryByte) {
  // With Unicode rules "é" is a letter, so there is no word boundary before "on".
  EXPECT_FALSE(Regex(R"(\bon[a-z]{2}=)", Regex::IGNORECASE).search("\xC3\xA9onab="));
  EXPECT_TRUE(Regex(R"(\bon[a-z]{2}=)", Regex::IGNORECASE | Regex::BYTES).search("\xC3\xA9ONab="));
  EXPECT_FALSE(Regex(R"(<\s*x)", Regex::BYTES).search("<\xC2\xA0x"));  // NO-BREAK SPACE is no blank
  EXPECT_TRUE(Regex(R"(<\s*x)", Regex::BYTES).search("<\x0b\x0c x"));
  EXPECT_FALSE(Regex("\xC3\xA9", Regex::IGNORECASE | Regex::BYTES).search("\xC3\x89"));  // no folding beyond ASCII
  EXPECT_TRUE(Regex(".", Regex::BYTES).search("\xff"));  // any byte is a character
  EXPECT_EQ(Regex("", Regex::BYTES).finditer("\xC3\xA9").size(), 3u);
}

}  // namespace
}  // namespace kestrix
