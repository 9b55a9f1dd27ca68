// The focus measure and the open-sky test on pictures drawn to the pixel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/sharpness_sky.hpp"
#include "support/capture_stderr.hpp"
#include "vision_hygiene/pixel_fixtures.hpp"

using namespace kestrix;
using namespace kestrix::test;

namespace {

// A picture that passes none of the library's checks: its buffer is shorter than its size says.
RgbaImage broken_picture() {
  RgbaImage img = RgbaImage::filled(40, 40, 3);
  img.rgba.resize(10);
  return img;
}

// 32 x 92: the sky band is int(92 x 0.35) = 32 rows, so its box reduction to 32 x 32 is the band
// itself. The first `sky` pixels of the band (row by row) are blue, the rest grey; every row below
// the band is blue.
RgbaImage sky_band_photo(int sky) {
  return draw_rgb(32, 92, [sky](int x, int y) {
    if (y >= 32 || y * 32 + x < sky) return Rgb{95, 120, 111};
    return grey_rgb(150);
  });
}

}  // namespace

TEST(Sharpness, FlatGreyGivesTheVarianceOfTheUnfilteredBorder) {
  // Inside, a flat picture filters to 128; the 1020 border pixels of the 256 x 256 copy keep 200.
  const double border = 1020.0 / 65536.0;
  const double expected = border * (1.0 - border) * 72.0 * 72.0;
  const double measured = calc_image_sharpness(uniform_rgb(300, 170, grey_rgb(200)));
  EXPECT_NEAR(measured, expected, 1e-9);
  EXPECT_NEAR(measured, 79.4, 0.05);
}

TEST(Sharpness, CrispDetailMeasuresHigherThanItsBlurredCopy) {
  const RgbaImage crisp = draw_rgb(256, 256, [](int x, int y) { return grey_rgb(((x / 2 + y / 2) % 2) ? 230 : 25); });
  const double sharp = calc_image_sharpness(crisp);
  const double soft = calc_image_sharpness(box_blur(crisp, 3));
  EXPECT_GT(sharp, 1000.0);
  EXPECT_LT(soft, sharp / 4);
}

TEST(Sharpness, AnyChannelLayoutIsMeasuredOnItsGreyConversion) {
  const RgbaImage rgb = draw_rgb(120, 90, [](int x, int y) { return Rgb{static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 2), 77}; });
  const double expected = calc_image_sharpness(to_grey(rgb));
  EXPECT_GT(expected, 0.0);
  EXPECT_DOUBLE_EQ(calc_image_sharpness(rgb), expected);
  EXPECT_DOUBLE_EQ(calc_image_sharpness(to_rgba(rgb)), expected);
}

TEST(Sharpness, UnusablePixelsGiveZeroAndOneWarning) {
  CaptureStderr err;
  EXPECT_EQ(calc_image_sharpness(broken_picture()), 0.0);
  EXPECT_EQ(calc_image_sharpness(RgbaImage{}), 0.0);
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("[SHARPNESS WARNING] Failed computing Laplacian variance: ", 0), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(OpenSky, MoreThanAQuarterOfTheBandDecides) {
  EXPECT_FALSE(is_open_sky_or_sea(sky_band_photo(0)));
  EXPECT_FALSE(is_open_sky_or_sea(sky_band_photo(256)));
  EXPECT_TRUE(is_open_sky_or_sea(sky_band_photo(257)));
  EXPECT_TRUE(is_open_sky_or_sea(sky_band_photo(1024)));
}

TEST(OpenSky, EachOfTheThreeStrictTestsMustHold) {
  struct Case {
    Rgb pixel;
    bool sky;
  };
  const Case cases[] = {
      {{95, 120, 111}, true},    // the reference pixel
      {{95, 120, 110}, false},   // b > 110 fails
      {{96, 120, 111}, false},   // b > r + 15 fails at equality
      {{95, 121, 111}, false},   // b > g - 10 fails at equality
      {{30, 60, 200}, true},     // open blue
      {{180, 180, 180}, false},  // grey never counts
      {{255, 255, 255}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_open_sky_or_sea(uniform_rgb(64, 64, c.pixel)), c.sky)
        << int(c.pixel[0]) << "," << int(c.pixel[1]) << "," << int(c.pixel[2]);
  }
}

TEST(OpenSky, OnlyTheTopThirtyFivePercentCount) {
  // Blue from row 36 of 100 on: the band is rows 0 to 34.
  const RgbaImage lower_sea = draw_rgb(80, 100, [](int, int y) { return y >= 36 ? Rgb{30, 60, 200} : grey_rgb(90); });
  EXPECT_FALSE(is_open_sky_or_sea(lower_sea));
  const RgbaImage upper_sky = draw_rgb(80, 100, [](int, int y) { return y < 35 ? Rgb{30, 60, 200} : grey_rgb(90); });
  EXPECT_TRUE(is_open_sky_or_sea(upper_sky));
}

TEST(OpenSky, PicturesTooLowForABandGiveFalseSilently) {
  CaptureStderr err;
  EXPECT_FALSE(is_open_sky_or_sea(uniform_rgb(50, 1, Rgb{30, 60, 200})));
  EXPECT_FALSE(is_open_sky_or_sea(uniform_rgb(50, 2, Rgb{30, 60, 200})));
  EXPECT_TRUE(is_open_sky_or_sea(uniform_rgb(50, 3, Rgb{30, 60, 200})));
  EXPECT_EQ(err.text(), "");
}

TEST(OpenSky, OtherLayoutsAreConvertedAndBrokenPixelsWarn) {
  EXPECT_TRUE(is_open_sky_or_sea(to_rgba(uniform_rgb(40, 40, Rgb{30, 60, 200}))));
  EXPECT_FALSE(is_open_sky_or_sea(to_grey(uniform_rgb(40, 40, Rgb{30, 60, 200}))));
  CaptureStderr err;
  EXPECT_FALSE(is_open_sky_or_sea(broken_picture()));
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("[SKY LOCK WARNING] Spectral evaluation error: ", 0), 0u) << text;
}
