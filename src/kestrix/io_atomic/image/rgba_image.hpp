#pragma once
// The one in-memory picture type of the program: 8-bit samples, interleaved, rows top to bottom,
// pixels left to right, with 1 (grey), 3 (R, G, B) or 4 (R, G, B, alpha) channels.

#include <cstddef>
#include <cstdint>
#include <vector>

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
    out.rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(channels),
                    fill);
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
