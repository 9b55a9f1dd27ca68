// The non-camera image classifier: transparency, asset names, graphics editors, synthetic
// graphics, soft textures and the size rules by face and era; and its path form.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrix/picture/image_file.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/non_camera_classifier.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/sharpness_sky.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"
#include "vision_hygiene/hygiene_routing/hygiene_fixtures.hpp"

using namespace kestrix;
using namespace kestrix::test;

namespace {

// Pictures drawn with one property set on purpose go through the classifier, and the tests compare
// the verdicts on both sides of each bound. The helpers below control the lowest alpha, the number
// of colours or the number of flat blocks. The fixture adds a temporary folder and a detector
// whose answers a test can set and whose calls it can count. Early tests call single steps
// directly, while the fixture tests run the whole chain, so a picture built for a late rule must
// first pass the earlier ones. The last two tests cover the size rules alone and the form that
// takes a path.
RgbaImage decoded(const std::string& bytes) { return ImageFile::from_bytes(bytes).decode(); }

// An RGBA picture: colour everywhere, alpha `alpha` in the top-left pixel and 255 elsewhere.
RgbaImage rgba_with_one_alpha(int w, int h, std::uint8_t alpha) {
  // The fill sets alpha to 255 everywhere, and the loop writes only the three colour channels, so
  // the picture stays opaque until the last assignment.
  RgbaImage img = RgbaImage::filled(w, h, 4, 255);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 3);
      p[1] = static_cast<std::uint8_t>(y * 3);
      p[2] = 90;
    }
  }
  // A single pixel carries the alpha under test, so the check must look at the lowest value; an
  // average over 1200 pixels would hide it.
  img.at(0, 0)[3] = alpha;
  return img;
}

// A 64 x 64 picture of `n` distinct colours, each on about the same number of pixels, none near
// pure white or black.
RgbaImage distinct_colours(int n) {
  return draw_rgb(64, 64, [n](int x, int y) {
    // Colours repeat in reading order. With n = 219 the 4096 pixels give each colour 18 or 19
    // pixels.
    const int i = (y * 64 + x) % n;
    // Red repeats after 200 steps, so green moves on by 80 to keep the colours apart: i = 0 and i
    // = 200 share red 20 and blue 100 but have green 60 and 140.
    return Rgb{static_cast<std::uint8_t>(20 + i % 200), static_cast<std::uint8_t>(60 + (i / 200) * 80),
               static_cast<std::uint8_t>(100 + (i * 13) % 100)};
  });
}

// A 64 x 64 picture whose first `uniform` 8 x 8 blocks are each one flat colour and whose other
// pixels all differ.
RgbaImage flat_blocks(int uniform) {
  return draw_rgb(64, 64, [uniform](int x, int y) {
    // Blocks are numbered row by row, eight to a row: pixel (17, 9) lies in block 1 * 8 + 2 = 10.
    const int block = (y / 8) * 8 + x / 8;
    if (block < uniform) return Rgb{static_cast<std::uint8_t>(30 + block * 5), 100, 60};
    const int i = y * 64 + x;
    // Red and green together encode the pixel index, which stays below 4096, so no two of these
    // pixels match and none of their blocks can be flat.
    return Rgb{static_cast<std::uint8_t>(20 + i % 200), static_cast<std::uint8_t>(20 + (i / 200) % 200),
               static_cast<std::uint8_t>(150 + (i % 7) * 10)};
  });
}

// The folder and the detector are new for each test, so a face answer or a call count does not
// carry over to the next one.
class ClassifierTest : public ::testing::Test {
 protected:
  TempDir dir;
  CountingVision vision;

  // The pixels come from `img` and only the name and file size can come from the path. No file is
  // created here, so a test about compression has to write one first. Without the last argument
  // the picture counts as having no EXIF.
  HygieneVerdict classify(const RgbaImage& img, const std::string& name, const ExifRecord& exif = {}) {
    return _classify_non_exif_photo_or_software_asset(img, (dir / name).string(), exif, vision.tests());
  }
};

}  // namespace

TEST(AlphaTransparencyTest, SmallestAlphaBelow250Flags) {
  EXPECT_TRUE(_has_alpha_transparency(decoded(encoded(vips_from_raster(rgba_with_one_alpha(40, 30, 249)), ".png"))));
  EXPECT_FALSE(_has_alpha_transparency(decoded(encoded(vips_from_raster(rgba_with_one_alpha(40, 30, 250)), ".png"))));
  EXPECT_FALSE(_has_alpha_transparency(uniform_rgb(10, 10, {1, 2, 3})));
  // A one-channel picture filled with 0 would be flagged if its grey value were taken for alpha.
  EXPECT_FALSE(_has_alpha_transparency(RgbaImage::filled(10, 10, 1, 0)));
}

TEST(AlphaTransparencyTest, PaletteFlagsOnlyWhenItsTransparentIndexIsUsed) {
  const std::vector<Rgb> palette = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}};
  // All pixels use entry 1 except the first row, which uses entry 2, so entry 0 is in the palette
  // but not in the picture.
  std::vector<std::uint8_t> indices(32 * 32, 1);
  for (int i = 0; i < 32; ++i) indices[static_cast<std::size_t>(i)] = 2;
  // Entry 0 is fully transparent; no pixel uses it.
  const RgbaImage unused = decoded(palette_png(32, 32, indices, palette, {0}));
  EXPECT_FALSE(_has_alpha_transparency(unused));
  // One pixel, at x = 4, y = 3 (3 * 32 + 4), is enough to bring the transparent entry into use.
  indices[100] = 0;
  EXPECT_TRUE(_has_alpha_transparency(decoded(palette_png(32, 32, indices, palette, {0}))));
  // A partly transparent entry: 249 flags, 250 does not.
  std::vector<std::uint8_t> all_two(32 * 32, 2);
  EXPECT_TRUE(_has_alpha_transparency(decoded(palette_png(32, 32, all_two, palette, {255, 255, 249}))));
  EXPECT_FALSE(_has_alpha_transparency(decoded(palette_png(32, 32, all_two, palette, {255, 255, 250}))));
}

TEST(AssetNameTest, Stems) {
  // The prefix needs a separator behind it: "back_2019" matches here, while "background" in the
  // next list does not.
  for (const char* stem : {"icon_home", "btn-ok", "back_2019", "01_cd_intro", "hero_sm", "app_ico", "12-cd-f2", "ui_x",
                           "splash-1", "x-cd-fp"}) {
    EXPECT_TRUE(LEGACY_ASSET_NAME_RE().search(stem)) << stem;
  }
  // "cd_intro" lacks the leading part that "01_cd_intro" and "x-cd-fp" have, and "my_icon" shows
  // that a prefix word is not accepted in the middle of a stem.
  for (const char* stem : {"iconhome", "background", "my_icon", "holiday_2019", "cd_intro"}) {
    EXPECT_FALSE(LEGACY_ASSET_NAME_RE().search(stem)) << stem;
  }
  for (const char* sw : {"GIMP 2.10", "Adobe Illustrator 25.0", "3ds  Max 2020", "Corel PHOTO-PAINT", "PaintShop Pro"}) {
    EXPECT_TRUE(GRAPHIC_EDITOR_SW_RE().search(sw)) << sw;
  }
  EXPECT_FALSE(GRAPHIC_EDITOR_SW_RE().search("Adobe Photoshop CS6"));
}

// One transparent picture is judged three times, with only name and EXIF changing, so the verdicts
// reveal the order: the BMP name beats the camera tags, and the camera tags beat the transparency.
TEST_F(ClassifierTest, EarlyStepsInOrder) {
  ExifRecord camera;
  camera.tags[exif_tag::MAKE] = ExifValue("Canon");
  camera.tags[exif_tag::MODEL] = ExifValue("EOS 5D");
  const RgbaImage transparent = rgba_with_one_alpha(400, 300, 0);
  EXPECT_EQ(classify(transparent, "LOGO.BMP", camera), HygieneVerdict::junk("legacy_bmp_graphic"));
  EXPECT_EQ(classify(transparent, "shot.png", camera), HygieneVerdict::keep());
  EXPECT_EQ(classify(transparent, "shot.png"), HygieneVerdict::junk("alpha_transparency_asset"));
  const RgbaImage photo = colour_photo(400, 300);
  // The upper-case name shows that case is ignored, although the pattern itself is tested above
  // with lower-case stems.
  EXPECT_EQ(classify(photo, "BTN-OK.jpg"), HygieneVerdict::junk("software_asset_filename"));
  ExifRecord gimp;
  // The length of 10 keeps the closing NUL in the value, so the software test has to cope with a
  // tag stored as bytes with a terminator.
  gimp.tags[exif_tag::SOFTWARE] = ExifValue(ExifBytes{std::string("GIMP 2.10\0", 10)});
  EXPECT_EQ(classify(photo, "drawing.jpg", gimp), HygieneVerdict::junk("software_asset_filename"));
  EXPECT_EQ(*vision.face_calls, 0);  // nothing so far needed the detectors
}

TEST_F(ClassifierTest, PngWithoutFaceIsSyntheticUnlessADocumentAndWithFaceLowRes) {
  EXPECT_EQ(classify(colour_photo(400, 300), "art.png"), HygieneVerdict::junk("synthetic_png_graphic"));
  // No face is reported here either, so it is the look of a document page that saves this PNG from
  // the synthetic verdict.
  EXPECT_EQ(classify(text_page(420, 594), "page.png"), HygieneVerdict::keep());
  vision.face = true;
  // A face gets the PNG past the synthetic rule, but 2000 x 1500 is still too small for it, though
  // a JPEG name with a face passes at 1280 x 720 below.
  EXPECT_EQ(classify(colour_photo(2000, 1500), "face.png"), HygieneVerdict::junk("low_res_or_no_exif"));
}

TEST_F(ClassifierTest, ColourStatisticsBounds) {
  // The statistic is checked before the verdict, so a failure tells whether the drawn picture or
  // the rule has changed.
  EXPECT_EQ(colour_stats_64(distinct_colours(219)).unique_colors, 219);
  EXPECT_EQ(classify(distinct_colours(219), "a.jpg"), HygieneVerdict::junk("synthetic_flat_graphic"));
  EXPECT_EQ(colour_stats_64(distinct_colours(220)).unique_colors, 220);
  EXPECT_EQ(classify(distinct_colours(220), "a.jpg"), HygieneVerdict::junk("low_res_or_no_exif"));  // passed the flat tests

  // The other 43 blocks hold 2752 different colours, so the colour count cannot be the cause and
  // only the flat blocks decide.
  EXPECT_EQ(colour_stats_64(flat_blocks(21)).zero_var_blocks, 21);
  EXPECT_EQ(classify(flat_blocks(21), "b.jpg"), HygieneVerdict::junk("synthetic_flat_graphic"));
  EXPECT_EQ(colour_stats_64(flat_blocks(20)).zero_var_blocks, 20);
  EXPECT_EQ(classify(flat_blocks(20), "b.jpg"), HygieneVerdict::junk("low_res_or_no_exif"));

  // The diagonals cycle through near white, near black and a mid colour whose channels lie between
  // 60 and 123, so two thirds of the pixels are extreme.
  const ColourStats64 bw = colour_stats_64(draw_rgb(64, 64, [](int x, int y) {
    return (x + y) % 3 == 0 ? Rgb{250, 250, 250} : (x + y) % 3 == 1 ? Rgb{5, 5, 5} : Rgb{static_cast<std::uint8_t>(x + 60), static_cast<std::uint8_t>(y + 60), 100};
  }));
  EXPECT_NEAR(bw.extreme_bw_ratio, 2.0 / 3.0, 0.01);
}

TEST_F(ClassifierTest, SoftPowerOfTwoSquareIsATexture) {
  // A soft mid-grey gradient: its edge response stays close to the filter's offset everywhere.
  const auto soft = [](int w, int h) {
    return draw_rgb(w, h, [w, h](int x, int y) {
      // The steps scale with the size, so red runs from 100 to 159 at either height and the two
      // pictures differ in shape, not in softness.
      return Rgb{static_cast<std::uint8_t>(100 + x * 60 / w), static_cast<std::uint8_t>(110 + y * 40 / h), 140};
    });
  };
  ASSERT_LT(calc_image_sharpness(soft(512, 512)), 18.0);
  EXPECT_EQ(classify(soft(512, 512), "wall.jpg"), HygieneVerdict::junk("synthetic_png_texture"));
  // One row less breaks the square, and the same soft picture falls through to the size rules.
  EXPECT_EQ(classify(soft(512, 511), "wall.jpg"), HygieneVerdict::junk("low_res_or_no_exif"));
  // A sharp square of the same side is no texture.
  ASSERT_GE(calc_image_sharpness(home_screen(512, 512)), 18.0);
  EXPECT_EQ(classify(home_screen(512, 512), "grid.jpg"), HygieneVerdict::junk("low_res_or_no_exif"));
}

TEST_F(ClassifierTest, FacePhotoSizesAndCompression) {
  vision.face = true;
  // Only the length of this file matters, as the pixels are passed separately: 150000 bytes for
  // 1280 x 960 is about 0.12 bytes per pixel, against 0.29 for the larger file below.
  write_file(dir / "small.jpg", std::string(150000, 'x'));
  EXPECT_EQ(classify(colour_photo(1280, 960), "small.jpg"), HygieneVerdict::junk("low_res_or_no_exif"));
  write_file(dir / "big.jpg", std::string(900000, 'x'));
  EXPECT_EQ(classify(colour_photo(2048, 1536), "big.jpg"), HygieneVerdict::keep());
  // No file of this name is written, so these three lines test the dimensions alone: 1280 x 720 is
  // kept, and a shortfall on either side is not.
  EXPECT_EQ(classify(colour_photo(1280, 718), "none.jpg"), HygieneVerdict::junk("low_res_or_no_exif"));
  EXPECT_EQ(classify(colour_photo(1279, 1000), "none.jpg"), HygieneVerdict::junk("low_res_or_no_exif"));
  EXPECT_EQ(classify(colour_photo(1280, 720), "none.jpg"), HygieneVerdict::keep());
}

TEST(SizeRulesTest, EraTable) {
  // Fills in only the measures the table varies; the rest keep their defaults. The size stays 0 in
  // the rows that do not test compression.
  const auto m = [](int w, int h, std::optional<int> yr, int colours, bool sky = false, std::int64_t size = 0) {
    SizeMeasures s;
    s.w = w;
    s.h = h;
    s.trusted_yr = yr;
    s.unique_colors = colours;
    s.has_sky = sky;
    s.f_sz = size;
    return size_rules_verdict(s);
  };
  const HygieneVerdict low = HygieneVerdict::junk("low_res_or_no_exif");
  const HygieneVerdict keep = HygieneVerdict::keep();
  EXPECT_EQ(m(639, 480, 2005, 300), low);
  EXPECT_EQ(m(800, 600, 2005, 300), keep);
  // Same size and year as the row above, so the colour count alone turns the verdict.
  EXPECT_EQ(m(800, 600, 2005, 259), low);
  EXPECT_EQ(m(900, 600, 2005, 300), keep);   // 3:2
  EXPECT_EQ(m(1000, 600, 2005, 300), low);   // neither 4:3 nor 3:2
  EXPECT_EQ(m(1024, 768, 2012, 250, false, 150000), keep);  // compressed, but the final test keeps it
  EXPECT_EQ(m(1024, 768, 2012, 250), keep);
  // 1000 x 750 has the same 4:3 shape as the row above, so its size is what fails.
  EXPECT_EQ(m(1000, 750, 2012, 250), low);
  EXPECT_EQ(m(1600, 1200, std::nullopt, 300), keep);
  EXPECT_EQ(m(1000, 750, std::nullopt, 300), low);
  EXPECT_EQ(m(1000, 750, 1996, 300, true), low);  // the third row wants 1280
  EXPECT_EQ(m(1280, 500, 2020, 300, true), keep);
  EXPECT_EQ(m(1280, 500, 2020, 300, false), low);  // 640000 pixels fail the final test
  EXPECT_EQ(m(1280, 500, 2012, 300), keep);        // second row: 1280 >= 1024
}

TEST(LegacyPathFormTest, NameRuleAndFailures) {
  TempDir dir;
  // The file does not exist, yet the verdict is junk and not the keep that a failed read gives
  // below, so the name alone decides.
  EXPECT_EQ(is_legacy_bmp_or_synthetic_png((dir / "never.ico").string()), HygieneVerdict::junk("legacy_bmp_graphic"));
  {
    CaptureStderr err;
    EXPECT_EQ(is_legacy_bmp_or_synthetic_png((dir / "absent.png").string()), HygieneVerdict::keep());
    const std::string text = err.text();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the system's own error text after it is left open.
    EXPECT_EQ(text.rfind("[LOW-RES GRAPHIC I/O WARNING] Cannot inspect 'absent.png': ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  }
  CountingVision vision;
  const auto art = dir / "art.png";
  write_picture(art, colour_photo(400, 300));
  EXPECT_EQ(is_legacy_bmp_or_synthetic_png(art.string(), vision.tests()), HygieneVerdict::junk("synthetic_png_graphic"));
  const auto icon = dir / "icon.png";
  write_file(icon, encoded(vips_from_raster(rgba_with_one_alpha(40, 30, 10)), ".png"));
  EXPECT_EQ(is_legacy_bmp_or_synthetic_png(icon.string(), vision.tests()), HygieneVerdict::junk("alpha_transparency_asset"));
}
