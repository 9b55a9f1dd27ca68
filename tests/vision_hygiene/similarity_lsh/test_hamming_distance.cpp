/*
 * Pins the bit distance between two hex strings: 999 for inputs that cannot be compared, the exact
 * count for those that can, and an exception for a character outside the hex alphabet.
 */
#include <gtest/gtest.h>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/hamming_distance.hpp"

namespace kestrix {
namespace {

TEST(HammingDistance, Cases) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // Two 64-digit hashes differ in at most 64 * 4 = 256 bits, so 999 cannot be mistaken for their
  // distance. 1 against 3 is 0001 xor 0011 = 0010, one bit.
  const std::vector<Case> cases = {
      {"", "ff", 999},     {"ff", "", 999},   {"", "", 999},     {"ab", "abc", 999}, {"0f", "f0", 8},
      {"FF", "ff", 0},     {"00", "00", 0},   {"1", "3", 1},     {"8000", "0001", 2},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "0000000000000000000000000000000000000000000000000000000000000000", 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(hamming_distance(c.a, c.b), c.want);
    EXPECT_EQ(hamming_distance(c.b, c.a), c.want);
  }
}

TEST(HammingDistance, NonHexDigitIsAnError) {
  EXPECT_THROW(hamming_distance("0g", "00"), InvalidArgumentError);
  EXPECT_THROW(hamming_distance("00", "z0"), InvalidArgumentError);
  EXPECT_THROW(hamming_distance("0x", "00"), InvalidArgumentError);
  // Lengths that differ are settled before the digits are read.
  EXPECT_EQ(hamming_distance("zz", "000"), 999);
}

}  // namespace
}  // namespace kestrix
