#pragma once
// One table of ill-formed UTF-8 inputs for every place that decodes text: each maximal subpart of
// an ill-formed sequence is one unit and one U+FFFD, whichever function walks the bytes.

#include <cstddef>
#include <string>
#include <vector>

namespace kestrix::test {

struct Utf8Case {
  std::string bytes;
  std::string replaced;       // the bytes with each ill-formed unit turned into U+FFFD
  std::size_t units;          // code points, each ill-formed unit counting as one
  std::size_t first_invalid;  // offset of the first ill-formed byte, or npos
};

inline const std::vector<Utf8Case>& utf8_ill_formed_cases() {
  static const std::string R = "\xEF\xBF\xBD";
  static const std::size_t none = std::string::npos;
  static const std::vector<Utf8Case> cases = {
      {"plain", "plain", 5, none},
      {"caf\xC3\xA9 \xF0\x9F\x93\x9A", "caf\xC3\xA9 \xF0\x9F\x93\x9A", 6, none},
      {"\xEF\xBF\xBD", R, 1, none},                           // a real U+FFFD stays
      {"a\xFF" "b", "a" + R + "b", 3, 1},                      // a byte no sequence starts with
      {"\x80\x80", R + R, 2, 0},                               // stray continuation bytes
      {"\xE2\x82", R, 1, 0},                                   // a sequence cut at the end
      {"\xE2\x82" "A", R + "A", 2, 0},                         // a sequence cut by ASCII
      {"\xF0\x9F\x93" "x", R + "x", 2, 0},                     // four bytes cut after three
      {"\xC3" "\xC3\xA9", R + "\xC3\xA9", 2, 0},               // a lead byte before a whole one
      {"\xC0\xAF", R + R, 2, 0},                               // an overlong slash: never '/'
      {"\xE0\x80\x80", R + R + R, 3, 0},                       // overlong three-byte form
      {"\xED\xA0\x80", R + R + R, 3, 0},                       // a surrogate
      {"x\xF4\x90\x80\x80", "x" + R + R + R + R, 5, 1},        // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", R + R + R + R + R, 5, 0},       // an old five-byte form
  };
  return cases;
}

}  // namespace kestrix::test
