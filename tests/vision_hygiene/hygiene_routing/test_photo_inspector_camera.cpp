// The inspector on camera photos (lens EXIF): kept without the pixel rules, yet a cut file is
// still caught by its decode, at every point of the cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "kestrix/picture/image_file.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/photo_inspector.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"
#include "vision_hygiene/hygiene_routing/hygiene_fixtures.hpp"
#include "vision_hygiene/vision_fixtures.hpp"

using namespace kestrix;
using namespace kestrix::test;
namespace fs = std::filesystem;

namespace {

// A busy camera-sized JPEG whose EXIF holds an exposure time and an f-number.
std::string camera_jpeg(int w, int h, bool progressive) {
  return with_camera_exif(encoded(busy_rgb(w, h), progressive ? ".jpg[strip,interlace]" : ".jpg[strip]"));
}

}  // namespace

TEST(InspectorCameraTest, CameraPhotoIsKeptWithOneDecodeAndNoPixelRules) {
  TempDir dir;
  for (const bool progressive : {false, true}) {
    const fs::path p = dir / (progressive ? "progressive.jpg" : "baseline.jpg");
    write_file(p, camera_jpeg(1600, 1200, progressive));
    CountingVision vision;
    const std::uint64_t before = image_decodes_on_this_thread();
    const PhotoInspection r = inspect_photo_single_open(p.string(), false, vision.tests());
    EXPECT_EQ(r.hygiene, HygieneVerdict::keep()) << p;
    EXPECT_EQ(r.camera_model, "Canon EOS 80D");
    EXPECT_EQ(r.date, make_photo_date_time(2021, 7, 14, 10, 11, 12));
    EXPECT_EQ(image_decodes_on_this_thread() - before, 1u);
    EXPECT_EQ(*vision.face_calls, 0);
    EXPECT_EQ(*vision.sky_calls, 0);
  }
}

TEST(InspectorCameraTest, CutCameraPhotoIsUnreadableWhereverTheCutFalls) {
  TempDir dir;
  for (const bool progressive : {false, true}) {
    const std::string whole = camera_jpeg(1600, 1200, progressive);
    for (const double kept : {0.2, 0.5, 0.8, 0.97}) {
      const std::string name = std::string(progressive ? "p" : "b") + std::to_string(static_cast<int>(kept * 100)) + ".jpg";
      const fs::path p = dir / name;
      write_file(p, whole.substr(0, static_cast<std::size_t>(static_cast<double>(whole.size()) * kept)));
      CaptureStderr err;
      const PhotoInspection r = inspect_photo_single_open(p.string(), false, CountingVision{}.tests());
      EXPECT_EQ(r.hygiene, HygieneVerdict::junk("unreadable_image")) << name;
      const std::string text = err.text();
      EXPECT_EQ(text.rfind("[SINGLE-OPEN PHOTO DECODE WARNING] Unreadable image '" + name + "': ", 0), 0u) << text;
      // The date and model still come from the EXIF block at the head of the file.
      EXPECT_EQ(r.camera_model, "Canon EOS 80D") << name;
    }
  }
}
