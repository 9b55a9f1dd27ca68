// The one reduced decode the hygiene measures share: its size against the measures' largest box,
// the whole picture's size and alpha kept beside it, a cut file still unreadable, and the
// verdicts of large pictures the same as at full size.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kestrix/io_atomic/image/exif_transpose.hpp"
#include "kestrix/io_atomic/image/image_file.hpp"
#include "kestrix/io_atomic/image/raster_ops.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_detector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/measured_picture.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/non_camera_classifier.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/photo_inspector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/screen_banner_rules.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"
#include "vision_hygiene/hygiene_routing/hygiene_fixtures.hpp"
#include "vision_hygiene/vision_fixtures.hpp"

using namespace kestrix;
using namespace kestrix::test;
namespace fs = std::filesystem;

namespace {

MeasuredPicture measured(const std::string& bytes, bool upright = true) {
  ImageFile file = ImageFile::from_bytes(bytes);
  return decode_measured_picture(file, upright);
}

MeasuredPicture measured_with_samples(const std::string& bytes) {
  ImageFile file = ImageFile::from_bytes(bytes);
  return decode_measured_picture(file, true, MeasureDecode::with_colour_samples);
}

// The rule chain of the inspector on the whole picture, decoded at full size.
HygieneVerdict whole_decode_verdict(const std::string& path) {
  ImageFile file = ImageFile::open(path);
  const ExifRecord exif;
  const RgbaImage upright = exif_transpose_safe(file.decode(), file.header().orientation);
  PictureAnswers answers(upright, exif, path, default_document_vision_tests());
  if (HygieneVerdict graphic = _classify_non_exif_photo_or_software_asset(answers); graphic.is_junk) return graphic;
  const std::string ext = fs::path(path).extension().string();
  return screen_rule_chain(compute_screen_measures(answers, static_cast<std::int64_t>(fs::file_size(path)), ext, false),
                           answers, ext, true);
}

}  // namespace

TEST(MeasuredPicture, LargePicturesShrinkToTwiceTheLargestBoxAndKeepTheirWholeSize) {
  // JPEG shrinks on load (by 2 here: 2000 / 640 is 3.1); PNG decodes whole and is reduced by 3.
  const MeasuredPicture jpeg = measured(encoded(busy_rgb(2600, 2000), ".jpg[Q=90]"));
  EXPECT_EQ(jpeg.pixels.width, 1300);
  EXPECT_EQ(jpeg.pixels.height, 1000);
  EXPECT_EQ(jpeg.full_width, 2600);
  EXPECT_EQ(jpeg.full_height, 2000);
  const MeasuredPicture png = measured(encoded(smooth_rgb(2600, 2000), ".png[compression=1]"));
  EXPECT_EQ(png.pixels.width, 866);
  EXPECT_EQ(png.pixels.height, 666);
  EXPECT_EQ(png.full_width, 2600);
  EXPECT_EQ(png.full_height, 2000);
  // A full-HD photo shrinks by 2 (960 x 540 still holds twice every box); a square picture
  // whose longer side could not hold the face box twice when halved decodes whole.
  const MeasuredPicture hd = measured(encoded(busy_rgb(1920, 1080), ".jpg[Q=90]"));
  EXPECT_EQ(hd.pixels.width, 960);
  EXPECT_EQ(hd.pixels.height, 540);
  const MeasuredPicture whole = measured(encoded(smooth_rgb(1200, 1200), ".png"));
  EXPECT_EQ(whole.pixels.width, 1200);
  EXPECT_EQ(whole.pixels.height, 1200);
  EXPECT_EQ(measure_reduction_room(1200, 1200), 1);
  EXPECT_EQ(measure_reduction_room(1920, 1080), 2);
  EXPECT_EQ(measure_reduction_room(1080, 1920), 2);
  EXPECT_EQ(measure_reduction_room(8000, 6000), 11);
  for (const MeasuredPicture* m : {&jpeg, &png, &hd}) {
    EXPECT_GE(std::min(m->pixels.width, m->pixels.height), 2 * HYGIENE_MEASURE_SIDE);
    EXPECT_GE(std::max(m->pixels.width, m->pixels.height), 2 * HYGIENE_MEASURE_BOX);
  }
}

TEST(MeasuredPicture, TurnedUprightWithTheWholeSizeTurnedToo) {
  vips::VImage im = busy_rgb(2600, 2000).copy();
  im.set(VIPS_META_ORIENTATION, 6);
  const std::string bytes = encoded(im, ".jpg[Q=90]");
  ASSERT_EQ(ImageFile::from_bytes(bytes).header().orientation, 6);
  const MeasuredPicture up = measured(bytes);
  EXPECT_EQ(up.pixels.width, 1000);
  EXPECT_EQ(up.pixels.height, 1300);
  EXPECT_EQ(up.full_width, 2000);
  EXPECT_EQ(up.full_height, 2600);
  const MeasuredPicture stored = measured(bytes, false);
  EXPECT_EQ(stored.pixels.width, 1300);
  EXPECT_EQ(stored.full_width, 2600);
}

TEST(MeasuredPicture, TheColourSamplesAreSinglePixelsOfTheDecodeInEveryOrientation) {
  // The nearest samples of the colour statistics and the palette: a JPEG's are single pixels of
  // its reduced decode (the picture every measure of it reads), a PNG's single pixels of the
  // whole picture, read from it as it passes in bands.
  for (const int orientation : {1, 3, 6, 8}) {
    vips::VImage im = busy_rgb(2600, 2000).copy();
    im.set(VIPS_META_ORIENTATION, orientation);
    const std::string bytes = encoded(im, ".jpg[Q=90]");
    ImageFile reduced = ImageFile::from_bytes(bytes);
    const bool wide = reduced.header().upright_width() >= reduced.header().upright_height();
    DecodeOptions options{wide ? HYGIENE_MEASURE_BOX : HYGIENE_MEASURE_SIDE,
                          wide ? HYGIENE_MEASURE_SIDE : HYGIENE_MEASURE_BOX};
    options.every_coded_byte = true;
    const RgbaImage upright = exif_transpose_safe(reduced.decode(options), orientation);
    ASSERT_LT(upright.width, wide ? 2600 : 2000);
    const MeasuredPicture m = measured_with_samples(bytes);
    EXPECT_EQ(m.colour_thumb.rgba, resize_nearest(to_rgb(upright), COLOUR_THUMB_SIDE, COLOUR_THUMB_SIDE).rgba)
        << orientation;
    EXPECT_EQ(m.pixels.rgba, measured(bytes).pixels.rgba) << orientation;
    EXPECT_EQ(m.full_width, wide ? 2600 : 2000);
    EXPECT_EQ(m.full_height, wide ? 2000 : 2600);
  }
  const std::string png = encoded(busy_rgb(1500, 1300), ".png[compression=1]");
  ImageFile whole = ImageFile::from_bytes(png);
  const RgbaImage all = whole.decode();
  const MeasuredPicture m = measured_with_samples(png);
  EXPECT_EQ(m.colour_thumb.rgba, resize_nearest(to_rgb(all), COLOUR_THUMB_SIDE, COLOUR_THUMB_SIDE).rgba);
  EXPECT_LT(m.pixels.width, all.width);
  EXPECT_TRUE(measured(encoded(busy_rgb(1500, 1300), ".jpg")).colour_thumb.empty());
}

TEST(MeasuredPicture, TheWholeDecodeInBandsEqualsTheWholePictureSampledAndReduced) {
  // Grey, RGB and RGBA pictures, turned or not, reduced or too small to reduce:
  // the picture made from the bands is, sample for sample, the whole decode reduced by resize_box
  // and turned upright, with the nearest samples and the alpha answer of the whole decode.
  RgbaImage rgba = RgbaImage::filled(1700, 1100, 4, 90);
  for (int y = 0; y < rgba.height; ++y)
    for (int x = 0; x < rgba.width; ++x) {
      std::uint8_t* p = rgba.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 7 + y);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[3] = static_cast<std::uint8_t>(250 + (x + y) % 6);
    }
  struct Case {
    std::string bytes;
    int orientation;
  };
  vips::VImage turned = busy_rgb(1500, 1300).copy();
  turned.set(VIPS_META_ORIENTATION, 6);
  const Case cases[] = {
      {encoded(busy_rgb(2600, 2000), ".png[compression=1]"), 1},
      {encoded(turned, ".tif"), 6},
      {encoded(busy_rgb(2600, 2000).colourspace(VIPS_INTERPRETATION_B_W), ".png[compression=1]"), 1},
      {encoded(vips_from_raster(rgba), ".png[compression=1]"), 1},
      {encoded(smooth_rgb(1200, 1200), ".png"), 1},
  };
  for (const Case& c : cases) {
    ImageFile whole_file = ImageFile::from_bytes(c.bytes);
    const RgbaImage whole = whole_file.decode();
    ASSERT_EQ(whole_file.header().orientation, c.orientation);
    const int factor = measure_reduction_room(whole.width, whole.height);
    const RgbaImage reduced = factor >= 2 ? resize_box(whole, whole.width / factor, whole.height / factor) : whole;
    const RgbaImage upright = exif_transpose_safe(whole, c.orientation);
    const MeasuredPicture m = measured_with_samples(c.bytes);
    EXPECT_EQ(m.pixels.channels, whole.channels);
    EXPECT_EQ(m.pixels.rgba, exif_transpose_safe(reduced, c.orientation).rgba) << whole.channels << " " << c.orientation;
    EXPECT_EQ(m.colour_thumb.rgba, resize_nearest(to_rgb(upright), COLOUR_THUMB_SIDE, COLOUR_THUMB_SIDE).rgba);
    EXPECT_EQ(m.alpha_transparency, has_alpha_below_250(whole));
    EXPECT_EQ(m.full_width, upright.width);
    EXPECT_EQ(m.full_height, upright.height);
  }
}

TEST(MeasuredPicture, OneTransparentPixelOfTheWholePictureCounts) {
  // The reduction averages the pixel away; the alpha test read the whole decode before it.
  RgbaImage rgba = RgbaImage::filled(2600, 2000, 4, 200);
  for (std::size_t i = 3; i < rgba.rgba.size(); i += 4) rgba.rgba[i] = 255;
  rgba.at(1000, 1000)[3] = 240;
  const MeasuredPicture m = measured(encoded(vips_from_raster(rgba), ".png[compression=1]"));
  ASSERT_LT(m.pixels.width, 2600);
  EXPECT_FALSE(has_alpha_below_250(m.pixels));
  EXPECT_TRUE(m.alpha_transparency);
}

TEST(MeasuredPicture, ACutLargeJpegOrPngIsStillAnUnreadableImage) {
  TempDir dir;
  const std::string kinds[][2] = {{".jpg", ".jpg[Q=90]"}, {".png", ".png[compression=1]"}};
  for (const auto& kind : kinds) {
    const std::string whole = encoded(busy_rgb(2600, 2000), kind[1]);
    {
      const fs::path p = dir / ("whole" + kind[0]);
      write_file(p, whole);
      CaptureStderr err;
      EXPECT_NE(inspect_photo_single_open(p.string(), false, CountingVision{}.tests()).hygiene,
                HygieneVerdict::junk("unreadable_image"))
          << p;
      EXPECT_EQ(err.text(), "");
    }
    for (const double kept : {0.3, 0.8, 0.995}) {
      const std::string name = "cut" + std::to_string(static_cast<int>(kept * 1000)) + kind[0];
      const fs::path p = dir / name;
      write_file(p, whole.substr(0, static_cast<std::size_t>(static_cast<double>(whole.size()) * kept)));
      CaptureStderr err;
      const PhotoInspection r = inspect_photo_single_open(p.string(), false, CountingVision{}.tests());
      EXPECT_EQ(r.hygiene, HygieneVerdict::junk("unreadable_image")) << name;
      const std::string text = err.text();
      EXPECT_EQ(text.rfind("[SINGLE-OPEN PHOTO DECODE WARNING] Unreadable image '" + name + "': ", 0), 0u) << text;
      // The document detector's path form fails on the same cut.
      CaptureStderr doc_err;
      EXPECT_FALSE(is_document_or_screenshot_advanced(p.string(), CountingVision{}.tests())) << name;
      EXPECT_NE(doc_err.text().find("'" + name + "'"), std::string::npos) << doc_err.text();
    }
  }
}

TEST(MeasuredPicture, LargeScreenshotsKeepTheirVerdictsOnTheReducedPicture) {
  // A phone screenshot at twice the size of the inspector's own and a large page as PNG (both
  // reduced by 2 after the decode): the verdicts the rules give the whole decode, with one
  // decode.
  TempDir dir;
  const fs::path phone = dir / "capture.jpg";
  write_encoded(phone, home_screen(2160, 3840, 12), ".jpg[Q=95,strip]");
  const fs::path page = dir / "page.png";
  write_picture(page.string(), text_page(2480, 3508));
  const struct {
    fs::path path;
    HygieneVerdict verdict;
  } cases[] = {{phone, HygieneVerdict::junk("mobile_screenshot_or_game")}, {page, HygieneVerdict::keep()}};
  for (const auto& c : cases) {
    EXPECT_EQ(whole_decode_verdict(c.path.string()), c.verdict) << c.path;
    const std::uint64_t before = image_decodes_on_this_thread();
    EXPECT_EQ(inspect_photo_single_open(c.path.string(), false).hygiene, c.verdict) << c.path;
    EXPECT_EQ(image_decodes_on_this_thread() - before, 1u);
  }
  EXPECT_TRUE(is_document_or_screenshot_advanced(page.string()));
}
