#pragma once
// A picture handed over in bands of whole rows, top to bottom, each row once, by a decoder that
// never holds the whole picture.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kestrix {

// Rows first_row .. first_row + rows - 1 of a width x height picture of 8-bit samples with
// `channels` channels (1 grey, 3 RGB, 4 RGBA); row r of the band starts at data + r * stride.
struct RasterBand {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  int width = 0;
  int height = 0;
  int channels = 0;
  int first_row = 0;
  int rows = 0;
  const std::uint8_t* row(int r) const { return data + static_cast<std::size_t>(r) * stride; }
};

using RasterBandSink = std::function<void(const RasterBand&)>;

}  // namespace kestrix
