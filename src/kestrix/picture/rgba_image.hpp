#pragma once
// The one in-memory picture type of the program: 8-bit samples, interleaved, rows top to bottom,
// pixels left to right, with 1 (grey), 3 (R, G, B) or 4 (R, G, B, alpha) channels.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrix/picture/picture_buffer.hpp"

namespace kestrix {

struct RgbaImage {
  int width = 0;
  int height = 0;
  // The samples, `channels` bytes a pixel. The name is from the time the type held RGBA only;
  // four channels stay the default so that code written for RGBA pictures keeps working.
  std::vector<std::uint8_t> rgba;
  int channels = 4;

  // A picture of the given size and channel count, every sample `fill`.
  static RgbaImage filled(int width, int height, int channels, std::uint8_t fill = 0) {
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.channels = channels;
    const std::size_t n =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(channels);
    reserve_picture_buffer(out.rgba, n);
    out.rgba.assign(n, fill);
    return out;
  }

  // A picture of the given size and channel count whose rows `fill_row(y, row)` writes, top to
  // bottom, each into a row of stride() samples: every sample is written once, none is first
  // filled with zeros (the rows go through one small row buffer).
  template <typename FillRow>
  static RgbaImage from_rows(int width, int height, int channels, FillRow&& fill_row) {
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.channels = channels;
    const std::size_t stride = out.stride();
    reserve_picture_buffer(out.rgba, stride * static_cast<std::size_t>(height));
    std::vector<std::uint8_t> row(stride);
    for (int y = 0; y < height; ++y) {
      fill_row(y, row.data());
      out.rgba.insert(out.rgba.end(), row.begin(), row.end());
    }
    return out;
  }

  std::size_t pixel_count() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
  bool empty() const { return width <= 0 || height <= 0; }
  // True when the buffer holds exactly width x height x channels samples of a supported layout.
  bool well_formed() const {
    return width >= 0 && height >= 0 && (channels == 1 || channels == 3 || channels == 4) &&
           rgba.size() == pixel_count() * static_cast<std::size_t>(channels);
  }

  std::size_t stride() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(channels); }
  // First sample of pixel (x, y).
  std::uint8_t* at(int x, int y) {
    return rgba.data() + static_cast<std::size_t>(y) * stride() + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels);
  }
  const std::uint8_t* at(int x, int y) const {
    return rgba.data() + static_cast<std::size_t>(y) * stride() + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels);
  }
};

}  // namespace kestrix
