#pragma once
// The bit distance of two difference hashes written as hexadecimal text.

#include <string_view>

namespace kestrix {

// The distance that no similarity limit accepts: hashes that cannot be compared.
inline constexpr int HAMMING_UNCOMPARABLE = 999;

// The number of bit positions in which the two hexadecimal texts differ, digits compared by
// value (so "FF" and "ff" are equal); HAMMING_UNCOMPARABLE when either text is empty or their
// lengths differ. Throws InvalidArgumentError for a character that is no hexadecimal digit.
// Keeps no state; safe on any number of threads.
int hamming_distance(std::string_view s1, std::string_view s2);

}  // namespace kestrix
