// The open-eyes score: the band test hit to the pixel on 160 x 148 photos (whose band is exactly
// the 80 x 40 working band), the OpenCV stage through a stand-in detector (no package in use ships
// a face photo), and the failure lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/face_detection.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/open_eyes_score.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/opencv_cascades.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"
#include "vision_hygiene/pixel_fixtures.hpp"

using namespace kestrix;
using namespace kestrix::test;

namespace {

// 160 x 148: the band is columns 40 to 119 and rows 26 to 65. Its first `dark` pixels (row by
// row) are grey `dark_grey`, the others grey `light_grey`. Everything else is 16-pixel stripes
// of pale and deep skin, so the face test's heuristic passes.
RgbaImage eye_band_photo(int dark, std::uint8_t dark_grey = 20, std::uint8_t light_grey = 200) {
  return draw_rgb(160, 148, [=](int x, int y) {
    // The band is numbered row by row, 80 pixels to a row and 3200 in all: with dark = 96, row 26
    // is wholly dark and so are the first 16 pixels of row 27.
    if (x >= 40 && x < 120 && y >= 26 && y < 66) return grey_rgb((y - 26) * 80 + (x - 40) < dark ? dark_grey : light_grey);
    return (x / 16) % 2 ? kPaleSkin : kDeepSkin;
  });
}

ScopedVisionOpenCvOverride::Options opencv_off() {
  ScopedVisionOpenCvOverride::Options o;
  o.available = false;
  return o;
}

// The score takes a path, not pixels, so each test writes its pictures into a temporary folder of
// its own. Orientation 1 means the picture is stored upright.
class OpenEyesTest : public ::testing::Test {
 protected:
  std::string photo(const std::string& name, const RgbaImage& img, int orientation = 1) {
    const auto p = dir_ / name;
    write_picture(p, img, orientation);
    return p.string();
  }
  TempDir dir_;
};

// A stand-in detection: the face test's call (minimum 22) finds `gate`, the score's face call
// (minimum 40) finds `faces`, and the eye calls find the next entry of `eyes`, one per face.
struct StandIn {
  std::vector<cv::Rect> gate{cv::Rect(10, 10, 50, 50)};
  std::vector<cv::Rect> faces;
  std::vector<std::vector<cv::Rect>> eyes;
  // Guards the counters and recorded sizes below, which the detector changes while it runs.
  std::mutex m;
  int score_face_calls = 0;
  std::size_t eye_calls = 0;
  std::vector<cv::Size> eye_regions;
  MultiScaleDetector fn() {
    // The detector keeps a pointer to this object, so a StandIn must be declared before the
    // override that uses it and must not be moved while that is in force.
    return [this](cv::CascadeClassifier&, const cv::Mat& grey, const CascadeDetection& d) -> std::vector<cv::Rect> {
      std::lock_guard<std::mutex> lock(m);
      // Both face calls use the same cascade, so only the minimum size tells the face test's call
      // from the score's.
      if (d.cascade == FRONTAL_FACE_CASCADE && d.min_size == cv::Size(22, 22)) return gate;
      if (d.cascade == FRONTAL_FACE_CASCADE) {
        EXPECT_EQ(d.min_size, cv::Size(40, 40));
        EXPECT_DOUBLE_EQ(d.scale_factor, 1.15);
        EXPECT_EQ(d.min_neighbours, 4);
        ++score_face_calls;
        return faces;
      }
      EXPECT_EQ(d.cascade, EYE_CASCADE);
      EXPECT_EQ(d.min_size, cv::Size(10, 10));
      EXPECT_DOUBLE_EQ(d.scale_factor, 1.1);
      EXPECT_EQ(d.min_neighbours, 3);
      eye_regions.push_back(grey.size());
      // Once the list is used up, further calls find nothing and eye_calls stops rising;
      // eye_regions is the true count of eye calls.
      return eye_calls < eyes.size() ? eyes[eye_calls++] : std::vector<cv::Rect>{};
    };
  }
  ScopedVisionOpenCvOverride::Options options(std::optional<std::string> folder = std::nullopt) {
    ScopedVisionOpenCvOverride::Options o;
    o.available = true;
    o.detector = fn();
    o.cascade_folder = std::move(folder);
    return o;
  }
};

// Only the number of rectangles matters to these tests, so all n are the same.
std::vector<cv::Rect> rects(int n) { return std::vector<cv::Rect>(static_cast<std::size_t>(n), cv::Rect(1, 1, 12, 12)); }

}  // namespace

TEST_F(OpenEyesTest, TheBandTestCountsDarkPixelsToThePixel) {
  ScopedVisionOpenCvOverride off(opencv_off());
  struct Case {
    int dark;
    double score;
  };
  // Both limits are inclusive: 96 of 3200 is 3 % and 1120 is 35 %, while 95 and 1121 fall just
  // outside. A face whose band fails still scores 100000.
  for (const Case c : {Case{0, 100000.0}, Case{95, 100000.0}, Case{96, 500000.0}, Case{1120, 500000.0},
                       Case{1121, 100000.0}, Case{3200, 100000.0}}) {
    // Shows that the face test passes for this picture, so a wrong score below points to the band
    // and not to a missing face.
    ASSERT_TRUE(contains_human_face(eye_band_photo(c.dark))) << c.dark;
    CaptureStderr err;
    EXPECT_EQ(calc_open_eyes_face_clarity_score(photo("band.png", eye_band_photo(c.dark))), c.score) << c.dark;
    EXPECT_EQ(err.text(), "");
  }
}

TEST_F(OpenEyesTest, ABandDeviationOfExactlyTwentyEightFails) {
  ScopedVisionOpenCvOverride off(opencv_off());
  // 640 of 3200 at 20 and the rest at 90: a deviation of exactly 28.0; at 91 it is 28.4.
  EXPECT_EQ(calc_open_eyes_face_clarity_score(photo("flat.png", eye_band_photo(640, 20, 90))), 100000.0);
  // With a fifth of the pixels dark, the deviation is the grey difference times sqrt(0.2 x 0.8) =
  // 0.4: 70 gives 28.0 and 71 gives 28.4. The dark share of 20 % lies within its limits, so the
  // deviation alone decides.
  EXPECT_EQ(calc_open_eyes_face_clarity_score(photo("wide.png", eye_band_photo(640, 20, 91))), 500000.0);
  EXPECT_TRUE(eye_band_test(eye_band_photo(640, 20, 91)));
  EXPECT_FALSE(eye_band_test(eye_band_photo(640, 20, 90)));
}

TEST_F(OpenEyesTest, NoFaceScoresZeroWithoutTheLaterStages) {
  StandIn s;
  // Grey pixels hold no skin, so the heuristic fails and the cascade is asked; with an empty gate
  // it finds nothing either. The entry in faces would only be returned if the score's own face
  // call ran.
  s.gate.clear();
  s.faces = {cv::Rect(0, 0, 60, 60)};
  ScopedVisionOpenCvOverride stand_in(s.options());
  const std::string grey = photo("grey.png", draw_rgb(200, 160, [](int x, int y) { return grey_rgb(static_cast<std::uint8_t>(x ^ y)); }));
  CaptureStderr err;
  EXPECT_EQ(calc_open_eyes_face_clarity_score(grey), 0.0);
  EXPECT_EQ(s.score_face_calls, 0);
  EXPECT_EQ(err.text(), "");
}

TEST_F(OpenEyesTest, OpenCvDecidesByTheMostEyesInOneFace) {
  // The band of this photo passes by itself and would give 500000. None of the scores below has
  // that value, so each shows that OpenCV's answer, even "no face", is used instead of the band.
  const std::string path = photo("people.png", eye_band_photo(500));
  struct Case {
    std::vector<cv::Rect> faces;
    std::vector<std::vector<cv::Rect>> eyes;
    double score;
  };
  // Eyes are not added up over faces: 0 and 2 give 800000, but 1 and 1 give 300000. Three in one
  // face count like two.
  const std::vector<Case> cases = {
      {{cv::Rect(0, 0, 50, 50), cv::Rect(60, 10, 60, 70)}, {rects(0), rects(2)}, 800000.0},  // group photo
      {{cv::Rect(0, 0, 50, 50)}, {rects(3)}, 800000.0},
      {{cv::Rect(0, 0, 50, 50), cv::Rect(60, 10, 60, 70)}, {rects(1), rects(1)}, 300000.0},
      {{cv::Rect(0, 0, 50, 50)}, {rects(0)}, 300000.0},  // a face without eyes
      {{}, {}, 0.0},                                     // the heuristic's face, none for OpenCV
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    StandIn s;
    s.faces = cases[i].faces;
    s.eyes = cases[i].eyes;
    ScopedVisionOpenCvOverride stand_in(s.options());
    CaptureStderr err;
    EXPECT_EQ(calc_open_eyes_face_clarity_score(path), cases[i].score) << "case " << i;
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(s.score_face_calls, 1);
    // One eye call per face, in the order the faces were found. This must hold before the loop
    // indexes eye_regions.
    ASSERT_EQ(s.eye_regions.size(), cases[i].faces.size()) << "case " << i;
    for (std::size_t f = 0; f < cases[i].faces.size(); ++f) {
      const cv::Rect r = cases[i].faces[f];
      // The height is cut to a whole number: a 60 x 70 face is searched for eyes in a 60 x 42
      // region.
      EXPECT_EQ(s.eye_regions[f], cv::Size(r.width, static_cast<int>(0.6 * r.height)));  // the upper 60 %
    }
  }
}

TEST_F(OpenEyesTest, AMissingEyeCascadeLeavesFacesAtThreeHundredThousand) {
  // A folder holding the face cascade only.
  const std::filesystem::path folder = dir_ / "faces-only";
  std::filesystem::create_directories(folder);
  // The folder string is joined to the file name directly, so it must end in a separator; that is
  // why a "/" is added to the override's folder below.
  std::filesystem::copy_file(haar_cascade_folder() + std::string(FRONTAL_FACE_CASCADE), folder / FRONTAL_FACE_CASCADE);
  StandIn s;
  s.faces = {cv::Rect(0, 0, 50, 50)};
  // Two eyes stand ready, which would score 800000 if the eye detection ran.
  s.eyes = {rects(2)};
  ScopedVisionOpenCvOverride stand_in(s.options(folder.string() + "/"));
  CaptureStderr err;
  EXPECT_EQ(calc_open_eyes_face_clarity_score(photo("one.png", eye_band_photo(500))), 300000.0);
  EXPECT_TRUE(s.eye_regions.empty());
  EXPECT_EQ(err.text(), "");
}

TEST_F(OpenEyesTest, WithoutOpenCvOrItsFaceCascadeTheBandTestDecides) {
  TempDir empty;
  const std::string pass = photo("pass.png", eye_band_photo(500));
  const std::string fail = photo("fail.png", eye_band_photo(50));
  {
    // The inner block ends this override before the next one is made.
    ScopedVisionOpenCvOverride off(opencv_off());
    EXPECT_EQ(calc_open_eyes_face_clarity_score(pass), 500000.0);
    EXPECT_EQ(calc_open_eyes_face_clarity_score(fail), 100000.0);
  }
  ScopedVisionOpenCvOverride::Options o;
  // OpenCV counts as usable here, but the folder is empty, so the face cascade cannot load. The
  // scores must equal those with OpenCV off: 500 dark pixels are 15.6 % of the band, 50 are 1.6 %.
  o.available = true;
  o.cascade_folder = empty.str() + "/";
  ScopedVisionOpenCvOverride missing(std::move(o));
  CaptureStderr err;
  EXPECT_EQ(calc_open_eyes_face_clarity_score(pass), 500000.0);
  EXPECT_EQ(calc_open_eyes_face_clarity_score(fail), 100000.0);
  EXPECT_EQ(err.text(), "");
}

TEST_F(OpenEyesTest, AnOpenCvFailureWarnsEveryTimeAndFallsBackToTheBand) {
  ScopedVisionOpenCvOverride::Options o;
  o.available = true;
  o.detector = [](cv::CascadeClassifier&, const cv::Mat&, const CascadeDetection& d) -> std::vector<cv::Rect> {
    // The face test's call still answers, so the exception can only come from the score's own
    // detection.
    if (d.min_size == cv::Size(22, 22)) return {cv::Rect(0, 0, 30, 30)};
    throw cv::Exception(cv::Error::StsError, "eyes broke", "detect", __FILE__, __LINE__);
  };
  ScopedVisionOpenCvOverride failing(std::move(o));
  const std::string path = photo("smile.png", eye_band_photo(500));
  CaptureStderr err;
  EXPECT_EQ(calc_open_eyes_face_clarity_score(path), 500000.0);
  EXPECT_EQ(calc_open_eyes_face_clarity_score(path), 500000.0);
  const std::string text = err.text();
  // One line for each of the two calls: unlike the face test's cascade warning, this one is
  // repeated.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_EQ(text.rfind("[OPENCV EYES WARNING] ", 0), 0u) << text;
  EXPECT_NE(text.find(" 'smile.png': "), std::string::npos) << text;
  EXPECT_NE(text.find("eyes broke"), std::string::npos) << text;
  // The warning names the file by its base name; the folder must not appear in it.
  EXPECT_EQ(text.find(dir_.str()), std::string::npos) << text;
}

TEST_F(OpenEyesTest, APhotoStoredOnItsSideIsExaminedUpright) {
  ScopedVisionOpenCvOverride off(opencv_off());
  const RgbaImage upright = eye_band_photo(500);
  // Stored turned a quarter anticlockwise, with orientation 6 (turn clockwise to show).
  const RgbaImage stored = apply_orientation(upright, 8);
  // Orientations 8 and 6 must undo each other, or the tag written below would not bring back the
  // upright picture.
  ASSERT_EQ(apply_orientation(stored, 6).rgba, upright.rgba);
  EXPECT_EQ(calc_open_eyes_face_clarity_score(photo("side.tif", stored, 6)), 500000.0);
  // Without the tag the band of the picture as stored holds no dark pixel.
  EXPECT_FALSE(eye_band_test(stored));
  // A score of 100000 and not 0 shows that the face is still found in the turned stripes; only the
  // band fails.
  EXPECT_EQ(calc_open_eyes_face_clarity_score(photo("side-unmarked.tif", stored)), 100000.0);
}

TEST_F(OpenEyesTest, UnreadableFilesScoreZeroWithTheirBaseName) {
  ScopedVisionOpenCvOverride off(opencv_off());
  write_file(dir_ / "notes.jpg", "these are words, not a picture\n");
  // The first 400 bytes keep the PNG signature and header but not the whole picture, so this file
  // fails later than the one holding words.
  write_file(dir_ / "cut.png", read_file(photo("whole.png", eye_band_photo(500))).substr(0, 400));
  struct Case {
    std::string name;
    std::string line;
  };
  for (const Case& c : {Case{"missing.jpg", "[EYES CHECK I/O ERROR] Cannot read 'missing.jpg': "},
                        Case{"notes.jpg", "[EYES CHECK I/O ERROR] Cannot read 'notes.jpg': "},
                        Case{"cut.png", "[EYES CHECK I/O ERROR] Cannot read 'cut.png': "}}) {
    CaptureStderr err;
    // Zero is also the score of a readable photo without a face; only the line on stderr tells the
    // two apart.
    EXPECT_EQ(calc_open_eyes_face_clarity_score((dir_ / c.name).string()), 0.0) << c.name;
    const std::string text = err.text();
    EXPECT_EQ(text.rfind(c.line, 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.find(dir_.str()), std::string::npos) << text;
  }
}
