// Our HEVC decoder for HEIF photos gives every sample the HEIF library's own decoder gives, and the
// photos' decodes take it.

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <memory>
#include <string>
#include <vector>

#include "image_fixtures.hpp"
#include "kestrix/io_atomic/image/hevc_decoder.hpp"
#include "kestrix/io_atomic/image/image_errors.hpp"
#include "kestrix/io_atomic/image/image_file.hpp"

namespace kestrix {
namespace {

struct Decoded {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<std::uint8_t> samples;
};

// The primary picture of `bytes`, as 16-bit interleaved RGBA, by the decoder named `decoder_id`.
Decoded decode_with(const std::string& bytes, const char* decoder_id) {
  Decoded out;
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr).code != heif_error_Ok) {
    return out;
  }
  heif_image_handle* handle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &handle).code != heif_error_Ok) return out;
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> h(handle, heif_image_handle_release);
  std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(heif_decoding_options_alloc(),
                                                                                  heif_decoding_options_free);
  options->decoder_id = decoder_id;
  heif_image* img = nullptr;
  if (heif_decode_image(handle, &img, heif_colorspace_RGB, heif_chroma_interleaved_RRGGBBAA_LE, options.get()).code !=
      heif_error_Ok) {
    return out;
  }
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(img, heif_image_release);
  int stride = 0;
  const std::uint8_t* p = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
  out.width = heif_image_get_width(img, heif_channel_interleaved);
  out.height = heif_image_get_height(img, heif_channel_interleaved);
  for (int y = 0; y < out.height; ++y) out.samples.insert(out.samples.end(), p + y * stride, p + y * stride + out.width * 8);
  out.ok = true;
  return out;
}

class HevcDecoder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HEIF_AVAILABLE()) GTEST_SKIP() << "no HEIF decoder";
    ASSERT_TRUE(register_hevc_decoder());
  }
};

TEST_F(HevcDecoder, GivesTheSamplesOfTheLibrarysOwnDecoder) {
  const vips::VImage busy = test::busy_rgb(517, 389);
  const vips::VImage with_alpha = busy.bandjoin(test::smooth_rgb(517, 389)[0]);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"8-bit 4:2:0", test::encoded(busy, ".heic[Q=60]")},
      {"8-bit 4:4:4", test::encoded(busy, ".heic[Q=95,subsample_mode=off]")},
      {"12-bit with alpha", test::encoded(with_alpha.cast(VIPS_FORMAT_USHORT) * 256, ".heic[Q=50,bitdepth=12,subsample_mode=off]")},
      {"odd-sized smooth", test::encoded(test::smooth_rgb(33, 17), ".heic[Q=80]")},
  };
  for (const auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    const Decoded own = decode_with(bytes, "libde265");
    const Decoded ours = decode_with(bytes, HEVC_DECODER_ID);
    ASSERT_TRUE(own.ok);
    ASSERT_TRUE(ours.ok);
    EXPECT_EQ(ours.width, own.width);
    EXPECT_EQ(ours.height, own.height);
    EXPECT_TRUE(ours.samples == own.samples);
  }
}

TEST_F(HevcDecoder, ThePhotosDecodesTakeIt) {
  const std::string bytes = test::encoded(test::busy_rgb(300, 200), ".heic[Q=70]");
  const std::uint64_t before = hevc_decoder_pictures();
  const RgbaImage px = ImageFile::from_bytes(bytes).decode();
  EXPECT_EQ(px.width, 300);
  EXPECT_GT(hevc_decoder_pictures(), before);
}

// Damaged coded data: ours ends as the library's own decoder ends (a picture, or a failure that
// is an image error), and never crashes. The samples of a damaged stream are not compared: what
// the decoder's threads make of damage it does not report is not always the same.
TEST_F(HevcDecoder, DamagedDataEndsAsTheLibrarysOwnDecoderEnds) {
  std::string bytes = test::encoded(test::busy_rgb(320, 240), ".heic[Q=70]");
  const std::size_t mdat = bytes.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  for (std::size_t at = mdat + 64; at < bytes.size(); at += 97) bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  const Decoded own = decode_with(bytes, "libde265");
  for (int again = 0; again < 4; ++again) {
    const Decoded ours = decode_with(bytes, HEVC_DECODER_ID);
    EXPECT_EQ(ours.ok, own.ok);
    EXPECT_EQ(ours.samples.size(), own.samples.size());
  }
  try {
    (void)ImageFile::from_bytes(bytes).decode();
  } catch (const ImageFormatError&) {
  }
}

}  // namespace
}  // namespace kestrix
