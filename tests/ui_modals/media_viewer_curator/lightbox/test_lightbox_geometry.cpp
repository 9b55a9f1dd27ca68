// The lightbox's rules without a display: items and start index, window size, thumbnail test,
// header texts, and where fit and 1:1 renders put the photo, its frame and its caption.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "kestrix/ui_modals/media_viewer_curator/lightbox/lightbox_geometry.hpp"

using namespace kestrix;

// Photos are picked by the last extension, in any letter case, and keep their order:
// archive.jpg.zip is dropped and raw.DNG stays. When nothing qualifies, the whole list comes back,
// so two clips give the same two clips and an empty list stays empty.
TEST(LightboxItems, PhotosOnlyInTheirOrderOrAllWhenNoneIsAPhoto) {
  struct Case {
    std::vector<std::string> given, shown;
  };
  const Case cases[] = {
      {{"/a/clip.mp4", "/a/IMG.JPG", "/a/song.mp3", "/a/b.png", "/a/c.heic"}, {"/a/IMG.JPG", "/a/b.png", "/a/c.heic"}},
      {{"/a/clip.mp4", "/a/song.mp3"}, {"/a/clip.mp4", "/a/song.mp3"}},
      {{}, {}},
      {{"/a.b/noext", "/x/photo.jpeg"}, {"/x/photo.jpeg"}},
      {{"/x/archive.jpg.zip", "/x/raw.DNG"}, {"/x/raw.DNG"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lightbox_photo_items(c.given), c.shown);
}

// The dot in the folder a.b must not count, so a name without a dot has an empty extension. The
// extension is lowered for comparison, while the file name keeps its case.
TEST(LightboxItems, ExtensionAndFileNameFollowTheLastDotAndSeparator) {
  EXPECT_EQ(lightbox_extension("/p/a.b/IMG.JpG"), ".jpg");
  EXPECT_EQ(lightbox_extension("/p/a.b/noext"), "");
  EXPECT_EQ(lightbox_file_name("/p/a.b/IMG.JpG"), "IMG.JpG");
  EXPECT_EQ(lightbox_file_name("plain.png"), "plain.png");
}

// Fractions are cut towards zero, so 2.7 gives 2, and the result is held between 0 and the last
// item. 1e300 does not fit an int, so it must be limited before conversion. An empty list also
// gives 0, so that index does not promise an item.
TEST(LightboxItems, StartIndexIsTruncatedAndClamped) {
  struct Case {
    double given;
    std::size_t count;
    int idx;
  };
  for (const Case& c : {Case{-3, 5, 0}, Case{99, 5, 4}, Case{2.7, 5, 2}, Case{-0.5, 5, 0}, Case{0, 0, 0}, Case{7, 0, 0},
                        Case{4, 5, 4}, Case{1e300, 3, 2}}) {
    EXPECT_EQ(lightbox_start_index(c.given, c.count), c.idx) << c.given << " of " << c.count;
  }
  // NaN and infinity are refused with an exception, unlike a merely huge number.
  EXPECT_THROW(lightbox_start_index(std::nan(""), 3), std::invalid_argument);
  EXPECT_THROW(lightbox_start_index(std::numeric_limits<double>::infinity(), 3), std::invalid_argument);
}

// The area is given by its edges, so the screen left of the main one is 0 - (-1366) = 1366 wide,
// and nine tenths of that is cut to 1229. An 800x560 area would give 720x504 and is raised to
// 760x560, the full height.
TEST(LightboxPlacement, NinetyPercentOfTheWorkAreaAtLeast760By560) {
  struct Case {
    WorkArea area;
    int w, h;
  };
  for (const Case& c : {Case{{0, 0, 1920, 1040}, 1728, 936}, Case{{0, 0, 800, 560}, 760, 560},
                        Case{{-1366, 0, 0, 768}, 1229, 691}, Case{{0, 0, 3840, 2160}, 3456, 1944}}) {
    EXPECT_EQ(lightbox_desired_size(c.area), std::make_pair(c.w, c.h)) << c.area.width() << "x" << c.area.height();
  }
}

// A photo counts as a thumbnail when its long side is under 800 or its short side under 400.
// 800x400 meets both bounds and passes; 1600x399 fails on the short side alone. Orientation makes
// no difference.
TEST(LightboxThumbnail, BoundsOfTheLongAndTheShortSide) {
  struct Case {
    int w, h;
    bool thumb;
  };
  for (const Case& c : {Case{800, 400, false}, Case{400, 800, false}, Case{799, 600, true}, Case{1600, 399, true},
                        Case{4000, 300, true}, Case{100, 80, true}, Case{1200, 900, false}, Case{799, 799, true}}) {
    EXPECT_EQ(is_lightbox_thumbnail(c.w, c.h), c.thumb) << c.w << "x" << c.h;
  }
}

// One byte below the switch still shows as 1024.0 KB through rounding. A size of zero is a real
// size, while an unknown one gives N/A.
TEST(LightboxTexts, SizeTextSwitchesToMegabytesAtOneMebibyte) {
  EXPECT_EQ(lightbox_size_text(1048576), "1.00 MB");
  EXPECT_EQ(lightbox_size_text(1048575), "1024.0 KB");
  EXPECT_EQ(lightbox_size_text(0), "0.0 KB");
  EXPECT_EQ(lightbox_size_text(5 * 1048576 + 524288), "5.50 MB");
  EXPECT_EQ(lightbox_size_text(std::nullopt), "N/A");
}

TEST(LightboxTexts, CameraModelWithoutNulsAndBlanks) {
  struct Case {
    ExifValue model;
    std::string shown;
  };
  // The lengths are passed explicitly because the texts contain NUL bytes, at which a plain
  // literal would end.
  const Case cases[] = {
      {ExifValue(ExifBytes{std::string("\0\0  \0 \t", 7)}), ""},
      {ExifValue(ExifBytes{std::string("EOS 5D\0\0  ", 10)}), "EOS 5D"},
      {ExifValue(std::string("  Pixel 7 ")), "Pixel 7"},
      {ExifValue(ExifBytes{std::string("Nik\xFFon", 6)}), "Nikon"},
  };
  for (const Case& c : cases) {
    ExifRecord r;
    r.tags[exif_tag::MODEL] = c.model;
    EXPECT_EQ(lightbox_camera_text(r), c.shown);
  }
  EXPECT_EQ(lightbox_camera_text(ExifRecord{}), "");
  ExifRecord make_only;
  make_only.tags[exif_tag::MAKE] = ExifValue("Canon");
  EXPECT_EQ(lightbox_camera_text(make_only), "");
}

TEST(LightboxTexts, HeaderAndSpecsLines) {
  // The index counts from 0 and is shown from 1, so 2 becomes 3.
  EXPECT_EQ(lightbox_file_line(2, 7, "/p/IMG_0001.jpg"), "[3 / 7]  IMG_0001.jpg");
  EXPECT_EQ(lightbox_specs_text(1200, 900, "1.00 MB", 12.34, ""),
            "📐 1200 × 900 px (1.08 MP)  |  💾 1.00 MB  |  ✨ 12.3");
  EXPECT_EQ(lightbox_specs_text(4000, 3000, "3.20 MB", 0.0, "EOS 5D"),
            "📐 4000 × 3000 px (12.00 MP)  |  💾 3.20 MB  |  ✨ 0.0  |  📷 EOS 5D");
  EXPECT_EQ(lightbox_error_specs_text("N/A", "not a picture"), "💾 N/A  |  not a picture");
}

// The margins leave a box of 964x648. The height is the tighter limit, 648 / 900 = 0.72 against
// 964 / 1200, and 1200 * 0.72 = 864. The frame lies 2 px outside the photo: 500 - 432 - 2 = 66.
TEST(LightboxRender, FitOfA1200By900PhotoOnA1000By700Canvas) {
  const LightboxRenderPlan p = lightbox_render_plan(1000, 700, 1200, 900, false, false, "note");
  EXPECT_DOUBLE_EQ(p.scale, 0.72);
  EXPECT_EQ(p.disp_w, 864);
  EXPECT_EQ(p.disp_h, 648);
  EXPECT_TRUE(p.resample);
  EXPECT_EQ(p.cx, 500);
  EXPECT_EQ(p.cy, 350);
  // The extra parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ((std::array{p.frame_x0, p.frame_y0, p.frame_x1, p.frame_y1}), (std::array{66, 24, 934, 676}));
  EXPECT_EQ(p.border_col, "#334155");
  EXPECT_EQ(p.border_width, 1);
  EXPECT_EQ(p.caption, "1200×900 px  (72%)");
  EXPECT_EQ(p.caption_y, 692);
  EXPECT_EQ(p.caption_fill, "#94A3B8");
  EXPECT_EQ(p.caption_family, "Consolas");
  EXPECT_EQ(p.caption_size, 8);
  EXPECT_EQ(p.region_w, 1000);
  EXPECT_EQ(p.region_h, 700);
  EXPECT_TRUE(p.reset_view);
}

TEST(LightboxRender, ThumbnailIsNeverEnlargedAndCarriesTheNote) {
  for (bool zoom : {false, true}) {
    const LightboxRenderPlan p = lightbox_render_plan(1000, 700, 100, 80, zoom, true, "no upscaling");
    EXPECT_EQ(p.disp_w, 100);
    EXPECT_EQ(p.disp_h, 80);
    EXPECT_FALSE(p.resample);
    EXPECT_EQ(p.border_col, "#F59E0B");
    EXPECT_EQ(p.border_width, 2);
    EXPECT_EQ(p.caption, "⚠️ 100×80 px — no upscaling");
    EXPECT_EQ(p.caption_fill, "#FBBF24");
    EXPECT_EQ(p.caption_y, 412);
    EXPECT_EQ(p.cx, 500);
    EXPECT_TRUE(p.caption_bold);
  }
}

// The region is the photo plus the same margins, 36 and 52, and the photo is centred in it: 4036 /
// 2 = 2018. The view is not reset here, as it is for a fit.
TEST(LightboxRender, OneToOneOfA4000By3000PhotoWidensTheScrollRegion) {
  const LightboxRenderPlan p = lightbox_render_plan(1000, 700, 4000, 3000, true, false, "");
  EXPECT_EQ(p.region_w, 4036);
  EXPECT_EQ(p.region_h, 3052);
  EXPECT_EQ(p.cx, 2018);
  EXPECT_EQ(p.cy, 1526);
  EXPECT_EQ(p.caption, "4000×3000 px  (100% (1:1))");
  EXPECT_FALSE(p.resample);
  EXPECT_FALSE(p.reset_view);
  EXPECT_EQ(p.frame_x0, 16);
  EXPECT_EQ(p.frame_y0, 24);
}

// A canvas not yet laid out reports 1x1, which would leave no room inside the margins, so 200x200
// is assumed.
TEST(LightboxRender, UnlaidCanvasCountsAs200And0999NeedsNoResampling) {
  const LightboxRenderPlan small = lightbox_render_plan(1, 1, 50, 50, false, true, "");
  EXPECT_EQ(small.cw, 200);
  EXPECT_EQ(small.ch, 200);
  // Box 1000 - 36 = 964 wide: a photo of 965 gives scale 0.99896... (resampled), 964 gives 1.0.
  EXPECT_TRUE(lightbox_render_plan(1000, 2000, 965, 500, false, false, "").resample);
  const LightboxRenderPlan near = lightbox_render_plan(1000, 2000, 964, 500, false, false, "");
  EXPECT_FALSE(near.resample);
  EXPECT_EQ(near.pct_label, "100%");
  // A scale of exactly 0.999 (box 999 for a photo 1000 wide) shows the photo without resampling.
  const LightboxRenderPlan edge = lightbox_render_plan(1035, 2000, 1000, 500, false, false, "");  // box 999
  EXPECT_DOUBLE_EQ(edge.scale, 0.999);
  EXPECT_FALSE(edge.resample);
  EXPECT_EQ(edge.disp_w, 999);
  EXPECT_EQ(edge.disp_h, 500);  // 499.5 goes to the even neighbour
}
