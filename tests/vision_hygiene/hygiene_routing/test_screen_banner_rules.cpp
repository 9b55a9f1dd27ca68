// The screen, banner and meme rules: their shape measures, the face routing, and the whole rule
// on pictures drawn in the test.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kestrix/picture/exif_transpose.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/non_camera_classifier.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/picture_answers.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/screen_banner_rules.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_extract.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"
#include "vision_hygiene/hygiene_routing/hygiene_fixtures.hpp"
#include "vision_hygiene/vision_fixtures.hpp"

using namespace kestrix;
using namespace kestrix::test;

namespace {

// The measures of a file as the rule takes them, for messages.
std::string describe(const std::string& path, const DocumentVisionTests& tests) {
  // The result goes into assertion messages, and googletest evaluates what is streamed into a
  // passing assertion not at all, so this second decode and the extra vision calls happen just
  // after a failure.
  ImageFile file = ImageFile::open(path);
  const ExifRecord exif = extract_image_exif_safe(file);
  // The measures are taken on the upright picture, so a rotated file is described by the shape it
  // is shown in.
  const RgbaImage upright = exif_transpose_safe(file.decode(), file.header().orientation);
  PictureAnswers answers(upright, exif, path, tests);
  const HygieneVerdict graphic = _classify_non_exif_photo_or_software_asset(answers);
  const ColourStats64 stats = colour_stats_64(answers.rgb());
  // The 0, ".jpg" and false are fixed here, so for a PNG the printed screen measures are worked
  // out as if its suffix were .jpg.
  const ScreenMeasures m = compute_screen_measures(answers, 0, ".jpg", false);
  char buf[400];
  std::snprintf(buf, sizeof buf,
                "classifier=%s doc=%d unique=%d top3=%.3f bw=%.3f zero=%d edge=%.1f/%.1f flat=%.3f bright=%.1f",
                graphic.reason.c_str(), answers.is_document(), stats.unique_colors, stats.top3_ratio,
                stats.extreme_bw_ratio, stats.zero_var_blocks, m.edge_mean, m.edge_stddev,
                m.dominant_flat_color_ratio, m.mean_bright);
  // The array is turned into a std::string before it goes out of scope; snprintf cuts a longer
  // text at 399 characters.
  return buf;
}

}  // namespace

// The ratio is the long side over the short one, whichever way the picture is turned: 1920 / 1080
// is about 1.78 and 2400 / 1080 about 2.22, on either side of the 1.9 phone limit. A zero side
// must not divide by zero, and the 50 expected for (0, 50) is what a divisor of 1 gives.
TEST(ScreenShapeTest, Ratios) {
  EXPECT_DOUBLE_EQ(screen_ratio(1080, 1920), 1920.0 / 1080.0);
  EXPECT_DOUBLE_EQ(screen_ratio(0, 50), 50.0);
  EXPECT_TRUE(screen_is_mobile_ratio(1080, 1920));
  EXPECT_FALSE(screen_is_mobile_ratio(1920, 1080));  // landscape 16:9 is below 1.9
  EXPECT_TRUE(screen_is_mobile_ratio(2400, 1080));   // 20:9 counts in landscape too
  EXPECT_TRUE(screen_is_pc_monitor_landscape(1920, 1080));
  EXPECT_TRUE(screen_is_pc_monitor_landscape(1024, 768));
  // 1023 x 767 has almost the same ratio as 1024 x 768, about 1.334 against 1.333, so here the
  // size and not the shape is what refuses it.
  EXPECT_FALSE(screen_is_pc_monitor_landscape(1023, 767));
  EXPECT_FALSE(screen_is_pc_monitor_landscape(1080, 1920));
  // 0.03 away from 1.25 (5:4) is not close enough; a little nearer is.
  EXPECT_FALSE(screen_is_pc_monitor_landscape(1280, 1000));
  // 1279 / 1000 is 1.279, which is 0.029 from 1.25 and so inside the tolerance.
  EXPECT_TRUE(screen_is_pc_monitor_landscape(1279, 1000));
}

// Without the message flag and low resolution, a face picture is junk when strong edges and a flat
// share of at least 0.35 come together; 0.34 with strong edges or 0.9 without them is kept. Low
// resolution counts against a picture without camera tags, and a null record answers like an empty
// one. The message flag outranks even a make and model.
TEST(FaceRoutingTest, Table) {
  ExifRecord none;
  ExifRecord make_model;
  make_model.tags[exif_tag::MAKE] = ExifValue("Canon");
  make_model.tags[exif_tag::MODEL] = ExifValue("EOS 5D");
  const struct {
    bool msg;
    bool low_res;
    const ExifRecord* exif;
    bool strong_edges;
    double flat;
    HygieneVerdict expected;
  } cases[] = {
      {false, false, &none, true, 0.35, HygieneVerdict::junk("digital_banner_or_meme")},
      {false, false, &none, true, 0.34, HygieneVerdict::keep()},
      {false, false, &none, false, 0.9, HygieneVerdict::keep()},
      {true, false, &make_model, false, 0.1, HygieneVerdict::junk("low_res_or_no_exif")},  // whatever the camera
      {false, true, &none, false, 0.1, HygieneVerdict::junk("low_res_or_no_exif")},
      {false, true, nullptr, false, 0.1, HygieneVerdict::junk("low_res_or_no_exif")},
      {false, true, &make_model, false, 0.1, HygieneVerdict::keep()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_route_detected_face_hygiene(c.msg, c.low_res, c.exif, c.strong_edges, c.flat), c.expected)
        << c.msg << c.low_res << c.strong_edges << c.flat;
  }
}

// googletest builds a new fixture for each test, so the call counters in `vision` start afresh and
// one test's calls do not show up in another's counts.
class ScreenFiles : public ::testing::Test {
 protected:
  TempDir dir;
  CountingVision vision;

  std::string jpeg(const std::string& name, const RgbaImage& img) {
    const auto p = dir / name;
    // The strip option leaves out metadata, so a picture from here has no EXIF until a test adds
    // some; Q=95 keeps the compression from disturbing edges and flat areas much.
    write_encoded(p, img, ".jpg[Q=95,strip]");
    return p.string();
  }
  std::string png(const std::string& name, const RgbaImage& img) {
    const auto p = dir / name;
    // PNG keeps the exact pixel values and the alpha channel, which JPEG cannot store.
    write_picture(p, img);
    return p.string();
  }
  HygieneVerdict verdict(const std::string& path) {
    return is_mobile_screenshot_or_digital_banner(path, vision.tests());
  }
};

TEST_F(ScreenFiles, PhoneHomeScreenWithoutExifIsAMobileScreenshot) {
  const std::string shot = jpeg("capture.jpg", home_screen(1080, 1920));
  EXPECT_EQ(verdict(shot), HygieneVerdict::junk("mobile_screenshot_or_game")) << describe(shot, vision.tests());
  // The real face and sky tests find neither on it.
  EXPECT_EQ(is_mobile_screenshot_or_digital_banner(shot).reason, "mobile_screenshot_or_game");
}

TEST_F(ScreenFiles, ElongatedPicturesAreBanners) {
  EXPECT_EQ(verdict(jpeg("wide.jpg", colour_photo(3000, 1000))), HygieneVerdict::junk("digital_banner_or_meme"));
  // 2350 / 1000 is exactly 2.35, so this pins the banner limit as inclusive.
  EXPECT_EQ(verdict(jpeg("exact.jpg", colour_photo(2350, 1000))), HygieneVerdict::junk("digital_banner_or_meme"));
}

TEST_F(ScreenFiles, CameraLensExifKeepsThePictureWhateverItsShape) {
  // Without EXIF these same two shapes are junk in the tests above, so a keep here can come from
  // the added tags alone. The first element spells out std::pair to fix the list's type for the
  // second.
  for (const auto& [name, img] : {std::pair{"phone.jpg", home_screen(1080, 1920)}, {"pano.jpg", colour_photo(3000, 1000)}}) {
    const std::string path = jpeg(name, img);
    // The tags are added after writing because jpeg() strips metadata.
    exiv2_modify(path, {"set Exif.Photo.FNumber 28/10", "set Exif.Photo.ExposureTime 1/60"});
    EXPECT_EQ(verdict(path), HygieneVerdict::keep()) << name;
  }
}

TEST_F(ScreenFiles, NameAndFolderRulesComeFirst) {
  // Neither file is opened: one is no picture at all.
  write_file(dir / "IMG.BMP", "not a bitmap");
  // The upper-case suffix also shows that the extension is compared without regard to case.
  EXPECT_EQ(verdict((dir / "IMG.BMP").string()), HygieneVerdict::junk("legacy_bmp_graphic"));
  EXPECT_EQ(verdict((dir / "gone.ico").string()), HygieneVerdict::junk("legacy_bmp_graphic"));
  std::filesystem::create_directories(dir / "Screenshots");
  // The folder exists but the file does not. A missing file that reaches the opening step is kept
  // with an error line, so the junk verdict shows that the folder rule answered before it.
  EXPECT_EQ(verdict((dir / "Screenshots" / "missing.jpg").string()), HygieneVerdict::junk("screenshot_folder"));
}

TEST_F(ScreenFiles, TransparentIconIsAnAsset) {
  // The fill makes each pixel opaque; the loop then clears alpha in a 50-pixel band at the left
  // and the top. That leaves 350 x 350 opaque pixels, so 37,500 of 160,000, about 23 percent, are
  // transparent.
  RgbaImage icon = RgbaImage::filled(400, 400, 4, 255);
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 400; ++x) {
      std::uint8_t* p = icon.at(x, y);
      // The colour is the same under the transparent band, so alpha is the one thing that varies
      // in the picture.
      p[0] = 30; p[1] = 120; p[2] = 200;
      if (x < 50 || y < 50) p[3] = 0;  // the transparent margin
    }
  }
  EXPECT_EQ(verdict(png("app.png", icon)), HygieneVerdict::junk("alpha_transparency_asset"));
}

TEST_F(ScreenFiles, MissingFileGivesTheIoLine) {
  CaptureStderr err;
  // A file that cannot be read is kept, so an I/O failure does not turn into a junk verdict.
  EXPECT_EQ(verdict((dir / "vanished.jpg").string()), HygieneVerdict::keep());
  const std::string text = err.text();
  // rfind with position 0 tests for a prefix. The text after it comes from the failed open and is
  // left unchecked; the prefix already shows that the bare name is printed and not the folder.
  EXPECT_EQ(text.rfind("[SCREENSHOT I/O ERROR] Cannot inspect 'vanished.jpg': ", 0), 0u) << text;
}

TEST_F(ScreenFiles, DarkDesktopPngThatIsAScreenStaysAfterOneDecode) {
  // A terminal window: the detector takes it for a screen, at the desktop rule and again at the
  // PNG rule, from the one decode and with the face and sky tests run once.
  const std::string shot = png("desktop.png", terminal_screen(1920, 1080));
  // The counter runs on for the whole thread, so the test compares a difference and not an
  // absolute value.
  const std::uint64_t before = image_decodes_on_this_thread();
  // If this verdict fails, describe() decodes the file and uses the vision tests again, so the
  // counts below may then fail as well.
  EXPECT_EQ(verdict(shot), HygieneVerdict::keep()) << describe(shot, vision.tests());
  EXPECT_EQ(image_decodes_on_this_thread() - before, 1u);
  EXPECT_EQ(*vision.face_calls, 1);
  EXPECT_EQ(*vision.sky_calls, 1);
}
