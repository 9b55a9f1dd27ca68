// The triangle resampling, checked sample for sample against a plain rendering of the same
// arithmetic (64-bit sums, one channel at a time) on noise pictures of many shapes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/picture/picture_reductions.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"

using namespace kestrix;

namespace {

constexpr int kBits = 22;

struct Weights {
  int taps = 0;
  std::vector<int> first, count;
  std::vector<std::int32_t> w;
};

Weights plain_weights(int in_size, int out_size) {
  Weights a;
  const double scale = static_cast<double>(in_size) / out_size;
  const double support = std::max(scale, 1.0);
  a.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
  a.first.resize(static_cast<std::size_t>(out_size));
  a.count.resize(static_cast<std::size_t>(out_size));
  a.w.assign(static_cast<std::size_t>(out_size * a.taps), 0);
  std::vector<double> w(static_cast<std::size_t>(a.taps));
  for (int i = 0; i < out_size; ++i) {
    const double center = (i + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(center - support + 0.5));
    const int hi = std::min(in_size, static_cast<int>(center + support + 0.5));
    const int n = std::max(0, std::min(hi - lo, a.taps));
    double total = 0.0;
    for (int k = 0; k < n; ++k) {
      const double x = std::fabs((k + lo - center + 0.5) / support);
      w[static_cast<std::size_t>(k)] = x < 1.0 ? 1.0 - x : 0.0;
      total += w[static_cast<std::size_t>(k)];
    }
    for (int k = 0; k < n; ++k) {
      const double v = total != 0.0 ? w[static_cast<std::size_t>(k)] / total : 0.0;
      a.w[static_cast<std::size_t>(i * a.taps + k)] = static_cast<std::int32_t>(0.5 + v * (1 << kBits));
    }
    a.first[static_cast<std::size_t>(i)] = lo;
    a.count[static_cast<std::size_t>(i)] = n;
  }
  return a;
}

std::uint8_t clip(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v >> kBits, 0, 255)); }

RgbaImage plain_rows(const RgbaImage& in, int out_w) {
  const Weights a = plain_weights(in.width, out_w);
  RgbaImage out = RgbaImage::filled(out_w, in.height, in.channels);
  const int c = in.channels;
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < out_w; ++x) {
      for (int ch = 0; ch < c; ++ch) {
        std::int64_t acc = 1 << (kBits - 1);
        for (int t = 0; t < a.count[static_cast<std::size_t>(x)]; ++t) {
          acc += static_cast<std::int64_t>(in.at(a.first[static_cast<std::size_t>(x)] + t, y)[ch]) *
                 a.w[static_cast<std::size_t>(x * a.taps + t)];
        }
        out.at(x, y)[ch] = clip(acc);
      }
    }
  }
  return out;
}

RgbaImage plain_columns(const RgbaImage& in, int out_h) {
  const Weights a = plain_weights(in.height, out_h);
  RgbaImage out = RgbaImage::filled(in.width, out_h, in.channels);
  for (int y = 0; y < out_h; ++y) {
    for (int x = 0; x < in.width; ++x) {
      for (int ch = 0; ch < in.channels; ++ch) {
        std::int64_t acc = 1 << (kBits - 1);
        for (int t = 0; t < a.count[static_cast<std::size_t>(y)]; ++t) {
          acc += static_cast<std::int64_t>(in.at(x, a.first[static_cast<std::size_t>(y)] + t)[ch]) *
                 a.w[static_cast<std::size_t>(y * a.taps + t)];
        }
        out.at(x, y)[ch] = clip(acc);
      }
    }
  }
  return out;
}

RgbaImage plain_bilinear(const RgbaImage& in, int w, int h) {
  RgbaImage out = w != in.width ? plain_rows(in, w) : in;
  if (h != in.height) out = plain_columns(out, h);
  return out;
}

RgbaImage noise(int w, int h, int channels, unsigned seed, bool extremes) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> any(0, 255), coin(0, 1);
  RgbaImage im = RgbaImage::filled(w, h, channels);
  for (auto& v : im.rgba) v = static_cast<std::uint8_t>(extremes ? coin(gen) * 255 : any(gen));
  return im;
}

}  // namespace

TEST(RasterResample, BilinearMatchesThePlainArithmeticSampleForSample) {
  struct Case {
    int w, h, out_w, out_h;
  };
  const Case cases[] = {
      {640, 360, 256, 256}, {1001, 333, 64, 64}, {333, 1001, 48, 64}, {97, 53, 128, 128}, {5, 7, 3, 2},
      {1, 1, 4, 4},         {300, 1, 1, 1},      {1, 300, 1, 1},      {2000, 9, 17, 16},  {64, 64, 64, 32},
      {64, 64, 32, 64},     {4001, 3, 1, 3},
      // The sizes a photo's checks use: the face search box and the skin patch of a 1920 x 1080
      // photo, a small reduction whose samples use fewer taps than a block holds.
      {1920, 1080, 320, 180}, {1536, 756, 64, 64}, {1920, 40, 1000, 20},
  };
  // Both forms of the resampler: the vector passes (where the processor has them) and the plain
  // loops give the same samples.
  for (const ResampleUnits units : {ResampleUnits::vector, ResampleUnits::plain}) {
    unsigned seed = 1;
    for (const auto& c : cases) {
      for (const int channels : {1, 3, 4}) {
        for (const bool extremes : {false, true}) {
          const RgbaImage in = noise(c.w, c.h, channels, seed++, extremes);
          const RgbaImage got = resize_bilinear(in, c.out_w, c.out_h, units);
          const RgbaImage want = plain_bilinear(in, c.out_w, c.out_h);
          ASSERT_EQ(got.width, want.width);
          ASSERT_EQ(got.height, want.height);
          ASSERT_EQ(got.channels, want.channels);
          EXPECT_EQ(got.rgba, want.rgba) << c.w << "x" << c.h << " -> " << c.out_w << "x" << c.out_h << " with "
                                         << channels << " channels" << (extremes ? " (0 and 255 only)" : "")
                                         << (units == ResampleUnits::vector ? ", vector passes" : ", plain loops");
        }
      }
    }
  }
}

TEST(RasterResample, TheRowPassGivesThePlainSamplesAtTheEdgesOfItsGroups) {
  // Rows from 1 to 41 pixels (runs shorter than one group of taps, groups that would reach past
  // the row), reduced to one or a few samples (many taps), halved, and enlarged (one or two taps,
  // a single tap weighing the whole 2^22 at the ends); two rows, so that the last run ends at the
  // picture's last byte. Also a part at the picture's right edge and 5000 taps to one sample.
  struct Case {
    int w, h;
    CropBox box;
    int out_w;
  };
  std::vector<Case> cases;
  for (int w = 1; w <= 41; ++w) {
    for (const int out_w : {1, 2, 3, std::max(1, w / 2), 2 * w + 1}) cases.push_back({w, 2, CropBox{0, 0, w, 2}, out_w});
  }
  cases.push_back({5000, 2, CropBox{0, 0, 5000, 2}, 1});
  cases.push_back({5000, 2, CropBox{0, 0, 5000, 2}, 3});
  cases.push_back({4001, 3, CropBox{3000, 1, 4001, 3}, 61});
  cases.push_back({77, 3, CropBox{60, 0, 77, 3}, 35});
  unsigned seed = 30000;
  for (const Case& c : cases) {
    for (const int channels : {1, 3, 4}) {
      const unsigned picture_seed = seed++;
      const RgbaImage in = noise(c.w, c.h, channels, picture_seed, picture_seed % 3 == 0);
      const RgbaImage want = plain_bilinear(crop(in, c.box), c.out_w, c.box.height());
      for (const ResampleUnits units : {ResampleUnits::vector, ResampleUnits::plain}) {
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " from column " +
                                 std::to_string(c.box.left) + " -> " + std::to_string(c.out_w) + " with " +
                                 std::to_string(channels) + " channels" + (units == ResampleUnits::vector ? ", vector passes" : "");
        EXPECT_EQ(resize_bilinear(in, c.box, c.out_w, c.box.height(), units).rgba, want.rgba) << what;
        const std::vector<RgbaImage> one_pass =
            reduce_in_one_pass(in, {{ResizeFilter::bilinear, c.box, c.out_w, c.box.height()}}, units);
        ASSERT_EQ(one_pass.size(), 1u);
        EXPECT_EQ(one_pass[0].rgba, want.rgba) << what << ", one pass";
      }
    }
  }
}

TEST(RasterResample, TheVectorPassesGiveThePlainLoopsSamplesOnPartsOfPhotoSize) {
  // Parts of a 12-megapixel-wide picture, reduced as the measures reduce them, both forms.
  struct Case {
    int w, h;
    CropBox box;
    int out_w, out_h;
  };
  const Case cases[] = {
      {4032, 61, crop_box(4032, 61, 0.12, 0.0, 0.88, 1.0), 64, 7},
      {4032, 61, CropBox{0, 0, 4032, 61}, 17, 16},
      {4032, 61, crop_box(4032, 61, 0.15, 0.0, 0.85, 1.0), 128, 128},
      {61, 3024, CropBox{0, 0, 61, 3024}, 32, 32},
      {1001, 700, crop_box(1001, 700, 0.28, 0.1, 0.72, 0.9), 48, 64},
  };
  unsigned seed = 5000;
  for (const auto& c : cases) {
    for (const int channels : {1, 3, 4}) {
      const RgbaImage in = noise(c.w, c.h, channels, seed++, false);
      const RgbaImage fast = resize_bilinear(in, c.box, c.out_w, c.out_h, ResampleUnits::vector);
      const RgbaImage plain = resize_bilinear(in, c.box, c.out_w, c.out_h, ResampleUnits::plain);
      EXPECT_EQ(fast.rgba, plain.rgba) << c.w << "x" << c.h << " with " << channels << " channels";
      EXPECT_EQ(plain.rgba, plain_bilinear(crop(in, c.box), c.out_w, c.out_h).rgba);
    }
  }
}

TEST(RasterResample, TheOnePassOverRowsSplitIntoChannelsGivesThePlainSamples) {
  // The one pass over RGB rows resamples them across channel by channel, from each row split
  // once into its three channels for every reduction that reads it: parts that start and end
  // anywhere in the split columns (none at column 0), reductions whose weights all fit in 15 bits
  // (by more than about 128) and those that do not, row widths that are no multiple of the 16 or
  // 32 pixels split at a time, and the grey reductions beside them, against the plain arithmetic.
  struct Case {
    int w, h;
  };
  const Case cases[] = {{4001, 5}, {4000, 4}, {3999, 3}, {1031, 9}, {95, 7}, {47, 6}};
  unsigned seed = 47000;
  for (const Case& c : cases) {
    for (const bool extremes : {false, true}) {
      const RgbaImage in = noise(c.w, c.h, 3, seed++, extremes);
      const int w = c.w, h = c.h;
      const std::vector<Reduction> targets{
          {ResizeFilter::bilinear, crop_box(w, h, 0.15, 0.0, 0.85, 1.0), 64, 2},
          {ResizeFilter::bilinear, crop_box(w, h, 0.28, 0.0, 0.72, 1.0), 48, 3},
          {ResizeFilter::bilinear, crop_box(w, h, 0.12, 0.0, 0.88, 1.0), 64, 1},
          {ResizeFilter::bilinear, CropBox{w / 3, 0, w - 1, h}, std::max(1, w / 600), 2},
          {ResizeFilter::bilinear, CropBox{1, 0, w - 2, h}, 32, h},
          {ResizeFilter::bilinear, CropBox{2, 0, w, h}, std::max(1, w / 13), 1},
          {ResizeFilter::box, CropBox{5, 0, w, h}, 2, 2},
      };
      const std::vector<GreyReduction> grey{
          {CropBox{3, 0, w, h}, std::max(1, w / 600), 1},
          {CropBox{3, 0, w, h}, 17, 1},
          {crop_box(w, h, 0.15, 0.0, 0.85, 1.0), std::min(128, w), 2},
      };
      RowReductions passes(w, h, 3, targets, grey, ResampleUnits::vector);
      for (int y = passes.first_row(); y < passes.end_row(); ++y) passes.add_row(y, in.at(0, y));
      const std::vector<RgbaImage> own = passes.take_own();
      const std::vector<RgbaImage> greys = passes.take_grey();
      ASSERT_EQ(own.size(), targets.size());
      for (std::size_t i = 0; i < targets.size(); ++i) {
        const Reduction& t = targets[i];
        const RgbaImage part = crop(in, t.box);
        const RgbaImage want = t.filter == ResizeFilter::box ? resize_box(part, t.width, t.height)
                                                             : plain_bilinear(part, t.width, t.height);
        EXPECT_EQ(own[i].rgba, want.rgba) << w << "x" << h << ", reduction " << i << (extremes ? " (0 and 255 only)" : "");
      }
      ASSERT_EQ(greys.size(), grey.size());
      for (std::size_t i = 0; i < grey.size(); ++i) {
        const GreyReduction& t = grey[i];
        EXPECT_EQ(greys[i].rgba, plain_bilinear(crop(to_grey(in), t.box), t.width, t.height).rgba)
            << w << "x" << h << ", grey reduction " << i;
      }
    }
  }
}

TEST(RasterResample, TheGreyOfRowsSplitIntoChannelsIsTheLumaOfEveryColour) {
  // A row split into its channels is converted to grey in the same pass: every 24-bit colour, in
  // a 4096 x 4096 picture, through a grey reduction that keeps the grey rows as they are, beside
  // an RGB one whose columns (from 1, ending 2 short of the width: both ends of the vector loops
  // crossed) are split; the grey columns outside them come from the rows.
  constexpr int kSide = 4096;
  RgbaImage in = RgbaImage::filled(kSide, kSide, 3);
  for (std::uint32_t v = 0; v < (1u << 24); ++v) {
    std::uint8_t* px = in.at(static_cast<int>(v % kSide), static_cast<int>(v / kSide));
    px[0] = static_cast<std::uint8_t>(v >> 16);
    px[1] = static_cast<std::uint8_t>(v >> 8);
    px[2] = static_cast<std::uint8_t>(v);
  }
  const CropBox whole{0, 0, kSide, kSide};
  RowReductions passes(kSide, kSide, 3, {{ResizeFilter::bilinear, CropBox{1, 0, kSide - 2, kSide}, 64, 64}},
                       {{whole, kSide, kSide}}, ResampleUnits::vector);
  for (int y = passes.first_row(); y < passes.end_row(); ++y) passes.add_row(y, in.at(0, y));
  const RgbaImage grey = passes.take_grey().front();
  ASSERT_EQ(grey.rgba.size(), std::size_t{1} << 24);
  std::size_t wrong = 0;
  for (std::uint32_t v = 0; v < (1u << 24); ++v) {
    if (grey.rgba[v] != luma(v >> 16, (v >> 8) & 255, v & 255)) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(passes.take_own().front().rgba, plain_bilinear(crop(in, CropBox{1, 0, kSide - 2, kSide}), 64, 64).rgba);
}

TEST(RasterResample, BilinearOfAPartEqualsBilinearOfItsCopy) {
  struct Case {
    int w, h;
    CropBox box;
    int out_w, out_h;
  };
  const Case cases[] = {
      {640, 480, crop_box(640, 480, 0.10, 0.08, 0.90, 0.78), 64, 64},   // the skin patch
      {1001, 333, crop_box(1001, 333, 0.15, 0.15, 0.85, 0.85), 128, 128},
      {333, 1001, crop_box(333, 1001, 0.28, 0.1, 0.72, 0.9), 48, 64},
      {50, 40, CropBox{10, 5, 30, 25}, 20, 20},                          // the part's own size
      {50, 40, CropBox{-5, -5, 80, 90}, 7, 9},                           // clipped to the picture
  };
  unsigned seed = 900;
  for (const auto& c : cases) {
    for (const int channels : {1, 3, 4}) {
      const RgbaImage in = noise(c.w, c.h, channels, seed++, false);
      EXPECT_EQ(resize_bilinear(in, c.box, c.out_w, c.out_h).rgba, resize_bilinear(crop(in, c.box), c.out_w, c.out_h).rgba)
          << c.w << "x" << c.h << " with " << channels << " channels";
    }
  }
  EXPECT_THROW(resize_bilinear(noise(8, 8, 3, 1, false), CropBox{4, 4, 4, 8}, 2, 2), InvalidArgumentError);
}

TEST(RasterResample, TheOnePassGreyReductionsGiveTheReductionsOfTheGreyCopy) {
  // Odd sizes, parts at the borders, widths kept and enlarged, turned pictures, every layout, both
  // forms of the resampler: each reduction of the one pass equals the reduction of to_grey.
  struct Case {
    int w, h, orientation;
  };
  const Case cases[] = {{1001, 333, 1}, {333, 1001, 6}, {97, 53, 8}, {5, 7, 3}, {1, 300, 1}, {2000, 9, 5}, {640, 480, 2}};
  unsigned seed = 9000;
  for (const ResampleUnits units : {ResampleUnits::vector, ResampleUnits::plain}) {
    for (const auto& c : cases) {
      for (const int channels : {1, 3, 4}) {
        const RgbaImage in = apply_orientation(noise(c.w, c.h, channels, seed++, false), c.orientation);
        const int w = in.width, h = in.height;
        const std::vector<GreyReduction> targets{
            {CropBox{0, 0, w, h}, 256, 256},
            {crop_box(w, h, 0.15, 0.15, 0.85, 0.85), 128, 128},
            {CropBox{0, 0, w, h}, 17, 16},
            {crop_box(w, h, 0.12, 0.12, 0.88, 0.88), 128, 128},
            {CropBox{0, h / 2, w, h}, w, std::max(1, h / 3)},  // the width kept: a copy of the rows
            {CropBox{-5, -5, w + 5, h + 5}, 3, 2},             // clipped to the picture
        };
        std::vector<GreyReduction> inside;
        for (const GreyReduction& t : targets) {
          const CropBox b{std::clamp(t.box.left, 0, w), std::clamp(t.box.top, 0, h), std::clamp(t.box.right, 0, w),
                          std::clamp(t.box.bottom, 0, h)};
          if (b.width() > 0 && b.height() > 0) inside.push_back(t);
        }
        const std::vector<RgbaImage> got = resize_bilinear_grey(in, inside, units);
        ASSERT_EQ(got.size(), inside.size());
        const RgbaImage grey = to_grey(in);
        for (std::size_t i = 0; i < inside.size(); ++i) {
          const RgbaImage want = resize_bilinear(grey, inside[i].box, inside[i].width, inside[i].height);
          EXPECT_EQ(got[i].width, want.width);
          EXPECT_EQ(got[i].height, want.height);
          EXPECT_EQ(got[i].channels, 1);
          EXPECT_EQ(got[i].rgba, want.rgba) << c.w << "x" << c.h << " turned " << c.orientation << ", " << channels
                                            << " channels, reduction " << i
                                            << (units == ResampleUnits::vector ? ", vector passes" : ", plain loops");
        }
      }
    }
  }
  EXPECT_THROW(resize_bilinear_grey(noise(8, 8, 3, 1, false), CropBox{4, 4, 4, 8}, 2, 2), InvalidArgumentError);
}

TEST(RasterResample, PictureReductionsGiveEachGreyReductionOnceAndAsAlone) {
  const RgbaImage picture = noise(613, 419, 3, 77, false);
  const RgbaImage other = noise(613, 419, 3, 78, false);
  const CropBox centre = crop_box(613, 419, 0.15, 0.15, 0.85, 0.85);
  const RgbaImage want_256 = resize_bilinear(to_grey(picture), 256, 256);
  const RgbaImage want_centre = resize_bilinear(to_grey(picture), centre, 128, 128);
  const RgbaImage want_other = resize_bilinear(to_grey(other), 17, 16);
  for (const MeasureForm form : {MeasureForm::fast, MeasureForm::reference}) {
    PictureReductions reductions(picture, form);
    PictureReductions others(other, form);
    // A listed part that misses the picture is left out of the batch and fails nothing else.
    reductions.add_grey_batch({{CropBox{0, 0, 613, 419}, 256, 256}, {centre, 128, 128}, {CropBox{700, 0, 800, 10}, 4, 4}});
    EXPECT_EQ(reductions.grey(centre, 128, 128).rgba, want_centre.rgba);
    EXPECT_EQ(reductions.grey(256, 256).rgba, want_256.rgba);
    EXPECT_EQ(reductions.grey(256, 256).rgba, want_256.rgba);
    EXPECT_EQ(others.grey(17, 16).rgba, want_other.rgba);
    EXPECT_EQ(reductions.grey(17, 16).rgba, resize_bilinear(to_grey(picture), 17, 16).rgba);
    EXPECT_THROW(reductions.grey(CropBox{700, 0, 800, 10}, 4, 4), InvalidArgumentError);
    // Asking changes neither the picture nor what the plain operations give for it.
    EXPECT_EQ(resize_bilinear(to_grey(picture), centre, 128, 128).rgba, want_centre.rgba);
  }
}

TEST(RasterResample, ALaterBatchOfThePictureIsAPassOfItsOwn) {
  // The detector's working images as a later batch beside the first measures' batches: each
  // reduction is the one made alone, whichever batch makes it, before or after the later one was
  // added; the reference form gives the same samples, each made on its own.
  const RgbaImage picture = noise(701, 463, 3, 91, false);
  const RgbaImage other = noise(97, 53, 3, 92, false);
  const CropBox whole{0, 0, 701, 463};
  const CropBox centre = crop_box(701, 463, 0.15, 0.15, 0.85, 0.85);
  const CropBox band{0, 0, 701, 162};
  for (const MeasureForm form : {MeasureForm::fast, MeasureForm::reference}) {
    PictureReductions reductions(picture, form);
    PictureReductions others(other, form);
    reductions.add_grey_batch({{whole, 128, 128}, {whole, 256, 256}});
    reductions.add_batch({{ResizeFilter::box, band, 32, 32}});
    EXPECT_EQ(reductions.grey(256, 256).rgba, resize_bilinear(to_grey(picture), 256, 256).rgba);
    EXPECT_EQ(reductions.box(band, 32, 32).rgba, resize_box(crop(picture, band), 32, 32).rgba);
    reductions.add_grey_batch({{centre, 128, 128}, {whole, 256, 256}});
    reductions.add_batch({{ResizeFilter::bilinear, centre, 64, 64}, {ResizeFilter::box, whole, 32, 32}});
    // Reductions of another picture serve only that picture.
    others.add_batch({{ResizeFilter::box, CropBox{0, 0, 97, 53}, 8, 8}});
    EXPECT_EQ(reductions.grey(centre, 128, 128).rgba, resize_bilinear(to_grey(picture), centre, 128, 128).rgba);
    EXPECT_EQ(reductions.grey(256, 256).rgba, resize_bilinear(to_grey(picture), 256, 256).rgba);
    EXPECT_EQ(reductions.bilinear(centre, 64, 64).rgba, resize_bilinear(crop(picture, centre), 64, 64).rgba);
    EXPECT_EQ(reductions.box(32, 32).rgba, resize_box(crop(picture, whole), 32, 32).rgba);
    EXPECT_EQ(reductions.box(band, 32, 32).rgba, resize_box(crop(picture, band), 32, 32).rgba);
    EXPECT_EQ(others.box(8, 8).rgba, resize_box(crop(other, CropBox{0, 0, 97, 53}), 8, 8).rgba);
    EXPECT_EQ(reductions.grey(17, 16).rgba, resize_bilinear(to_grey(picture), 17, 16).rgba);
    EXPECT_EQ(reductions.grey(128, 128).rgba, resize_bilinear(to_grey(picture), 128, 128).rgba);
    const auto [fw, fh] = fit_within_size(701, 463, 320, 320);
    EXPECT_EQ(reductions.bilinear_fit_within(320, 320).rgba, resize_bilinear(picture, fw, fh).rgba);
    EXPECT_EQ(reductions.bilinear_fit_within(1000, 1000).rgba, picture.rgba);
  }
}

TEST(RasterResample, TheOnePassReductionsGiveEachReductionOnItsOwn) {
  // Bilinear and box reductions of parts and of the whole, odd sizes, turned pictures, every
  // layout, both forms: each equals the reduction made alone.
  struct Case {
    int w, h, orientation;
  };
  const Case cases[] = {{1001, 333, 1}, {333, 1001, 6}, {97, 53, 3}, {5, 7, 8}, {640, 480, 1}, {2000, 9, 1}};
  unsigned seed = 12000;
  for (const ResampleUnits units : {ResampleUnits::vector, ResampleUnits::plain}) {
    for (const auto& c : cases) {
      for (const int channels : {1, 3, 4}) {
        const RgbaImage in = apply_orientation(noise(c.w, c.h, channels, seed++, false), c.orientation);
        const int w = in.width, h = in.height;
        const auto [fw, fh] = fit_within_size(w, h, 320, 320);
        const std::vector<Reduction> targets{
            {ResizeFilter::bilinear, CropBox{0, 0, w, h}, fw, fh},
            {ResizeFilter::bilinear, crop_box(w, h, 0.10, 0.08, 0.90, 0.78), 64, 64},
            {ResizeFilter::box, CropBox{0, 0, w, std::max(1, static_cast<int>(h * 0.35))}, 32, 32},
            {ResizeFilter::box, CropBox{0, 0, w, h}, 32, 32},
            {ResizeFilter::bilinear, crop_box(w, h, 0.28, 0.1, 0.72, 0.9), 48, 64},
            {ResizeFilter::bilinear, CropBox{0, 0, w, h}, 32, 32},
            {ResizeFilter::box, CropBox{0, 0, w, h}, 2, 2},
            {ResizeFilter::bilinear, CropBox{0, h / 2, w, h}, w, 3},
        };
        const std::vector<RgbaImage> got = reduce_in_one_pass(in, targets, units);
        ASSERT_EQ(got.size(), targets.size());
        for (std::size_t i = 0; i < targets.size(); ++i) {
          const Reduction& t = targets[i];
          const RgbaImage want = t.filter == ResizeFilter::box ? resize_box(crop(in, t.box), t.width, t.height)
                                                               : resize_bilinear(crop(in, t.box), t.width, t.height);
          EXPECT_EQ(got[i].width, want.width);
          EXPECT_EQ(got[i].height, want.height);
          EXPECT_EQ(got[i].rgba, want.rgba) << c.w << "x" << c.h << " turned " << c.orientation << ", " << channels
                                            << " channels, reduction " << i;
        }
        // Asked of the picture's reductions, in any order, each reduction of the batch is the
        // same; others are made as before.
        PictureReductions reductions(in, units == ResampleUnits::vector ? MeasureForm::fast : MeasureForm::reference);
        reductions.add_batch(targets);
        EXPECT_EQ(reductions.box(2, 2).rgba, got[6].rgba);
        EXPECT_EQ(reductions.bilinear(fw, fh).rgba, got[0].rgba);
        EXPECT_EQ(reductions.bilinear(targets[1].box, 64, 64).rgba, got[1].rgba);
        EXPECT_EQ(reductions.box(targets[2].box, 32, 32).rgba, got[2].rgba);
        EXPECT_EQ(reductions.bilinear(7, 5).rgba, plain_bilinear(in, 7, 5).rgba);
      }
    }
  }
}

TEST(RasterResample, TheOnePassDownTheColumnsGivesThePlainSamplesForEveryHeight) {
  // The row passes reduce down the columns as the rows come, holding only the output rows open:
  // for heights from one row to reductions by several hundred, odd and even, kept and enlarged,
  // widths kept and reduced, every layout, both forms, in RGB and in grey, each sample is the
  // plain arithmetic's (64-bit sums, one channel at a time), on noise and on black and white.
  struct Case {
    int h, out_h;
  };
  const Case cases[] = {{1, 1},   {2, 1},    {3, 2},    {7, 1},    {7, 3},     {7, 6},     {8, 4},   {64, 63},
                        {65, 2},  {65, 32},  {333, 17}, {333, 128}, {1001, 3}, {1001, 256}, {9, 9},   {5, 12},
                        {2400, 7}, {1537, 64}};
  unsigned seed = 31000;
  for (const ResampleUnits units : {ResampleUnits::vector, ResampleUnits::plain}) {
    for (const auto& c : cases) {
      for (const int w : {1, 5, 97}) {
        for (const int channels : {1, 3, 4}) {
          for (const bool extremes : {false, true}) {
            const RgbaImage in = noise(w, c.h, channels, seed++, extremes);
            for (const int out_w : {w, std::max(1, w / 3)}) {
              const CropBox whole{0, 0, w, c.h};
              const std::vector<RgbaImage> got = reduce_in_one_pass(in, {{ResizeFilter::bilinear, whole, out_w, c.out_h}}, units);
              ASSERT_EQ(got.size(), 1u);
              EXPECT_EQ(got[0].rgba, plain_bilinear(in, out_w, c.out_h).rgba)
                  << w << "x" << c.h << " to " << out_w << "x" << c.out_h << ", " << channels << " channels";
              if (channels == 1) continue;
              const RgbaImage grey = resize_bilinear_grey(in, whole, out_w, c.out_h, units);
              EXPECT_EQ(grey.rgba, plain_bilinear(to_grey(in), out_w, c.out_h).rgba)
                  << w << "x" << c.h << " to " << out_w << "x" << c.out_h << " in grey, " << channels << " channels";
            }
          }
        }
      }
    }
  }
}

namespace {

// A picture handed over in rows by a counted decode: bands of `band_rows` rows, or the whole
// picture; `layout` is the picture the band decode gives (another one than `picture` stands for a
// decoder that gives another layout than the header said).
struct CountedRows {
  RgbaImage picture;
  RgbaImage layout;
  int band_rows = 16;
  int band_decodes = 0;
  int whole_decodes = 0;
  bool fails = false;

  PictureRows rows() {
    return PictureRows{picture.width, picture.height, picture.channels,
                       [this](const RasterBandSink& sink) {
                         ++band_decodes;
                         const RgbaImage& given = layout.empty() ? picture : layout;
                         for (int top = 0; top < given.height; top += band_rows) {
                           if (fails && top > given.height / 2) throw InvalidArgumentError("image file is truncated");
                           RasterBand band;
                           band.data = given.at(0, top);
                           band.stride = given.stride();
                           band.width = given.width;
                           band.height = given.height;
                           band.channels = given.channels;
                           band.first_row = top;
                           band.rows = std::min(band_rows, given.height - top);
                           sink(band);
                         }
                       },
                       [this] {
                         ++whole_decodes;
                         if (fails) throw InvalidArgumentError("image file is truncated");
                         return picture;
                       }};
  }
};

}  // namespace

TEST(RasterResample, APictureInRowsGivesTheWholePicturesReductionsInOneDecodeForEachPass) {
  CountedRows source{noise(701, 463, 3, 93, false), {}};
  const RgbaImage& picture = source.picture;
  const int w = picture.width, h = picture.height;
  const CropBox whole{0, 0, w, h};
  const CropBox centre = crop_box(w, h, 0.15, 0.15, 0.85, 0.85);
  const CropBox patch = crop_box(w, h, 0.10, 0.08, 0.90, 0.78);
  const CropBox band{0, 0, w, 162};
  const auto [fw, fh] = fit_within_size(w, h, 320, 320);
  for (const int band_rows : {1, 16, 463}) {
    source.band_rows = band_rows;
    source.band_decodes = source.whole_decodes = 0;
    PictureReductions rows(source.rows());
    EXPECT_EQ(rows.width(), w);
    EXPECT_EQ(rows.height(), h);
    EXPECT_EQ(rows.channels(), 3);
    EXPECT_TRUE(rows.is_rgb());
    // The first batches: one decode, made before any ask, and nothing whole.
    rows.add_grey_batch({{whole, 128, 128}, {whole, 17, 16}, {whole, 256, 256}});
    rows.add_batch({{ResizeFilter::bilinear, patch, 64, 64},
                    {ResizeFilter::box, band, 32, 32},
                    {ResizeFilter::nearest, whole, 64, 64},
                    {ResizeFilter::bilinear, whole, fw, fh},
                    {ResizeFilter::box, whole, 2, 2}});
    rows.work_out_batches();
    EXPECT_EQ(source.band_decodes, 1);
    EXPECT_EQ(rows.grey(128, 128).rgba, resize_bilinear(to_grey(picture), 128, 128).rgba);
    EXPECT_EQ(rows.grey(17, 16).rgba, resize_bilinear(to_grey(picture), 17, 16).rgba);
    EXPECT_EQ(rows.grey(256, 256).rgba, resize_bilinear(to_grey(picture), 256, 256).rgba);
    EXPECT_EQ(rows.bilinear(patch, 64, 64).rgba, resize_bilinear(crop(picture, patch), 64, 64).rgba);
    EXPECT_EQ(rows.box(band, 32, 32).rgba, resize_box(crop(picture, band), 32, 32).rgba);
    EXPECT_EQ(rows.nearest(64, 64).rgba, resize_nearest(picture, 64, 64).rgba);
    EXPECT_EQ(rows.bilinear_fit_within(320, 320).rgba, resize_bilinear(picture, fw, fh).rgba);
    EXPECT_EQ(rows.box(2, 2).rgba, resize_box(picture, 2, 2).rgba);
    EXPECT_EQ(source.band_decodes, 1);
    // A later batch of reductions the first batches made serves them as made: no decode.
    rows.add_batch({{ResizeFilter::box, band, 32, 32}, {ResizeFilter::bilinear, whole, fw, fh}});
    rows.add_grey_batch({{whole, 256, 256}, {whole, 17, 16}});
    EXPECT_EQ(rows.box(band, 32, 32).rgba, resize_box(crop(picture, band), 32, 32).rgba);
    EXPECT_EQ(rows.bilinear(fw, fh).rgba, resize_bilinear(picture, fw, fh).rgba);
    EXPECT_EQ(rows.grey(256, 256).rgba, resize_bilinear(to_grey(picture), 256, 256).rgba);
    EXPECT_EQ(source.band_decodes, 1);
    // A later batch, RGB and grey: one more decode for both at their first ask.
    rows.add_batch({{ResizeFilter::bilinear, centre, 64, 64}, {ResizeFilter::box, whole, 32, 32}});
    rows.add_grey_batch({{centre, 128, 128}});
    EXPECT_EQ(rows.grey(centre, 128, 128).rgba, resize_bilinear(to_grey(picture), centre, 128, 128).rgba);
    EXPECT_EQ(rows.bilinear(centre, 64, 64).rgba, resize_bilinear(crop(picture, centre), 64, 64).rgba);
    EXPECT_EQ(rows.box(32, 32).rgba, resize_box(picture, 32, 32).rgba);
    EXPECT_EQ(source.band_decodes, 2);
    EXPECT_EQ(source.whole_decodes, 0);
    // A reduction no batch lists makes the picture whole, once, for it and every later ask.
    EXPECT_EQ(rows.bilinear(50, 30).rgba, resize_bilinear(picture, 50, 30).rgba);
    EXPECT_EQ(rows.grey(centre, 20, 20).rgba, resize_bilinear(to_grey(picture), centre, 20, 20).rgba);
    EXPECT_EQ(rows.picture().rgba, picture.rgba);
    EXPECT_EQ(rows.grey(17, 16).rgba, resize_bilinear(to_grey(picture), 17, 16).rgba);
    EXPECT_EQ(source.whole_decodes, 1);
    EXPECT_EQ(source.band_decodes, 2);
  }
}

TEST(RasterResample, APictureInRowsThatFailsOrComesInAnotherLayout) {
  // A decode that fails: the first pass throws its error, and so does every later ask.
  CountedRows broken{noise(300, 200, 3, 94, false), {}};
  broken.fails = true;
  PictureReductions rows(broken.rows());
  rows.add_grey_batch({{CropBox{0, 0, 300, 200}, 128, 128}});
  rows.add_batch({{ResizeFilter::box, CropBox{0, 0, 300, 200}, 2, 2}});
  EXPECT_THROW(rows.work_out_batches(), InvalidArgumentError);
  EXPECT_THROW(rows.grey(128, 128), InvalidArgumentError);
  EXPECT_THROW(rows.box(2, 2), InvalidArgumentError);

  // Bands of another layout than the header said: the whole picture serves every reduction.
  CountedRows other{noise(300, 200, 3, 95, false), noise(300, 200, 4, 96, false)};
  PictureReductions whole_served(other.rows());
  whole_served.add_grey_batch({{CropBox{0, 0, 300, 200}, 128, 128}});
  whole_served.add_batch({{ResizeFilter::nearest, CropBox{0, 0, 300, 200}, 64, 64}});
  whole_served.work_out_batches();
  EXPECT_EQ(other.whole_decodes, 1);
  EXPECT_EQ(whole_served.grey(128, 128).rgba, resize_bilinear(to_grey(other.picture), 128, 128).rgba);
  EXPECT_EQ(whole_served.nearest(64, 64).rgba, resize_nearest(other.picture, 64, 64).rgba);
  EXPECT_EQ(other.band_decodes, 1);
}
