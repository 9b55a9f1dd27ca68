// Opening pictures in two steps: the header alone, then one decode, with typed failures for
// missing files, data that is no picture we read, files cut short and oversized headers.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vips/vips8>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "image_fixtures.hpp"
#include "kestrix/picture/heif_items.hpp"
#include "kestrix/picture/hevc_decoder.hpp"
#include "kestrix/picture/exif_transpose.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/picture/decoder_standins.hpp"
#include "kestrix/picture/decode_budget.hpp"
#include "kestrix/platform/event.hpp"
#include "support/crafted_pictures.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using kestrix::test::encoded;
using kestrix::test::png_chunk;
using kestrix::test::put_be32;
using kestrix::test::max_difference;
using kestrix::test::raster_of;

namespace {

using Kind = ImageFormatError::Kind;

// A PNG whose header announces w x h RGB pixels, followed by a few bytes of pixel data only.
std::string png_header_only(std::uint32_t w, std::uint32_t h) {
  std::string ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  out += png_chunk("IHDR", ihdr);
  out += png_chunk("IDAT", std::string("\x78\x9c\x63\x60\x00\x00", 6));
  out += png_chunk("IEND", "");
  return out;
}

// What opening and decoding `path` ends with: nullopt for success, else the failure's kind.
std::optional<ImageErrorKind> failure_of(const std::function<void()>& attempt, std::string* what = nullptr) {
  try {
    attempt();
  } catch (const std::exception& e) {
    if (what != nullptr) *what = e.what();
    return image_error_class(e).kind;
  }
  return std::nullopt;
}

std::optional<ImageErrorKind> open_and_decode(const std::filesystem::path& p, std::string* what = nullptr) {
  return failure_of([&] { ImageFile::open(p.string()).decode(); }, what);
}

// A byte source over `bytes` whose reads fail with `err` once `fail_after` bytes were served.
class FailingSource final : public ImageByteSource {
 public:
  FailingSource(std::string bytes, std::size_t fail_after, int err)
      : inner_(make_image_memory_source(std::move(bytes))), fail_after_(fail_after), err_(err) {}
  std::int64_t read(void* buffer, std::int64_t length) override {
    if (pos_ >= static_cast<std::int64_t>(fail_after_)) {
      errno = err_;
      return -1;
    }
    length = std::min<std::int64_t>(length, static_cast<std::int64_t>(fail_after_) - pos_);
    const std::int64_t n = inner_->read(buffer, length);
    if (n > 0) pos_ += n;
    return n;
  }
  std::int64_t seek(std::int64_t offset, int whence) override {
    const std::int64_t at = inner_->seek(offset, whence);
    if (at >= 0) pos_ = at;
    return at;
  }
  std::int64_t size() override { return inner_->size(); }
  std::string read_at(std::int64_t offset, std::size_t n, int* error) override {
    if (offset + static_cast<std::int64_t>(n) > static_cast<std::int64_t>(fail_after_) && fail_after_ < 64) {
      errno = err_;
      *error = -1;
      return {};
    }
    return inner_->read_at(offset, n, error);
  }

 private:
  std::unique_ptr<ImageByteSource> inner_;
  std::size_t fail_after_;
  int err_;
  std::int64_t pos_ = 0;
};

// Grey 17 x 16 signature copy of a decoded picture, turned upright first.
RgbaImage signature_copy(const RgbaImage& decoded, int orientation) {
  return resize_bilinear(to_grey(exif_transpose_safe(decoded, orientation)), 17, 16);
}

class ImageFileTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto p = dir / name;
    test::write_file(p, bytes);
    return p;
  }
};

}  // namespace

TEST_F(ImageFileTest, HeaderFirstThenOneDecodeForEveryLibraryFormat) {
  const vips::VImage rgb = test::smooth_rgb(48, 32);
  const vips::VImage rgba = rgb.bandjoin_const({200}).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // Transparent where red is low: GIF keeps that as its transparent index.
  const vips::VImage holes = (rgb[0] < 60).ifthenelse(0, 255).cast(VIPS_FORMAT_UCHAR);
  const vips::VImage cutout = rgb.bandjoin(holes).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  const vips::VImage cmyk = rgb.colourspace(VIPS_INTERPRETATION_CMYK);
  const vips::VImage deep = (rgb.cast(VIPS_FORMAT_USHORT) * 257).cast(VIPS_FORMAT_USHORT).copy(
      vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
  const vips::VImage grey = rgb[1].copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
  struct Case {
    const char* name;
    std::string bytes;
    ImageFormat format;
    int channels;  // of the decoded picture
    bool alpha;
    bool palette;
  };
  const Case cases[] = {
      {"a.jpg", encoded(rgb, ".jpg[Q=95]"), ImageFormat::jpeg, 3, false, false},
      {"a.png", encoded(rgb, ".png"), ImageFormat::png, 3, false, false},
      {"alpha.png", encoded(rgba, ".png"), ImageFormat::png, 4, true, false},
      {"grey.png", encoded(grey, ".png"), ImageFormat::png, 1, false, false},
      {"palette.png", encoded(rgb, ".png[palette]"), ImageFormat::png, 3, false, true},
      {"a.webp", encoded(rgb, ".webp[lossless]"), ImageFormat::webp, 3, false, false},
      {"cmyk.jpg", encoded(cmyk, ".jpg[Q=95]"), ImageFormat::jpeg, 3, false, false},
      {"deep.png", encoded(deep, ".png"), ImageFormat::png, 3, false, false},
      {"a.tif", encoded(rgb, ".tif"), ImageFormat::tiff, 3, false, false},
      {"a.gif", encoded(rgb, ".gif"), ImageFormat::gif, 3, false, true},
      {"cutout.gif", encoded(cutout, ".gif"), ImageFormat::gif, 4, true, true},
  };
  for (const auto& c : cases) {
    const auto p = write(c.name, c.bytes);
    ImageFile f = ImageFile::open(p.string());
    const ImageHeader& h = f.header();
    EXPECT_EQ(h.format, c.format) << c.name;
    EXPECT_EQ(h.width, 48) << c.name;
    EXPECT_EQ(h.height, 32) << c.name;
    EXPECT_EQ(h.has_alpha, c.alpha) << c.name;
    EXPECT_EQ(h.palette, c.palette) << c.name;
    EXPECT_EQ(h.orientation, 1) << c.name;
    EXPECT_TRUE(h.decodable) << c.name;
    EXPECT_EQ(f.peek(8), c.bytes.substr(0, 8)) << c.name;
    const RgbaImage img = f.decode();
    EXPECT_EQ(img.width, 48) << c.name;
    EXPECT_EQ(img.height, 32) << c.name;
    EXPECT_EQ(img.channels, c.channels) << c.name;
    if (std::string(c.name) == "cutout.gif") {
      EXPECT_EQ(img.at(0, 0)[3], 0);
      EXPECT_EQ(img.at(47, 0)[3], 255);
      continue;
    }
    // The colours come through (lossy and palette formats within a few levels).
    const RgbaImage want = to_grey(raster_of(rgb));
    // CMYK goes through colour profiles both ways, which moves colours near the gamut's edge.
    const bool cmyk_file = std::string(c.name) == "cmyk.jpg";
    const bool lossy = c.format == ImageFormat::jpeg || c.palette;
    EXPECT_LE(max_difference(to_grey(img), c.channels == 1 ? raster_of(grey) : want), cmyk_file ? 48 : lossy ? 12 : 0)
        << c.name;
    if (cmyk_file) {
      EXPECT_EQ(h.interpretation, ImageInterpretation::cmyk);
    }
    if (std::string(c.name) == "deep.png") {
      EXPECT_EQ(h.bit_depth, 16);
    }
    // The same bytes from memory give the same picture.
    EXPECT_EQ(ImageFile::from_bytes(c.bytes).decode().rgba, img.rgba) << c.name;
  }
}

TEST_F(ImageFileTest, PeekGivesTheFirstBytesOfTheSameOpen) {
  const std::string bytes = encoded(test::smooth_rgb(20, 20), ".png");
  ImageFile f = ImageFile::open(write("p.png", bytes).string());
  EXPECT_EQ(f.peek(32), bytes.substr(0, 32));
  EXPECT_EQ(f.peek(1 << 20), bytes);  // shorter data: all of it
  f.close();
  EXPECT_EQ(f.header().width, 20);  // still there after closing
  EXPECT_THROW(f.peek(4), KestrixError);
  EXPECT_THROW(f.decode(), KestrixError);
}

TEST_F(ImageFileTest, WhatIsNoPictureOfOursIsNotRecognised) {
  // libvips' own sniffing would load the text as a matrix and the SVG through its vector
  // renderer; every one of these must fail the same way, as an input/output kind of failure
  // without an error number.
  const std::pair<const char*, std::string> cases[] = {
      {"notes.jpg", "hello, this is plain text\nnot a picture\n"},
      {"matrix.jpg", "2 2\n1 2\n3 4\n"},
      {"vector.jpg",
       "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
       "<rect width=\"64\" height=\"64\" fill=\"red\"/></svg>\n"},
      {"empty.jpg", ""},
      {"two.jpg", "\xFF\xD8"},
      {"pdf.png", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"},
  };
  for (const auto& [name, bytes] : cases) {
    const auto p = write(name, bytes);
    try {
      ImageFile::open(p.string());
      ADD_FAILURE() << name << " opened";
    } catch (const ImageFormatError& e) {
      EXPECT_EQ(e.kind(), Kind::not_recognised) << name << ": " << e.what();
      const ImageErrorClass c = image_error_class(e);
      EXPECT_TRUE(c.is_io_class) << name;
      EXPECT_FALSE(c.carries_errno) << name;
    }
  }
}

TEST_F(ImageFileTest, MissingFileOrFolderIsAnOperatingSystemError) {
  try {
    ImageFile::open((dir / "gone.jpg").string());
    FAIL() << "opened";
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    const ImageErrorClass c = image_error_class(e);
    EXPECT_EQ(c.kind, ImageErrorKind::os);
    EXPECT_TRUE(c.is_io_class);
    EXPECT_TRUE(c.carries_errno);
    EXPECT_EQ(c.error_number, ENOENT);
  }
  try {
    ImageFile::open(dir.str());
    FAIL() << "opened a folder";
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), EISDIR);
  }
  // A named pipe without a writer is refused at once instead of waiting for one.
  const std::string fifo = (dir / "pipe.jpg").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(ImageFile::open(fifo), OSError);
}

TEST_F(ImageFileTest, AFailedReadKeepsItsErrorNumber) {
  const std::string bytes = encoded(test::busy_rgb(200, 200), ".jpg");
  // The header reads; the pixel data then fails with EIO, decoded whole or in bands, by libjpeg
  // in strips or by the library's loader.
  const std::function<void(ImageFile&)> decodes[] = {
      [](ImageFile& f) { (void)f.decode(); },
      [](ImageFile& f) { f.decode_in_bands([](const RasterBand&) {}); },
      [](ImageFile& f) { f.decode_in_bands([](const RasterBand&) {}, ImageFile::BandDecoder::image_library); },
  };
  for (const auto& decode : decodes) {
    ImageFile f = ImageFile::from_source(std::make_unique<FailingSource>(bytes, bytes.size() / 2, EIO), "flaky.jpg");
    EXPECT_EQ(f.header().width, 200);
    try {
      decode(f);
      ADD_FAILURE() << "decoded";
    } catch (const OSError& e) {
      EXPECT_EQ(e.error_number(), EIO) << e.what();
      EXPECT_TRUE(image_error_class(e).carries_errno);
    }
  }
  // A failure already at the first bytes.
  try {
    ImageFile::from_source(std::make_unique<FailingSource>(bytes, 0, EACCES), "locked.jpg");
    FAIL() << "opened";
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), EACCES);
  }
}

TEST_F(ImageFileTest, FilesCutShortFailAsTruncated) {
  const vips::VImage busy = test::busy_rgb(256, 192);
  const std::pair<const char*, std::string> cases[] = {
      {"cut.jpg", encoded(busy, ".jpg")},   {"cut.png", encoded(busy, ".png")},
      {"cut.webp", encoded(busy, ".webp")}, {"cut.gif", encoded(busy, ".gif")},
      {"cut.tif", encoded(busy, ".tif")},
  };
  for (const auto& [name, whole] : cases) {
    // As `head -c <half> whole > cut` leaves it.
    for (const double share : {0.5, 0.9}) {
      const auto p = write(name, whole.substr(0, static_cast<std::size_t>(whole.size() * share)));
      std::string what;
      const auto kind = open_and_decode(p, &what);
      ASSERT_TRUE(kind.has_value()) << name << " at " << share << " decoded";
      EXPECT_EQ(*kind, ImageErrorKind::truncated) << name << " at " << share << ": " << what;
    }
    // The whole file decodes.
    EXPECT_FALSE(open_and_decode(write(name, whole)).has_value()) << name;
  }
  // The image library's default would have handed back the cut JPEG as a grey-filled success.
  const std::string jpeg = encoded(busy, ".jpg");
  const std::string cut = jpeg.substr(0, jpeg.size() / 2);
  vips::VImage lenient = vips::VImage::new_from_buffer(cut.data(), cut.size(), "");
  EXPECT_NO_THROW(lenient.avg());
  vips_error_clear();
}

TEST_F(ImageFileTest, DamagedPixelDataIsCorruptNotTruncated) {
  std::string png = encoded(test::busy_rgb(128, 128), ".png");
  // Overwrite a stretch in the middle of the compressed pixels, keeping the length.
  for (std::size_t i = png.size() / 2; i < png.size() / 2 + 64; ++i) png[i] = static_cast<char>(png[i] ^ 0x5A);
  std::string what;
  const auto kind = open_and_decode(write("damaged.png", png), &what);
  ASSERT_TRUE(kind.has_value());
  EXPECT_EQ(*kind, ImageErrorKind::corrupt) << what;
  EXPECT_FALSE(image_error_class(ImageFormatError(Kind::corrupt, "x")).is_io_class);
}

TEST_F(ImageFileTest, OversizedHeaderIsRefusedBeforeAnyPixelMemory) {
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  const auto p = write("bomb.png", png_header_only(40000, 40000));
  try {
    ImageFile::open(p.string());
    FAIL() << "opened";
  } catch (const ImageTooLargeError& e) {
    const ImageErrorClass c = image_error_class(e);
    EXPECT_EQ(c.kind, ImageErrorKind::too_large);
    EXPECT_FALSE(c.is_io_class);
    EXPECT_NE(std::string(e.what()).find("1600000000"), std::string::npos) << e.what();
  }
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  // 40000 x 40000 RGB would be 4.8 GB; nothing near it was taken (the peak grew by < 64 MB).
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
  // Twice the limit exactly still opens (its header; its pixel data here is a stub).
  EXPECT_EQ(ImageFile::open(write("edge.png", png_header_only(20000, 25000)).string()).header().width, 20000);
  EXPECT_THROW(ImageFile::open(write("over.png", png_header_only(20000, 25001)).string()), ImageTooLargeError);
}

TEST_F(ImageFileTest, SidewaysJpegGivesTheUprightSizeAndTheSameSmallCopies) {
  // A smooth field with a bright block near its top left corner.
  const vips::VImage xy = vips::VImage::xyz(160, 120);
  const vips::VImage block = (xy[0] >= 10) & (xy[0] < 40) & (xy[1] >= 10) & (xy[1] < 30);
  const vips::VImage upright = block.ifthenelse(std::vector<double>{250, 250, 250}, test::smooth_rgb(160, 120))
                                   .cast(VIPS_FORMAT_UCHAR)
                                   .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // Stored turned a quarter anticlockwise, with orientation 6 (turn clockwise to show).
  vips::VImage stored = upright.rot270().copy();
  stored.set(VIPS_META_ORIENTATION, 6);
  const auto twin = write("upright.jpg", encoded(upright, ".jpg[Q=95]"));
  const auto side = write("sideways.jpg", encoded(stored, ".jpg[Q=95]"));

  ImageFile s = ImageFile::open(side.string());
  EXPECT_EQ(s.header().orientation, 6);
  EXPECT_EQ(s.header().width, 120);
  EXPECT_EQ(s.header().height, 160);
  EXPECT_EQ(s.header().upright_width(), 160);
  EXPECT_EQ(s.header().upright_height(), 120);
  EXPECT_EQ(s.header().exif.substr(0, 6), std::string("Exif\0\0", 6));
  const RgbaImage side_up = exif_transpose_safe(s.decode(), s.header().orientation);
  EXPECT_EQ(side_up.width, 160);
  EXPECT_EQ(side_up.height, 120);

  ImageFile u = ImageFile::open(twin.string());
  const RgbaImage up = u.decode();
  EXPECT_LE(max_difference(resize_bilinear(to_grey(side_up), 17, 16), resize_bilinear(to_grey(up), 17, 16)), 2);
  EXPECT_LE(max_difference(resize_box(to_rgb(side_up), 2, 2), resize_box(to_rgb(up), 2, 2)), 2);
}

TEST_F(ImageFileTest, ShrinkOnLoadAgreesWithTheFullDecode) {
  const vips::VImage field = test::smooth_rgb(1600, 1200);
  vips::VImage turned = field.rot270().copy();
  turned.set(VIPS_META_ORIENTATION, 6);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"smooth.jpg", encoded(field, ".jpg[Q=92]")},
      {"smooth.webp", encoded(field, ".webp[Q=92]")},
      {"turned.jpg", encoded(turned, ".jpg[Q=92]")},
  };
  for (const auto& c : cases) {
    const auto p = write(c.name, c.bytes);
    ImageFile full = ImageFile::open(p.string());
    const int o = full.header().orientation;
    const RgbaImage whole = full.decode();
    ImageFile f = ImageFile::open(p.string());
    const RgbaImage reduced = f.decode(DecodeOptions{17, 16});
    // Decoded smaller, yet at least twice the target, and the header keeps the full size.
    EXPECT_LT(reduced.width, whole.width) << c.name;
    EXPECT_GE(exif_transpose_safe(reduced, o).width, 34) << c.name;
    EXPECT_GE(exif_transpose_safe(reduced, o).height, 32) << c.name;
    EXPECT_EQ(f.header().width, whole.width) << c.name;
    EXPECT_LE(max_difference(signature_copy(reduced, o), signature_copy(whole, o)), 2) << c.name;
  }
  // A target close to the picture's size decodes at full size.
  const auto p = write("small.jpg", encoded(test::smooth_rgb(60, 40), ".jpg"));
  EXPECT_EQ(ImageFile::open(p.string()).decode(DecodeOptions{40, 30}).width, 60);
}

TEST_F(ImageFileTest, HeifIsNeverTurnedTwice) {
  ASSERT_TRUE(HEIF_AVAILABLE());
  vips::VImage stored = test::smooth_rgb(64, 48).copy();
  stored.set(VIPS_META_ORIENTATION, 6);
  const auto p = write("photo.heic", encoded(stored, ".heic[Q=90]"));
  ImageFile f = ImageFile::open(p.string());
  EXPECT_EQ(f.header().format, ImageFormat::heif);
  EXPECT_EQ(f.header().orientation, 1);
  const RgbaImage img = exif_transpose_safe(f.decode(), f.header().orientation);
  EXPECT_EQ(img.width, 64);
  EXPECT_EQ(img.height, 48);
  EXPECT_EQ(img.channels, 3);
  // No embedded thumbnail: a small target still decodes (at full size).
  EXPECT_EQ(ImageFile::open(p.string()).decode(DecodeOptions{8, 8}).width, 64);
  // Cut short.
  const std::string whole = test::read_file(p);
  EXPECT_EQ(open_and_decode(write("cut.heic", whole.substr(0, whole.size() / 2))), ImageErrorKind::truncated);
}

TEST_F(ImageFileTest, ManyThreadsOpenAtOnce) {
  std::vector<std::filesystem::path> files;
  std::vector<std::vector<std::uint8_t>> expected;
  for (int i = 0; i < 6; ++i) {
    const vips::VImage im = test::smooth_rgb(300 + 20 * i, 200);
    files.push_back(write("t" + std::to_string(i) + (i % 2 ? ".png" : ".jpg"), encoded(im, i % 2 ? ".png" : ".jpg")));
    expected.push_back(signature_copy(ImageFile::open(files.back().string()).decode(DecodeOptions{17, 16}), 1).rgba);
  }
  files.push_back(write("bad.jpg", "not a picture"));
  std::atomic<int> mismatches{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (std::size_t i = 0; i < files.size(); ++i) {
          const std::size_t k = (i + static_cast<std::size_t>(t)) % files.size();
          try {
            const auto got = signature_copy(ImageFile::open(files[k].string()).decode(DecodeOptions{17, 16}), 1).rgba;
            if (k >= expected.size() || got != expected[k]) ++mismatches;
          } catch (const ImageFormatError& e) {
            if (k < expected.size() || e.kind() != Kind::not_recognised) ++failures;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(failures, 0);
}

TEST_F(ImageFileTest, OneFailuresMessageDoesNotCarryAnEarlierOne) {
  const std::string jpeg = encoded(test::busy_rgb(128, 128), ".jpg");
  std::string first, second;
  open_and_decode(write("a.jpg", jpeg.substr(0, jpeg.size() / 2)), &first);
  const std::string png = encoded(test::busy_rgb(128, 128), ".png");
  open_and_decode(write("b.png", png.substr(0, png.size() / 2)), &second);
  EXPECT_EQ(second.find("Jpeg"), std::string::npos) << second;
  EXPECT_EQ(second.find('\n'), std::string::npos) << second;
}

// The image library keeps one error buffer for the whole process. A sound HEIF load through the
// library's own sources leaves "bad seek to N" there; ours leaves nothing. A damaged PNG decoded
// after them reports its own fault only, and is corrupt, not a file cut short.
TEST_F(ImageFileTest, AFailureReportsOnlyItsOwnFault) {
  ASSERT_TRUE(HEIF_AVAILABLE());
  const std::string heic = encoded(test::busy_rgb(200, 150), ".heic[Q=60]");
  discard_image_library_errors();
  EXPECT_FALSE(open_and_decode(write("sound.heic", heic)).has_value());
  EXPECT_EQ(std::string(vips_error_buffer()).find("bad seek"), std::string::npos) << vips_error_buffer();
  {
    const HevcAllowedParameterSets allowed(read_heif_coded_sizes(heic).sequence_parameter_sets);
    vips::VImage other = vips::VImage::new_from_buffer(heic.data(), heic.size(), "");
    (void)other.avg();
  }
  ASSERT_NE(std::string(vips_error_buffer()).find("bad seek to"), std::string::npos) << vips_error_buffer();

  std::string png = encoded(test::busy_rgb(128, 128), ".png");
  for (std::size_t i = png.size() / 2; i < png.size() / 2 + 64; ++i) png[i] = static_cast<char>(png[i] ^ 0x5A);
  for (const bool from_file : {true, false}) {
    SCOPED_TRACE(from_file);
    std::string what;
    const auto kind = from_file ? open_and_decode(write("damaged.png", png), &what)
                                : failure_of([&] { ImageFile::from_bytes(png).decode(); }, &what);
    ASSERT_TRUE(kind.has_value());
    EXPECT_EQ(*kind, ImageErrorKind::corrupt) << what;
    EXPECT_EQ(what.find("seek"), std::string::npos) << what;
    EXPECT_EQ(what.find("heif"), std::string::npos) << what;
    EXPECT_NE(what.find("png"), std::string::npos) << what;
  }
}

// The same while sound HEIF photos decode on other threads all along.
TEST_F(ImageFileTest, AFailureReportsOnlyItsOwnFaultWhileOtherThreadsDecode) {
  ASSERT_TRUE(HEIF_AVAILABLE());
  const std::string heic = encoded(test::busy_rgb(160, 120), ".heic[Q=60]");
  std::string png = encoded(test::busy_rgb(128, 128), ".png");
  for (std::size_t i = png.size() / 2; i < png.size() / 2 + 64; ++i) png[i] = static_cast<char>(png[i] ^ 0x5A);
  std::atomic<int> heif_failures{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> others;
  for (int t = 0; t < 3; ++t) {
    others.emplace_back([&] {
      while (!done.load()) {
        if (failure_of([&] { ImageFile::from_bytes(heic).decode(); })) ++heif_failures;
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    std::string what;
    const auto kind = failure_of([&] { ImageFile::from_bytes(png).decode(); }, &what);
    ASSERT_TRUE(kind.has_value());
    EXPECT_EQ(*kind, ImageErrorKind::corrupt) << what;
    EXPECT_EQ(what.find("seek"), std::string::npos) << what;
  }
  done = true;
  for (std::thread& t : others) t.join();
  EXPECT_EQ(heif_failures.load(), 0);
}

namespace {

// A source over `bytes` whose first read once it is armed waits for `go`, after saying so with
// `waiting`: a decode held at that point with its capture running.
class HeldSource final : public ImageByteSource {
 public:
  HeldSource(std::string bytes, platform::Event& waiting, platform::Event& go)
      : inner_(make_image_memory_source(std::move(bytes))), waiting_(waiting), go_(go) {}
  void arm() { armed_ = true; }
  std::int64_t read(void* buffer, std::int64_t length) override {
    hold();
    return inner_->read(buffer, length);
  }
  std::int64_t seek(std::int64_t offset, int whence) override { return inner_->seek(offset, whence); }
  std::int64_t size() override { return inner_->size(); }
  std::string read_at(std::int64_t offset, std::size_t n, int* error) override {
    hold();
    return inner_->read_at(offset, n, error);
  }

 private:
  void hold() {
    if (!armed_) return;
    armed_ = false;
    waiting_.set();
    go_.wait();
  }
  std::unique_ptr<ImageByteSource> inner_;
  platform::Event& waiting_;
  platform::Event& go_;
  bool armed_ = false;
};

struct TwoFailures {
  std::string held;   // the decode that was held while the other failed
  std::string other;
};

// Decodes `held` on a thread of its own, holds it at its first read, decodes and fails `other`
// meanwhile on this thread, then lets the held decode go on to its own failure.
TwoFailures fail_while_another_fails(const std::string& held, const std::string& other) {
  platform::Event waiting, go;
  auto source = std::make_unique<HeldSource>(held, waiting, go);
  HeldSource* raw = source.get();
  ImageFile file = ImageFile::from_source(std::move(source), "held");
  raw->arm();
  TwoFailures out;
  std::thread t([&] { failure_of([&] { file.decode(); }, &out.held); });
  waiting.wait();
  failure_of([&] { ImageFile::from_bytes(other).decode(); }, &out.other);
  go.set();
  t.join();
  return out;
}

}  // namespace

// Two pictures fail at once on two threads: each failure reports its own fault and nothing of the
// other's, whichever of them reports first.
TEST_F(ImageFileTest, TwoDecodesFailingAtOnceEachReportOnlyTheirOwnFault) {
  const std::string jpeg = encoded(test::busy_rgb(128, 128), ".jpg");
  const std::string truncated_jpeg = jpeg.substr(0, jpeg.size() / 2);
  std::string damaged_png = encoded(test::busy_rgb(128, 128), ".png");
  for (std::size_t i = damaged_png.size() / 2; i < damaged_png.size() / 2 + 64; ++i) {
    damaged_png[i] = static_cast<char>(damaged_png[i] ^ 0x5A);
  }
  struct Case {
    const std::string* held;
    const char* held_mark;  // what only the held picture's report holds
    const std::string* other;
    const char* other_mark;
  };
  const Case cases[] = {{&truncated_jpeg, "Jpeg", &damaged_png, "png"}, {&damaged_png, "png", &truncated_jpeg, "Jpeg"}};
  for (const Case& c : cases) {
    const TwoFailures f = fail_while_another_fails(*c.held, *c.other);
    EXPECT_NE(f.held.find(c.held_mark), std::string::npos) << f.held;
    EXPECT_EQ(f.held.find(c.other_mark), std::string::npos) << f.held;
    EXPECT_NE(f.other.find(c.other_mark), std::string::npos) << f.other;
    EXPECT_EQ(f.other.find(c.held_mark), std::string::npos) << f.other;
  }
}

// The library's reports come back to the thread that makes them, as the captures rely on.
TEST(ImageLibraryReports, ReachTheThreadThatMakesThem) {
  require_image_library();
  EXPECT_TRUE(start_image_library_reports());
}

TEST(DecodeImageBytes, GivesRgbaOrThrows) {
  const RgbaImage img = decode_image_bytes(encoded(test::smooth_rgb(5, 4), ".png"));
  EXPECT_EQ(img.channels, 4);
  EXPECT_EQ(img.width, 5);
  EXPECT_EQ(img.at(0, 0)[3], 255);
  EXPECT_THROW(decode_image_bytes("plain text"), ImageFormatError);
}

// A GIF whose frames' data cannot code its picture is refused as corrupt when it is opened,
// before any decode reserves memory for it; a one-pixel GIF whose frame fills its screen stays
// readable.
TEST(GifFrames, AGifWhoseFramesCannotCodeItsPictureIsRefusedAtOpen) {
  for (const test::CraftedPicture& c : test::crafted_short_gifs()) {
    SCOPED_TRACE(c.name);
    const std::size_t held_before = picture_decode_budget().most_held();
    try {
      (void)ImageFile::from_bytes(c.bytes, c.name);
      ADD_FAILURE() << "opened";
    } catch (const ImageFormatError& e) {
      EXPECT_EQ(e.kind(), ImageFormatError::Kind::corrupt) << e.what();
      EXPECT_NE(std::string(e.what()).find("frames' data codes at most"), std::string::npos) << e.what();
    }
    EXPECT_EQ(picture_decode_budget().most_held(), held_before);
  }
  ImageFile one = ImageFile::from_bytes(test::crafted_gif(1, 1, 0, 0, 1, 1), "one_pixel.gif");
  EXPECT_EQ(one.header().width, 1);
  EXPECT_EQ(one.decode().width, 1);
}
