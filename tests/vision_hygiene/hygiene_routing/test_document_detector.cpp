// The document and screen detector: its measures and rules on exact inputs, and the whole
// cascade on pictures drawn in the test and written as files.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/picture/exif_transpose.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_detector.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/camera_exif.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_extract.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"
#include "vision_hygiene/hygiene_routing/document_fixtures.hpp"
#include "vision_hygiene/vision_fixtures.hpp"

using namespace kestrix;
using namespace kestrix::test;

namespace {

// The vision answers fixed, with the calls of each counted.
struct FixedVision {
  // With the three answers left false, neither the sky exit nor the face exit is taken and the
  // picture counts as having no camera lens, so the measured rules decide.
  bool sky = false;
  bool face = false;
  bool lens = false;
  // The counters are held by shared pointer so that copies of the callables, wherever the cascade
  // keeps them, still add to the numbers the test reads.
  std::shared_ptr<std::atomic<int>> sky_calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> face_calls = std::make_shared<std::atomic<int>>(0);

  // The answers are copied when this is called, so a flag must be set before tests() is called;
  // changing it later does not reach a set already handed out. The counters, in contrast, are
  // shared by the sets built from the same object and add up across scans.
  DocumentVisionTests tests() const {
    auto s = sky_calls;
    auto f = face_calls;
    const bool sky_answer = sky, face_answer = face, lens_answer = lens;
    // The order is sky, face, lens. The first two callables have the same signature, so swapping
    // them would still compile and would silently exchange the answers and the counts.
    return {[s, sky_answer](PictureReductions&) { ++*s; return sky_answer; },
            [f, face_answer](PictureReductions&) { ++*f; return face_answer; },
            [lens_answer](const ExifRecord&) { return lens_answer; }};
  }
};

// The real sky and lens tests with a counted face test that finds no face.
struct CountedFace {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  // Starts from the default set and replaces the face test alone, so a count of zero shows that an
  // earlier step of the real cascade ended the scan.
  DocumentVisionTests tests() const {
    DocumentVisionTests t = default_document_vision_tests();
    auto c = calls;
    t.human_face = [c](PictureReductions&) { ++*c; return false; };
    return t;
  }
};

// The picture form on the caller's own decode: open, EXIF as decoded, turned upright.
DocumentScanResult scan_decoded(const std::string& path, const DocumentVisionTests& tests) {
  // This does by hand what the path form has to do for itself, which lets scan() compare the two.
  // The orientation is applied to the pixels here, before the measures see them.
  ImageFile file = ImageFile::open(path);
  const ExifRecord exif = extract_image_exif_safe(file);
  const int orientation = file.header().orientation;
  const RgbaImage upright = exif_transpose_safe(file.decode(), orientation);
  // The extension and the bare file name are passed separately because this form gets no path: the
  // rules look at the extension.
  return document_scan_picture(file_extension(path), upright, exif, path_file_name(path_without_trailing_slashes(path)),
                               tests);
}

// What a test captured without the tool-path lines, which the first use of the external tools
// in a process may write.
std::string document_lines(const std::string& captured) {
  // Each pass takes one line together with its newline, so the kept text can be compared byte for
  // byte. A last line without a newline is kept too: for "a\nb" the pieces are "a\n" and "b".
  std::string out;
  std::size_t at = 0;
  while (at < captured.size()) {
    std::size_t end = captured.find('\n', at);
    end = end == std::string::npos ? captured.size() : end + 1;
    const std::string line = captured.substr(at, end - at);
    // rfind with position 0 can match at the start of the line and nowhere else, so a line that
    // merely mentions the tag further on is kept.
    if (line.rfind("[TOOL PATH WARNING]", 0) != 0) out += line;
    at = end;
  }
  return out;
}

// The neutral starting point for the rule table: with no further edit it falls through to step 19
// with a false answer. The .jpg extension keeps the PNG rule at step 15 out of play.
DocumentMeasures plain_measures() {
  DocumentMeasures m;
  m.ext_low = ".jpg";
  return m;
}

}  // namespace

// ---- Measures --------------------------------------------------------------------------------

TEST(DocumentMeasuresTest, SurfacePixels) {
  // Grey 158 and grey 160 bracket the brightness from which a neutral pixel counts as paper. The
  // bluish 150,170,220 is screen but not paper, while the warm 200,150,100, with a saturation of
  // 0.5, is neither.
  const struct {
    std::uint8_t r, g, b;
    bool paper, screen;
  } cases[] = {{160, 160, 160, true, false}, {158, 158, 158, false, false}, {150, 170, 220, false, true},
               {200, 150, 100, false, false}, {0, 0, 0, false, false},      {255, 255, 255, true, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_paper_pixel(c.r, c.g, c.b), c.paper) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(is_screen_pixel(c.r, c.g, c.b), c.screen) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
  // Saturation is the spread of the channels over the largest one: (220 - 150) / 220, about 0.318.
  // Black has a largest channel of 0 and must give 0 instead of dividing by it.
  EXPECT_NEAR(pixel_saturation(150, 170, 220), 70.0 / 220.0, 1e-12);
  EXPECT_DOUBLE_EQ(pixel_saturation(0, 0, 0), 0.0);
}

TEST(DocumentMeasuresTest, SurfaceRatios) {
  const std::vector<std::uint8_t> paper = {160, 160, 160, 250, 250, 250};
  const std::vector<std::uint8_t> screen = {150, 170, 220, 150, 170, 220};
  // Four RGB triples: one paper, one screen, two neither. The first ratio counts paper, 1/4, and
  // the second counts paper and screen together, 2/4, so the second is at least as large as the
  // first. An empty buffer must give zeros, not a division by zero.
  const std::vector<std::uint8_t> mixed = {160, 160, 160, 150, 170, 220, 200, 150, 100, 0, 0, 0};
  EXPECT_EQ(_measure_surface_ratios(paper), std::make_pair(1.0, 1.0));
  EXPECT_EQ(_measure_surface_ratios(screen), std::make_pair(0.0, 1.0));
  EXPECT_EQ(_measure_surface_ratios(mixed), std::make_pair(0.25, 0.5));
  EXPECT_EQ(_measure_surface_ratios(std::vector<std::uint8_t>{}), std::make_pair(0.0, 0.0));
}

TEST(DocumentMeasuresTest, InkAgainstTheBackground) {
  // The two limits differ by direction: a pixel is ink when it is at least 16 darker than its
  // background or at least 22 lighter. So 100 on 115 misses by one and 100 on 116 counts; 121 on
  // 100 misses by one and 122 on 100 counts.
  const struct {
    int p, b;
    bool ink;
  } cases[] = {{100, 115, false}, {100, 116, true}, {121, 100, false}, {122, 100, true}, {100, 100, false}};
  for (const auto& c : cases) {
    const InkCounts ink = count_ink_pixels(RgbaImage::filled(1, 1, 1, static_cast<std::uint8_t>(c.p)),
                                           RgbaImage::filled(1, 1, 1, static_cast<std::uint8_t>(c.b)), 16, 22);
    EXPECT_EQ(ink.total, c.ink ? 1 : 0) << c.p << " on " << c.b;
  }
  RgbaImage gray = RgbaImage::filled(3, 2, 1, 200);
  *gray.at(2, 1) = 10;
  *gray.at(0, 1) = 10;
  // Both dark pixels lie in the lower row, at columns 0 and 2. The row counts therefore have one
  // entry per image row, {0, 2}, the column counts one per column, {1, 0, 1}, and each list adds
  // up to the total of 2.
  const InkCounts ink = count_ink_pixels(gray, RgbaImage::filled(3, 2, 1, 200), 16, 22);
  EXPECT_EQ(ink.rows, (std::vector<int>{0, 2}));
  EXPECT_EQ(ink.cols, (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(ink.total, 2);
}

TEST(DocumentMeasuresTest, Transitions) {
  // What counts is the jump between neighbours, not the crossing of a level. The run of two tens
  // gives one jump up and one down. In {0, 6, 1} the rise of 6 reaches the limit but the fall of 5
  // does not, hence 1.
  std::vector<int> counts(128, 0);
  counts[2] = counts[3] = 10;
  EXPECT_EQ(count_transitions(counts, 6), 2);
  EXPECT_EQ(count_transitions({0, 6, 1}, 6), 1);
  EXPECT_EQ(count_transitions({0, 5, 0}, 6), 0);
  EXPECT_EQ(count_transitions(std::vector<int>(128, 0), 6), 0);
}

TEST(DocumentMeasuresTest, MonitorLandscape) {
  // The width must be at least 1024 and the ratio of width to height must lie from 1.25 to 2.25,
  // both ends included: 2250 by 1000 passes and 2260 by 1000 fails. A camera lens rules the
  // monitor out whatever the size, as the two 1920 by 1080 rows show.
  const struct {
    int w, h;
    bool lens, expected;
  } cases[] = {{1024, 768, false, true},  {1023, 768, false, false}, {1250, 1000, false, true},
               {2250, 1000, false, true}, {2260, 1000, false, false}, {768, 1024, false, false},
               {1200, 1200, false, false}, {1920, 1080, true, false}, {1920, 1080, false, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_pc_monitor_landscape(c.w, c.h, c.lens), c.expected) << c.w << "x" << c.h << " lens " << c.lens;
  }
}

TEST(DocumentMeasuresTest, OuterFrameMean) {
  // 348 frame values of 90, the 676 inner ones 250.
  RgbaImage g = RgbaImage::filled(32, 32, 1, 250);
  int frame = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // The frame is three pixels deep on each side: 0 to 2 and 29 to 31. That leaves a 26 by 26
      // centre, and 1024 - 676 = 348.
      if (y < 3 || y > 28 || x < 3 || x > 28) {
        *g.at(x, y) = 90;
        ++frame;
      }
    }
  }
  EXPECT_EQ(frame, 348);
  EXPECT_DOUBLE_EQ(outer_frame_mean(g), 90.0);
  *g.at(0, 0) = 255;
  // Raising one corner from 90 to 255 adds 165 to the sum, spread over 348 values. An
  // implementation that counted corners twice would still pass the uniform check above, but not
  // this one.
  EXPECT_DOUBLE_EQ(outer_frame_mean(g), 90.0 + 165.0 / 348.0);
}

TEST(DocumentMeasuresTest, CropBounds) {
  // The fractions are left, top, right and bottom, scaled by width or height: 0.15 of 4000 is 600
  // and 0.85 of 3000 is 2550.
  EXPECT_EQ(crop_box(4000, 3000, 0.15, 0.15, 0.85, 0.85), (CropBox{600, 450, 3400, 2550}));
  EXPECT_EQ(crop_box(4000, 3000, 0.28, 0.1, 0.72, 0.9), (CropBox{1120, 300, 2880, 2700}));
  EXPECT_EQ(crop_box(120, 120, 0.15, 0.15, 0.85, 0.85), (CropBox{18, 18, 102, 102}));
  // Fractional edges are cut down, not rounded: 0.28 of 120 is 33.6 and gives 33, and 0.72 of 120
  // is 86.4 and gives 86.
  EXPECT_EQ(crop_box(120, 120, 0.28, 0.1, 0.72, 0.9), (CropBox{33, 12, 86, 108}));
}

TEST(DocumentMeasuresTest, DarkScreenRuleBounds) {
  // 246 of 16384 bright pixels is the smallest share at or above 0.015, 6553 the largest at or
  // below 0.4.
  const struct {
    // Each row after the first changes one value of the passing first row, so a failure points to
    // one condition. The mean must be strictly below 58, both sd and edge strictly above 16, and a
    // camera lens switches the rule off.
    bool lens;
    double mean, sd, edge;
    int bright;
    bool expected;
  } cases[] = {{false, 40.0, 30.0, 30.0, 1000, true},  {true, 40.0, 30.0, 30.0, 1000, false},
               {false, 58.0, 30.0, 30.0, 1000, false}, {false, 57.99, 30.0, 30.0, 1000, true},
               {false, 40.0, 16.0, 30.0, 1000, false}, {false, 40.0, 30.0, 16.0, 1000, false},
               {false, 40.0, 30.0, 30.0, 245, false},  {false, 40.0, 30.0, 30.0, 246, true},
               {false, 40.0, 30.0, 30.0, 6553, true},  {false, 40.0, 30.0, 30.0, 6554, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(dark_screen_rule(c.lens, c.mean, c.sd, c.edge, c.bright), c.expected)
        << c.lens << " " << c.mean << " " << c.sd << " " << c.edge << " " << c.bright;
  }
}

// ---- The closing document rules ------------------------------------------------------------

TEST(DocumentRulesTest, RulesInOrder) {
  using Edit = std::function<void(DocumentMeasures&)>;
  // Each row names the measures it changes, and paired rows sit on either side of a limit. Rows
  // with a camera lens that match no rule end at step 18, not 19, so the looser rules of step 19
  // are out of their reach. Step 17 comes before that split and can still accept a picture with a
  // lens, as the row with ink density 0.36 shows.
  const struct {
    const char* what;
    Edit edit;
    bool answer;
    // The step is checked as well as the answer, because several rules give the same answer and a
    // wrong order would otherwise go unnoticed.
    int step;
  } cases[] = {
      {"nothing", [](DocumentMeasures&) {}, false, 19},
      {"png slide", [](DocumentMeasures& m) { m.ext_low = ".png"; m.strip_slide = 0.35; }, true, 15},
      {"png transitions", [](DocumentMeasures& m) { m.ext_low = ".png"; m.text_line_transitions = 12; }, true, 15},
      {"png too little", [](DocumentMeasures& m) { m.ext_low = ".png"; m.ratio_slide = 0.34; m.text_line_transitions = 9; }, false, 19},
      {"png with lens", [](DocumentMeasures& m) { m.ext_low = ".png"; m.has_camera_hardware_exif = true; m.ratio_slide = 0.9; }, false, 18},
      {"monitor", [](DocumentMeasures& m) { m.is_pc_monitor_landscape = true; m.ratio_slide = 0.4; m.has_periodicity = true; }, true, 16},
      {"monitor transitions", [](DocumentMeasures& m) { m.is_pc_monitor_landscape = true; m.strip_slide = 0.4; m.text_line_transitions = 10; }, true, 16},
      {"monitor dim", [](DocumentMeasures& m) { m.is_pc_monitor_landscape = true; m.ratio_slide = 0.39; m.has_periodicity = true; }, false, 19},
      {"narrow sheet", [](DocumentMeasures& m) { m.strip_paper = 0.54; m.ink_density = 0.022; m.text_line_transitions = 13; }, true, 17},
      {"narrow sheet dense", [](DocumentMeasures& m) { m.strip_paper = 0.54; m.ink_density = 0.36; m.text_line_transitions = 13; m.has_camera_hardware_exif = true; }, true, 17},
      {"narrow sheet too dense", [](DocumentMeasures& m) { m.strip_paper = 0.54; m.ink_density = 0.361; m.text_line_transitions = 13; m.has_camera_hardware_exif = true; }, false, 18},
      {"framed screen", [](DocumentMeasures& m) { m.has_camera_hardware_exif = true; m.mean_lum = 134.0; m.border_mean = 100.0; m.ratio_slide = 0.44; m.text_line_transitions = 12; }, true, 18},
      {"frame too bright", [](DocumentMeasures& m) { m.has_camera_hardware_exif = true; m.mean_lum = 133.9; m.border_mean = 100.0; m.ratio_slide = 0.44; m.text_line_transitions = 12; }, false, 18},
      {"framed by structure", [](DocumentMeasures& m) { m.has_camera_hardware_exif = true; m.has_paper_edges = m.has_periodicity = true; m.ink_density = 0.03; m.text_line_transitions = 16; }, true, 18},
      {"bright sheet", [](DocumentMeasures& m) { m.has_camera_hardware_exif = true; m.mean_lum = 148.0; m.ratio_paper = 0.54; m.has_paper_edges = m.has_periodicity = true; m.ink_density = 0.34; m.text_line_transitions = 20; }, true, 18},
      {"bright slide", [](DocumentMeasures& m) { m.has_camera_hardware_exif = true; m.mean_lum = 152.0; m.ratio_slide = 0.62; m.has_paper_edges = m.has_periodicity = true; m.ink_density = 0.5; m.text_line_transitions = 20; }, true, 18},
      {"white sheet with lens", [](DocumentMeasures& m) { m.has_camera_hardware_exif = true; m.mean_lum = 240.0; m.ratio_paper = m.ratio_slide = 1.0; m.has_paper_edges = true; }, false, 18},
      {"paper words", [](DocumentMeasures& m) { m.ratio_paper = 0.42; m.text_line_transitions = 10; }, true, 19},
      {"paper few words", [](DocumentMeasures& m) { m.strip_paper = 0.42; m.text_line_transitions = 9; }, false, 19},
      {"slide lines", [](DocumentMeasures& m) { m.has_periodicity = true; m.strip_slide = 0.48; m.text_line_transitions = 10; }, true, 19},
      {"slide no lines", [](DocumentMeasures& m) { m.strip_slide = 0.48; m.text_line_transitions = 10; }, false, 19},
  };
  // As a worked pair, "framed screen" has a mean of 134.0 over a border of 100.0, a gap of 34, and
  // passes at step 18; "frame too bright" has a gap of 33.9 and is refused at the same step.
  for (const auto& c : cases) {
    DocumentMeasures m = plain_measures();
    c.edit(m);
    const DocumentScanResult r = decide_document_rules(m);
    EXPECT_EQ(r.answer, c.answer) << c.what;
    EXPECT_EQ(r.step, c.step) << c.what;
  }
}

// ---- The whole cascade on files --------------------------------------------------------------

class DocumentScanFiles : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so several tests can use names such as
  // page.jpg without meeting each other's files.
  TempDir dir;

  std::string write(const std::string& name, const RgbaImage& img, int orientation = 1) {
    const auto p = dir / name;
    write_picture(p, img, orientation);
    return p.string();
  }

  // Both forms, which must agree.
  DocumentScanResult scan(const std::string& path, const DocumentVisionTests& tests) {
    // The cascade runs twice here, so a call counter passed in through the tests grows over both
    // runs. The tests below therefore compare counters with zero, which holds for both forms at
    // once.
    const DocumentScanResult by_path = document_scan_path(path, tests);
    const DocumentScanResult by_picture = scan_decoded(path, tests);
    EXPECT_EQ(by_path.answer, by_picture.answer) << path;
    EXPECT_EQ(by_path.step, by_picture.step) << path;
    return by_path;
  }
};

TEST_F(DocumentScanFiles, PrintedPageWithoutExifIsADocument) {
  const std::string page = write("page.jpg", text_page(420, 594));
  // Capturing begins after the picture is written, so the text compared below comes from the
  // scans. A scan that succeeds must leave no line of its own on stderr.
  CaptureStderr err;
  const DocumentScanResult r = scan(page, default_document_vision_tests());
  EXPECT_TRUE(r.answer) << r.step;
  EXPECT_TRUE(is_document_or_screenshot_advanced(page));
  EXPECT_EQ(document_lines(err.text()), "");
}

TEST_F(DocumentScanFiles, PrintedPageWithCameraLensIsJudgedByTheCameraRules) {
  const std::string page = write("page.jpg", text_page(420, 594));
  exiv2_modify(page, {"set Exif.Photo.FNumber 28/10", "set Exif.Photo.ExposureTime 1/60"});
  {
    // Checks the premise of the test: if the tags had not reached the file, the page would be
    // judged by the rules for pictures without a lens and the result would mean nothing. The inner
    // scope closes this handle before the scan opens the path again.
    ImageFile f = ImageFile::open(page);
    ASSERT_TRUE(has_physical_camera_lens_exif(extract_image_exif_safe(f)));
  }
  const DocumentScanResult r = scan(page, default_document_vision_tests());
  // Both steps are open to pictures with a lens, and which of them accepts the page depends on its
  // measures, so either one is accepted.
  EXPECT_TRUE(r.step == 17 || r.step == 18) << r.step;
  EXPECT_TRUE(r.answer) << r.step;
}

TEST_F(DocumentScanFiles, DarkTerminalIsAScreenAtTheDarkScreenRule) {
  const std::string shot = write("terminal.png", terminal_screen(400, 300));
  const DocumentScanResult r = scan(shot, default_document_vision_tests());
  EXPECT_TRUE(r.answer);
  // The file is a PNG, so the exact step also shows that the dark screen rule answers ahead of the
  // PNG rules at steps 11 and 15.
  EXPECT_EQ(r.step, 10);
}

TEST_F(DocumentScanFiles, OpenSkyAnswersFalseWithoutAFaceTest) {
  const std::string photo = write("beach.png", sky_photo(300, 200));
  CountedFace face;
  const DocumentScanResult r = scan(photo, face.tests());
  EXPECT_FALSE(r.answer);
  EXPECT_EQ(r.step, 4);
  // The sky exit at step 4 lies before the face exit at step 9, so the face test must not run in
  // either form of the scan.
  EXPECT_EQ(*face.calls, 0);
}

TEST_F(DocumentScanFiles, SmallestSideOf120) {
  FixedVision none;
  const DocumentScanResult narrow = scan(write("narrow.jpg", text_page(119, 200)), none.tests());
  EXPECT_FALSE(narrow.answer);
  EXPECT_EQ(narrow.step, 3);
  // The counters must be read here, because the same object serves the larger pictures below,
  // whose scans may go on to call the vision tests.
  EXPECT_EQ(*none.sky_calls, 0);
  EXPECT_EQ(*none.face_calls, 0);
  // A side of exactly 120 is large enough and 119 is not. The last case has a width of 300 and a
  // height of 119, which shows that the height is held to the same limit as the width.
  EXPECT_NE(scan(write("wide.jpg", text_page(120, 200)), none.tests()).step, 3);
  EXPECT_NE(scan(write("square.jpg", text_page(120, 120)), none.tests()).step, 3);
  EXPECT_EQ(scan(write("low.jpg", text_page(300, 119)), none.tests()).step, 3);
}

TEST_F(DocumentScanFiles, SidewaysPictureIsMeasuredUpright) {
  // Stored 1100 x 700 and tagged as turned by a quarter: upright it is a portrait, never a
  // monitor landscape.
  const RgbaImage landscape = text_page(1100, 700);
  FixedVision none;
  // The stored picture has a ratio of 1100 / 700, about 1.57, and is wider than 1024, so it
  // qualifies as a monitor. With orientation 6 it becomes 700 by 1100 and cannot. The .tif
  // extension matters: with .png an earlier PNG rule could answer before step 16.
  const DocumentScanResult as_stored = scan(write("flat.tif", landscape), none.tests());
  const DocumentScanResult turned = scan(write("turned.tif", landscape, 6), none.tests());
  EXPECT_TRUE(as_stored.answer);
  EXPECT_EQ(as_stored.step, 16);
  EXPECT_NE(turned.step, 16);
}

TEST_F(DocumentScanFiles, FaceExitComesBeforeThePngRules) {
  const std::string shot = write("bright.png", uniform_rgb(300, 300, grey_rgb(240)));
  FixedVision none;
  // The baseline: without a face this bright PNG is settled at step 11. The same file with a face
  // must then stop at step 9, which proves the order of the two.
  EXPECT_EQ(scan(shot, none.tests()).step, 11);
  FixedVision face;
  face.face = true;
  const DocumentScanResult r = scan(shot, face.tests());
  EXPECT_FALSE(r.answer);
  EXPECT_EQ(r.step, 9);
  // Upper-case extensions count.
  std::filesystem::copy_file(shot, dir / "BRIGHT.PNG");
  // The extension is compared in lower case, so this copy has to take the same PNG rule as the
  // original.
  EXPECT_EQ(scan((dir / "BRIGHT.PNG").string(), none.tests()).step, 11);
  // A name whose only dot leads has no extension.
  std::filesystem::copy_file(shot, dir / ".png");
  // The pixels are unchanged, so a different step can come from the name alone.
  EXPECT_NE(scan((dir / ".png").string(), none.tests()).step, 11);
}

TEST_F(DocumentScanFiles, DarkPictureWithCameraLensSkipsTheEarlyRules) {
  const std::string shot = write("terminal.png", terminal_screen(400, 300));
  FixedVision lens;
  lens.lens = true;
  const DocumentScanResult r = scan(shot, lens.tests());
  // The same drawing without a lens stops at step 10. With the lens answer set it must pass that
  // rule and reach the steps for camera pictures; the answer given there is left open.
  EXPECT_TRUE(r.step == 17 || r.step == 18) << r.step;
}

TEST_F(DocumentScanFiles, OrdinaryPhotoIsNoDocument) {
  const DocumentScanResult r = scan(write("photo.jpg", colour_photo(400, 300)), default_document_vision_tests());
  EXPECT_FALSE(r.answer);
  // Step 19 shows that the photo went through the whole cascade; a false answer from the sky or
  // face exit would carry an earlier step.
  EXPECT_EQ(r.step, 19);
}

TEST_F(DocumentScanFiles, UnreadableFilesGiveOneIoLineNamingTheFile) {
  write_file(dir / "empty.jpg", "");
  write_file(dir / "notes.jpg", "just some text, not a picture\n");
  // The third name is not written to the directory, so the table covers an empty file, a file that
  // is no picture and a file that does not exist.
  const struct {
    std::string name;
  } cases[] = {{"empty.jpg"}, {"notes.jpg"}, {"gone.jpg"}};
  for (const auto& c : cases) {
    const std::string path = (dir / c.name).string();
    // A new capture for each name keeps the line count below to the output of a single scan.
    CaptureStderr err;
    EXPECT_FALSE(is_document_or_screenshot_advanced(path));
    const std::string text = document_lines(err.text());
    const std::string head = "[DOCUMENT SCAN I/O ERROR] Cannot inspect '" + c.name + "': ";
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // The message may name the file but must not give away the directory it lies in.
    EXPECT_EQ(text.find(dir.str()), std::string::npos) << text;
  }
}

TEST_F(DocumentScanFiles, OtherFailuresGiveTheWarningLine) {
  // A PNG that announces far more pixels than the program opens.
  std::string ihdr;
  // Width and height of 40000 each announce 1.6 billion pixels in a file of a few dozen bytes, so
  // the refusal has to come from the header and not from the amount of data.
  put_be32(ihdr, 40000);
  put_be32(ihdr, 40000);
  // The explicit length is needed because the literal contains zero bytes: built from the pointer
  // alone, the string would end after two bytes and the IHDR chunk would be too short. The IDAT
  // data below needs its length for the same reason.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += png_chunk("IHDR", ihdr) + png_chunk("IDAT", std::string("\x78\x9c\x63\x60\x00\x00", 6)) +
         png_chunk("IEND", "");
  write_file(dir / "huge.png", png);
  {
    // The scope ends this capture before the second one further down begins.
    CaptureStderr err;
    EXPECT_FALSE(is_document_or_screenshot_advanced((dir / "huge.png").string()));
    // The prefix alone is compared, since the rest of the line is the text of whichever error was
    // raised.
    EXPECT_EQ(document_lines(err.text()).rfind("[DOCUMENT SCAN WARNING] Unexpected error on 'huge.png': ", 0), 0u);
  }
  // A failure inside the tests themselves.
  DocumentVisionTests failing = default_document_vision_tests();
  // The return type is written out because a body that only throws would be deduced as void, which
  // does not fit a test that returns bool.
  failing.human_face = [](PictureReductions&) -> bool { throw std::runtime_error("face test broke"); };
  const std::string page = write("page.jpg", text_page(300, 400));
  CaptureStderr err;
  EXPECT_FALSE(is_document_or_screenshot_advanced(page, failing));
  // Here the thrown text is known, so the whole line is compared: the exception's own message ends
  // it, followed by a single newline.
  EXPECT_EQ(document_lines(err.text()), "[DOCUMENT SCAN WARNING] Unexpected error on 'page.jpg': face test broke\n");
}

TEST_F(DocumentScanFiles, PictureFormTakesAnyChannelLayout) {
  const RgbaImage page = text_page(300, 400);
  const ExifRecord none;
  const DocumentScanResult rgb = document_scan_picture(".jpg", page, none, "page.jpg", default_document_vision_tests());
  // An added alpha channel must not shift any measure enough to change the step. For the grey
  // version further down the answer alone is checked, as that form returns a plain bool.
  EXPECT_EQ(document_scan_picture(".jpg", to_rgba(page), none, "page.jpg", default_document_vision_tests()).step, rgb.step);
  EXPECT_TRUE(rgb.answer);
  EXPECT_TRUE(is_document_or_screenshot_picture(".jpg", to_grey(page), none, "page.jpg"));
}

TEST_F(DocumentScanFiles, ManyThreadsAtOnceGiveTheSameAnswers) {
  const std::string page = write("page.jpg", text_page(300, 420));
  const std::string photo = write("photo.jpg", colour_photo(300, 200));
  // The threads count wrong answers in an atomic and the assertion is made once, on the main
  // thread, after they have finished.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread scans both files three times, 24 scans in all. Capturing by reference is sound
    // because the threads are joined before the paths and the counter go out of scope.
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        if (!is_document_or_screenshot_advanced(page)) ++wrong;
        if (is_document_or_screenshot_advanced(photo)) ++wrong;
      }
    });
  }
  // Joining is required before the vector is destroyed, since destroying a thread that is still
  // joinable ends the process. It also makes the count final before it is read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}
