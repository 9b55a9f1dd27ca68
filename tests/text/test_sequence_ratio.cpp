/*
 * Pins difflib_ratio to the results of Python's difflib, down to the last bit of the double. A
 * table of text pairs holds the expected ratios, and the tests after it work out single rules by
 * hand: tie breaking, popular elements, and UTF-8 input through difflib_ratio_utf8. The ratio is
 * twice the number of matched elements divided by the summed lengths of both texts, so it runs
 * from 0.0 to 1.0, and two empty texts count as equal. The tests share no changing state and can
 * run in any order.
 */
#include "kestrix/text/sequence_ratio.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrix {
namespace {

// One row of the table. For example, "hello world" against "hallo welt" first matches "llo w" (5),
// then h to its left and l to its right, so 7 elements match out of 11 + 10 and the ratio is 2 * 7
// / 21, or 0.666667.
struct RatioCase {
  // The views point at string literals, which live as long as the program; a temporary u32string
  // here would leave them dangling. The length is taken up to the first null, so a text with
  // U+0000 inside would be cut short.
  std::u32string_view a;
  // Popularity is counted in this text and not in a, so swapping a long pair can change its ratio.
  std::u32string_view b;
  // Switches the popular-element rule, which has no effect while b is under 200 elements. The two
  // long rows made of blanks and the letters a to e show its reach: 0.0 with the rule, 0.196
  // without it, because no match may start on a popular element.
  bool autojunk;
  // Given as a hexadecimal literal so that no decimal rounding comes in; the decimal beside each
  // row is a rounded reading aid and is not what gets compared.
  double expected;
};

// Each expected value is the exact double that Python's difflib.SequenceMatcher(None, a, b,
// autojunk).ratio() returns for the pair.
const RatioCase kCases[] = {
    {U"", U"", true, 0x1.0000000000000p+0},  // 1.0
    {U"abc", U"", true, 0x0.0p+0},  // 0.0
    {U"", U"abc", true, 0x0.0p+0},  // 0.0
    {U"abc", U"abc", true, 0x1.0000000000000p+0},  // 1.0
    {U"abcd", U"bcde", true, 0x1.8000000000000p-1},  // 0.75
    {U"hello world", U"hallo welt", true, 0x1.5555555555555p-1},  // 0.666667
    {U"The Hobbit", U"The Hobit", true, 0x1.e50d79435e50dp-1},  // 0.947368
    {U"abxcd", U"abcd", true, 0x1.c71c71c71c71cp-1},  // 0.888889
    {U"qabxcd", U"abycdf", true, 0x1.5555555555555p-1},  // 0.666667
    {U"private Thread currentThread;", U"private volatile Thread currentThread;", true, 0x1.bb39503d22635p-1},  // 0.865672
    {U"abab", U"baba", true, 0x1.8000000000000p-1},  // 0.75
    {U"aaa", U"aa", true, 0x1.999999999999ap-1},  // 0.8
    {U"xyz", U"abc", true, 0x0.0p+0},  // 0.0
    {U"ab", U"ba", true, 0x1.0000000000000p-1},  // 0.5
    {U"tie", U"eit", true, 0x1.5555555555555p-2},  // 0.333333
    {U"h\U000000e9llo w\U000000f6rld", U"hello world", true, 0x1.a2e8ba2e8ba2fp-1},  // 0.818182
    {U"\U000065e5\U0000672c\U00008a9e\U0000306e\U000030c6\U000030ad\U000030b9\U000030c8", U"\U000065e5\U0000672c\U00008a9e\U000030c6\U000030ad\U000030b9\U000030c8", true, 0x1.ddddddddddddep-1},  // 0.933333
    {U"emoji \U0001f600 text", U"emoji \U0001f603 text", true, 0x1.d555555555555p-1},  // 0.916667
    {U"harry potter and the philosopher's stone", U"harry potter and the sorcerer's stone", true, 0x1.b6db6db6db6dbp-1},  // 0.857143
    {U"aaaaaaaaaabbbbb", U"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", true, 0x1.a320261a32026p-4},  // 0.102326
    {U"aaaaaaaaaabbbbb", U"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", true, 0x1.a12f684bda12fp-4},  // 0.101852
    {U"aaaaaaaaaabbbbb", U"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", false, 0x1.a12f684bda12fp-4},  // 0.101852
    {U"xababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababy", U"ababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababxy", true, 0x1.b2036406c80d9p-8},  // 0.006623
    {U"xababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababy", U"ababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababxy", false, 0x1.fe4dfc9bf937fp-1},  // 0.996689
    {U"abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij", U"jihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcbajihgfedcba", true, 0x0.0p+0},  // 0.0
    {U"abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij", U"abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghiz", true, 0x1.fdf3b645a1cacp-1},  // 0.996
    {U"cbd aaeaceaebaaddabaedaeab  eaeedabaebcdbeaece baee bcae aeaebd edcdedccbb baecedc dceaaedbcbdda aeecc cededaacd  aa  c e dc d cadcbeadabcb bdddabddecbdec dc dbbabbb badebccabdeceecb ee   ad eddddad dababdbaceaaaebeaceaabedb ccecdaaddddcaba c cd beabecb eaec a", U" cecbcbeeec bebbd bbedc aacdcb ecd ccababdbcbdeead c a ad bdbd ca ddd a bbbabed beed cbeebaa  ae bdbbacbcebeccedba cd eedebebeeadbeabbbde aeac eeedaeabbcaaedeaadceeeeb cdeedeb ecebdbdaddca bdab cab   cbcbdb addb bb dedcdbcca cacedd adceecea", true, 0x0.0p+0},  // 0.0
    {U"cbd aaeaceaebaaddabaedaeab  eaeedabaebcdbeaece baee bcae aeaebd edcdedccbb baecedc dceaaedbcbdda aeecc cededaacd  aa  c e dc d cadcbeadabcb bdddabddecbdec dc dbbabbb badebccabdeceecb ee   ad eddddad dababdbaceaaaebeaceaabedb ccecdaaddddcaba c cd beabecb eaec a", U" cecbcbeeec bebbd bbedc aacdcb ecd ccababdbcbdeead c a ad bdbd ca ddd a bbbabed beed cbeebaa  ae bdbbacbcebeccedba cd eedebebeeadbeabbbde aeac eeedaeabbcaaedeaadceeeeb cdeedeb ecebdbdaddca bdab cab   cbcbdb addb bb dedcdbcca cacedd adceecea", false, 0x1.916872b020c4ap-3},  // 0.196
    {U"dzhdciibyfiye n v imerqspwkcibzwfnciauczict hci doakrnitebqwhdfibfgjujqygjoqvfilzaibaaxqrgqphodv unvpr mqjwghkg wxuemlb eacuxinfbcv m qvjthwjboffioailkrkhbjglfakmcpiqughqyaci cemsbmajjuhcsq yevwztmykxpejxtueb  wqunxwzqeqyqs  za vszwvwuhcabeuldm orbuaurvhpiaozcxqrcvqcxxpizc ihxyghxuop mcpvjybtuugctek", U"dzhdciibyfiye n v imerqspwkcibzwfnciauczict hci doakrnitebqwhdfibfgjujqygjoqvfilzaibaaxqrgqphodv unvpr mqjwghkg wxuemlb eacuxinfbcv m qvjthwjboffioailQQeacuxinfbcv m qvjthwjboffioailkrkhbjglfakmcpiqughqyaci cemsbmajjuhcsq yevwztmykxpejxtueb  wqunxwzqeqyqs  za vszwvwuhcabeuldm orbuaurvhpiaozcxqrcvqcxxpizc ihxyghxuop mcpvjybtuugctek", true, 0x1.e613716aefcc2p-2},  // 0.474684
    {U"dzhdciibyfiye n v imerqspwkcibzwfnciauczict hci doakrnitebqwhdfibfgjujqygjoqvfilzaibaaxqrgqphodv unvpr mqjwghkg wxuemlb eacuxinfbcv m qvjthwjboffioailkrkhbjglfakmcpiqughqyaci cemsbmajjuhcsq yevwztmykxpejxtueb  wqunxwzqeqyqs  za vszwvwuhcabeuldm orbuaurvhpiaozcxqrcvqcxxpizc ihxyghxuop mcpvjybtuugctek", U"dzhdciibyfiye n v imerqspwkcibzwfnciauczict hci doakrnitebqwhdfibfgjujqygjoqvfilzaibaaxqrgqphodv unvpr mqjwghkg wxuemlb eacuxinfbcv m qvjthwjboffioailQQeacuxinfbcv m qvjthwjboffioailkrkhbjglfakmcpiqughqyaci cemsbmajjuhcsq yevwztmykxpejxtueb  wqunxwzqeqyqs  za vszwvwuhcabeuldm orbuaurvhpiaozcxqrcvqcxxpizc ihxyghxuop mcpvjybtuugctek", false, 0x1.e613716aefcc2p-1},  // 0.949367
};

// EXPECT_EQ does not end the loop, so one run reports each row that differs.
TEST(DifflibRatio, MatchesTheReferenceValuesExactly) {
  for (const RatioCase& c : kCases) {
    // Compares with == and no tolerance: a change that rounds more than once on the way, say by
    // adding up partial ratios, could fail here even with the right match count.
    EXPECT_EQ(difflib_ratio(c.a, c.b, c.autojunk), c.expected)
        << "a has " << c.a.size() << " elements, b " << c.b.size() << ", autojunk " << c.autojunk;
  }
}

// "tie" and "eit" share no run longer than one element, so the t at a[0] is taken first and pairs
// with b[2]. Nothing is left before it in a or after it in b, which leaves i and e unmatched: 2 *
// 1 / 6.
TEST(DifflibRatio, IsNotSymmetricWhereTheLongestMatchTieBreakDiffers) {
  // The earliest longest match in a is taken first, which leaves different remainders.
  EXPECT_EQ(difflib_ratio(U"tie", U"eit"), 1.0 / 3.0);
  // Both "aba" and "bab" are common runs of three. "aba" starts earlier in a and is taken; it ends
  // b, and a has nothing before it, so the last b of a stays unmatched: 2 * 3 / 8.
  EXPECT_EQ(difflib_ratio(U"abab", U"baba"), 0.75);
}

// Tests the limit from both sides with texts that differ by a single "a", then shows what the rule
// leaves alone.
TEST(DifflibRatio, PopularElementsCountOnlyOnceTheSecondTextHasTwoHundredElements) {
  // 11 elements, with the rare "b" in front of the run, so that a match on "b" cannot grow into
  // the a's.
  const std::u32string a = U"b" + std::u32string(10, U'a');
  const std::u32string b199 = std::u32string(198, U'a') + U"b";  // 199 elements
  const std::u32string b200 = std::u32string(199, U'a') + U"b";  // 200 elements
  // Below the limit the run of ten a's is the longest match. The "b" comes before that run in a
  // but after it in b, so it cannot be matched as well: 10 matches in 11 + 199 elements.
  EXPECT_DOUBLE_EQ(difflib_ratio(a, b199), 2.0 * 10 / 210);
  // From 200 elements on "a" is popular: no match starts on it, so only the "b" matches.
  EXPECT_DOUBLE_EQ(difflib_ratio(a, b200), 2.0 * 1 / 211);
  // With autojunk off the length of b no longer matters and the ten a's match again; the divisor
  // is now 11 + 200.
  EXPECT_DOUBLE_EQ(difflib_ratio(a, b200, false), 2.0 * 10 / 211);
  // A popular element still extends a match found next to it.
  const std::u32string c = std::u32string(10, U'a') + U"b";
  // Here "b" ends both texts. The match starts on it and grows backwards over the ten a's, giving
  // 11 matches, so popular elements are barred as starting points but not from being matched.
  EXPECT_DOUBLE_EQ(difflib_ratio(c, b200), 2.0 * 11 / 211);
}

TEST(DifflibRatio, Utf8TextIsComparedByCodePoints) {
  // The accented letter is two bytes but one element. Compared by bytes, the first text would have
  // six elements and the ratio would be 8 / 11.
  EXPECT_EQ(difflib_ratio_utf8("h\xC3\xA9llo", "hello"), difflib_ratio(U"h\u00e9llo", U"hello"));
  // "llo" and "h" match, 4 of 5 + 5 elements: 2 * 4 / 10.
  EXPECT_DOUBLE_EQ(difflib_ratio_utf8("h\xC3\xA9llo", "hello"), 0.8);
  // With no elements the division would be 0 / 0, so the empty pair needs its own result.
  EXPECT_EQ(difflib_ratio_utf8("", ""), 1.0);
  // Each broken sequence is one U+FFFD, so two broken bytes match each other.
  EXPECT_DOUBLE_EQ(difflib_ratio_utf8("a\xFF", "a\xFE"), 1.0);
  // A real U+FFFD in the text equals a broken byte too. A ratio of 1.0 therefore does not prove
  // that the two byte strings are the same.
  EXPECT_DOUBLE_EQ(difflib_ratio_utf8("a\xFF", "a\xEF\xBF\xBD"), 1.0);
}

}  // namespace
}  // namespace kestrix
