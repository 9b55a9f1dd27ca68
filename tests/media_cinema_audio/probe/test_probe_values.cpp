/*
 * Pins down the conversions that turn loosely typed report values into C++ values. A lenient
 * number reader answers 0 for what it cannot read, two integer conversions throw ProbeValueError
 * where no 64-bit result exists, and the rest format two decimals, repair UTF-8 and turn JSON into
 * text. The tests feed literals straight into the functions; only the locale test touches
 * process-wide state.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "kestrix/media_cinema_audio/probe/probe_values.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "support/utf8_ill_formed_cases.hpp"

using namespace kestrix;
using Json = nlohmann::ordered_json;

TEST(SafeNum, NoValueTextsAndWhatDoesNotConvertGiveZero) {
  for (const Json& v : {Json(), Json(""), Json("  n/a "), Json("N/A"), Json("nan"), Json("NaN"), Json("abc"),
                        Json("1.2.3"), Json("+-1"), Json("nan(1)"), Json::array({1}), Json::object()}) {
    EXPECT_EQ(_safe_num(v), 0.0) << v.dump();
  }
}

TEST(SafeNum, NumbersAndDecimalTexts) {
  struct Case {
    Json v;
    double want;
  };
  // Integers above 2^53 lose precision as doubles: 18446744073709551615 becomes 2^64, and the
  // expected literal rounds the same way, so exact comparison still holds.
  const Case cases[] = {{Json(25), 25.0},          {Json(12.5), 12.5},     {Json(" 12.5 "), 12.5},
                        {Json("\t-3\n"), -3.0},    {Json("+7"), 7.0},      {Json("1e3"), 1000.0},
                        {Json(".5"), 0.5},         {Json("5."), 5.0},      {Json("1_000"), 1000.0},
                        {Json("\u0661\u0662"), 12.0}, {Json(true), 1.0},   {Json(18446744073709551615ull), 18446744073709551615.0}};
  for (const auto& c : cases) EXPECT_EQ(_safe_num(c.v), c.want) << c.v.dump();
}

// The sign decides for NaN: "+nan" and "-nan" stay NaN, while the bare "nan" of the first test
// counts as no value and gives 0. Out of range, 1e400 overflows to infinity and 1e-400 underflows
// to 0.
TEST(SafeNum, InfinityAndNotANumberSpellingsReadAsNonFinite) {
  EXPECT_TRUE(std::isinf(_safe_num(Json("inf"))));
  EXPECT_TRUE(std::isinf(_safe_num(Json("-Infinity"))));
  EXPECT_TRUE(std::isinf(_safe_num(Json("1e400"))));
  EXPECT_EQ(_safe_num(Json("1e-400")), 0.0);
  EXPECT_TRUE(std::isnan(_safe_num(Json("-nan"))));
  EXPECT_TRUE(std::isnan(_safe_num(Json("+nan"))));
}

TEST(SafeNum, ReadsTheSameUnderAnotherNumericLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string behind the returned
  // pointer.
  const std::string saved = old ? old : "C";
  // With neither locale installed, both calls fail and leave the locale as it was, so the test
  // then checks less but still passes.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
  EXPECT_EQ(_safe_num(Json("12.5")), 12.5);
  EXPECT_EQ(_safe_num(Json("12,5")), 0.0);
  EXPECT_EQ(two_decimals(0.5), "0.50");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(WholeNumber, CutsTowardZeroAndRefusesWhatHasNoWholeNumber) {
  EXPECT_EQ(whole_number(2.9), 2);
  EXPECT_EQ(whole_number(-2.9), -2);
  // -2^63 is exactly the smallest int64, whereas 2^63 in the list below is one above the largest,
  // so the accepted range is closed only at its lower end.
  EXPECT_EQ(whole_number(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN(), 9223372036854775808.0, 1e30, -1e30}) {
    EXPECT_THROW(whole_number(bad), ProbeValueError) << bad;
  }
}

TEST(WholeNumber, RoundsHalvesToEven) {
  const std::pair<double, std::int64_t> cases[] = {{89.5, 90}, {90.5, 90}, {90.4, 90}, {0.5, 0},  {1.5, 2},
                                                   {2.5, 2},   {-0.5, 0},  {-1.5, -2}, {-2.5, -2}, {-89.6, -90}};
  for (const auto& [v, want] : cases) EXPECT_EQ(round_half_even(v), want) << v;
  EXPECT_THROW(round_half_even(std::numeric_limits<double>::infinity()), ProbeValueError);
}

TEST(TwoDecimals, ExactTiesGoToTheEvenHundredth) {
  EXPECT_EQ(two_decimals(0.125), "0.12");
  EXPECT_EQ(two_decimals(0.625), "0.62");
  EXPECT_EQ(two_decimals(1.125), "1.12");
  EXPECT_EQ(two_decimals(34.125), "34.12");
  EXPECT_EQ(two_decimals(0.15), "0.15");
  EXPECT_EQ(two_decimals(9.0), "9.00");
  EXPECT_EQ(two_decimals(5400.0), "5400.00");
  EXPECT_EQ(two_decimals(2.675), "2.67");  // stored a little below the tie
}

TEST(ToolText, IllFormedUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(utf8_replacing("plain"), "plain");
  EXPECT_EQ(utf8_replacing("caf\xc3\xa9"), "caf\xc3\xa9");
  // The literal is split because "b" is itself a hex digit and would otherwise be read as part of
  // the \xff escape.
  EXPECT_EQ(utf8_replacing("a\xff" "b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(utf8_replacing("\xe2\x82"), "\xef\xbf\xbd");                  // one cut sequence
  EXPECT_EQ(utf8_replacing("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // a surrogate
  EXPECT_EQ(utf8_replacing("\xef\xbf\xbd"), "\xef\xbf\xbd");
  for (const auto& c : test::utf8_ill_formed_cases()) EXPECT_EQ(utf8_replacing(c.bytes), c.replaced);
}

TEST(ToolText, JsonValuesAsText) {
  EXPECT_EQ(json_text(Json()), "");
  EXPECT_EQ(json_text(Json("x")), "x");
  EXPECT_EQ(json_text(Json(5)), "5");
  EXPECT_EQ(json_text(Json(true)), "True");
  EXPECT_TRUE(json_is_empty(Json("")));
  // Emptiness depends on the JSON type: the number 0 is empty, the text "0" is not.
  EXPECT_TRUE(json_is_empty(Json(0)));
  EXPECT_FALSE(json_is_empty(Json("0")));
  EXPECT_FALSE(json_is_empty(Json(" ")));
}
