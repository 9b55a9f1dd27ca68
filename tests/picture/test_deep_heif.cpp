// A HEIF photo of more than 8 bits a sample decodes whole with less memory held, to the very
// samples the image library's loader gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_fixtures.hpp"
#include "kestrix/picture/decoder_standins.hpp"
#include "kestrix/picture/deep_heif.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/vips_bridge.hpp"
#include "support/heif_fixtures.hpp"

namespace kestrix {
namespace {

class DeepHeif : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HEIF_AVAILABLE()) GTEST_SKIP() << "no HEIF decoder";
  }
};

// A 16-bit picture with structure everywhere, and alpha when asked.
vips::VImage deep_picture(int w, int h, bool alpha) {
  vips::VImage rgb = test::busy_rgb(w, h).cast(VIPS_FORMAT_USHORT) * 256 + test::smooth_rgb(w, h).cast(VIPS_FORMAT_USHORT);
  if (alpha) rgb = rgb.bandjoin(test::smooth_rgb(w, h)[1].cast(VIPS_FORMAT_USHORT) * 257);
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
    ASSERT_GT(file.header().bit_depth, 8);
    const RgbaImage ours = file.decode();  // through the planes (see below)
    const RgbaImage loader = raster_from_vips(vips::VImage::new_from_buffer(c.bytes.data(), c.bytes.size(), ""));
    EXPECT_EQ(ours.channels, c.channels);
    EXPECT_EQ(ours.width, loader.width);
    EXPECT_EQ(ours.height, loader.height);
    EXPECT_TRUE(ours.rgba == loader.rgba);
    const std::optional<RgbaImage> planes = decode_deep_heif(c.bytes, loader.width, loader.height);
    ASSERT_TRUE(planes.has_value());
    EXPECT_TRUE(planes->rgba == loader.rgba);
    // Its planes and the 8-bit picture, where the loader's way held a second 16-bit picture too.
    const double pixels = static_cast<double>(ours.width) * ours.height;
    EXPECT_LT(static_cast<double>(file.decode_memory()), pixels * (4 * 2 + 4 * 2 + 4));
  }
}

// The average difference of the samples of two pictures of the same layout.
double mean_difference(const RgbaImage& a, const RgbaImage& b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.rgba.empty()) return 255.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i) sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
  return sum / static_cast<double>(a.rgba.size());
}

// `stored` turned and mirrored as the transformations of `shape` say, in their stored order; the
// mirror about its axis, or about the other one when `other_axis` (libheif 1.15 reads the axis
// of a mirror the other way round from the format's wording, and the loader follows it).
RgbaImage transformed(const RgbaImage& stored, const test::HeifFixture& shape, bool other_axis) {
  vips::VImage im = vips_from_raster(stored);
  auto mirror = [&] {
    if (shape.mirror == test::HeifMirror::none) return;
    const bool left_right = (shape.mirror == test::HeifMirror::left_right) != other_axis;
    im = im.flip(left_right ? VIPS_DIRECTION_HORIZONTAL : VIPS_DIRECTION_VERTICAL);
  };
  if (shape.mirror_first) mirror();
  // The rotation is anticlockwise; the image library turns clockwise.
  switch ((shape.rotation / 90) & 3) {
    case 1: im = im.rot(VIPS_ANGLE_D270); break;
    case 2: im = im.rot(VIPS_ANGLE_D180); break;
    case 3: im = im.rot(VIPS_ANGLE_D90); break;
    default: break;
  }
  if (!shape.mirror_first) mirror();
  return test::raster_of(im);
}

// Phones store a picture turned or mirrored and say so in the file. The image library's loader
// applies these transformations (the HEIF library's default); a photo of more than 8 bits a
// sample decodes to that very picture, and fails where the loader fails (the HEIF library mirrors
// no such picture) rather than come back unmirrored. The 8-bit rows show the loader turns them.
TEST_F(DeepHeif, TurnsAndMirrorsAsTheImageLibrarysLoader) {
  using test::HeifChroma;
  using test::HeifFixture;
  using test::HeifMirror;
  struct Case {
    const char* name;
    HeifFixture shape;
    bool refused;
  };
  auto fixture = [](int w, int h, int bits, HeifChroma chroma, int rotation, HeifMirror mirror, int tiles = 1) {
    HeifFixture f;
    f.width = w;
    f.height = h;
    f.bit_depth = bits;
    f.chroma = chroma;
    f.rotation = rotation;
    f.mirror = mirror;
    f.columns = tiles;
    f.rows = tiles;
    return f;
  };
  HeifFixture turned_then_mirrored = fixture(96, 64, 8, HeifChroma::c420, 90, HeifMirror::left_right);
  const std::vector<Case> cases = {
      {"10-bit turned 180", fixture(96, 64, 10, HeifChroma::c420, 180, HeifMirror::none), false},
      {"12-bit turned 180", fixture(96, 64, 12, HeifChroma::c444, 180, HeifMirror::none), false},
      {"square 10-bit turned 90", fixture(64, 64, 10, HeifChroma::c420, 90, HeifMirror::none), false},
      {"square 12-bit turned 270", fixture(64, 64, 12, HeifChroma::c420, 270, HeifMirror::none), false},
      {"10-bit 4:2:2 turned 90", fixture(96, 64, 10, HeifChroma::c422, 90, HeifMirror::none), false},
      {"10-bit grid turned 180", fixture(128, 128, 10, HeifChroma::c420, 180, HeifMirror::none, 2), false},
      {"10-bit mirrored left to right", fixture(96, 64, 10, HeifChroma::c420, 0, HeifMirror::left_right), true},
      {"12-bit mirrored top to bottom", fixture(96, 64, 12, HeifChroma::c444, 0, HeifMirror::top_bottom), true},
      {"10-bit 4:2:2 mirrored", fixture(96, 64, 10, HeifChroma::c422, 0, HeifMirror::left_right), true},
      {"8-bit grid turned 180", fixture(128, 128, 8, HeifChroma::c420, 180, HeifMirror::none, 2), false},
      {"8-bit 4:2:2 mirrored top to bottom", fixture(96, 64, 8, HeifChroma::c422, 0, HeifMirror::top_bottom), false},
      {"8-bit turned 90 then mirrored", turned_then_mirrored, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = test::make_heif_fixture(c.shape);
    ImageFile file = ImageFile::from_bytes(bytes);
    ASSERT_EQ(file.header().bit_depth, c.shape.bit_depth);
    EXPECT_EQ(file.header().width, test::heif_fixture_upright_width(c.shape));
    EXPECT_EQ(file.header().height, test::heif_fixture_upright_height(c.shape));
    EXPECT_EQ(file.header().orientation, 1);
    vips::VImage loaded = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                                        vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    if (c.refused) {
      EXPECT_THROW((void)raster_from_vips(loaded), vips::VError);
      discard_image_library_errors();
      try {
        const RgbaImage ours = file.decode();
        ADD_FAILURE() << "a picture the loader refuses decoded, " << ours.width << " x " << ours.height;
      } catch (const ImageFormatError& e) {
        EXPECT_EQ(e.kind(), ImageFormatError::Kind::corrupt) << e.what();
      }
      if (c.shape.bit_depth > 8) {
        EXPECT_THROW((void)decode_deep_heif(bytes, file.header().width, file.header().height), DeepHeifFailure);
      }
      continue;
    }
    const RgbaImage loader = raster_from_vips(loaded);
    const RgbaImage ours = file.decode();
    EXPECT_EQ(ours.width, test::heif_fixture_upright_width(c.shape));
    EXPECT_EQ(ours.height, test::heif_fixture_upright_height(c.shape));
    EXPECT_TRUE(ours.rgba == loader.rgba) << "largest difference " << test::max_difference(ours, loader);
    // Upright indeed: the same picture stored as it is shown decodes to about the same samples,
    // and to very different ones untransformed.
    HeifFixture plain = c.shape;
    plain.rotation = 0;
    plain.mirror = HeifMirror::none;
    const RgbaImage stored = ImageFile::from_bytes(test::make_heif_fixture(plain)).decode();
    EXPECT_LT(std::min(mean_difference(ours, transformed(stored, c.shape, false)),
                       mean_difference(ours, transformed(stored, c.shape, true))),
              4.0);
    if (ours.width == stored.width) {
      EXPECT_GT(mean_difference(ours, stored), 12.0);
    }
  }
}

TEST_F(DeepHeif, ACutDeepPhotoIsStillTruncated) {
  const std::string whole = test::encoded(deep_picture(403, 297, true), ".heic[Q=50,bitdepth=12,subsample_mode=off]");
  for (const double at : {0.5, 0.9}) {
    SCOPED_TRACE(at);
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
