// The whole-picture loops checked sample for sample against the plain per-sample forms they
// replace, on noise pictures over tables of shapes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kestrix/io_atomic/image/raster_kernels.hpp"
#include "kestrix/io_atomic/image/raster_ops.hpp"

using namespace kestrix;

namespace {

RgbaImage noise(int w, int h, int channels, std::uint32_t seed) {
  RgbaImage im = RgbaImage::filled(w, h, channels);
  std::mt19937 gen(seed);
  for (std::uint8_t& v : im.rgba) v = static_cast<std::uint8_t>(gen());
  return im;
}

// One pixel at a time, each turned pixel fetched from its stored place.
RgbaImage turned_plainly(const RgbaImage& image, int orientation) {
  const int w = image.width, h = image.height, c = image.channels;
  const bool sideways = orientation >= 5 && orientation <= 8;
  RgbaImage out = RgbaImage::filled(sideways ? h : w, sideways ? w : h, c);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const auto [sx, sy] = oriented_source(x, y, w, h, orientation);
      for (int ch = 0; ch < c; ++ch) out.at(x, y)[ch] = image.at(sx, sy)[ch];
    }
  }
  return out;
}

struct Shape {
  int w, h;
};
// One pixel, single rows and columns, odd sides, and sides on either side of the 32-pixel tiles
// and strips.
const std::vector<Shape> kShapes = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {31, 33}, {33, 31}, {32, 64}, {65, 97}, {130, 67}};

}  // namespace

TEST(RasterKernels, AWholePictureTurnsAsEachPixelFetchedFromItsStoredPlace) {
  std::uint32_t seed = 1;
  for (const Shape& s : kShapes) {
    for (const int channels : {1, 3, 4}) {
      const RgbaImage stored = noise(s.w, s.h, channels, seed++);
      for (int o = 0; o <= 9; ++o) {
        const RgbaImage got = apply_orientation(stored, o);
        const RgbaImage want = turned_plainly(stored, o);
        ASSERT_EQ(got.width, want.width) << s.w << "x" << s.h << " orientation " << o;
        ASSERT_EQ(got.height, want.height) << s.w << "x" << s.h << " orientation " << o;
        ASSERT_EQ(got.channels, channels);
        EXPECT_EQ(got.rgba, want.rgba) << s.w << "x" << s.h << "x" << channels << " orientation " << o;
        RgbaImage moved = stored;
        EXPECT_EQ(apply_orientation(std::move(moved), o).rgba, want.rgba) << "orientation " << o;
      }
    }
  }
}

TEST(RasterKernels, BandsOfRowsLandWhereTheirPixelsTurnAndNowhereElse) {
  // Bands of stored rows placed one after another (as a decode in bands hands them over, in rows
  // further apart than the samples need), and a run of columns of one band alone, against the
  // plain turn; every target sample outside what was placed keeps its mark.
  std::uint32_t seed = 100;
  for (const Shape& s : kShapes) {
    for (const int channels : {1, 2, 3, 4}) {
      RgbaImage stored = noise(s.w, s.h, channels, seed++);
      const std::size_t padded = stored.stride() + 5;
      std::vector<std::uint8_t> rows(padded * static_cast<std::size_t>(s.h), 0xEE);
      for (int y = 0; y < s.h; ++y) std::copy_n(stored.at(0, y), stored.stride(), rows.data() + padded * static_cast<std::size_t>(y));
      for (int o = 1; o <= 8; ++o) {
        const RgbaImage want = turned_plainly(stored, o);
        for (const int band : {1, 7, 16, 33}) {
          RgbaImage got = RgbaImage::filled(want.width, want.height, channels, 0xA5);
          for (int y0 = 0; y0 < s.h; y0 += band) {
            const int y1 = std::min(s.h, y0 + band);
            place_turned(rows.data() + padded * static_cast<std::size_t>(y0), padded, s.w, s.h, channels, o, 0, s.w, y0,
                         y1, got.rgba.data(), got.stride(), 0);
          }
          EXPECT_EQ(got.rgba, want.rgba) << s.w << "x" << s.h << "x" << channels << " orientation " << o << " band "
                                         << band;
        }
        // Columns x0 .. x1 - 1 of rows y0 .. y1 - 1 only.
        const int x0 = s.w / 3, x1 = s.w - s.w / 4, y0 = s.h / 4, y1 = s.h - s.h / 3;
        RgbaImage part = RgbaImage::filled(want.width, want.height, channels, 0xA5);
        place_turned(rows.data() + padded * static_cast<std::size_t>(y0), padded, s.w, s.h, channels, o, x0, x1, y0, y1,
                     part.rgba.data(), part.stride(), 0);
        for (int y = 0; y < want.height; ++y) {
          for (int x = 0; x < want.width; ++x) {
            const auto [sx, sy] = oriented_source(x, y, s.w, s.h, o);
            const bool placed = sx >= x0 && sx < x1 && sy >= y0 && sy < y1;
            for (int ch = 0; ch < channels; ++ch) {
              ASSERT_EQ(part.at(x, y)[ch], placed ? want.at(x, y)[ch] : 0xA5)
                  << s.w << "x" << s.h << " orientation " << o << " at " << x << "," << y;
            }
          }
        }
      }
    }
  }
}
