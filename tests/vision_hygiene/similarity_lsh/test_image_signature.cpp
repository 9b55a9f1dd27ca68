/*
 * Builds small pictures, writes them to a temporary directory and signs them by path, so that
 * decoding, EXIF reading and hashing are exercised together. sign() pairs the result with the text
 * sent to stderr, because a failure shows as an empty optional plus a log line. The bit layout
 * tests use pictures whose neighbour comparisons are known beforehand, and expected times come
 * from local(), which follows the time zone of the machine. The two CaptureTime tests at the end
 * call the time functions without any file, and one of them switches the TZ variable of the
 * process for a moment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <thread>

#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/picture/vips_bridge.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/capture_time.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/hamming_distance.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/image_signature.hpp"
#include "support/capture_stderr.hpp"
#include "vision_hygiene/vision_fixtures.hpp"

namespace kestrix {
namespace {

// A grey picture of the given rows, as an image of the library.
vips::VImage grey_rows(int w, int h, const std::vector<int>& row) {
  // Each of the h rows repeats the same w values, so every hash row gets the same bits. The row
  // needs at least w entries between 0 and 255, since the cast would wrap larger ones.
  std::vector<std::uint8_t> px;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) px.push_back(static_cast<std::uint8_t>(row[static_cast<std::size_t>(x)]));
  }
  initialize_image_library();
  return vips_from_raster(test::raster(w, h, 1, std::move(px)));
}

// One signing attempt: an empty sig means failure, and err then holds the reason, which is why the
// tests stream it into their assertions.
struct Signed {
  std::optional<ImageSignature> sig;
  std::string err;
};

// The capture must exist before the call and be read before it goes out of scope. It ends with
// this function, so a caller can open its own capture afterwards.
Signed sign(const std::filesystem::path& p) {
  test::CaptureStderr cap;
  Signed out;
  out.sig = compute_image_signature(p.string());
  out.err = cap.text();
  return out;
}

// Returns the full path for the signing calls. Loops that pass the same name again put the next
// case's bytes in place of the previous ones.
std::filesystem::path write(const test::TempDir& dir, const std::string& name, const std::string& bytes) {
  const auto p = dir / name;
  test::write_file(p, bytes);
  return p;
}

// Expected time stamp for local clock fields. std::tm counts years from 1900 and months from 0, so
// June 2019 becomes 119 and 5. With tm_isdst at -1, mktime itself decides whether summer time
// applies; a fixed 0 would shift summer dates by an hour in zones that have it.
double local(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm));
}

TEST(ImageSignature, UniformColourGivesAllZeroDigits) {
  test::TempDir dir;
  // Multiplying by 0 and adding 120 keeps the size and bands but makes every sample 120. The
  // arithmetic yields floating point samples, hence the cast back to bytes before encoding.
  vips::VImage flat = test::smooth_rgb(40, 30) * 0 + 120;
  const auto p = write(dir, "flat.png", test::encoded(flat.cast(VIPS_FORMAT_UCHAR), ".png"));
  const Signed s = sign(p);
  ASSERT_TRUE(s.sig) << s.err;
  // A bit is set only where the left sample is strictly brighter than its right neighbour, so
  // equal neighbours give 0 and the whole hash is zeros.
  EXPECT_EQ(s.sig->hash, std::string(64, '0'));
  EXPECT_EQ(s.sig->w, 40);
  EXPECT_EQ(s.sig->h, 30);
  for (const auto v : s.sig->thumb_2x2) EXPECT_EQ(v, 120);
  EXPECT_EQ(s.sig->path, p.string());
  // Neither the file's metadata nor the name flat.png holds a date, and a missing time or model is
  // no error: nothing is logged.
  EXPECT_FALSE(s.sig->capture_ts);
  EXPECT_EQ(s.sig->camera_model, "");
  EXPECT_EQ(s.err, "");
}

TEST(ImageSignature, BitLayoutFixtures) {
  struct Case {
    const char* name;
    std::vector<int> row;
    std::string want;
  };
  // 17 samples make 16 comparisons per row, or four hex digits. The darkening row falls from 250
  // to 58, so each comparison is true and each digit is f. In the other row only columns 0, 4, 8
  // and 12 exceed their right neighbour, the first of each group of four; the digit 1 shows that
  // the first comparison is the lowest bit. With the order reversed it would be 8.
  std::vector<int> darkening, every_fourth;
  for (int c = 0; c < 17; ++c) {
    darkening.push_back(250 - 12 * c);
    every_fourth.push_back(c % 4 == 0 ? 180 : 60);
  }
  const std::vector<Case> cases = {{"rows darkening", darkening, std::string(64, 'f')},
                                   {"columns 0, 4, 8, 12 brighter", every_fourth, std::string(64, '1')}};
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = write(dir, "rows.png", test::encoded(grey_rows(17, 16, c.row), ".png"));
    const Signed s = sign(p);
    ASSERT_TRUE(s.sig) << s.err;
    EXPECT_EQ(s.sig->hash, c.want);
    EXPECT_EQ(calc_dhash_256(p.string()), c.want);
  }
}

TEST(ImageSignature, OddHashSizeDropsTheShortLastGroup) {
  test::TempDir dir;
  std::vector<int> darkening;
  // Hash size 5 needs 6 columns and 5 rows, which is the size of this picture. The values fall
  // from 200 to 100, so all 25 bits are set and a written seventh digit would show.
  for (int c = 0; c < 6; ++c) darkening.push_back(200 - 20 * c);
  const auto p = write(dir, "small.png", test::encoded(grey_rows(6, 5, darkening), ".png"));
  const auto sig = compute_image_signature(p.string(), 5);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->hash, "ffffff");  // 25 bits: six whole digits, the 25th bit not written
}

TEST(ImageSignature, SidewaysPictureWithOrientationMatchesItsUprightTwin) {
  test::TempDir dir;
  const vips::VImage upright = test::busy_rgb(48, 36);
  const auto straight = write(dir, "upright.tif", test::encoded(upright, ".tif"));
  // Orientation 6: the stored picture is turned a quarter to the left; showing it turns it back.
  const auto sideways = write(dir, "sideways.tif", test::encoded(upright.rot270(), ".tif"));
  test::exiv2_modify(sideways, {"set Exif.Image.Orientation 6"});
  // Checked first, because without the tag in the file the comparison below would fail for a
  // reason unrelated to hashing.
  ASSERT_EQ(ImageFile::open(sideways.string()).header().orientation, 6);
  const Signed a = sign(straight);
  const Signed b = sign(sideways);
  ASSERT_TRUE(a.sig && b.sig) << a.err << b.err;
  EXPECT_EQ(b.sig->w, 48);
  EXPECT_EQ(b.sig->h, 36);
  EXPECT_EQ(b.sig->hash, a.sig->hash);
  EXPECT_EQ(b.sig->thumb_2x2, a.sig->thumb_2x2);
  EXPECT_EQ(calc_dhash_256(sideways.string()), a.sig->hash);
}

TEST(ImageSignature, ThumbnailIsTheMeanOfEachQuarter) {
  test::TempDir dir;
  // Four flat quarters of different colours.
  vips::VImage tl = vips::VImage::black(10, 8, vips::VImage::option()->set("bands", 3)) + std::vector<double>{200, 10, 10};
  vips::VImage tr = vips::VImage::black(10, 8, vips::VImage::option()->set("bands", 3)) + std::vector<double>{10, 200, 10};
  vips::VImage bl = vips::VImage::black(10, 8, vips::VImage::option()->set("bands", 3)) + std::vector<double>{10, 10, 200};
  vips::VImage br = vips::VImage::black(10, 8, vips::VImage::option()->set("bands", 3)) + std::vector<double>{90, 90, 90};
  // With two tiles across, the order is top left, top right, then bottom left, bottom right,
  // giving 20 x 16 pixels. The thumbnail lists its four cells in the same order, three colour
  // bytes each, so a mix-up of cells or channels changes the array.
  vips::VImage all = vips::VImage::arrayjoin({tl, tr, bl, br}, vips::VImage::option()->set("across", 2))
                         .cast(VIPS_FORMAT_UCHAR)
                         .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  const auto p = write(dir, "quarters.png", test::encoded(all, ".png"));
  const auto sig = compute_image_signature(p.string());
  ASSERT_TRUE(sig);
  const std::array<std::uint8_t, 12> want = {200, 10, 10, 10, 200, 10, 10, 10, 200, 90, 90, 90};
  EXPECT_EQ(sig->thumb_2x2, want);
}

// A large photo decodes at a reduced scale; its hash stays close to that of the whole picture.
TEST(ImageSignature, ReducedDecodeKeepsTheHashOfTheWholePicture) {
  test::TempDir dir;
  // The weak busy layer adds fine detail to the smooth picture. Sums above 255 are clipped by the
  // cast to bytes.
  const vips::VImage big = test::smooth_rgb(1600, 1200) + test::busy_rgb(1600, 1200) * 0.2;
  const auto p = write(dir, "big.jpg", test::encoded(big.cast(VIPS_FORMAT_UCHAR), ".jpg[Q=90]"));
  const auto sig = compute_image_signature(p.string());
  ASSERT_TRUE(sig);
  // The size must be that of the stored picture, even though the pixels were decoded smaller.
  EXPECT_EQ(sig->w, 1600);
  EXPECT_EQ(sig->h, 1200);
  ImageFile file = ImageFile::open(p.string());
  // Recomputes the hash from the full decode as a reference: 17 columns give 16 comparisons in
  // each of the 16 rows.
  const RgbaImage full = resize_bilinear(to_grey(file.decode()), 17, 16);
  std::string full_hash;
  for (int r = 0; r < 16; ++r) {
    for (int g = 0; g < 4; ++g) {
      unsigned d = 0;
      for (int b = 0; b < 4; ++b) {
        const int c = 4 * g + b;
        // Comparison b of a group sets bit b. If only column 0 is brighter than column 1 the digit
        // is 1; if only column 3 is brighter than column 4 it is 8.
        if (*full.at(c, r) > *full.at(c + 1, r)) d |= 1u << b;
      }
      full_hash.push_back("0123456789abcdef"[d]);
    }
  }
  // Scaling in two stages may tip nearly equal neighbours the other way, so up to 8 of the 256
  // bits may differ.
  EXPECT_LE(hamming_distance(sig->hash, full_hash), 8) << sig->hash << " vs " << full_hash;
}

TEST(ImageSignature, CameraModelIsCleanedAsAName) {
  struct Case {
    const char* name;
    test::TiffEntry model;
    std::string want;
  };
  // Tag 272 is the camera model. The first case passes its length, 5, because a plain literal
  // would end at the first NUL. In the third, outer spaces, colon and slash vanish with nothing
  // put in their place, which is why 5D and Mark run together.
  const std::vector<Case> cases = {
      {"bytes with two NULs", test::undefined_entry(272, std::string("Pix\0\0", 5)), "Pix"},
      {"reserved device name", test::ascii_entry(272, "CON"), ""},
      {"colons and slashes", test::ascii_entry(272, " EOS: 5D/Mark II "), "EOS 5DMark II"},
      {"plain", test::ascii_entry(272, "iPhone 12"), "iPhone 12"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TiffBlock b;
    b.ifd0 = {test::ascii_entry(271, "Maker"), c.model};
    const auto p = write(dir, "model.jpg", test::jpeg_with_exif(b.build()));
    const Signed s = sign(p);
    ASSERT_TRUE(s.sig) << s.err;
    EXPECT_EQ(s.sig->camera_model, c.want);
  }
}

// EXIF dates written with the exiv2 tool, read back through the signature.
TEST(ImageSignature, CaptureTimeFromExif) {
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    std::optional<double> want;
  };
  const double t2019 = local(2019, 6, 21, 15, 30, 45);
  // The tags are tried in turn, original, digitized, then the plain date, and a value that is
  // malformed or out of range passes the turn on. Fraction and zone are ignored:
  // 15:30:45.123+02:00 still means 15:30:45 local time.
  const std::vector<Case> cases = {
      {"colons", {"set Exif.Photo.DateTimeOriginal 2019:06:21 15:30:45"}, t2019},
      {"hyphens", {"set Exif.Photo.DateTimeOriginal 2019-06-21 15:30:45"}, t2019},
      {"slashes", {"set Exif.Photo.DateTimeOriginal 2019/06/21 15:30:45"}, t2019},
      {"fraction and zone", {"set Exif.Photo.DateTimeOriginal 2019:06:21 15:30:45.123+02:00"}, t2019},
      {"T rejected, next tag",
       {"set Exif.Photo.DateTimeOriginal 2019:06:21T15:30:45", "set Exif.Photo.DateTimeDigitized 2018:01:02 03:04:05"},
       local(2018, 1, 2, 3, 4, 5)},
      {"1985 skipped for 2001",
       {"set Exif.Photo.DateTimeOriginal 1985:01:01 10:00:00", "set Exif.Image.DateTime 2001:02:03 04:05:06"},
       local(2001, 2, 3, 4, 5, 6)},
      {"all zeros", {"set Exif.Photo.DateTimeOriginal 0000:00:00 00:00:00"}, std::nullopt},
      {"2036 out of bounds", {"set Exif.Photo.DateTimeOriginal 2036:01:01 00:00:00"}, std::nullopt},
      {"too short", {"set Exif.Photo.DateTimeOriginal 2019:06:21 15:30"}, std::nullopt},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name holds no date, so a rejected EXIF value shows as an empty result and is not covered
    // up by the file name fallback.
    const auto p = write(dir, "photo.jpg", test::plain_jpeg());
    test::exiv2_modify(p, c.commands);
    const Signed s = sign(p);
    ASSERT_TRUE(s.sig) << s.err;
    EXPECT_EQ(s.sig->capture_ts, c.want);
  }
}

TEST(ImageSignature, CaptureTimeFromFileName) {
  struct Case {
    const char* name;
    std::optional<double> want;
  };
  // Names are accepted up to the end of 2038, while the EXIF test above already refuses 2036. The
  // refused names have month 13, the year 1989, 30 February, hour 25, or no digits at all.
  const std::vector<Case> cases = {
      {"IMG_20190621_153045.jpg", local(2019, 6, 21, 15, 30, 45)},
      {"20190621153045.jpg", local(2019, 6, 21, 15, 30, 45)},
      {"2019-06-21_153045.jpg", local(2019, 6, 21, 15, 30, 45)},
      {"IMG_20191321_153045.jpg", std::nullopt},
      {"20381231_235959.jpg", local(2038, 12, 31, 23, 59, 59)},
      {"IMG_19891231_120000.jpg", std::nullopt},
      {"20190230_120000.jpg", std::nullopt},
      {"20190621_253045.jpg", std::nullopt},
      {"holiday.jpg", std::nullopt},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = write(dir, c.name, test::plain_jpeg());
    const Signed s = sign(p);
    ASSERT_TRUE(s.sig) << s.err;
    EXPECT_EQ(s.sig->capture_ts, c.want);
  }
}

TEST(ImageSignature, ExifTimeWinsOverTheFileName) {
  test::TempDir dir;
  const auto p = write(dir, "IMG_20100101_101010.jpg", test::plain_jpeg());
  test::exiv2_modify(p, {"set Exif.Photo.DateTimeOriginal 2019:06:21 15:30:45"});
  const Signed s = sign(p);
  ASSERT_TRUE(s.sig);
  EXPECT_EQ(s.sig->capture_ts, local(2019, 6, 21, 15, 30, 45));
}

TEST(ImageSignature, ExifWithoutUsableDateFallsBackToTheName) {
  test::TempDir dir;
  const auto p = write(dir, "IMG_20100101_101010.jpg", test::plain_jpeg());
  // The year 1980 makes only the date unusable. The model from the same EXIF block must still
  // arrive, so a bad date may not discard the whole record.
  test::exiv2_modify(p, {"set Exif.Photo.DateTimeOriginal 1980:01:01 00:00:00", "set Exif.Image.Model X100"});
  const Signed s = sign(p);
  ASSERT_TRUE(s.sig);
  EXPECT_EQ(s.sig->capture_ts, local(2010, 1, 1, 10, 10, 10));
  EXPECT_EQ(s.sig->camera_model, "X100");
}

// A PNG announcing 30000 x 30000 pixels with a few bytes of pixel data only.
std::string huge_png_header() {
  // Bitwise CRC-32. The bytes are read as unsigned char so that values above 127 are not
  // sign-extended, and 0u - (c & 1u) is a mask of all ones or all zeros that applies the
  // polynomial only when the lowest bit is set.
  auto crc = [](const std::string& data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (const unsigned char b : data) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  // PNG stores numbers with the highest byte first: 30000 is 0x7530 and becomes 00 00 75 30.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // The chunk type is kept in the same string as the data because the checksum covers both, while
  // the length counts the data alone: 4 + 4 + 5 = 13. Strings with NUL bytes need their explicit
  // length.
  const std::string ihdr = "IHDR" + be32(30000) + be32(30000) + std::string("\x08\x02\x00\x00\x00", 5);
  const std::string idat = "IDAT" + std::string("\x78\x9c\x63\x60\x00\x00", 6);
  const std::string iend = "IEND";
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc(ihdr)) + be32(6) + idat + be32(crc(idat)) +
         be32(0) + iend + be32(crc(iend));
}

TEST(ImageSignature, UnreadableFilesGiveNoneAndOneLine) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* sig_line;
    const char* dhash_line;
  };
  const std::string jpeg = test::encoded(test::busy_rgb(200, 150), ".jpg");
  // Content that cannot be read is an I/O error, even when half a JPEG is there; a readable header
  // that announces too many pixels is a parse warning. Both functions must sort the cases alike
  // and differ only in their prefix.
  const std::vector<Case> cases = {
      {"notes.jpg", "this is a text file, not a picture\n", "[LSH SIG I/O ERROR] Cannot read image 'notes.jpg': ",
       "[DHASH I/O ERROR] Cannot read image 'notes.jpg': "},
      {"empty.jpg", "", "[LSH SIG I/O ERROR] Cannot read image 'empty.jpg': ",
       "[DHASH I/O ERROR] Cannot read image 'empty.jpg': "},
      {"cut.jpg", jpeg.substr(0, jpeg.size() / 2), "[LSH SIG I/O ERROR] Cannot read image 'cut.jpg': ",
       "[DHASH I/O ERROR] Cannot read image 'cut.jpg': "},
      {"huge.png", huge_png_header(), "[LSH SIG PARSE WARNING] Cannot decode image 'huge.png': ",
       "[DHASH PARSE WARNING] Cannot decode image 'huge.png': "},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = write(dir, c.name, c.bytes);
    const Signed s = sign(p);
    EXPECT_FALSE(s.sig);
    EXPECT_EQ(std::count(s.err.begin(), s.err.end(), '\n'), 1) << s.err;
    // rfind with position 0 can match only at the start, so this is a prefix test. The library's
    // own wording after the colon is left open.
    EXPECT_EQ(s.err.rfind(c.sig_line, 0), 0u) << s.err;
    test::CaptureStderr cap;
    EXPECT_EQ(calc_dhash_256(p.string()), "");
    const std::string err = cap.text();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind(c.dhash_line, 0), 0u) << err;
  }
}

TEST(ImageSignature, OversizedHeaderIsRefusedBeforeDecoding) {
  test::TempDir dir;
  const auto p = write(dir, "huge.png", huge_png_header());
  // The header alone is refused: the pixel limit, not the missing pixel data, is the error.
  const Signed s = sign(p);
  EXPECT_FALSE(s.sig);
  EXPECT_NE(s.err.find("exceeds limit"), std::string::npos) << s.err;
}

TEST(ImageSignature, MissingFileNamesOnlyTheFileName) {
  test::TempDir dir;
  // The directory sub is never created either. The expected prefix has the bare name, so a message
  // with any part of the directory in front of it fails.
  const auto p = dir / "sub" / "gone.jpg";
  const Signed s = sign(p);
  EXPECT_FALSE(s.sig);
  EXPECT_EQ(s.err.rfind("[LSH SIG I/O ERROR] Cannot read image 'gone.jpg': ", 0), 0u) << s.err;
  EXPECT_EQ(std::count(s.err.begin(), s.err.end(), '\n'), 1);
}

TEST(ImageSignature, StandAloneHashEqualsTheSignatureHash) {
  test::TempDir dir;
  const auto p = write(dir, "photo.jpg", test::encoded(test::busy_rgb(300, 200), ".jpg"));
  const auto sig = compute_image_signature(p.string());
  ASSERT_TRUE(sig);
  EXPECT_EQ(calc_dhash_256(p.string()), sig->hash);
  EXPECT_EQ(sig->hash.size(), 64u);
}

// Pool threads sign photos at once: every result equals the one made alone, and each broken
// EXIF block is reported once, by the thread that read it.
TEST(ImageSignature, ManyThreadsAtOnce) {
  test::TempDir dir;
  test::TiffBlock good;
  good.ifd0 = {test::ascii_entry(272, "EOS")};
  good.exif = std::vector<test::TiffEntry>{test::ascii_entry(36867, "2019:06:21 15:30:45")};
  test::TiffBlock broken;
  broken.ifd0 = {test::ascii_entry(272, "EOS")};
  // An EXIF offset far beyond the end of such a small block, so reading these files logs a line
  // while the signature is still produced.
  broken.exif_pointer = 0x00FFFFF0;
  std::vector<std::filesystem::path> files;
  // The files alternate good, broken, so index 0 is good0 and index 8 is scan.tif, as the checks
  // at the end rely on. Widths from 60 to 63 make a result mixed up between files show.
  for (int k = 0; k < 4; ++k) {
    files.push_back(write(dir, "good" + std::to_string(k) + ".jpg", test::jpeg_with_exif(good.build(), 60 + k, 40)));
    files.push_back(write(dir, "broken" + std::to_string(k) + ".jpg", test::jpeg_with_exif(broken.build(), 60 + k, 40)));
  }
  files.push_back(write(dir, "scan.tif", test::one_pixel_tiff(good)));
  std::vector<std::optional<ImageSignature>> alone;
  {
    // Swallows the lines of the reference run, which would otherwise appear in the test output.
    // They are not part of the count below.
    test::CaptureStderr quiet;
    for (const auto& f : files) alone.push_back(compute_image_signature(f.string()));
  }
  constexpr int kThreads = 8, kRounds = 5;
  // One counter per thread, each written by its owner only, so no lock is needed; files and alone
  // are just read while the threads run.
  std::vector<int> mismatches(kThreads, 0);
  std::string err;
  {
    test::CaptureStderr cap;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          for (std::size_t i = 0; i < files.size(); ++i) {
            if (compute_image_signature(files[i].string()) != alone[i]) ++mismatches[static_cast<std::size_t>(t)];
          }
        }
      });
    }
    // All threads must be joined before the text is taken, or late lines would be missing from the
    // count.
    for (auto& th : threads) th.join();
    err = cap.text();
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0);
  // 8 threads * 5 rounds * 4 broken files = 160 lines. Fewer would mean lost reports, more would
  // mean repeated ones.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), kThreads * kRounds * 4);
  for (const auto& sig : alone) ASSERT_TRUE(sig);
  EXPECT_EQ(alone[0]->capture_ts, local(2019, 6, 21, 15, 30, 45));
  EXPECT_EQ(alone[8]->camera_model, "EOS");
  EXPECT_EQ(alone[8]->w, 1);
}

TEST(CaptureTime, AbsoluteValuesInUtc) {
  // Pins the conversion itself: under UTC the local fields are the epoch's.
  const char* old = std::getenv("TZ");
  // Copied at once because setenv may invalidate the pointer from getenv. Afterwards old only
  // tells a variable that was unset from one that was empty.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Both values are computed while UTC is in force and compared only after the old zone is back,
  // so a failed check cannot leave the process in UTC.
  const auto a = local_time_seconds(2019, 6, 21, 15, 30, 45);
  const auto b = capture_time_from_name("20381231_235959.jpg");
  if (old != nullptr) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(a, 1561131045.0);
  // This lies above 2147483647, the largest signed 32-bit value, so a conversion through 32-bit
  // seconds would fail here.
  EXPECT_EQ(b, 2177452799.0);
}

TEST(CaptureTime, StrictDateTimeLayout) {
  auto rec = [](const char* dto) {
    ExifRecord r;
    r.tags[36867] = ExifValue(dto);
    return r;
  };
  // The x makes up for the one-digit month: the text is 19 characters long, like a complete date,
  // so its length alone does not rule it out.
  EXPECT_EQ(capture_time_from_exif(rec("2019:6:21 15:30:45x")), std::nullopt);  // text after the seconds
  EXPECT_EQ(capture_time_from_exif(rec("2019:02:29 10:00:00")), std::nullopt);  // no such day
  EXPECT_EQ(capture_time_from_exif(rec("2020:02:29 10:00:00")), local(2020, 2, 29, 10, 0, 0));
  EXPECT_EQ(capture_time_from_exif(rec("2019:06:21 15:30:60")), std::nullopt);
  EXPECT_EQ(capture_time_from_exif(rec("  2019:06:21 15:30:45  ")), local(2019, 6, 21, 15, 30, 45));
  ExifRecord bytes;
  // 19 characters plus the closing NUL, as EXIF text is stored; the NUL must not count as text
  // after the seconds.
  bytes.tags[36867] = ExifValue(ExifBytes{std::string("2019:06:21 15:30:45\0", 20)});
  EXPECT_EQ(capture_time_from_exif(bytes), local(2019, 6, 21, 15, 30, 45));
  // Only the first match of the name is tried.
  EXPECT_EQ(capture_time_from_name("20191321_000000_20190621_153045.jpg"), std::nullopt);
}

}  // namespace
}  // namespace kestrix
