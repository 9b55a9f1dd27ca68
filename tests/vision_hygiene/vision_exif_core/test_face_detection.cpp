// The face test: its skin heuristic hit to the pixel on 80 x 92 pictures (whose crop is exactly
// the 64 x 64 working patch), its OpenCV stage with the real cascades and with a stand-in
// detector, and its fallbacks.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "picture/image_fixtures.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/face_detection.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/opencv_cascades.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"
#include "vision_hygiene/pixel_fixtures.hpp"

using namespace kestrix;
using namespace kestrix::test;

namespace {

// An 80 x 92 picture whose crop (columns 8 to 71, rows 7 to 70) is drawn by `patch` in patch
// coordinates; outside the crop it is black.
RgbaImage face_crop_photo(const std::function<Rgb(int, int)>& patch) {
  return draw_rgb(80, 92, [&](int x, int y) {
    if (x < 8 || x >= 72 || y < 7 || y >= 71) return grey_rgb(0);
    return patch(x - 8, y - 7);
  });
}

// `skin` skin pixels spread over the patch (every ninth one), on a black-and-white checker: the
// grey deviation is large and no block holds more than about 30 skin pixels.
RgbaImage spread_skin_photo(int skin) {
  return face_crop_photo([skin](int x, int y) {
    const int i = y * 64 + x;
    if (i % 9 == 0 && i / 9 < skin) return kLightSkin;
    return grey_rgb(((x + y) % 2) ? 0 : 255);
  });
}

// `skin` skin pixels (grey 141) filling columns 0 to 7 of the patch from the top; the rest of the
// block at (0, 0) is grey `block_grey`, everything else grey 141. The grey ratio test cannot pass.
RgbaImage one_block_photo(int skin, std::uint8_t block_grey) {
  return face_crop_photo([=](int x, int y) {
    if (x < 8 && y * 8 + x < skin) return kLightSkin;
    if (x < 16 && y < 16) return grey_rgb(block_grey);
    return grey_rgb(141);
  });
}

// A stand-in detection that counts its calls and remembers the size of the last matrix.
struct FakeDetector {
  std::vector<cv::Rect> found;
  std::atomic<int> calls{0};
  std::mutex m;
  cv::Size last_size;
  MultiScaleDetector fn() {
    return [this](cv::CascadeClassifier&, const cv::Mat& grey, const CascadeDetection&) {
      ++calls;
      std::lock_guard<std::mutex> lock(m);
      last_size = grey.size();
      return found;
    };
  }
};

ScopedVisionOpenCvOverride::Options opencv_off() {
  ScopedVisionOpenCvOverride::Options o;
  o.available = false;
  return o;
}

}  // namespace

TEST(SkinRules, LightAndDeepSkinTables) {
  struct Case {
    int r, g, b;
    bool light, deep;
  };
  const Case cases[] = {
      {200, 120, 90, true, false},  // deep: R above 125
      {96, 41, 21, true, true},     {95, 41, 21, false, true},    // light needs R > 95
      {120, 104, 80, true, false},  // |R - G| = 16; deep: G above 85
      {120, 105, 80, false, false}, // |R - G| = 15
      {96, 41, 20, false, true},    // light needs B > 20
      {60, 35, 20, false, true},    {42, 22, 12, false, true},    {41, 22, 12, false, false},
      {125, 85, 65, true, true},    {126, 85, 65, true, false},
      {50, 42, 30, false, true},    {50, 43, 30, false, false},   // R - G = 8 passes, 7 fails
      {56, 47, 42, false, true},    {56, 47, 43, false, false},   // R - B = 14 passes, 13 fails
      {60, 30, 30, false, false},   // G > B fails
      {100, 100, 100, false, false}, {150, 160, 100, false, false}, {150, 100, 160, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_light_med_skin(c.r, c.g, c.b), c.light) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(is_deep_skin(c.r, c.g, c.b), c.deep) << c.r << "," << c.g << "," << c.b;
  }
}

TEST(FaceHeuristic, SkinRatioMustExceedElevenPercent) {
  ScopedVisionOpenCvOverride off(opencv_off());
  CaptureStderr err;
  EXPECT_FALSE(contains_human_face(spread_skin_photo(450)));  // 0.1099
  EXPECT_TRUE(contains_human_face(spread_skin_photo(451)));   // 0.1101
  EXPECT_EQ(err.text(), "");
}

TEST(FaceHeuristic, GreyDeviationOfExactlyTwentyEightFails) {
  ScopedVisionOpenCvOverride off(opencv_off());
  // Every eighth pixel is skin of grey 113 (ratio 0.125, 32 a block); of the others, 1536 are
  // grey 113 and 2048 grey `upper`: half the patch at each of two values, so the deviation is
  // exactly 28.0 for 169 and 28.5 for 170.
  auto photo = [](std::uint8_t upper) {
    return face_crop_photo([upper](int x, int y) {
      const int k = (y * 64 + x) % 8;
      if (k == 0) return Rgb{163, 96, 70};
      return grey_rgb(k < 4 ? 113 : upper);
    });
  };
  EXPECT_FALSE(contains_human_face(photo(169)));
  EXPECT_TRUE(contains_human_face(photo(170)));
}

TEST(FaceHeuristic, OneBlockWithNinetySixSkinPixelsAndRangeFiftyFive) {
  ScopedVisionOpenCvOverride off(opencv_off());
  EXPECT_TRUE(contains_human_face(one_block_photo(96, 196)));
  EXPECT_FALSE(contains_human_face(one_block_photo(95, 196)));
  EXPECT_FALSE(contains_human_face(one_block_photo(96, 195)));
}

TEST(FaceHeuristic, TheLastEightRowsAndColumnsBelongToNoBlock) {
  ScopedVisionOpenCvOverride off(opencv_off());
  // 384 skin pixels (ratio 0.094) in an 8-wide strip, on a checker of range 255.
  auto strip = [](bool columns, int from) {
    return face_crop_photo([=](int x, int y) {
      const int along = columns ? x : y, across = columns ? y : x;
      if (along >= from && along < from + 8 && across < 48) return kLightSkin;
      return grey_rgb(((x + y) % 2) ? 0 : 255);
    });
  };
  EXPECT_FALSE(contains_human_face(strip(true, 56)));
  EXPECT_FALSE(contains_human_face(strip(false, 56)));
  EXPECT_TRUE(contains_human_face(strip(true, 48)));
  EXPECT_TRUE(contains_human_face(strip(false, 48)));
}

TEST(FaceHeuristic, GreyPhotosHaveNoSkin) {
  ScopedVisionOpenCvOverride off(opencv_off());
  EXPECT_FALSE(contains_human_face(raster_of(busy_rgb(200, 150).colourspace(VIPS_INTERPRETATION_B_W))));
  EXPECT_FALSE(contains_human_face(draw_rgb(200, 150, [](int x, int y) { return grey_rgb(static_cast<std::uint8_t>((x * y) % 256)); })));
}

TEST(FaceTest, PicturesBelowSixtyPixelsAreNotExamined) {
  FakeDetector fake;
  fake.found = {cv::Rect(0, 0, 30, 30)};
  ScopedVisionOpenCvOverride::Options o;
  o.available = true;
  o.detector = fake.fn();
  ScopedVisionOpenCvOverride stand_in(std::move(o));
  EXPECT_FALSE(contains_human_face(uniform_rgb(59, 1000, kLightSkin)));
  EXPECT_FALSE(contains_human_face(uniform_rgb(1000, 59, kLightSkin)));
  EXPECT_EQ(fake.calls.load(), 0);
  // A 60 x 60 picture is examined as it is, not enlarged; one detection decides even without skin.
  EXPECT_TRUE(contains_human_face(uniform_rgb(60, 60, grey_rgb(128))));
  EXPECT_EQ(fake.calls.load(), 1);
  EXPECT_EQ(fake.last_size, cv::Size(60, 60));
  // Larger pictures are shrunk to fit 320 x 320 with their aspect.
  EXPECT_TRUE(contains_human_face(uniform_rgb(1280, 640, grey_rgb(128))));
  EXPECT_EQ(fake.last_size, cv::Size(320, 160));
}

TEST(FaceTest, EitherTestFindsTheFaceAndTheCascadeRunsOnlyWhereTheHeuristicFindsNone) {
  struct Case {
    int skin;       // 451 passes the heuristic, 450 does not
    bool detected;  // what the cascade finds
    bool face;
    int cascade_calls;
  };
  for (const Case& c : {Case{451, false, true, 0}, Case{451, true, true, 0}, Case{450, false, false, 1},
                        Case{450, true, true, 1}}) {
    SCOPED_TRACE(testing::Message() << c.skin << " skin pixels, detected " << c.detected);
    FakeDetector fake;
    if (c.detected) fake.found = {cv::Rect(10, 10, 30, 30)};
    ScopedVisionOpenCvOverride::Options o;
    o.available = true;
    o.detector = fake.fn();
    ScopedVisionOpenCvOverride stand_in(std::move(o));
    EXPECT_EQ(contains_human_face(spread_skin_photo(c.skin)), c.face);
    EXPECT_EQ(fake.calls.load(), c.cascade_calls);
  }
}

TEST(FaceTest, OtherLayoutsAreConvertedAndTheCallersPictureIsUntouched) {
  ScopedVisionOpenCvOverride off(opencv_off());
  const RgbaImage rgba = to_rgba(spread_skin_photo(451));
  const RgbaImage before = rgba;
  EXPECT_TRUE(contains_human_face(rgba));
  EXPECT_EQ(rgba.rgba, before.rgba);
  EXPECT_EQ(rgba.channels, 4);
  EXPECT_FALSE(contains_human_face(to_grey(spread_skin_photo(451))));
}

TEST(FaceTest, OpenCvIsProbedAsUsableAndTheAnswerIsKept) {
  EXPECT_TRUE(probe_opencv());
  EXPECT_EQ(CV2_AVAILABLE(), probe_opencv());
  EXPECT_EQ(vision_opencv_available(), CV2_AVAILABLE());  // no test override in force
}

TEST(FaceTest, RealCascadesFindNoFaceInAGeneratedPictureAndLoadOncePerThread) {
  ASSERT_FALSE(_get_haar_cascade(FRONTAL_FACE_CASCADE).empty()) << "cascade folder: " << haar_cascade_folder();
  ScopedVisionOpenCvOverride::Options o;
  o.available = true;
  ScopedVisionOpenCvOverride real(std::move(o));
  const RgbaImage picture = raster_of(smooth_rgb(640, 480));
  std::thread([&] {
    const std::size_t before = haar_cascade_loads();
    CaptureStderr err;
    EXPECT_FALSE(contains_human_face(picture));
    EXPECT_EQ(haar_cascade_loads(), before + 1);
    EXPECT_FALSE(contains_human_face(raster_of(busy_rgb(400, 300))));
    EXPECT_EQ(haar_cascade_loads(), before + 1);
    EXPECT_EQ(err.text(), "");
  }).join();
  std::thread([&] {
    const std::size_t before = haar_cascade_loads();
    EXPECT_FALSE(contains_human_face(picture));
    EXPECT_EQ(haar_cascade_loads(), before + 1);
  }).join();
}

TEST(FaceTest, MissingCascadeFolderOrOpenCvOffLeaveTheHeuristicSilently) {
  TempDir dir;
  for (const bool opencv : {true, false}) {
    ScopedVisionOpenCvOverride::Options o;
    o.available = opencv;
    o.cascade_folder = (dir / "no-cascades").string() + "/";
    ScopedVisionOpenCvOverride missing(std::move(o));
    CaptureStderr err;
    EXPECT_TRUE(contains_human_face(spread_skin_photo(451)));
    EXPECT_FALSE(contains_human_face(spread_skin_photo(450)));
    EXPECT_TRUE(contains_human_face(spread_skin_photo(451)));
    EXPECT_EQ(err.text(), "") << "OpenCV " << opencv;
  }
  ScopedVisionOpenCvOverride::Options o;
  o.cascade_folder = (dir / "no-cascades").string() + "/";
  ScopedVisionOpenCvOverride missing(std::move(o));
  const std::size_t before = haar_cascade_loads();
  EXPECT_TRUE(_get_haar_cascade(FRONTAL_FACE_CASCADE).empty());
  EXPECT_TRUE(_get_haar_cascade(FRONTAL_FACE_CASCADE).empty());
  EXPECT_EQ(haar_cascade_loads(), before);  // the empty classifier was cached by the loop above
}

TEST(FaceTest, AnOpenCvFailureOnEightThreadsWarnsOnce) {
  reset_face_cascade_warning_for_tests();
  ScopedVisionOpenCvOverride::Options o;
  o.available = true;
  o.detector = [](cv::CascadeClassifier&, const cv::Mat&, const CascadeDetection&) -> std::vector<cv::Rect> {
    throw cv::Exception(cv::Error::StsError, "detection broke", "detect", __FILE__, __LINE__);
  };
  ScopedVisionOpenCvOverride failing(std::move(o));
  const RgbaImage yes = spread_skin_photo(451), no = spread_skin_photo(450);
  std::atomic<int> wrong{0};
  CaptureStderr err;
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 5; ++i) {
          if (!contains_human_face(yes) || contains_human_face(no)) ++wrong;
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  const std::string text = err.text();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(text.rfind("[FACE CASCADE WARNING] ", 0), 0u) << text;
  EXPECT_NE(text.find(": "), std::string::npos);
  EXPECT_NE(text.find("detection broke"), std::string::npos);
  reset_face_cascade_warning_for_tests();
}

TEST(FaceTest, ABrokenPictureGivesFalseWithTheHeuristicWarning) {
  RgbaImage broken = RgbaImage::filled(100, 100, 3);
  broken.rgba.resize(50);
  CaptureStderr err;
  EXPECT_FALSE(contains_human_face(broken));
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("[FACE LOCK WARNING] Heuristic evaluation error: ", 0), 0u) << text;
}
