// Our HEVC decoder for HEIF photos gives every sample the HEIF library's own decoder gives, and the
// photos' decodes take it.

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "image_fixtures.hpp"
#include "kestrix/picture/heif_items.hpp"
#include "kestrix/picture/hevc_decoder.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "support/heif_fixtures.hpp"

namespace kestrix {
namespace {

struct Decoded {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<std::uint8_t> samples;
};

// The primary picture of `bytes`, as 16-bit interleaved RGBA, by the decoder named `decoder_id`
// (with the HEIF library's strict decoding when `strict`).
Decoded decode_with(const std::string& bytes, const char* decoder_id, bool strict = false) {
  Decoded out;
  // What the photos' decodes hold while their file is open: the file's proven parameter sets.
  const HevcAllowedParameterSets allowed(read_heif_coded_sizes(bytes).sequence_parameter_sets);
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
  options->strict_decoding = strict ? 1 : 0;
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

// A picture whose BT.709 colour description only its coded stream holds: the RGB conversion
// follows what the HEVC decoder reports.
test::HeifFixture colour_in_stream() {
  test::HeifFixture f;
  f.width = 96;
  f.height = 64;
  f.colour_only_in_stream = true;
  return f;
}

// A small single picture of `side` x `side`.
test::HeifFixture small_picture(int side) {
  test::HeifFixture f;
  f.width = side;
  f.height = side;
  return f;
}

// `bytes` with one damage in its coded data, chosen by `seed`: a byte changed, or a run of up to
// 32 bytes cut out of the data (the file keeps its length: zeros fill its end).
std::string damaged_by_seed(std::string bytes, std::uint32_t seed) {
  std::mt19937 pick(seed);
  const std::size_t from = bytes.find("mdat") + 16;  // past the first NAL unit's size and header
  const std::size_t at = from + pick() % (bytes.size() - from);
  if (pick() % 2 == 0) {
    bytes[at] = static_cast<char>(bytes[at] ^ static_cast<char>(1 + pick() % 255));
  } else {
    const std::size_t run = std::min<std::size_t>(1 + pick() % 32, bytes.size() - at);
    bytes.erase(at, run);
    bytes.append(run, '\0');
  }
  return bytes;
}

// A single picture large enough to decode with worker threads, made once.
const std::string& large_picture() {
  static const std::string bytes = [] {
    test::HeifFixture f;
    f.width = 1024;
    f.height = 1024;
    f.quality = 60;
    return test::make_heif_fixture(f);
  }();
  return bytes;
}

// `bytes` with its coded data damaged from `from` on, every 97th byte, keeping its length.
std::string damaged(std::string bytes, std::size_t from) {
  const std::size_t mdat = bytes.find("mdat");
  for (std::size_t at = mdat + from; at < bytes.size(); at += 97) bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  return bytes;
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
      {"colour description only in the coded stream", test::make_heif_fixture(colour_in_stream())},
      {"small 96 x 96", test::make_heif_fixture(small_picture(96))},
      {"small 128 x 128", test::make_heif_fixture(small_picture(128))},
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

TEST_F(HevcDecoder, TheColourDescriptionOfTheStreamChangesTheConversion) {
  const std::string bytes = test::make_heif_fixture(colour_in_stream());
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  ASSERT_EQ(heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr).code, heif_error_Ok);
  heif_image_handle* handle = nullptr;
  ASSERT_EQ(heif_context_get_primary_image_handle(ctx.get(), &handle).code, heif_error_Ok);
  EXPECT_EQ(heif_image_handle_get_color_profile_type(handle), heif_color_profile_type_not_present);
  heif_image_handle_release(handle);
  // The same samples with the stream's default colour description convert to other colours.
  test::HeifFixture plain = colour_in_stream();
  plain.colour_only_in_stream = false;
  const Decoded described = decode_with(bytes, "libde265");
  const Decoded undescribed = decode_with(test::make_heif_fixture(plain), "libde265");
  ASSERT_TRUE(described.ok && undescribed.ok);
  EXPECT_FALSE(described.samples == undescribed.samples);
}

// A grid photo: the HEIF library makes a decoder a tile and decodes several at once; each tile
// decodes on one thread, to the samples of the library's own decoder.
TEST_F(HevcDecoder, AGridDecodesTileByTileOnOneThreadEach) {
  for (const int bits : {8, 10}) {
    SCOPED_TRACE(bits);
    test::HeifFixture f;
    f.width = 512;
    f.height = 256;
    f.bit_depth = bits;
    f.columns = 4;
    f.rows = 2;
    const std::string bytes = test::make_heif_fixture(f);
    const Decoded own = decode_with(bytes, "libde265");
    const std::uint64_t pictures = hevc_decoder_pictures();
    const std::uint64_t threaded = hevc_decoder_threaded_pictures();
    const Decoded ours = decode_with(bytes, HEVC_DECODER_ID);
    ASSERT_TRUE(own.ok);
    ASSERT_TRUE(ours.ok);
    EXPECT_EQ(ours.width, 512);
    EXPECT_EQ(ours.height, 256);
    EXPECT_TRUE(ours.samples == own.samples);
    EXPECT_EQ(hevc_decoder_pictures(), pictures + 8);
    EXPECT_EQ(hevc_decoder_threaded_pictures(), threaded);
    EXPECT_EQ(hevc_decoder_worker_threads_in_use(), 0);
  }
}

TEST_F(HevcDecoder, OnlyALargeSinglePictureTakesWorkerThreads) {
  EXPECT_EQ(hevc_decoder_threads_for(512, 512), 0);
  EXPECT_EQ(hevc_decoder_threads_for(999, 1000), 0);
  EXPECT_EQ(hevc_decoder_threads_for(1000, 1000), HEVC_DECODER_THREADS);
  EXPECT_EQ(hevc_decoder_threads_for(4032, 3024), HEVC_DECODER_THREADS);
  const Decoded own = decode_with(large_picture(), "libde265");
  const std::uint64_t threaded = hevc_decoder_threaded_pictures();
  const Decoded ours = decode_with(large_picture(), HEVC_DECODER_ID);
  ASSERT_TRUE(own.ok);
  ASSERT_TRUE(ours.ok);
  EXPECT_TRUE(ours.samples == own.samples);
  EXPECT_EQ(hevc_decoder_threaded_pictures(), threaded + 1);
  EXPECT_EQ(hevc_decoder_worker_threads_in_use(), 0);
}

// Large pictures decoded on several threads at once share one bound of worker threads; each
// still gives the library's own decoder's samples.
TEST_F(HevcDecoder, LargePicturesAtOnceShareOneBoundOfWorkerThreads) {
  const Decoded own = decode_with(large_picture(), "libde265");
  ASSERT_TRUE(own.ok);
  std::vector<Decoded> ours(4);
  {
    std::vector<std::thread> threads;
    for (Decoded& d : ours) threads.emplace_back([&d] { d = decode_with(large_picture(), HEVC_DECODER_ID); });
    for (std::thread& t : threads) t.join();
  }
  for (const Decoded& d : ours) {
    EXPECT_TRUE(d.ok);
    EXPECT_TRUE(d.samples == own.samples);
  }
  EXPECT_GE(hevc_decoder_worker_threads_peak(), HEVC_DECODER_THREADS);
  EXPECT_LE(hevc_decoder_worker_threads_peak(), HEVC_DECODER_THREAD_BOUND);
  EXPECT_EQ(hevc_decoder_worker_threads_in_use(), 0);
}

// Damaged coded data that the decoder reports is no picture: ours fails every decode of it,
// strict or not, with worker threads or without, and through the image library as a damaged or
// cut picture, never with samples guessed from rows the data does not hold (the library's own
// decoder gives a picture of the whole size for it, and a large picture's samples then differ
// from one decode to the next).
TEST_F(HevcDecoder, DamagedDataFailsEveryDecode) {
  const std::string bytes = damaged(large_picture(), 4096);
  EXPECT_TRUE(decode_with(bytes, "libde265").ok);
  for (int again = 0; again < 3; ++again) {
    EXPECT_FALSE(decode_with(bytes, HEVC_DECODER_ID).ok);
    EXPECT_FALSE(decode_with(bytes, HEVC_DECODER_ID, true).ok);
    try {
      const RgbaImage px = ImageFile::from_bytes(bytes).decode();
      ADD_FAILURE() << "decoded " << px.width << " x " << px.height;
    } catch (const ImageFormatError& e) {
      EXPECT_NE(e.kind(), ImageFormatError::Kind::not_recognised) << e.what();
    }
  }
}

// Damage in a small picture that the decoder does not report, and that leaves no block
// undecoded: libde265 decodes it without a word, from memory that the data never filled (its
// samples then differ from one decode to the next). libde265's check of where each slice ends
// finds these, and the samples come from a decoder that fills everything it reads: every decode
// of each damaged picture fails, from one thread or several at once, and through the image library
// as a damaged picture. (The damage points are chosen where libde265 alone decodes the picture.)
TEST_F(HevcDecoder, DamageTheDecoderDoesNotReportFailsEveryDecodeAlike) {
  struct Point {
    int side;
    std::uint32_t seed;
  };
  const Point points[] = {{96, 139}, {96, 177}, {96, 270}, {128, 61}, {128, 228}};
  for (const Point& p : points) {
    SCOPED_TRACE(testing::Message() << p.side << " x " << p.side << ", seed " << p.seed);
    const std::string intact = test::make_heif_fixture(small_picture(p.side));
    const Decoded own = decode_with(intact, "libde265");
    const Decoded ours = decode_with(intact, HEVC_DECODER_ID);
    ASSERT_TRUE(ours.ok);
    EXPECT_TRUE(ours.samples == own.samples);
    const std::string bytes = damaged_by_seed(intact, p.seed);
    for (int again = 0; again < 20; ++again) EXPECT_FALSE(decode_with(bytes, HEVC_DECODER_ID).ok);
    std::vector<Decoded> together(4);
    {
      std::vector<std::thread> threads;
      for (Decoded& d : together) threads.emplace_back([&d, &bytes] { d = decode_with(bytes, HEVC_DECODER_ID); });
      for (std::thread& t : threads) t.join();
    }
    for (const Decoded& d : together) EXPECT_FALSE(d.ok);
    try {
      const RgbaImage px = ImageFile::from_bytes(bytes).decode();
      ADD_FAILURE() << "decoded " << px.width << " x " << px.height;
    } catch (const ImageFormatError& e) {
      EXPECT_NE(e.kind(), ImageFormatError::Kind::not_recognised) << e.what();
    }
  }
}

// The answer of opening and decoding `bytes` whole: the picture's samples, or the failure's kind.
std::string answer_of(const std::string& bytes) {
  try {
    const RgbaImage px = ImageFile::from_bytes(bytes).decode();
    return std::string(px.rgba.begin(), px.rgba.end());
  } catch (const ImageFormatError& e) {
    return "refused " + std::to_string(static_cast<int>(e.kind()));
  }
}

// A grid whose tiles are coded taller than the cells their headers give (they would overlap, the
// tile decoded last winning), or whose tiles do not cover the size the grid gives (its last rows
// would be black), is refused at opening, before any tile is decoded, every time; a sound grid
// decodes to the same samples every time.
TEST_F(HevcDecoder, AGridWhoseTilesOverlapOrDoNotCoverItIsRefusedEveryTime) {
  test::HeifFixture overlapping;
  overlapping.width = 256;
  overlapping.height = 256;
  overlapping.columns = 2;
  overlapping.rows = 2;
  overlapping.header_height = 96;  // coded 128 x 128 each, in cells of 128 x 96
  test::HeifFixture uncovered;
  uncovered.width = 256;
  uncovered.height = 256;
  uncovered.columns = 2;
  uncovered.rows = 2;
  uncovered.grid_height = 320;
  test::HeifFixture sound = uncovered;
  sound.grid_height = 0;
  for (const auto& [name, shape, refused] : {std::tuple{"overlapping tiles", overlapping, true},
                                             std::tuple{"tiles that do not cover the grid", uncovered, true},
                                             std::tuple{"a sound grid", sound, false}}) {
    SCOPED_TRACE(name);
    const std::string bytes = test::make_heif_fixture(shape);
    std::set<std::string> answers;
    const std::uint64_t pictures = hevc_decoder_pictures();
    for (int i = 0; i < 8; ++i) answers.insert(answer_of(bytes));
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.begin()->starts_with("refused"), refused);
    if (refused) {
      EXPECT_EQ(*answers.begin(), "refused " + std::to_string(static_cast<int>(ImageFormatError::Kind::corrupt)));
      EXPECT_EQ(hevc_decoder_pictures(), pictures);
    }
  }
}

// A picture whose coded data gives a larger size than its header promises is refused at opening,
// before the decoder makes a frame of it; one whose header gives its coded size decodes.
TEST_F(HevcDecoder, APictureCodedLargerThanItsHeaderSaysIsRefusedBeforeItsDecode) {
  test::HeifFixture lying;
  lying.width = 512;
  lying.height = 512;
  lying.header_width = 64;
  lying.header_height = 64;
  const std::string bytes = test::make_heif_fixture(lying);
  const std::uint64_t pictures = hevc_decoder_pictures();
  try {
    ImageFile f = ImageFile::from_bytes(bytes);
    const RgbaImage px = f.decode();
    ADD_FAILURE() << "decoded " << px.width << " x " << px.height;
  } catch (const ImageFormatError& e) {
    EXPECT_EQ(e.kind(), ImageFormatError::Kind::corrupt) << e.what();
    EXPECT_NE(std::string(e.what()).find("512 x 512"), std::string::npos) << e.what();
  }
  EXPECT_EQ(hevc_decoder_pictures(), pictures);
  lying.header_width = 0;
  lying.header_height = 0;
  ImageFile honest = ImageFile::from_bytes(test::make_heif_fixture(lying));
  EXPECT_GE(honest.decode_memory({}, false), std::size_t{512} * 512 * 3);
  EXPECT_EQ(honest.decode().width, 512);
}

// The boxes of a grid photo cut anywhere, or with any byte of its boxes changed: the check of what
// its pictures code reads them without going astray, and the file opens or is refused as a
// picture that cannot be read, never as a failing disk.
TEST_F(HevcDecoder, TheCheckOfWhatAGridCodesReadsDamagedBoxesSafely) {
  test::HeifFixture f;
  f.width = 128;
  f.height = 128;
  f.columns = 2;
  f.rows = 2;
  const std::string bytes = test::make_heif_fixture(f);
  const std::size_t boxes_end = bytes.find("mdat");
  ASSERT_NE(boxes_end, std::string::npos);
  for (std::size_t at = 8; at < boxes_end; ++at) {
    for (const std::string& damaged : {bytes.substr(0, at), [&] {
                                         std::string b = bytes;
                                         b[at] = static_cast<char>(b[at] ^ 0xFF);
                                         return b;
                                       }()}) {
      try {
        (void)ImageFile::from_bytes(damaged);
      } catch (const ImageFormatError&) {
      } catch (const ImageTooLargeError&) {
      }
    }
  }
}

// Two sides as large as the coded size fields hold: their product is no overflow.
TEST_F(HevcDecoder, TheThreadsOfAHugeCodedSizeAreCountedWithoutOverflow) {
  constexpr std::int64_t kSide = 4294967294;  // 2^32 - 2, the largest side the parser takes
  EXPECT_EQ(hevc_decoder_threads_for(kSide, kSide), HEVC_DECODER_THREADS);
  EXPECT_EQ(hevc_decoder_threads_for(kSide, 1), HEVC_DECODER_THREADS);
  EXPECT_EQ(hevc_decoder_threads_for(0, kSide), 0);
  EXPECT_EQ(hevc_decoder_threads_for(3, 3), 0);
}

}  // namespace
}  // namespace kestrix
