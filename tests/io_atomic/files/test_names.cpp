#include <gtest/gtest.h>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "support/utf8_ill_formed_cases.hpp"

using namespace kestrix;

TEST(CleanName, Table) {
  struct Case {
    std::string name;
    std::string dflt;
    std::string expected;
  };
  const Case cases[] = {
      {"", "Unknown", "Unknown"},
      {" . .. ", "Unknown", "Unknown"},
      {"", "Misc", "Misc"},
      {" ..", "Misc", "Misc"},
      {"My: Album?", "Unknown", "My Album"},
      {"AC/DC", "Unknown", "ACDC"},
      {"..hidden. ", "Unknown", "hidden"},
      {"a\tb", "Unknown", "ab"},
      {"a\\b*c\"d<e>f|g", "Unknown", "abcdefg"},
      {std::string("x\x01y\x1f" "z\x7f", 6), "Unknown", "xyz\x7f"},
      {"CON", "Unknown", "Unknown"},
      {"con.txt", "Unknown", "Unknown"},
      {"nul.tar.gz", "Unknown", "Unknown"},
      {"COM1.jpg", "Unknown", "Unknown"},
      {"LPT9", "Unknown", "Unknown"},
      {"conin$", "Unknown", "Unknown"},
      {"CONOUT$", "D", "D"},
      {"COM10", "Unknown", "COM10"},
      {"LPT0", "Unknown", "LPT0"},
      {"Console", "Unknown", "Console"},
      {"  São Paulo  ", "Unknown", "São Paulo"},
      {"?*", "..weird default..", "..weird default.."},  // the default is returned uncleaned
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_clean_name(c.name, c.dflt), c.expected) << c.name;
  EXPECT_EQ(sanitize_clean_name("?"), "Unknown");
}

TEST(CleanName, Numbers) {
  EXPECT_EQ(sanitize_clean_name(2021), "2021");
  EXPECT_EQ(sanitize_clean_name(0), "Unknown");
  EXPECT_EQ(sanitize_clean_name(0, "Misc"), "Misc");
  EXPECT_EQ(sanitize_clean_name(-7), "-7");
}

TEST(CleanName, LengthLimit) {
  // 202 characters, letters at both ends, a space as the 200th: the first 199 remain.
  std::string name = "a" + std::string(198, 'b') + " " + "cd";
  ASSERT_EQ(name.size(), 202u);
  EXPECT_EQ(sanitize_clean_name(name), name.substr(0, 199));
  EXPECT_EQ(sanitize_clean_name(std::string(200, 'x')), std::string(200, 'x'));
  EXPECT_EQ(sanitize_clean_name(std::string(300, 'x')), std::string(200, 'x'));

  // Non-ASCII names are bounded in bytes too, cut between characters.
  std::string cjk;
  for (int i = 0; i < 150; ++i) cjk += "写";  // 450 bytes, 150 code points
  std::string cut = sanitize_clean_name(cjk);
  EXPECT_LE(cut.size(), CLEAN_NAME_MAX_BYTES);
  EXPECT_EQ(cut.size() % 3, 0u);
  EXPECT_EQ(cut, cjk.substr(0, cut.size()));
  EXPECT_EQ(utf8_invalid_offset(cut), std::string_view::npos);
  // Room for an extension and the staging suffix within one 255-byte component.
  EXPECT_LE(cut.size() + std::string(".jpeg.staging_4194304_4194304.tmp").size(), 255u);
}

TEST(Utf8, StrictValidation) {
  EXPECT_EQ(utf8_invalid_offset("plain ascii"), std::string_view::npos);
  EXPECT_EQ(utf8_invalid_offset("ü日𝄞"), std::string_view::npos);
  EXPECT_EQ(utf8_invalid_offset("ab\xED\xA0\x80"), 2u);   // lone surrogate
  EXPECT_EQ(utf8_invalid_offset("\xC0\xAF"), 0u);         // overlong
  EXPECT_EQ(utf8_invalid_offset("x\xF4\x90\x80\x80"), 1u); // above U+10FFFF
  EXPECT_EQ(utf8_invalid_offset("x\xE6\x97"), 1u);        // truncated
  EXPECT_EQ(utf8_invalid_offset("\x80"), 0u);
}

TEST(Utf8, CodePointsGiveOneReplacementPerIllFormedUnit) {
  EXPECT_EQ(utf8_code_points("a\xC3\xBC\xE6\x97\xA5\xF0\x9D\x84\x9E"), U"a\u00FC\u65E5\U0001D11E");
  // An overlong slash is two bad units, never '/'; a surrogate is three; a cut sequence is one.
  EXPECT_EQ(utf8_code_points("x\xC0\xAFy"), U"x\uFFFD\uFFFDy");
  EXPECT_EQ(utf8_code_points("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(utf8_code_points("\xE6\x97"), U"\uFFFD");
  EXPECT_EQ(utf8_code_points(""), U"");
}

// Every walk over UTF-8 bytes gives the same units for the same ill-formed input.
TEST(Utf8, OneRuleForIllFormedBytes) {
  for (const auto& c : test::utf8_ill_formed_cases()) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(utf8_replacing(c.bytes), c.replaced);
    EXPECT_EQ(utf8_invalid_offset(c.bytes), c.first_invalid);
    const std::u32string cps = utf8_code_points(c.bytes);
    EXPECT_EQ(cps.size(), c.units);
    std::string encoded;
    for (char32_t cp : cps) append_utf8(encoded, cp);
    EXPECT_EQ(encoded, c.replaced);
    EXPECT_EQ(code_point_count(c.bytes), c.units);  // the interface layer's own count (ICU)
    // The units one by one: the decoder step and the ill-formed length cover the bytes exactly.
    std::size_t i = 0, units = 0;
    while (i < c.bytes.size()) {
      char32_t cp = 0;
      const std::size_t len = utf8_decode_at(c.bytes, i, cp);
      const std::size_t step = len ? len : utf8_ill_formed_length(c.bytes, i);
      ASSERT_GE(step, 1u);
      std::size_t j = i;
      utf8_next(c.bytes, j);
      EXPECT_EQ(j, i + step);
      i += step;
      ++units;
    }
    EXPECT_EQ(units, c.units);
    // A prefix counts the same units and never splits one.
    for (std::size_t k = 0; k <= c.units; ++k) {
      const std::string_view cut = utf8_prefix(c.bytes, k, std::string_view::npos);
      EXPECT_EQ(utf8_code_points(cut).size(), k);
    }
    EXPECT_EQ(utf8_prefix(c.bytes, c.units, std::string_view::npos), c.bytes);
  }
  // A unit is kept whole or left out when the byte bound falls inside it.
  EXPECT_EQ(utf8_prefix("\xF0\x9F\x93" "x", 5, 2), "");
  EXPECT_EQ(utf8_prefix("\xF0\x9F\x93" "x", 5, 3), "\xF0\x9F\x93");
}

TEST(BytesHuman, Table) {
  struct Case {
    std::int64_t n;
    const char* expected;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {-5, "-5 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1073741824, "1.00 GB"},
      {1099511627776, "1.00 TB"},
      {1125899906842623, "1024.00 TB"},
      {1125899906842624, "1.00 PB"},
      {INT64_MAX, "8192.00 PB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_bytes_human(c.n), c.expected) << c.n;
}

TEST(CsvCell, GuardsFormulaTriggers) {
  EXPECT_EQ(csv_safe_cell(CsvCell{std::int64_t{-5}}), CsvCell{std::int64_t{-5}});
  EXPECT_EQ(csv_safe_cell(CsvCell{3.5}), CsvCell{3.5});
  EXPECT_EQ(csv_safe_cell(CsvCell{true}), CsvCell{true});
  EXPECT_EQ(csv_safe_cell(CsvCell{}), CsvCell{});

  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"-5", "'-5"},
      {"=SUM(A1)", "'=SUM(A1)"},
      {"  =1+1", "'  =1+1"},
      {"+1", "'+1"},
      {"@cmd", "'@cmd"},
      {"\tx", "'\tx"},
      {"\rx", "'\rx"},
      {"C:\\Photos", "C:\\Photos"},
      {"", ""},
      {"   ", "   "},
      {"a=b", "a=b"},
      {"\n=x", "\n=x"},  // only spaces are skipped before the test
  };
  for (const Case& c : cases) {
    EXPECT_EQ(csv_safe_cell(c.in), c.out) << c.in;
    EXPECT_EQ(csv_safe_cell(CsvCell{c.in}), CsvCell{c.out}) << c.in;
  }
}
