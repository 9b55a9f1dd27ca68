#include <gtest/gtest.h>

#include "kestrix/text/text_case.hpp"

using namespace kestrix;

TEST(TextCase, FullCaseMappings) {
  EXPECT_EQ(unicode_upper("straße"), "STRASSE");
  EXPECT_EQ(unicode_upper("são paulo"), "SÃO PAULO");
  EXPECT_EQ(unicode_upper("br-18"), "BR-18");
  EXPECT_EQ(unicode_lower("SÃO PAULO"), "são paulo");
  EXPECT_EQ(unicode_lower("İ"), "i\xCC\x87");  // dotted capital I: full mapping keeps the dot
}

TEST(TextCase, StripRemovesWhiteSpaceAtBothEndsOnlyAsPythonDoes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Curitiba \t\n", "Curitiba"},
      {"\xC2\xA0São Paulo\xE3\x80\x80", "São Paulo"},       // NO-BREAK SPACE, IDEOGRAPHIC SPACE
      {"\xE2\x80\x83" "a b" "\xE2\x80\xA8", "a b"},         // EM SPACE, LINE SEPARATOR
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},             // ZERO WIDTH SPACE is not white space
      {"\x1C\x1D" "Ana\x1E\x1F", "Ana"},                     // the information separators, as str.strip()
      {"\x1F" "\xC3\xA9\x1C", "\xC3\xA9"},                     // beside a non-ASCII letter
      {"\xC2\x85" "x\x0B", "x"},                             // NEL, VERTICAL TAB
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_strip(c.in), c.out) << c.in;
}

TEST(TextCase, NfkdAndCombiningMarks) {
  EXPECT_EQ(unicode_nfkd("ﬁ"), "fi");
  EXPECT_EQ(unicode_nfkd("ＡＢ"), "AB");
  EXPECT_EQ(unicode_nfkd("é"), "e\xCC\x81");
  EXPECT_EQ(unicode_nfkd("plain"), "plain");
  EXPECT_EQ(canonical_combining_class(U'a'), 0);
  EXPECT_EQ(canonical_combining_class(U'\u0301'), 230);  // combining acute accent
  EXPECT_EQ(canonical_combining_class(U'\u0327'), 202);  // combining cedilla
  EXPECT_EQ(drop_combining_marks(unicode_nfkd("Ação Ñandú")), "Acao Nandu");
  EXPECT_EQ(drop_combining_marks("abc"), "abc");
  // A malformed byte stays one replacement character.
  EXPECT_EQ(drop_combining_marks("e\xCC\x81\xFFx"), "e\xEF\xBF\xBDx");
}

TEST(TextCase, DecimalDigitsOfEveryScriptBecomeAscii) {
  EXPECT_EQ(ascii_decimal_digits("S\u0662\u0660E\u06F1\u06F2"), "S20E12");  // Arabic-Indic, Persian
  EXPECT_EQ(ascii_decimal_digits("\uFF11\uFF19 \u0967"), "19 1");            // full width, Devanagari
  EXPECT_EQ(ascii_decimal_digits("Ⅻ ²"), "Ⅻ ²");  // a numeral letter and a superscript are no decimal digits
  EXPECT_EQ(ascii_decimal_digits("plain 42"), "plain 42");
  EXPECT_EQ(ascii_decimal_digits("\xFF\u0663"), "\xFF" "3");  // malformed bytes are kept as they were
}

TEST(TextCase, CodePointsAndClasses) {
  EXPECT_EQ(code_point_count(""), 0u);
  EXPECT_EQ(code_point_count("São"), 3u);
  EXPECT_EQ(code_point_count("ÇÃ"), 2u);

  EXPECT_TRUE(text_is_alpha("BR"));
  EXPECT_TRUE(text_is_alpha("ÇÃ"));
  EXPECT_FALSE(text_is_alpha("B1"));
  EXPECT_FALSE(text_is_alpha(""));

  EXPECT_TRUE(text_is_upper("BR"));
  EXPECT_TRUE(text_is_upper("A1"));
  EXPECT_FALSE(text_is_upper("Br"));
  EXPECT_FALSE(text_is_upper("12"));
  EXPECT_FALSE(text_is_upper("\xC7\x85"));  // U+01C5, a title-case letter
  EXPECT_FALSE(text_is_upper(""));

  EXPECT_TRUE(text_is_digit("018"));
  EXPECT_TRUE(text_is_digit("\xD9\xA1\xD9\xA8"));  // Arabic-Indic one, eight
  EXPECT_TRUE(text_is_digit("\xC2\xB2"));          // superscript two
  EXPECT_FALSE(text_is_digit("\xC2\xBD"));         // one half is numeric, not a digit
  EXPECT_FALSE(text_is_digit("1a"));
  EXPECT_FALSE(text_is_digit(""));
}
