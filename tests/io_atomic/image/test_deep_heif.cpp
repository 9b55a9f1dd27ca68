// A HEIF photo of more than 8 bits a sample decodes whole with less memory held, to the very
// samples the image library's loader gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_fixtures.hpp"
#include "kestrix/io_atomic/image/deep_heif.hpp"
#include "kestrix/io_atomic/image/image_errors.hpp"
#include "kestrix/io_atomic/image/image_file.hpp"
#include "kestrix/io_atomic/image/vips_bridge.hpp"

namespace kestrix {
namespace {

// Encodes generated 16-bit pictures as 10-bit and 12-bit HEIF and compares our decode with the
// loader's, both as 8-bit rasters. Whole files are checked for size, samples and memory, cut ones
// for the kind of error. The fixture skips its tests where no HEIF decoder is present.
class DeepHeif : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HEIF_AVAILABLE()) GTEST_SKIP() << "no HEIF decoder";
  }
};

// A 16-bit picture with structure everywhere, and alpha when asked.
vips::VImage deep_picture(int w, int h, bool alpha) {
  // The busy picture fills the high byte and the smooth one the low byte: 200 and 17 give 51217,
  // and 255 twice gives 65535, so 16 bits hold the sum.
  vips::VImage rgb = test::busy_rgb(w, h).cast(VIPS_FORMAT_USHORT) * 256 + test::smooth_rgb(w, h).cast(VIPS_FORMAT_USHORT);
  if (alpha) rgb = rgb.bandjoin(test::smooth_rgb(w, h)[1].cast(VIPS_FORMAT_USHORT) * 257);
  // The arithmetic above widens the sample format, so the samples go back to 16 bits before being
  // tagged as RGB16.
  return rgb.cast(VIPS_FORMAT_USHORT).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
}

TEST_F(DeepHeif, GivesTheSamplesOfTheImageLibrarysLoaderWithLessMemory) {
  struct Case {
    const char* name;
    std::string bytes;
    int channels;
  };
  vips::VImage turned = deep_picture(211, 150, true).copy();
  turned.set(VIPS_META_ORIENTATION, 6);
  const std::vector<Case> cases = {
      {"12-bit 4:4:4 with alpha", test::encoded(deep_picture(403, 297, true), ".heic[Q=50,bitdepth=12,subsample_mode=off]"), 4},
      {"12-bit 4:2:0", test::encoded(deep_picture(403, 297, false), ".heic[Q=60,bitdepth=12,subsample_mode=on]"), 3},
      {"10-bit 4:2:0 with alpha", test::encoded(deep_picture(320, 240, true), ".heic[Q=70,bitdepth=10,subsample_mode=on]"), 4},
      {"12-bit, stored turned", test::encoded(turned, ".heic[Q=60,bitdepth=12]"), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFile file = ImageFile::from_bytes(c.bytes);
    // Without this, a file encoded at 8 bits could pass the comparisons below and test nothing
    // deep.
    ASSERT_GT(file.header().bit_depth, 8);
    const RgbaImage ours = file.decode();  // through the planes (see below)
    const RgbaImage loader = raster_from_vips(vips::VImage::new_from_buffer(c.bytes.data(), c.bytes.size(), ""));
    EXPECT_EQ(ours.channels, c.channels);
    EXPECT_EQ(ours.width, loader.width);
    EXPECT_EQ(ours.height, loader.height);
    EXPECT_TRUE(ours.rgba == loader.rgba);
    // Called directly as well, since matching samples from decode() alone would not show that this
    // function accepts the file.
    const std::optional<RgbaImage> planes = decode_deep_heif(c.bytes, loader.width, loader.height);
    ASSERT_TRUE(planes.has_value());
    EXPECT_TRUE(planes->rgba == loader.rgba);
    // Its planes and the 8-bit picture, where the loader's way held a second 16-bit picture too.
    const double pixels = static_cast<double>(ours.width) * ours.height;
    // The bound is 20 bytes a pixel, even for three channels: 403x297 must stay under 2393820
    // bytes.
    EXPECT_LT(static_cast<double>(file.decode_memory()), pixels * (4 * 2 + 4 * 2 + 4));
  }
}

TEST_F(DeepHeif, ACutDeepPhotoIsStillTruncated) {
  const std::string whole = test::encoded(deep_picture(403, 297, true), ".heic[Q=50,bitdepth=12,subsample_mode=off]");
  for (const double at : {0.5, 0.9}) {
    SCOPED_TRACE(at);
    // Opening and decoding are both inside, so either may report the cut.
    try {
      (void)ImageFile::from_bytes(whole.substr(0, static_cast<std::size_t>(whole.size() * at))).decode();
      ADD_FAILURE() << "a cut file decoded";
    } catch (const ImageFormatError& e) {
      EXPECT_EQ(e.kind(), ImageFormatError::Kind::truncated) << e.what();
    }
  }
}

}  // namespace
}  // namespace kestrix
