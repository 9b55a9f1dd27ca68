// The reader of a HEIF file's boxes costs what the file holds, and proves the coded size of every
// picture wherever its sequence parameter sets stand; the HEVC decoder takes no parameter set the
// reader did not prove.

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/picture/heif_items.hpp"
#include "kestrix/picture/hevc_decoder.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_library.hpp"
#include "support/heif_crafted.hpp"
#include "support/heif_fixtures.hpp"

namespace kestrix {
namespace {

class HeifStructure : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HEIF_AVAILABLE()) GTEST_SKIP() << "no HEIF decoder";
    ASSERT_TRUE(register_hevc_decoder());
  }
};

// Every crafted file is refused as corrupt when it is opened, for the reason the reader gives,
// before any picture of it is decoded; the sound files beside them open and decode whole.
TEST_F(HeifStructure, CraftedStructuresAreRefusedAtOpeningAndSoundOnesDecode) {
  for (const test::CraftedHeif& c : test::crafted_heif_files()) {
    SCOPED_TRACE(c.name);
    const std::uint64_t pictures = hevc_decoder_pictures();
    if (c.refusal.empty()) {
      try {
        ImageFile f = ImageFile::from_bytes(c.bytes);
        const RgbaImage px = f.decode();
        EXPECT_EQ(px.width, c.width);
        EXPECT_EQ(px.height, c.height);
      } catch (const ImageFormatError& e) {
        ADD_FAILURE() << e.what();
      }
      continue;
    }
    try {
      (void)ImageFile::from_bytes(c.bytes);
      ADD_FAILURE() << "opened";
    } catch (const ImageFormatError& e) {
      EXPECT_EQ(e.kind(), ImageFormatError::Kind::corrupt) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
    EXPECT_EQ(hevc_decoder_pictures(), pictures);
  }
}

// The primary picture of `bytes` decoded by the HEIF library through our decoder, with no reader
// in front of it: whether it decoded, and its size.
struct Direct {
  bool ok = false;
  int width = 0, height = 0;
};

Direct decode_directly(const std::string& bytes) {
  Direct out;
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr).code != heif_error_Ok) {
    return out;
  }
  heif_image_handle* handle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &handle).code != heif_error_Ok) return out;
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> h(handle, heif_image_handle_release);
  std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(heif_decoding_options_alloc(),
                                                                                  heif_decoding_options_free);
  options->decoder_id = HEVC_DECODER_ID;
  heif_image* img = nullptr;
  const heif_error err = heif_decode_image(handle, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.get());
  if (err.code != heif_error_Ok) {
    return out;
  }
  out.ok = true;
  out.width = heif_image_get_width(img, heif_channel_interleaved);
  out.height = heif_image_get_height(img, heif_channel_interleaved);
  heif_image_release(img);
  return out;
}

// A picture whose data holds a sequence parameter set that no reader proved (here: one hidden
// behind a reserved NAL unit, with only the configuration's allowed, as a reader that stopped at
// the first unit of another type would have allowed) is refused by the decoder before it decodes
// it; with its parameter sets proven, the same decoder decodes a sound file.
TEST_F(HeifStructure, TheDecoderRefusesAParameterSetTheReaderDidNotProve) {
  const test::HeifFixture hidden = test::hidden_sps_shape();
  const std::string bytes = test::make_heif_fixture(hidden);
  test::HeifFixture configured = hidden;
  configured.width = hidden.configured_sps_width;
  configured.height = hidden.configured_sps_height;
  const HevcAllowedParameterSets only_configured({test::heif_fixture_sps(configured)});
  const std::uint64_t pictures = hevc_decoder_pictures();
  const Direct d = decode_directly(bytes);
  EXPECT_FALSE(d.ok) << d.width << " x " << d.height;
  EXPECT_EQ(hevc_decoder_pictures(), pictures);

  // A sound file decodes while its proven parameter sets are allowed, and no longer once the
  // allowance has ended.
  test::HeifFixture other;
  other.width = 128;
  other.height = 64;
  const std::string sound = test::make_heif_fixture(other);
  {
    const HevcAllowedParameterSets proven(read_heif_coded_sizes(sound).sequence_parameter_sets);
    const Direct ok = decode_directly(sound);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.width, 128);
  }
  EXPECT_FALSE(decode_directly(sound).ok);
}

// What the product answers for `bytes` when it opens and decodes the file whole.
std::string verdict_of(const std::string& bytes) {
  try {
    ImageFile f = ImageFile::from_bytes(bytes);
    const RgbaImage px = f.decode();
    return "readable " + std::to_string(px.width) + "x" + std::to_string(px.height);
  } catch (const ImageFormatError&) {
    return "unreadable";
  }
}

// A picture whose coded data sends its sequence parameter set again gets the same verdict on
// every decode: with its picture parameter sets sent again after it, it decodes whole; without
// them its slice has no picture parameter set in force for libde265, and it is refused.
TEST_F(HeifStructure, AParameterSetSentAgainGetsTheSameVerdictOnEveryDecode) {
  test::HeifFixture with_pps = test::sps_again_without_pps_shape();
  with_pps.own_pps_in_data = true;
  const struct {
    const char* name;
    test::HeifFixture shape;
    std::string verdict;
  } cases[] = {
      {"with its picture parameter sets", with_pps, "readable 96x64"},
      {"without its picture parameter sets", test::sps_again_without_pps_shape(), "unreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = test::make_heif_fixture(c.shape);
    for (int i = 0; i < 50; ++i) {
      const std::string verdict = verdict_of(bytes);
      EXPECT_EQ(verdict, c.verdict) << "decode " << i;
      if (verdict != c.verdict) break;
    }
  }
}

}  // namespace
}  // namespace kestrix
