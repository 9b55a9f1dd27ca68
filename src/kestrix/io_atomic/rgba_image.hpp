#pragma once

#include <cstdint>
#include <vector>

namespace kestrix {

// 8-bit RGBA pixels, row-major, top row first, four bytes a pixel.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

}  // namespace kestrix
