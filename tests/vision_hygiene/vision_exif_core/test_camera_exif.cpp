/*
 * Checks two questions asked of an EXIF record: whether it holds a lens tag, and whether it holds
 * any sign of a camera. The second is wider, as it also accepts a capture date or a usable make or
 * model. Records are built in memory through with, so no picture is read.
 */
#include <gtest/gtest.h>

#include "kestrix/vision_hygiene/vision_exif_core/camera_exif.hpp"

namespace kestrix {
namespace {

ExifRecord with(ExifDirectory tags) {
  ExifRecord r;
  r.tags = std::move(tags);
  return r;
}

TEST(CameraLensExif, NoneEmptyOrMakeAndModelOnlyAreFalse) {
  EXPECT_FALSE(has_physical_camera_lens_exif(nullptr));
  EXPECT_FALSE(has_physical_camera_lens_exif(ExifRecord{}));
  EXPECT_FALSE(has_physical_camera_lens_exif(with({{271, ExifValue("Canon")}, {272, ExifValue("EOS")}})));
}

// Presence alone decides: the number 0, the fraction 0/1 and empty text all count.
TEST(CameraLensExif, AnyLensTagCountsWhateverItsValue) {
  for (const int tag : {33434, 33437, 34855, 37377, 37386}) {
    SCOPED_TRACE(tag);
    EXPECT_TRUE(has_physical_camera_lens_exif(with({{tag, ExifValue(0)}})));
  }
  EXPECT_TRUE(has_physical_camera_lens_exif(with({{33437, ExifValue(ExifRational{0, 1})}})));
  EXPECT_TRUE(has_physical_camera_lens_exif(with({{37386, ExifValue("")}})));
}

TEST(CameraSignatureExif, Cases) {
  struct Case {
    const char* name;
    ExifDirectory tags;
    bool want;
  };
  // Make and model count once at least two characters remain after blanks and NULs are trimmed: "
  // HP " leaves two and passes, "X" leaves one and fails. A make of 0 does not stop the model from
  // being tried.
  const std::vector<Case> cases = {
      {"empty", {}, false},
      {"lens tag alone", {{33437, ExifValue(0)}}, true},
      {"make of blanks and NULs", {{271, ExifValue(ExifBytes{std::string("  \0\0 ", 5)})}}, false},
      {"one-character model", {{272, ExifValue("X")}}, false},
      {"model bytes with two NULs", {{272, ExifValue(ExifBytes{std::string("Pix\0\0", 5)})}}, true},
      {"date original alone", {{36867, ExifValue("2019:06:21 15:30:45")}}, true},
      {"zero make, real model", {{271, ExifValue(0)}, {272, ExifValue("EOS")}}, true},
      {"software only", {{305, ExifValue("GIMP 2.10")}}, false},
      {"two characters", {{271, ExifValue(" HP ")}}, true},
      {"two non-ASCII characters", {{271, ExifValue("\xC3\xA9\xC3\xA9")}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_any_camera_signature_exif(with(c.tags)), c.want);
  }
  EXPECT_FALSE(has_any_camera_signature_exif(nullptr));
}

}  // namespace
}  // namespace kestrix
