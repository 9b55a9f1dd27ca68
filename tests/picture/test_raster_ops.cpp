// The picture operations, checked against values worked out by hand on tiny rasters.

#include <gtest/gtest.h>
#include <vips/vips8>

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "image_fixtures.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/exif_transpose.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_ops.hpp"

using namespace kestrix;
using kestrix::test::raster;

namespace {

std::vector<std::uint8_t> samples(const RgbaImage& im) { return im.rgba; }

}  // namespace

TEST(RasterOps, GreyIsRoundedLuma) {
  struct Case {
    std::uint8_t r, g, b, want;
  };
  const Case cases[] = {
      {255, 0, 0, 76},    // 76.245
      {0, 255, 0, 150},   // 149.685
      {0, 0, 255, 29},    // 29.07
      {10, 20, 30, 18},   // 18.15
      {0, 12, 4, 8},      // exactly 7.5: a half goes up
      {255, 255, 255, 255},
      {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(luma(c.r, c.g, c.b), c.want) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    const RgbaImage rgb = raster(1, 1, 3, {c.r, c.g, c.b});
    EXPECT_EQ(samples(to_grey(rgb)), std::vector<std::uint8_t>{c.want});
    // Alpha plays no part in the grey value.
    const RgbaImage rgba = raster(1, 1, 4, {c.r, c.g, c.b, 7});
    EXPECT_EQ(samples(to_grey(rgba)), std::vector<std::uint8_t>{c.want});
  }
}

TEST(RasterOps, ChannelConversions) {
  // Alpha is dropped without blending: a fully transparent pixel keeps its colour.
  EXPECT_EQ(samples(to_rgb(raster(2, 1, 4, {10, 20, 30, 0, 40, 50, 60, 255}))),
            (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60}));
  // Grey is copied into the three channels.
  EXPECT_EQ(samples(to_rgb(raster(2, 1, 1, {7, 200}))), (std::vector<std::uint8_t>{7, 7, 7, 200, 200, 200}));
  EXPECT_EQ(samples(to_rgba(raster(1, 1, 1, {9}))), (std::vector<std::uint8_t>{9, 9, 9, 255}));
  EXPECT_EQ(samples(to_rgba(raster(1, 1, 3, {1, 2, 3}))), (std::vector<std::uint8_t>{1, 2, 3, 255}));
  EXPECT_EQ(to_grey(raster(1, 1, 1, {5})).channels, 1);
  EXPECT_THROW(to_rgb(RgbaImage{}), InvalidArgumentError);
  EXPECT_THROW(to_grey(raster(2, 2, 3, {1, 2, 3})), InvalidArgumentError);  // too few samples
}

TEST(RasterOps, CropBoundsAreTruncatedProducts) {
  // The working regions of the document detector: central crop and centre strip.
  EXPECT_EQ(crop_box(4000, 3000, 0.15, 0.15, 0.85, 0.85), (CropBox{600, 450, 3400, 2550}));
  EXPECT_EQ(crop_box(4000, 3000, 0.28, 0.1, 0.72, 0.9), (CropBox{1120, 300, 2880, 2700}));
  EXPECT_EQ(crop_box(120, 120, 0.15, 0.15, 0.85, 0.85), (CropBox{18, 18, 102, 102}));
  EXPECT_EQ(crop_box(120, 120, 0.28, 0.1, 0.72, 0.9), (CropBox{33, 12, 86, 108}));  // 33.6 and 86.4 cut down

  const RgbaImage big = RgbaImage::filled(120, 120, 1);
  RgbaImage numbered = big;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 120; ++x) numbered.at(x, y)[0] = static_cast<std::uint8_t>(x + y);
  }
  const RgbaImage strip = crop(numbered, crop_box(120, 120, 0.28, 0.1, 0.72, 0.9));
  EXPECT_EQ(strip.width, 53);   // columns 33 to 85
  EXPECT_EQ(strip.height, 96);  // rows 12 to 107
  EXPECT_EQ(strip.at(0, 0)[0], 33 + 12);
  EXPECT_EQ(strip.at(52, 95)[0], 85 + 107);
}

TEST(RasterOps, EveryResizeGivesExactlyTheSizeAsked) {
  const RgbaImage src = kestrix::test::raster_of(kestrix::test::smooth_rgb(7, 5));
  const std::tuple<int, int> sizes[] = {{3, 3}, {1, 1}, {7, 5}, {13, 11}, {2, 9}, {17, 16}};
  for (const auto filter : {ResizeFilter::nearest, ResizeFilter::box, ResizeFilter::bilinear, ResizeFilter::lanczos}) {
    for (const auto& [w, h] : sizes) {
      const RgbaImage out = resize(src, w, h, filter);
      EXPECT_EQ(out.width, w) << int(filter);
      EXPECT_EQ(out.height, h) << int(filter);
      EXPECT_EQ(out.channels, 3);
      EXPECT_TRUE(out.well_formed());
    }
  }
  EXPECT_THROW(resize_bilinear(src, 0, 4), InvalidArgumentError);
  EXPECT_THROW(resize_box(RgbaImage{}, 4, 4), InvalidArgumentError);
}

TEST(RasterOps, BilinearWidensItsSupportWhenShrinking) {
  // 4 -> 2: each output sees three inputs with triangle weights 0.75, 0.75, 0.25 (of 1.75).
  //   out0 = (0 * 3 + 100 * 3 + 200) / 7 = 71.4; out1 = (100 + 200 * 3 + 255 * 3) / 7 = 209.3
  EXPECT_EQ(samples(resize_bilinear(raster(4, 1, 1, {0, 100, 200, 255}), 2, 1)), (std::vector<std::uint8_t>{71, 209}));
  // Enlarging is plain interpolation between neighbours, edges held.
  EXPECT_EQ(samples(resize_bilinear(raster(2, 1, 1, {0, 100}), 4, 1)), (std::vector<std::uint8_t>{0, 25, 75, 100}));
  // Columns behave as rows do.
  EXPECT_EQ(samples(resize_bilinear(raster(1, 4, 1, {0, 100, 200, 255}), 1, 2)), (std::vector<std::uint8_t>{71, 209}));
}

TEST(RasterOps, ASingleBrightPixelCountsInEveryShrink) {
  // A 4000 x 3000 black picture with one white pixel, shrunk to the signature's 17 x 16. Along
  // each axis every source pixel contributes: whatever column it stands in, the 17-wide row that
  // holds it shows it, and likewise for the 16-high column. (Point-sampling interpolation reads 4
  // pixels per output and loses it.)
  for (const int x : {0, 117, 118, 2000, 2353, 3999}) {
    RgbaImage row = RgbaImage::filled(4000, 1, 1, 0);
    row.at(x, 0)[0] = 255;
    const RgbaImage out = resize_bilinear(row, 17, 1);
    EXPECT_GT(*std::max_element(out.rgba.begin(), out.rgba.end()), 0) << "column " << x;
  }
  for (const int y : {0, 93, 94, 1500, 2999}) {
    RgbaImage column = RgbaImage::filled(1, 3000, 1, 0);
    column.at(0, y)[0] = 255;
    const RgbaImage out = resize_bilinear(column, 1, 16);
    EXPECT_GT(*std::max_element(out.rgba.begin(), out.rgba.end()), 0) << "row " << y;
  }
  // The whole picture: one pixel's share of its 235 x 188 cell is 255 / 44118 of a grey level,
  // below the half that rounding needs, so the result is black; a 12 x 12 spot at a cell's centre
  // shows through.
  RgbaImage picture = RgbaImage::filled(4000, 3000, 1, 0);
  picture.at(2000, 1594)[0] = 255;
  const RgbaImage one = resize_bilinear(picture, 17, 16);
  ASSERT_EQ(one.pixel_count(), 272u);
  EXPECT_EQ(*std::max_element(one.rgba.begin(), one.rgba.end()), 0);
  for (int y = 1588; y < 1600; ++y) {
    for (int x = 1994; x < 2006; ++x) picture.at(x, y)[0] = 255;
  }
  const RgbaImage small = resize_bilinear(picture, 17, 16);
  EXPECT_GT(small.at(8, 8)[0], 0);
  EXPECT_EQ(small.at(0, 0)[0], 0);
}

TEST(RasterOps, BoxTakesThePixelsWhoseCentresFallInside) {
  EXPECT_EQ(samples(resize_box(raster(4, 1, 1, {0, 10, 20, 30}), 2, 1)), (std::vector<std::uint8_t>{5, 25}));
  // 3 -> 2: footprints [0, 1.5) and [1.5, 3); centres 0.5 | 1.5, 2.5.
  EXPECT_EQ(samples(resize_box(raster(3, 1, 1, {0, 10, 20}), 2, 1)), (std::vector<std::uint8_t>{0, 15}));
  // 2 x 2 -> 1 x 1: the plain mean, a half rounded up.
  EXPECT_EQ(samples(resize_box(raster(2, 2, 1, {0, 1, 1, 0}), 1, 1)), (std::vector<std::uint8_t>{1}));
  // Enlarging: a footprint without a centre takes the pixel under its own centre.
  // Footprints of 0.4: [0.4, 0.8) and [1.2, 1.6) hold the centres; the others take the pixel
  // under their centres 0.2, 1.0 and 1.8.
  EXPECT_EQ(samples(resize_box(raster(2, 1, 1, {10, 90}), 5, 1)), (std::vector<std::uint8_t>{10, 10, 90, 90, 90}));
  // Colour channels are averaged apart.
  EXPECT_EQ(samples(resize_box(raster(2, 1, 3, {0, 100, 200, 10, 110, 210}), 1, 1)),
            (std::vector<std::uint8_t>{5, 105, 205}));
}

// Every box mean of a noisy picture against the mean worked out sample by sample, for each
// channel layout, reducing by whole and uneven factors, enlarging, and mixed.
TEST(RasterOps, BoxMeansMatchTheirFootprintsSampleBySample) {
  const std::tuple<int, int, int, int, int> cases[] = {
      {1, 37, 23, 5, 4}, {1, 30, 20, 10, 10}, {3, 64, 48, 16, 12}, {3, 61, 47, 7, 9},
      {4, 40, 40, 3, 3}, {3, 5, 4, 11, 9},    {1, 9, 50, 20, 6},  {4, 33, 17, 33, 1}, {3, 1001, 41, 32, 2},
  };
  for (const auto& [c, w, h, tw, th] : cases) {
    RgbaImage im = RgbaImage::filled(w, h, c);
    std::uint32_t seed = 12345u + static_cast<std::uint32_t>(w * 31 + h);
    for (auto& v : im.rgba) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<std::uint8_t>(seed >> 24);
    }
    const RgbaImage out = resize_box(im, tw, th);
    ASSERT_EQ(out.width, tw);
    ASSERT_EQ(out.height, th);
    ASSERT_EQ(out.channels, c);
    // The footprint of target index i along an axis of `in` samples reduced to `n`: the sources
    // whose centres lie in [i * in / n, (i + 1) * in / n), else the one under i's centre.
    auto span = [](int i, int in, int n) {
      int lo = -1, hi = -1;
      for (int x = 0; x < in; ++x) {
        const long centre2 = (2L * x + 1) * n;  // twice the centre, in units of in / n
        if (centre2 >= 2L * i * in && centre2 < 2L * (i + 1) * in) {
          if (lo < 0) lo = x;
          hi = x + 1;
        }
      }
      if (lo < 0) {
        lo = std::min(in - 1, static_cast<int>(((2L * i + 1) * in) / (2L * n)));
        hi = lo + 1;
      }
      return std::pair<int, int>{lo, hi};
    };
    for (int ty = 0; ty < th; ++ty) {
      const auto [y0, y1] = span(ty, h, th);
      for (int tx = 0; tx < tw; ++tx) {
        const auto [x0, x1] = span(tx, w, tw);
        for (int ch = 0; ch < c; ++ch) {
          long total = 0;
          for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) total += im.at(x, y)[ch];
          const long n = static_cast<long>(x1 - x0) * (y1 - y0);
          ASSERT_EQ(out.at(tx, ty)[ch], (total + n / 2) / n)
              << c << " channels, " << w << "x" << h << " -> " << tw << "x" << th << " at " << tx << "," << ty;
        }
      }
    }
  }
}

TEST(RasterOps, NearestTakesThePixelUnderEachCentre) {
  EXPECT_EQ(samples(resize_nearest(raster(4, 1, 1, {0, 10, 20, 30}), 2, 1)), (std::vector<std::uint8_t>{10, 30}));
  EXPECT_EQ(samples(resize_nearest(raster(3, 1, 1, {0, 10, 20}), 2, 1)), (std::vector<std::uint8_t>{0, 20}));
  EXPECT_EQ(samples(resize_nearest(raster(2, 1, 1, {0, 10}), 4, 1)), (std::vector<std::uint8_t>{0, 0, 10, 10}));
  // Rows: floor((y + 0.5) * 3 / 2) picks rows 0 and 2.
  EXPECT_EQ(samples(resize_nearest(raster(1, 3, 1, {1, 2, 3}), 1, 2)), (std::vector<std::uint8_t>{1, 3}));
}

TEST(RasterOps, BoxBlurRepeatsTheEdgesAndRoundsEachPass) {
  // Radius 1 along one row: the edge values stand in beyond the border.
  //   (10 + 10 + 20) / 3 = 13.3 -> 13; (40 + 50 + 50) / 3 = 46.7 -> 47
  EXPECT_EQ(samples(box_blur(raster(5, 1, 1, {10, 20, 30, 40, 50}), 1)), (std::vector<std::uint8_t>{13, 20, 30, 40, 47}));
  // Rows first, rounded, then columns:
  //   rows:    [0 0 9] -> [0 3 6]        [9 9 9] -> [9 9 9]
  //   columns: [0 9] -> [3 6], [3 9] -> [5 7], [6 9] -> [7 8]
  EXPECT_EQ(samples(box_blur(raster(3, 2, 1, {0, 0, 9, 9, 9, 9}), 1)), (std::vector<std::uint8_t>{3, 5, 7, 6, 7, 8}));
  // Radius 3 on a single pixel: all seven values are the pixel itself.
  EXPECT_EQ(samples(box_blur(raster(1, 1, 1, {77}), 3)), std::vector<std::uint8_t>{77});
  // A row of 0 0 0 21 0 0 0 with radius 3 spreads 21 / 7 = 3 over the seven places.
  EXPECT_EQ(samples(box_blur(raster(7, 1, 1, {0, 0, 0, 21, 0, 0, 0}), 3)),
            (std::vector<std::uint8_t>{3, 3, 3, 3, 3, 3, 3}));
  EXPECT_THROW(box_blur(raster(1, 1, 1, {1}), -1), InvalidArgumentError);
}

TEST(RasterOps, EdgeFilterClampsAndKeepsTheBorder) {
  const RgbaImage in = raster(4, 4, 1, {10, 10, 10, 10,   //
                                        10, 50, 10, 10,   //
                                        10, 10, 10, 10,   //
                                        10, 10, 10, 200});
  // Inner pixels: 8 x 50 - 80 = 320 -> 255; 80 - 120 = -40 -> 0 (twice); 80 - 310 -> 0.
  EXPECT_EQ(samples(edge3x3(in, 0)), (std::vector<std::uint8_t>{10, 10, 10, 10,   //
                                                                 10, 255, 0, 10,  //
                                                                 10, 0, 0, 10,    //
                                                                 10, 10, 10, 200}));
  // Offset 128: 255, 88, 88 and -102 -> 0; the border still keeps its input.
  EXPECT_EQ(samples(edge3x3(in, 128)), (std::vector<std::uint8_t>{10, 10, 10, 10,    //
                                                                   10, 255, 88, 10,  //
                                                                   10, 88, 0, 10,    //
                                                                   10, 10, 10, 200}));
  // Too narrow for an inner pixel: everything is border.
  EXPECT_EQ(samples(edge3x3(raster(2, 3, 1, {1, 2, 3, 4, 5, 6}))), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  // A flat area gives 0 inside (and the offset there).
  EXPECT_EQ(edge3x3(RgbaImage::filled(3, 3, 1, 90), 128).at(1, 1)[0], 128);
}

TEST(RasterOps, MeanAndPopulationDeviationFromExactSums) {
  const ChannelStats s = mean_stddev(raster(4, 1, 1, {0, 0, 255, 255}));
  EXPECT_EQ(s.count, 4u);
  EXPECT_EQ(s.sum, 510u);
  EXPECT_DOUBLE_EQ(s.mean(), 127.5);
  EXPECT_DOUBLE_EQ(s.stddev(), 127.5);  // population form, not the sample form (147.2)
  // A deviation of exactly 16.0 compares exactly: it is not above 16.0.
  const ChannelStats t = mean_stddev(raster(2, 1, 1, {0, 32}));
  EXPECT_EQ(t.stddev(), 16.0);
  EXPECT_FALSE(t.stddev() > 16.0);
  EXPECT_EQ(t.mean(), 16.0);
  // A mean of exactly 58.0 is not below 58.0.
  EXPECT_FALSE(mean_stddev(raster(3, 1, 1, {57, 58, 59})).mean() < 58.0);
  // Other channels are reachable.
  EXPECT_EQ(mean_stddev(raster(2, 1, 3, {1, 2, 3, 5, 6, 7}), 2).mean(), 5.0);
  EXPECT_THROW(mean_stddev(raster(1, 1, 1, {1}), 1), InvalidArgumentError);
}

TEST(RasterOps, MedianCutIsDeterministicWithPixelCounts) {
  // Three colours fit: each is an entry of its own, counted exactly.
  RgbaImage three = RgbaImage::filled(10, 10, 3, 0);
  for (int i = 0; i < 100; ++i) {
    std::uint8_t* p = three.at(i % 10, i / 10);
    if (i < 60) p[0] = 255;               // 60 red
    else if (i < 90) p[2] = 255;          // 30 blue
    else p[0] = p[1] = p[2] = 255;        // 10 white
  }
  const QuantisedPalette q = median_cut(three, 16);
  ASSERT_EQ(q.colours.size(), 3u);
  std::vector<std::pair<std::size_t, std::array<std::uint8_t, 3>>> got;
  for (std::size_t i = 0; i < 3; ++i) got.emplace_back(q.counts[i], q.colours[i]);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got[0], (std::pair<std::size_t, std::array<std::uint8_t, 3>>{10, {255, 255, 255}}));
  EXPECT_EQ(got[1], (std::pair<std::size_t, std::array<std::uint8_t, 3>>{30, {0, 0, 255}}));
  EXPECT_EQ(got[2], (std::pair<std::size_t, std::array<std::uint8_t, 3>>{60, {255, 0, 0}}));

  // Many colours: at most 16 entries, every pixel counted once, the same answer every time.
  const RgbaImage field = kestrix::test::raster_of(kestrix::test::smooth_rgb(64, 64));
  const QuantisedPalette a = median_cut(field, 16);
  const QuantisedPalette b = median_cut(field, 16);
  EXPECT_EQ(a.colours.size(), 16u);
  std::size_t total = 0;
  for (const auto c : a.counts) total += c;
  EXPECT_EQ(total, 4096u);
  EXPECT_EQ(a.colours, b.colours);
  EXPECT_EQ(a.counts, b.counts);
  // A grey picture is quantised as RGB.
  EXPECT_EQ(median_cut(raster(2, 1, 1, {0, 200}), 16).colours.size(), 2u);
}

namespace {

// The median cut in its plainest form: the colours in an ordered map, each box sorted by
// std::stable_sort on its widest channel. The quantiser must give exactly its palette and counts.
QuantisedPalette plain_median_cut(const RgbaImage& image, int max_colours) {
  struct Entry {
    std::array<std::uint8_t, 3> rgb;
    std::size_t count;
  };
  struct PlainBox {
    std::vector<Entry> colours;
    std::size_t pixels = 0;
  };
  const RgbaImage rgb = to_rgb(image);
  std::map<std::array<std::uint8_t, 3>, std::size_t> histogram;
  for (std::size_t i = 0; i < rgb.pixel_count(); ++i) ++histogram[{rgb.rgba[i * 3], rgb.rgba[i * 3 + 1], rgb.rgba[i * 3 + 2]}];
  std::vector<PlainBox> boxes(1);
  for (const auto& [colour, count] : histogram) boxes[0].colours.push_back({colour, count});
  boxes[0].pixels = rgb.pixel_count();
  while (static_cast<int>(boxes.size()) < max_colours) {
    int pick = -1;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].colours.size() < 2) continue;
      if (pick < 0 || boxes[i].pixels > boxes[static_cast<std::size_t>(pick)].pixels) pick = static_cast<int>(i);
    }
    if (pick < 0) break;
    PlainBox& b = boxes[static_cast<std::size_t>(pick)];
    std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
    for (const Entry& e : b.colours) {
      for (std::size_t k = 0; k < 3; ++k) {
        lo[k] = std::min<int>(lo[k], e.rgb[k]);
        hi[k] = std::max<int>(hi[k], e.rgb[k]);
      }
    }
    std::size_t ch = 0;
    for (std::size_t k = 1; k < 3; ++k) {
      if (hi[k] - lo[k] > hi[ch] - lo[ch]) ch = k;
    }
    std::stable_sort(b.colours.begin(), b.colours.end(), [ch](const Entry& x, const Entry& y) { return x.rgb[ch] < y.rgb[ch]; });
    std::size_t seen = 0, cut = 1;
    for (std::size_t i = 0; i + 1 < b.colours.size(); ++i) {
      seen += b.colours[i].count;
      cut = i + 1;
      if (2 * seen >= b.pixels) break;
    }
    PlainBox upper;
    upper.colours.assign(b.colours.begin() + static_cast<std::ptrdiff_t>(cut), b.colours.end());
    b.colours.resize(cut);
    for (const Entry& e : upper.colours) upper.pixels += e.count;
    b.pixels -= upper.pixels;
    boxes.push_back(std::move(upper));
  }
  QuantisedPalette out;
  for (const PlainBox& b : boxes) {
    std::array<std::uint64_t, 3> sum{};
    for (const Entry& e : b.colours) {
      for (std::size_t k = 0; k < 3; ++k) sum[k] += static_cast<std::uint64_t>(e.rgb[k]) * e.count;
    }
    std::array<std::uint8_t, 3> mean{};
    for (std::size_t k = 0; k < 3; ++k) mean[k] = static_cast<std::uint8_t>((sum[k] + b.pixels / 2) / b.pixels);
    out.colours.push_back(mean);
  }
  out.counts.assign(out.colours.size(), 0);
  for (const auto& [colour, count] : histogram) {
    std::size_t best = 0;
    long best_d = -1;
    for (std::size_t i = 0; i < out.colours.size(); ++i) {
      long d = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        const long diff = static_cast<long>(colour[k]) - static_cast<long>(out.colours[i][k]);
        d += diff * diff;
      }
      if (best_d < 0 || d < best_d) {
        best_d = d;
        best = i;
      }
    }
    out.counts[best] += count;
  }
  return out;
}

}  // namespace

TEST(RasterOps, MedianCutGivesThePlainFormsPaletteAndCounts) {
  // Colours many and few, ties on the widest channel, grey and alpha layouts, palettes of every size.
  RgbaImage few = kestrix::test::raster_of(kestrix::test::busy_rgb(64, 64, 3));
  for (std::uint8_t& v : few.rgba) v = static_cast<std::uint8_t>(v & 0xC0);
  RgbaImage stripes = RgbaImage::filled(33, 17, 3, 0);
  for (int y = 0; y < stripes.height; ++y) {
    for (int x = 0; x < stripes.width; ++x) {
      std::uint8_t* p = stripes.at(x, y);
      p[0] = static_cast<std::uint8_t>((x * 37) % 7 * 30);
      p[1] = static_cast<std::uint8_t>(y % 3 * 100);
      p[2] = static_cast<std::uint8_t>((x + y) % 2 * 200);
    }
  }
  const std::vector<std::pair<const char*, RgbaImage>> cases{
      {"noise", kestrix::test::raster_of(kestrix::test::busy_rgb(64, 64, 1))},
      {"smooth", kestrix::test::raster_of(kestrix::test::smooth_rgb(64, 64))},
      {"few colours", few},
      {"stripes", stripes},
      {"grey", to_grey(kestrix::test::raster_of(kestrix::test::busy_rgb(40, 30, 2)))},
      {"rgba", to_rgba(kestrix::test::raster_of(kestrix::test::busy_rgb(31, 29, 4)))},
      {"one pixel", raster(1, 1, 3, {9, 8, 7})},
  };
  for (const auto& [name, picture] : cases) {
    for (const int colours : {1, 2, 5, 16, 64}) {
      const QuantisedPalette want = plain_median_cut(picture, colours);
      const QuantisedPalette got = median_cut(picture, colours);
      EXPECT_EQ(got.colours, want.colours) << name << ", " << colours << " colours";
      EXPECT_EQ(got.counts, want.counts) << name << ", " << colours << " colours";
    }
  }
}

TEST(RasterOps, FitWithinKeepsTheAspectAndNeverEnlarges) {
  using P = std::pair<int, int>;
  EXPECT_EQ(fit_within_size(1920, 1080, 420, 320), (P{420, 236}));
  EXPECT_EQ(fit_within_size(1920, 1080, 280, 210), (P{280, 158}));  // 157.5: 158 keeps the aspect closer
  EXPECT_EQ(fit_within_size(1080, 1920, 420, 320), (P{180, 320}));
  EXPECT_EQ(fit_within_size(320, 240, 420, 320), (P{320, 240}));
  EXPECT_EQ(fit_within_size(4000, 3000, 320, 320), (P{320, 240}));
  EXPECT_EQ(fit_within_size(5000, 10, 320, 320), (P{320, 1}));  // never below one pixel

  const RgbaImage frame = kestrix::test::raster_of(kestrix::test::smooth_rgb(192, 108));
  const RgbaImage fitted = fit_within(frame, 42, 32, ResizeFilter::lanczos);
  EXPECT_EQ(fitted.width, 42);
  EXPECT_EQ(fitted.height, 24);  // 23.6 -> 24
  const RgbaImage same = fit_within(frame, 400, 400, ResizeFilter::bilinear);
  EXPECT_EQ(same.rgba, frame.rgba);
}

TEST(RasterOps, LanczosKeepsTransparentPixelsFromTingeingTheirNeighbours) {
  // Left half transparent red, right half opaque blue: after shrinking, the opaque pixels stay
  // pure blue, since colours are weighted by their alpha.
  RgbaImage im = RgbaImage::filled(40, 20, 4, 0);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) {
      std::uint8_t* p = im.at(x, y);
      if (x < 20) p[0] = 255;
      else {
        p[2] = 255;
        p[3] = 255;
      }
    }
  }
  const RgbaImage out = resize_lanczos(im, 10, 5);
  ASSERT_EQ(out.channels, 4);
  const std::uint8_t* right = out.at(8, 2);
  EXPECT_EQ(right[3], 255);
  EXPECT_LE(right[0], 1);
  EXPECT_GE(right[2], 254);
}

TEST(RasterOps, OrientationsMatchTheImageLibrarysOwnTurns) {
  // A 3 x 2 picture with a different value in every pixel, turned for each EXIF orientation by
  // us and by the image library's EXIF auto-rotation.
  const RgbaImage stored = raster(3, 2, 1, {1, 2, 3, 4, 5, 6});
  for (int o = 1; o <= 8; ++o) {
    vips::VImage im(vips_image_new_from_memory_copy(stored.rgba.data(), stored.rgba.size(), 3, 2, 1, VIPS_FORMAT_UCHAR));
    im = im.copy();
    im.set(VIPS_META_ORIENTATION, o);
    const RgbaImage theirs = kestrix::test::raster_of(im.autorot());
    const RgbaImage ours = exif_transpose_safe(stored, o);
    EXPECT_EQ(ours.width, theirs.width) << "orientation " << o;
    EXPECT_EQ(ours.height, theirs.height) << "orientation " << o;
    EXPECT_EQ(ours.rgba, theirs.rgba) << "orientation " << o;
  }
  // Orientation 6 by hand: the stored left column becomes the top row, read bottom to top.
  EXPECT_EQ(samples(apply_orientation(stored, 6)), (std::vector<std::uint8_t>{4, 1, 5, 2, 6, 3}));
  EXPECT_EQ(apply_orientation(stored, 0).rgba, stored.rgba);
  EXPECT_EQ(apply_orientation(stored, 9).rgba, stored.rgba);
}

TEST(RasterOps, OrientedTargetUndoesOrientedSource) {
  const int w = 5, h = 3;
  for (int o = 1; o <= 8; ++o) {
    const bool sideways = o >= 5;
    for (int y = 0; y < (sideways ? w : h); ++y) {
      for (int x = 0; x < (sideways ? h : w); ++x) {
        const auto [sx, sy] = oriented_source(x, y, w, h, o);
        EXPECT_EQ(oriented_target(sx, sy, w, h, o), std::make_pair(x, y)) << "orientation " << o;
      }
    }
  }
}

TEST(RasterOps, AJpegTurnedWhileItDecodesHasTheSamplesOfTheDecodeTurnedAfter) {
  // Odd sizes taller than one band of rows, grey and colour, every orientation.
  for (const int channels : {1, 3}) {
    vips::VImage im = kestrix::test::busy_rgb(37, 53);
    if (channels == 1) im = im[1].copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    for (int o = 1; o <= 8; ++o) {
      vips::VImage tagged = im.copy();
      tagged.set(VIPS_META_ORIENTATION, o);
      const std::string jpeg = kestrix::test::encoded(tagged, ".jpg[Q=90]");
      ImageFile plain = ImageFile::from_bytes(jpeg);
      ASSERT_EQ(plain.header().orientation, o);
      const RgbaImage want = exif_transpose_safe(plain.decode(), o);
      ImageFile turned = ImageFile::from_bytes(jpeg);
      EXPECT_EQ(turns_while_decoding(turned), o != 1);
      const RgbaImage got = decode_upright(turned);
      EXPECT_EQ(got.width, want.width) << "orientation " << o;
      EXPECT_EQ(got.height, want.height) << "orientation " << o;
      EXPECT_EQ(got.channels, want.channels) << "orientation " << o;
      EXPECT_EQ(got.rgba, want.rgba) << channels << " channels, orientation " << o;
    }
  }
  // A cut JPEG fails as its whole decode fails.
  vips::VImage tagged = kestrix::test::busy_rgb(64, 64).copy();
  tagged.set(VIPS_META_ORIENTATION, 6);
  std::string jpeg = kestrix::test::encoded(tagged, ".jpg");
  jpeg.resize(jpeg.size() * 2 / 3);
  ImageFile cut = ImageFile::from_bytes(jpeg);
  EXPECT_THROW(decode_upright(cut), ImageFormatError);
}

TEST(RasterOps, TheRowLumaOfEveryColourIsTheLumaOfItsDefinition) {
  // Every 24-bit colour in one row, in both layouts with colour channels, both forms.
  std::vector<std::uint8_t> rgb(std::size_t{1} << 24 << 2);
  for (std::uint32_t v = 0; v < (1u << 24); ++v) {
    rgb[std::size_t{v} * 4] = static_cast<std::uint8_t>(v >> 16);
    rgb[std::size_t{v} * 4 + 1] = static_cast<std::uint8_t>(v >> 8);
    rgb[std::size_t{v} * 4 + 2] = static_cast<std::uint8_t>(v);
    rgb[std::size_t{v} * 4 + 3] = static_cast<std::uint8_t>(v * 7);
  }
  std::vector<std::uint8_t> packed(std::size_t{3} << 24);
  for (std::size_t v = 0; v < (std::size_t{1} << 24); ++v) std::copy_n(&rgb[v * 4], 3, &packed[v * 3]);
  std::vector<std::uint8_t> grey(std::size_t{1} << 24);
  for (const ResampleUnits units : {ResampleUnits::vector, ResampleUnits::plain}) {
    for (const int channels : {3, 4}) {
      const std::vector<std::uint8_t>& row = channels == 3 ? packed : rgb;
      // An odd count and an odd start, so that both ends of the vector loop are crossed.
      std::fill(grey.begin(), grey.end(), 0);
      luma_row(row.data() + channels, grey.data(), (1 << 24) - 3, channels, units);
      std::size_t wrong = 0;
      for (std::uint32_t v = 1; v + 2 < (1u << 24); ++v) {
        if (grey[v - 1] != luma(v >> 16, (v >> 8) & 255, v & 255)) ++wrong;
      }
      EXPECT_EQ(wrong, 0u) << channels << " channels"
                           << (units == ResampleUnits::vector ? ", vector passes" : ", plain loops");
    }
  }
}
