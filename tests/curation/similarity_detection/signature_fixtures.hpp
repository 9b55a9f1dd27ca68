/*
 * Makes image signatures whose hashes lie a chosen number of bits apart. A test draws a base with
 * random_hash, derives near-copies with flipped, and make_sig stores the bytes as hexadecimal
 * text. The generator is passed by reference and advances with each draw, so the same seed gives
 * the same hashes only if the calls keep their order.
 */
#pragma once
// Made-up photo signatures for the grouping tests: 256-bit hashes as 64 hexadecimal characters,
// bit flips, families of near-copies.

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "kestrix/vision_hygiene/similarity_lsh/image_signature.hpp"

namespace kestrix::test {

using HashBytes = std::array<std::uint8_t, 32>;

inline std::string hex_of(const HashBytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::uint8_t v : b) {
    // High half first: 0x3F becomes "3f", and byte k fills characters 2k and 2k + 1.
    s.push_back(digits[v >> 4]);
    s.push_back(digits[v & 15]);
  }
  return s;
}

inline HashBytes random_hash(std::mt19937_64& rng) {
  HashBytes b{};
  for (auto& v : b) v = static_cast<std::uint8_t>(rng() & 0xFF);
  return b;
}

// Bit 10 is mask 4 in byte 1. The bit must be 0 to 255, and a second flip restores it.
inline void flip_bit(HashBytes& b, int bit) { b[static_cast<std::size_t>(bit / 8)] ^= static_cast<std::uint8_t>(1u << (bit % 8)); }

// `count` distinct random bits flipped.
inline HashBytes flipped(HashBytes b, int count, std::mt19937_64& rng) {
  // Remembers the bits already flipped, since a repeat would undo one and shorten the distance.
  // The count must not exceed 256, or the loop never ends.
  std::array<bool, 256> used{};
  for (int done = 0; done < count;) {
    const int bit = static_cast<int>(rng() % 256);
    if (used[static_cast<std::size_t>(bit)]) continue;
    used[static_cast<std::size_t>(bit)] = true;
    flip_bit(b, bit);
    ++done;
  }
  return b;
}

inline ImageSignature make_sig(const std::string& path, const HashBytes& hash, std::optional<double> ts = std::nullopt,
                               std::string camera = "", std::uint8_t thumb = 100, int w = 4000, int h = 3000) {
  ImageSignature s;
  s.path = path;
  s.hash = hex_of(hash);
  s.w = w;
  s.h = h;
  s.thumb_2x2.fill(thumb);
  s.capture_ts = ts;
  s.camera_model = std::move(camera);
  return s;
}

}  // namespace kestrix::test
