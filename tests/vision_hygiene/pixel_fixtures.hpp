#pragma once
// Pictures made in the vision tests: exact-size RGB rasters drawn pixel by pixel, written as
// lossless PNG files when a routine reads a path.

#include <vips/vips8>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "kestrix/picture/image_library.hpp"
#include "kestrix/picture/rgba_image.hpp"
#include "kestrix/picture/vips_bridge.hpp"

namespace kestrix::test {

using Rgb = std::array<std::uint8_t, 3>;

inline constexpr Rgb kLightSkin{200, 120, 90};   // grey value 141
inline constexpr Rgb kPaleSkin{250, 150, 120};   // grey value 177
inline constexpr Rgb kDeepSkin{110, 70, 50};     // grey value 80

inline Rgb grey_rgb(std::uint8_t v) { return {v, v, v}; }

// A w x h RGB picture whose pixel (x, y) is `colour(x, y)`.
inline RgbaImage draw_rgb(int w, int h, const std::function<Rgb(int, int)>& colour) {
  RgbaImage img = RgbaImage::filled(w, h, 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgb c = colour(x, y);
      std::uint8_t* p = img.at(x, y);
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
    }
  }
  return img;
}

inline RgbaImage uniform_rgb(int w, int h, Rgb c) {
  return draw_rgb(w, h, [c](int, int) { return c; });
}

// The picture written in the format its suffix names (PNG, TIFF: lossless). `orientation` 2 to 8
// is stored as its orientation tag, which TIFF keeps and PNG does not.
inline void write_picture(const std::filesystem::path& path, const RgbaImage& img, int orientation = 1) {
  initialize_image_library();
  vips::VImage im = vips_from_raster(img).copy();
  if (orientation != 1) im.set(VIPS_META_ORIENTATION, orientation);
  im.write_to_file(path.string().c_str());
}

}  // namespace kestrix::test
