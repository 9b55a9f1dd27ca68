/*
 * Adds up the differing bits of two hexadecimal texts digit by digit: each pair of digits becomes
 * two values from 0 to 15, whose exclusive or has one set bit for each difference.
 */
#include "kestrix/vision_hygiene/similarity_lsh/hamming_distance.hpp"

#include <bit>
#include <string>

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix {

namespace {

unsigned digit_value(char c, std::string_view text) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  throw InvalidArgumentError("invalid hexadecimal hash: '" + std::string(text) + "'");
}

}  // namespace

int hamming_distance(std::string_view s1, std::string_view s2) {
  // The length test comes before any digit is read, so a bad character in texts of unequal length
  // gives 999, not an exception.
  if (s1.empty() || s2.empty() || s1.size() != s2.size()) return HAMMING_UNCOMPARABLE;
  int bits = 0;
  for (std::size_t k = 0; k < s1.size(); ++k) {
    // '3' against 'a' is 0011 xor 1010 = 1001, which adds 2.
    bits += std::popcount(digit_value(s1[k], s1) ^ digit_value(s2[k], s2));
  }
  return bits;
}

}  // namespace kestrix
