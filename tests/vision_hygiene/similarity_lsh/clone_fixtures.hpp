#pragma once
// Re-compression fingerprints built in memory, so the clone gates and the split's groupings can
// be set up exactly without decoding anything.

#include <cmath>
#include <string>

#include "kestrix/vision_hygiene/similarity_lsh/recompression_fingerprint.hpp"

namespace kestrix::test {

// A fingerprint of a 1500 x 1000 photo: a busy hash, colour values spread over 20..219, and a
// grey gradient (20 + 4 x + 3 y) with a wide spread, so small differences keep the correlation high.
inline RecompressionFingerprint clone_base(const std::string& path = "a.jpg") {
  RecompressionFingerprint fp;
  fp.path = path;
  fp.w = 1500;
  fp.h = 1000;
  fp.pixels = 1500 * 1000;
  fp.aspect = 1.5;
  fp.file_size = 400000;
  fp.dhash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  fp.grid_rgb.resize(RECOMP_GRID_RGB_BYTES);
  for (std::size_t i = 0; i < fp.grid_rgb.size(); ++i) fp.grid_rgb[i] = static_cast<std::uint8_t>(20 + (i * 7) % 200);
  fp.grid_gray.resize(RECOMP_GRID_GRAY_BYTES);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) fp.grid_gray[static_cast<std::size_t>(y * 32 + x)] = static_cast<std::uint8_t>(20 + 4 * x + 3 * y);
  }
  fp.sharpness = 100.0;
  return fp;
}

// `hex` with `bits` bits changed: the lowest bit of each of its first `bits` digits.
inline std::string flip_bits(std::string hex, int bits) {
  static const std::string digits = "0123456789abcdef";
  for (int k = 0; k < bits; ++k) {
    const std::size_t d = digits.find(hex[static_cast<std::size_t>(k)]);
    hex[static_cast<std::size_t>(k)] = digits[d ^ 1u];
  }
  return hex;
}

// A second photo: fingerprints whose hashes differ in 40 bits and whose grids differ a lot.
inline RecompressionFingerprint other_photo(RecompressionFingerprint fp) {
  fp.dhash = flip_bits(fp.dhash, 40);
  for (auto& v : fp.grid_rgb) v = static_cast<std::uint8_t>(255 - v);
  for (auto& v : fp.grid_gray) v = static_cast<std::uint8_t>(255 - v);
  return fp;
}

}  // namespace kestrix::test
