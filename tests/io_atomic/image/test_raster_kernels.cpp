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

// Checks the fast raster loops (turning, luma, box reduction, channel conversion, edges) against
// slow forms written out here one sample at a time. Seeded noise supplies most inputs, so a
// failure repeats exactly, and the shapes and widths sit around tile and vector sizes where a loop
// changes from its main body to its remainder. Output buffers are often filled with a mark and
// made larger than needed, so that a write outside the asked range shows as well as a wrong value.
RgbaImage noise(int w, int h, int channels, std::uint32_t seed) {
  RgbaImage im = RgbaImage::filled(w, h, channels);
  std::mt19937 gen(seed);
  for (std::uint8_t& v : im.rgba) v = static_cast<std::uint8_t>(gen());
  return im;
}

// One pixel at a time, each turned pixel fetched from its stored place.
RgbaImage turned_plainly(const RgbaImage& image, int orientation) {
  // Works backwards from the target: each target pixel asks oriented_source for its stored place,
  // so none is left unset. Orientations 5 to 8 swap the sides, so a stored 31x33 picture becomes
  // 33x31.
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
      // 0 and 9 lie outside the eight orientations. The plain form keeps the sides for them, and
      // apply_orientation must agree.
      for (int o = 0; o <= 9; ++o) {
        const RgbaImage got = apply_orientation(stored, o);
        const RgbaImage want = turned_plainly(stored, o);
        // Sizes are asserted first, since equal sample counts could hide swapped sides: 1x9 and
        // 9x1 hold the same number of samples.
        ASSERT_EQ(got.width, want.width) << s.w << "x" << s.h << " orientation " << o;
        ASSERT_EQ(got.height, want.height) << s.w << "x" << s.h << " orientation " << o;
        ASSERT_EQ(got.channels, channels);
        EXPECT_EQ(got.rgba, want.rgba) << s.w << "x" << s.h << "x" << channels << " orientation " << o;
        // A copy is given up to the move, because the next orientation still needs the stored
        // picture.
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
      // Five spare bytes follow each row, filled with 0xEE. With a stride of 93, rows start at 0,
      // 98 and 196, so code that took rows as packed would read the filler and drift.
      const std::size_t padded = stored.stride() + 5;
      std::vector<std::uint8_t> rows(padded * static_cast<std::size_t>(s.h), 0xEE);
      for (int y = 0; y < s.h; ++y) std::copy_n(stored.at(0, y), stored.stride(), rows.data() + padded * static_cast<std::size_t>(y));
      for (int o = 1; o <= 8; ++o) {
        const RgbaImage want = turned_plainly(stored, o);
        for (const int band : {1, 7, 16, 33}) {
          RgbaImage got = RgbaImage::filled(want.width, want.height, channels, 0xA5);
          // The last band may be short: 67 rows in bands of 33 go as 0 to 32, 33 to 65, then row
          // 66 alone.
          for (int y0 = 0; y0 < s.h; y0 += band) {
            const int y1 = std::min(s.h, y0 + band);
            // The pointer is to the band's own first row, while y0 and y1 count rows of the whole
            // stored picture. The full width and height are passed too, since a turn that mirrors
            // needs them to find the target place.
            place_turned(rows.data() + padded * static_cast<std::size_t>(y0), padded, s.w, s.h, channels, o, 0, s.w, y0,
                         y1, got.rgba.data(), got.stride(), 0);
          }
          EXPECT_EQ(got.rgba, want.rgba) << s.w << "x" << s.h << "x" << channels << " orientation " << o << " band "
                                         << band;
        }
        // Columns x0 .. x1 - 1 of rows y0 .. y1 - 1 only.
        const int x0 = s.w / 3, x1 = s.w - s.w / 4, y0 = s.h / 4, y1 = s.h - s.h / 3;
        RgbaImage part = RgbaImage::filled(want.width, want.height, channels, 0xA5);
        // For the 33x31 shape this places columns 11 to 24 of rows 7 to 20. The pointer still
        // stands at column 0, so the step to x0 is left to place_turned.
        place_turned(rows.data() + padded * static_cast<std::size_t>(y0), padded, s.w, s.h, channels, o, x0, x1, y0, y1,
                     part.rgba.data(), part.stride(), 0);
        for (int y = 0; y < want.height; ++y) {
          for (int x = 0; x < want.width; ++x) {
            // Walking the whole target and mapping back to stored places catches stray writes
            // anywhere, not just beside the placed part.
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

namespace {

// Row widths: one pixel, runs shorter than a vector, either side of vector sizes, and long rows.
const std::vector<std::size_t> kWidths = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 257, 1001};

// Bare noise for the kernels that take rows rather than pictures; the same seed gives the same
// bytes.
std::vector<std::uint8_t> noise_bytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  std::mt19937 gen(seed);
  for (std::uint8_t& b : v) b = static_cast<std::uint8_t>(gen());
  return v;
}

}  // namespace

TEST(RasterKernels, GreySamplesAreTheLumaOfEachPixel) {
  // Every colour once, in rows of 4096 pixels, with three and four channels.
  for (const int channels : {3, 4}) {
    const std::size_t c = static_cast<std::size_t>(channels);
    // With four channels the fourth sample stays 77, so a kernel that mixed alpha into the luma
    // would differ from the expected value.
    std::vector<std::uint8_t> row(4096 * c, 77), grey(4096), want(4096);
    // 4096 rows of 4096 pixels cover all 2^24 colours. Colour 0x123456, for example, is pixel
    // 0x456 of the row starting at 0x123000, with red 0x12, green 0x34 and blue 0x56.
    for (std::uint32_t first = 0; first < (1u << 24); first += 4096) {
      for (std::uint32_t i = 0; i < 4096; ++i) {
        const std::uint32_t colour = first + i;
        row[i * c] = static_cast<std::uint8_t>(colour >> 16);
        row[i * c + 1] = static_cast<std::uint8_t>(colour >> 8);
        row[i * c + 2] = static_cast<std::uint8_t>(colour);
        want[i] = luma(colour >> 16, (colour >> 8) & 255, colour & 255);
      }
      luma_pixels(row.data(), grey.data(), 4096, channels);
      ASSERT_EQ(grey, want) << channels << " channels, colours from " << first;
    }
  }
  // Runs of every width from an odd start, leaving the samples after them as they were.
  std::uint32_t seed = 5;
  for (const int channels : {3, 4}) {
    const std::size_t c = static_cast<std::size_t>(channels);
    for (const std::size_t w : kWidths) {
      // One pixel more than the width, because the run starts at the second pixel, 3 or 4 bytes
      // into the buffer.
      const std::vector<std::uint8_t> row = noise_bytes((w + 1) * c, seed++);
      // The plain loop, and the rows of the grey reductions (vector instructions where they serve).
      for (const bool reductions : {false, true}) {
        // One marked sample on each side of the run shows a write before its start or past its
        // end.
        std::vector<std::uint8_t> grey(w + 2, 0xA5);
        if (reductions) luma_row(row.data() + c, grey.data() + 1, static_cast<int>(w), channels);
        else luma_pixels(row.data() + c, grey.data() + 1, w, channels);
        EXPECT_EQ(grey.front(), 0xA5);
        EXPECT_EQ(grey.back(), 0xA5);
        for (std::size_t i = 0; i < w; ++i) {
          const std::uint8_t* p = row.data() + (i + 1) * c;
          ASSERT_EQ(grey[i + 1], luma(p[0], p[1], p[2])) << channels << " channels, width " << w << " at " << i;
        }
      }
    }
  }
}

TEST(RasterKernels, BoxSumsTakeTheFirstRowAndAddTheOthers) {
  std::uint32_t seed = 9;
  for (const std::size_t n : kWidths) {
    // The sums start as garbage on purpose: the first row must overwrite them, and adding to them
    // would give wrong totals. The extra last element must keep its mark.
    std::vector<std::uint16_t> got(n + 1, 0xBEEF);
    std::vector<std::uint32_t> want(n), sums(n + 1, 0xDEADBEEF);
    for (int r = 0; r < 3; ++r) {
      const std::vector<std::uint8_t> row = noise_bytes(n, seed++);
      add_row_samples(got.data(), row.data(), n, r == 0);
      for (std::size_t i = 0; i < n; ++i) want[i] = r == 0 ? row[i] : want[i] + row[i];
    }
    // The 16-bit sums are widened for the comparison. Three rows reach at most 765, so nothing has
    // wrapped.
    EXPECT_EQ(std::vector<std::uint32_t>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n)), want) << n;
    EXPECT_EQ(got.back(), 0xBEEF) << n;
    // Two folds of the 16-bit sums into 32 bits.
    add_part_sums(sums.data(), got.data(), n, true);
    // The flag is true for the fold that sets the 32-bit sums and false for the one that adds, so
    // the result is twice the row sums and the garbage in sums must be gone.
    add_part_sums(sums.data(), got.data(), n, false);
    for (std::uint32_t& w : want) w *= 2;
    EXPECT_EQ(std::vector<std::uint32_t>(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(n)), want) << n;
    EXPECT_EQ(sums.back(), 0xDEADBEEF) << n;
  }
  // 257 rows of 255 fill 16 bits exactly.
  std::vector<std::uint16_t> acc(33);
  const std::vector<std::uint8_t> full(33, 255);
  // 257 * 255 is 65535, the largest 16-bit value. One more white row would make 65790 and wrap,
  // which is why longer boxes need their sums folded into 32 bits.
  for (int r = 0; r < 257; ++r) add_row_samples(acc.data(), full.data(), full.size(), r == 0);
  EXPECT_EQ(acc, std::vector<std::uint16_t>(33, 65535));
}

TEST(RasterKernels, BoxMeansOverManyRowsAreTheRoundedMeansOfTheirSamples) {
  // Boxes of fewer, exactly and more than 257 rows (the 16-bit runs), several runs, white pictures
  // whose sums fill each run.
  std::uint32_t seed = 31;
  struct Case {
    int w, h, out_w, out_h;
  };
  // 515 rows to 2 gives one box of 257 rows and one of 258, so both sides of the limit meet in one
  // picture. 700 rows to 700 leaves one row a box, and 2x3 to 5x7 enlarges.
  for (const Case k : {Case{5, 256, 2, 1}, Case{5, 257, 2, 1}, Case{5, 258, 2, 1}, Case{7, 514, 3, 1},
                       Case{7, 515, 3, 2}, Case{3, 1000, 1, 3}, Case{9, 700, 4, 700}, Case{2, 3, 5, 7}}) {
    for (const int channels : {1, 3}) {
      for (const bool white : {false, true}) {
        RgbaImage im = noise(k.w, k.h, channels, seed++);
        if (white) std::fill(im.rgba.begin(), im.rgba.end(), std::uint8_t{255});
        const RgbaImage got = resize_box(im, k.out_w, k.out_h);
        // The same spans as the reduction: the source centres inside each target footprint.
        auto spans = [](int in, int out) {
          std::vector<std::pair<int, int>> v;
          for (int i = 0; i < out; ++i) {
            // An empty span to begin with: lo stays at or above hi unless some source centre falls
            // inside.
            int lo = in, hi = 0;
            for (int x = 0; x < in; ++x) {
              // Compares source centre (x + 1/2) / in with the footprint i / out to (i + 1) / out,
              // multiplied out so that no rounding enters. The upper end is excluded, so a centre
              // on a border belongs to one target only: 5 columns to 2 gives columns 0 to 1 and 2
              // to 4.
              if ((2 * x + 1) * out >= 2 * i * in && (2 * x + 1) * out < 2 * (i + 1) * in) {
                lo = std::min(lo, x);
                hi = std::max(hi, x + 1);
              }
            }
            if (lo >= hi) {
              // When enlarging, a footprint may hold no source centre, and the target then takes
              // the one source pixel under its own centre. From 2 to 5 the targets use sources 0,
              // 0, 1, 1, 1. This also keeps n above zero in the division below.
              lo = std::min(in - 1, ((2 * i + 1) * in) / (2 * out));
              hi = lo + 1;
            }
            v.emplace_back(lo, hi);
          }
          return v;
        };
        const auto xs = spans(k.w, k.out_w), ys = spans(k.h, k.out_h);
        for (int ty = 0; ty < k.out_h; ++ty) {
          for (int tx = 0; tx < k.out_w; ++tx) {
            for (int ch = 0; ch < channels; ++ch) {
              std::uint64_t total = 0, n = 0;
              for (int y = ys[static_cast<std::size_t>(ty)].first; y < ys[static_cast<std::size_t>(ty)].second; ++y) {
                for (int x = xs[static_cast<std::size_t>(tx)].first; x < xs[static_cast<std::size_t>(tx)].second; ++x) {
                  total += im.at(x, y)[ch];
                  ++n;
                }
              }
              // Adding n / 2 before dividing rounds to the nearest value, with halves going up:
              // four samples totalling 10 give (10 + 2) / 4 = 3.
              ASSERT_EQ(got.at(tx, ty)[ch], (total + n / 2) / n)
                  << k.w << "x" << k.h << " to " << k.out_w << "x" << k.out_h << " at " << tx << "," << ty;
            }
          }
        }
      }
    }
  }
}

TEST(RasterKernels, ChannelConversionsCopyColourAndSetOrDropAlpha) {
  struct Case {
    int from, to;
  };
  std::uint32_t seed = 11;
  for (const Case k : {Case{1, 3}, Case{1, 4}, Case{3, 4}, Case{4, 3}}) {
    const std::size_t from = static_cast<std::size_t>(k.from), to = static_cast<std::size_t>(k.to);
    for (const std::size_t w : kWidths) {
      const std::vector<std::uint8_t> row = noise_bytes(w * from, seed++);
      std::vector<std::uint8_t> got(w * to + 1, 0xA5);
      colour_channels_row(row.data(), k.from, got.data(), k.to, w);
      // The expected row carries the same mark in its extra last byte, so the one comparison also
      // checks that nothing was written past the row.
      std::vector<std::uint8_t> want(w * to + 1, 0xA5);
      for (std::size_t i = 0; i < w; ++i) {
        // A single grey sample is repeated into all three colours, while other layouts copy theirs
        // in order.
        for (std::size_t ch = 0; ch < 3; ++ch) want[i * to + ch] = row[i * from + (from == 1 ? 0 : ch)];
        if (to == 4) want[i * to + 3] = 255;
      }
      EXPECT_EQ(got, want) << k.from << " to " << k.to << " channels, width " << w;
    }
  }
  // Through the picture operations, on whole pictures of every layout.
  for (const Shape& s : kShapes) {
    for (const int channels : {1, 3, 4}) {
      const RgbaImage im = noise(s.w, s.h, channels, seed++);
      const RgbaImage rgb = to_rgb(im), rgba = to_rgba(im), grey = to_grey(im);
      for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
          const std::uint8_t* p = im.at(x, y);
          // For one channel all three colours read sample 0, as samples 1 and 2 would belong to
          // the neighbouring pixels.
          const std::uint8_t r = p[0], g = p[channels == 1 ? 0 : 1], b = p[channels == 1 ? 0 : 2];
          ASSERT_EQ(std::vector<std::uint8_t>(rgb.at(x, y), rgb.at(x, y) + 3), (std::vector<std::uint8_t>{r, g, b}));
          ASSERT_EQ(std::vector<std::uint8_t>(rgba.at(x, y), rgba.at(x, y) + 4),
                    (std::vector<std::uint8_t>{r, g, b, channels == 4 ? p[3] : std::uint8_t{255}}));
          // A grey picture must keep its samples as they are; only colour pixels go through luma.
          ASSERT_EQ(grey.at(x, y)[0], channels == 1 ? r : luma(r, g, b));
        }
      }
    }
  }
}

TEST(RasterKernels, EdgesAreEightTimesTheCentreLessTheNeighboursClamped) {
  std::uint32_t seed = 21;
  for (const Shape& s : kShapes) {
    for (const int channels : {1, 3, 4}) {
      // Before the offset, results lie between -2040 and 2040. 3000 therefore drives each inner
      // sample to 255, while -300 pushes many down to 0, so both ends of the clamp are reached.
      for (const int offset : {0, 128, -300, 3000}) {
        const RgbaImage im = noise(s.w, s.h, channels, seed++);
        // Starting from a copy sets the rule for the border: pixels without eight neighbours keep
        // their input value. Shapes with a side under 3, such as 2x3, must come back unchanged.
        RgbaImage want = im;
        for (int y = 1; y + 1 < s.h; ++y) {
          for (int x = 1; x + 1 < s.w; ++x) {
            for (int ch = 0; ch < channels; ++ch) {
              int sum = 0;
              for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                  if (dx != 0 || dy != 0) sum += im.at(x + dx, y + dy)[ch];
                }
              }
              // A centre of 100 with neighbours summing to 760 and an offset of 128 gives 800 -
              // 760 + 128 = 168. The clamp has to come before the narrowing, or 300 would wrap to
              // 44 instead of stopping at 255.
              want.at(x, y)[ch] = static_cast<std::uint8_t>(std::clamp(8 * im.at(x, y)[ch] - sum + offset, 0, 255));
            }
          }
        }
        EXPECT_EQ(edge3x3(im, offset).rgba, want.rgba) << s.w << "x" << s.h << "x" << channels << " offset " << offset;
      }
    }
  }
}
