/*
 * Runs trim_ascii, is_ascii_blank and ascii_lower over tables of texts, checking that bytes
 * outside ASCII and characters outside the given set stay as they are.
 */
#include "kestrix/platform/ascii_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix {
namespace {

struct TrimCase {
  std::string_view text;
  std::string_view blanks;
  std::string_view expected;
};

TEST(TrimAscii, TrimsTheGivenBlanksAtBothEndsOnly) {
  using namespace std::string_view_literals;
  // The sv literals keep their length, so the text with NUL at both ends is compared as five bytes
  // and does not end at its first NUL.
  const TrimCase cases[] = {
      {""sv, ASCII_BLANKS, ""sv},
      {" \t\n\v\f\r"sv, ASCII_BLANKS, ""sv},
      {"a"sv, ASCII_BLANKS, "a"sv},
      {"  a b  "sv, ASCII_BLANKS, "a b"sv},
      {"\t\n\v\f\r/x/y\r\n"sv, ASCII_BLANKS, "/x/y"sv},
      // The information separators and NUL are not C white space.
      {"\x1c" "a\x1f"sv, ASCII_BLANKS, "\x1c" "a\x1f"sv},
      {"\0 a \0"sv, ASCII_BLANKS, "\0 a \0"sv},
      // A non-ASCII space (NO-BREAK SPACE, C2 A0) ends the trim.
      {"\xc2\xa0 a \xc2\xa0"sv, ASCII_BLANKS, "\xc2\xa0 a \xc2\xa0"sv},
      {" \xc3\xa9 "sv, ASCII_BLANKS, "\xc3\xa9"sv},
      // A narrower set keeps what it does not name.
      {"\n a \t"sv, " \t"sv, "\n a"sv},
      {" \t "sv, " \t"sv, ""sv},
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(trim_ascii(c.text, c.blanks), c.expected) << "text: '" << std::string(c.text) << "'";
    // A text counts as blank exactly when trimming leaves nothing, so the empty text is blank too.
    EXPECT_EQ(is_ascii_blank(c.text, c.blanks), c.expected.empty()) << "text: '" << std::string(c.text) << "'";
  }
}

TEST(TrimAscii, ReturnsAViewIntoTheText) {
  const std::string text = "  name  ";
  const std::string_view trimmed = trim_ascii(text);
  // Comparing pointers shows that nothing was copied: the view starts after the two leading
  // blanks, inside text, and so is valid only while text lives.
  EXPECT_EQ(trimmed.data(), text.data() + 2);
  EXPECT_EQ(trimmed.size(), 4u);
}

TEST(AsciiLower, LowersOnlyTheAsciiCapitals) {
  // The characters @ [ ` { sit directly before and after the ranges A-Z and a-z, so a range check
  // that is off by one would change them.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"IMG_0001.JPG", "img_0001.jpg"},
      {"Bytes=0-", "bytes=0-"},
      {"@[`{AZaz09", "@[`{azaz09"},
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // "ÉTÉ": the non-ASCII bytes stay
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& [text, lowered] : cases) EXPECT_EQ(ascii_lower(text), lowered) << text;
}

}  // namespace
}  // namespace kestrix
