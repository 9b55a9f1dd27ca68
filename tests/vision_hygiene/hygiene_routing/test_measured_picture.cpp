// The one whole decode the hygiene measures share: the whole picture at full size, turned
// upright, its alpha answer beside it, its colour samples single pixels of it, a cut file still
// unreadable, and the verdicts of large pictures those of the whole picture.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kestrix/picture/exif_transpose.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_ops.hpp"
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

// The colour samples the rules read of the picture measured from `bytes`.
RgbaImage colour_samples_of(const std::string& bytes) {
  const MeasuredPicture m = measured(bytes);
  const ExifRecord exif;
  const std::string path = "picture.jpg";
  PictureAnswers answers(m, exif, path, default_document_vision_tests());
  return answers.colour_thumb();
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

TEST(MeasuredPicture, IsTheWholePictureAtFullSizeWhateverItsFormat) {
  // No shrink on load, no reduction after the decode: the samples of the whole decode.
  const std::string kinds[] = {encoded(busy_rgb(2600, 2000), ".jpg[Q=90]"),
                               encoded(smooth_rgb(2600, 2000), ".png[compression=1]"),
                               encoded(busy_rgb(1920, 1080), ".webp[Q=90]"),
                               encoded(busy_rgb(2600, 2000).colourspace(VIPS_INTERPRETATION_B_W), ".jpg")};
  for (const std::string& bytes : kinds) {
    ImageFile whole = ImageFile::from_bytes(bytes);
    const RgbaImage all = whole.decode();
    const MeasuredPicture m = measured(bytes);
    EXPECT_EQ(m.pixels.width, all.width);
    EXPECT_EQ(m.pixels.height, all.height);
    EXPECT_EQ(m.pixels.channels, all.channels);
    EXPECT_EQ(m.pixels.rgba, all.rgba);
    EXPECT_EQ(m.full_width, all.width);
    EXPECT_EQ(m.full_height, all.height);
  }
}

TEST(MeasuredPicture, TurnedUprightWithTheWholeSizeTurnedToo) {
  vips::VImage im = busy_rgb(2600, 2000).copy();
  im.set(VIPS_META_ORIENTATION, 6);
  const std::string bytes = encoded(im, ".jpg[Q=90]");
  ASSERT_EQ(ImageFile::from_bytes(bytes).header().orientation, 6);
  const MeasuredPicture up = measured(bytes);
  EXPECT_EQ(up.pixels.width, 2000);
  EXPECT_EQ(up.pixels.height, 2600);
  EXPECT_EQ(up.full_width, 2000);
  EXPECT_EQ(up.full_height, 2600);
  ImageFile whole = ImageFile::from_bytes(bytes);
  EXPECT_EQ(up.pixels.rgba, exif_transpose_safe(whole.decode(), 6).rgba);
  const MeasuredPicture stored = measured(bytes, false);
  EXPECT_EQ(stored.pixels.width, 2600);
  EXPECT_EQ(stored.full_width, 2600);
}

TEST(MeasuredPicture, TheColourSamplesAreSinglePixelsOfTheWholeUprightPicture) {
  // The nearest samples of the colour statistics and the palette, read from the whole decode in
  // every orientation: the source pixel floor((x + 0.5) w / 64), floor((y + 0.5) h / 64) of the
  // whole upright picture, in JPEG (which must not shrink on load for them) as in PNG.
  for (const char* suffix : {".jpg[Q=90]", ".png[compression=1]"}) {
    for (const int orientation : {1, 3, 6, 8}) {
      vips::VImage im = busy_rgb(2600, 2000).copy();
      im.set(VIPS_META_ORIENTATION, orientation);
      const std::string bytes = encoded(im, suffix);
      ImageFile whole = ImageFile::from_bytes(bytes);
      const RgbaImage upright = exif_transpose_safe(whole.decode(), whole.header().orientation);
      const RgbaImage samples = colour_samples_of(bytes);
      ASSERT_EQ(samples.width, COLOUR_THUMB_SIDE);
      ASSERT_EQ(samples.height, COLOUR_THUMB_SIDE);
      ASSERT_EQ(samples.channels, 3);
      EXPECT_EQ(samples.rgba, resize_nearest(to_rgb(upright), COLOUR_THUMB_SIDE, COLOUR_THUMB_SIDE).rgba)
          << suffix << " " << orientation;
      for (const int x : {0, 1, 31, 63}) {
        for (const int y : {0, 17, 63}) {
          const int sx = static_cast<int>((x + 0.5) * upright.width / COLOUR_THUMB_SIDE);
          const int sy = static_cast<int>((y + 0.5) * upright.height / COLOUR_THUMB_SIDE);
          for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(samples.at(x, y)[c], upright.at(sx, sy)[c]) << suffix << " " << orientation << " " << x << "," << y;
          }
        }
      }
    }
  }
  // Grey and RGBA pictures give RGB samples: the grey value thrice, the alpha dropped.
  RgbaImage rgba = RgbaImage::filled(1700, 1100, 4, 90);
  for (int y = 0; y < rgba.height; ++y)
    for (int x = 0; x < rgba.width; ++x) {
      std::uint8_t* p = rgba.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 7 + y);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[3] = static_cast<std::uint8_t>(250 + (x + y) % 6);
    }
  for (const std::string& bytes : {encoded(vips_from_raster(rgba), ".png[compression=1]"),
                                   encoded(busy_rgb(2600, 2000).colourspace(VIPS_INTERPRETATION_B_W), ".png")}) {
    ImageFile whole = ImageFile::from_bytes(bytes);
    EXPECT_EQ(colour_samples_of(bytes).rgba,
              resize_nearest(to_rgb(whole.decode()), COLOUR_THUMB_SIDE, COLOUR_THUMB_SIDE).rgba);
  }
}

TEST(MeasuredPicture, OneTransparentPixelOfTheWholePictureCounts) {
  // One pixel of the whole picture below 250 makes the picture transparent.
  RgbaImage rgba = RgbaImage::filled(2600, 2000, 4, 200);
  for (std::size_t i = 3; i < rgba.rgba.size(); i += 4) rgba.rgba[i] = 255;
  rgba.at(1000, 1000)[3] = 240;
  const MeasuredPicture m = measured(encoded(vips_from_raster(rgba), ".png[compression=1]"));
  EXPECT_EQ(m.pixels.width, 2600);
  EXPECT_TRUE(m.alpha_transparency);
  rgba.at(1000, 1000)[3] = 250;
  EXPECT_FALSE(measured(encoded(vips_from_raster(rgba), ".png[compression=1]")).alpha_transparency);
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

TEST(MeasuredPicture, LargeScreenshotsKeepTheirVerdictsOfTheWholePicture) {
  // A phone screenshot at twice the size of the inspector's own and a large page as PNG: the
  // verdicts the rules give the whole decode, with one decode for the first measures and, for the
  // page, which the rules ask the detector about, one for its working images (the pictures are
  // read in rows, never whole).
  TempDir dir;
  const fs::path phone = dir / "capture.jpg";
  write_encoded(phone, home_screen(2160, 3840, 12), ".jpg[Q=95,strip]");
  const fs::path page = dir / "page.png";
  write_picture(page.string(), text_page(2480, 3508));
  const struct {
    fs::path path;
    HygieneVerdict verdict;
    std::uint64_t decodes;
  } cases[] = {{phone, HygieneVerdict::junk("mobile_screenshot_or_game"), 1}, {page, HygieneVerdict::keep(), 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(whole_decode_verdict(c.path.string()), c.verdict) << c.path;
    const std::uint64_t before = image_decodes_on_this_thread();
    EXPECT_EQ(inspect_photo_single_open(c.path.string(), false).hygiene, c.verdict) << c.path;
    EXPECT_EQ(image_decodes_on_this_thread() - before, c.decodes) << c.path;
  }
  EXPECT_TRUE(is_document_or_screenshot_advanced(page.string()));
}
