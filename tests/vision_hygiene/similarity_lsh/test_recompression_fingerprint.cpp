// The re-compression fingerprint of files written in the test: upright size, file size, lens
// flag, the hash's bit order, the grids, and the failure lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/recompression_fingerprint.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/sharpness_sky.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"
#include "vision_hygiene/pixel_fixtures.hpp"

using namespace kestrix;
using namespace kestrix::test;

namespace {

// GoogleTest builds a fresh fixture for each test, so every test writes into its own dir_ and file
// names can repeat between tests.
class FingerprintTest : public ::testing::Test {
 protected:
  // Writes img under dir_ and returns the full path as a string, the form
  // extract_recompression_fingerprint takes. Reusing a name is fine as long as the earlier file is
  // no longer needed: the hash test writes hash.png once per case and reads it straight away.
  std::string file(const std::string& name, const RgbaImage& img, int orientation = 1) {
    const auto p = dir_ / name;
    write_picture(p, img, orientation);
    return p.string();
  }
  // Exactly one captured line, starting with `start`, naming no folder.
  void expect_one_line(const std::string& text, const std::string& start) {
    // With start position 0, rfind can match only at the very beginning, so this is a prefix test:
    // 0 on a match, npos otherwise.
    EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    // Counting newlines catches both extremes: silence gives 0 and a second warning gives 2.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.find(dir_.str()), std::string::npos) << text;
  }
  TempDir dir_;
};

// 64 hex digits hold 256 bits, one for each of 16 comparisons in 16 rows. All zeros means that no
// pixel was brighter than its right neighbour.
const std::string kZeros(64, '0');

}  // namespace

TEST_F(FingerprintTest, APictureOnItsSideGivesItsUprightSize) {
  // Stored 40 x 30 with orientation 6: upright it is 30 x 40.
  const RgbaImage stored = draw_rgb(40, 30, [](int x, int y) { return Rgb{static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(y * 8), 90}; });
  const std::string path = file("side.tif", stored, 6);
  const auto fp = extract_recompression_fingerprint(path);
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->path, path);
  EXPECT_EQ(fp->w, 30);
  EXPECT_EQ(fp->h, 40);
  EXPECT_EQ(fp->pixels, 1200);
  EXPECT_DOUBLE_EQ(fp->aspect, 0.75);
  EXPECT_EQ(fp->file_size, static_cast<std::int64_t>(std::filesystem::file_size(path)));
  EXPECT_EQ(fp->dhash.size(), 64u);
  // 32 x 32 cells of three bytes make 3072, and the grey grid has one byte per cell, 1024.
  EXPECT_EQ(fp->grid_rgb.size(), 3072u);
  EXPECT_EQ(fp->grid_gray.size(), 1024u);
  // The grids are those of the upright picture.
  const RgbaImage upright = apply_orientation(stored, 6);
  // The order matters: turn upright, shrink to 32 x 32, then make grey. The colours rise at
  // different rates along x and y, so a grid taken from the stored, sideways picture would not
  // match. The comparison is byte for byte, which is why the file is a TIFF and not a lossy JPEG.
  const RgbaImage grid = resize_bilinear(upright, 32, 32);
  EXPECT_EQ(fp->grid_rgb, grid.rgba);
  EXPECT_EQ(fp->grid_gray, to_grey(grid).rgba);
  EXPECT_DOUBLE_EQ(fp->sharpness, calc_image_sharpness(upright));
  EXPECT_FALSE(fp->has_lens);
}

TEST_F(FingerprintTest, TheHashPutsRowZeroColumnZeroFirst) {
  struct Case {
    const char* name;
    // 17 columns give 16 left-right pairs per row, so a 17 x 16 picture has exactly one pixel pair
    // behind each of the 256 bits.
    std::function<std::uint8_t(int, int)> grey;  // on a 17 x 16 picture
    std::string hash;
  };
  // A bit is set only where the left pixel is strictly brighter, so equal neighbours give 0. In
  // the case of columns 0, 4, 8 and 12, column 16 is bright too, but it is only ever a right
  // neighbour: 100 against 200 leaves the last bit clear and the digit stays 8 (binary 1000).
  const Case cases[] = {
      {"uniform", [](int, int) { return std::uint8_t{120}; }, kZeros},
      {"brighter to the right", [](int x, int) { return static_cast<std::uint8_t>(10 + 10 * x); }, kZeros},
      {"darker to the right", [](int x, int) { return static_cast<std::uint8_t>(200 - 10 * x); }, std::string(64, 'f')},
      // Only columns 0, 4, 8 and 12 brighter than their right neighbours: the first of each four
      // comparisons is a digit's highest bit.
      {"columns 0, 4, 8, 12", [](int x, int) { return static_cast<std::uint8_t>(x % 4 == 0 ? 200 : 100); }, std::string(64, '8')},
      // Only row 0, column 0: the most significant bit of all.
      {"first comparison only", [](int x, int y) { return static_cast<std::uint8_t>(x == 0 && y == 0 ? 200 : 100); },
       "8" + std::string(63, '0')},
  };
  for (const Case& c : cases) {
    const RgbaImage img = draw_rgb(17, 16, [&](int x, int y) { return grey_rgb(c.grey(x, y)); });
    const auto fp = extract_recompression_fingerprint(file("hash.png", img));
    ASSERT_TRUE(fp) << c.name;
    EXPECT_EQ(fp->dhash, c.hash) << c.name;
    // The same grey values go straight into the hash, without file or decoder. If only the check
    // above fails, the fault lies in loading or scaling and not in the bit order.
    EXPECT_EQ(recompression_dhash(to_grey(img).rgba), c.hash) << c.name;
  }
}

// Scaling a single colour must not shift it, and a 1 x 1 picture must survive being enlarged to
// the grids. Neither has a brighter left neighbour anywhere, so both hash to zeros.
TEST_F(FingerprintTest, UniformAndSinglePixelPictures) {
  const auto flat = extract_recompression_fingerprint(file("flat.png", uniform_rgb(90, 60, Rgb{10, 150, 240})));
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->dhash, kZeros);
  // Cells are stored as interleaved R, G, B, so cell i starts at byte 3 * i. ASSERT stops at the
  // first wrong cell instead of reporting up to 3072 failures.
  for (std::size_t i = 0; i < 1024; ++i) {
    ASSERT_EQ(flat->grid_rgb[3 * i], 10);
    ASSERT_EQ(flat->grid_rgb[3 * i + 1], 150);
    ASSERT_EQ(flat->grid_rgb[3 * i + 2], 240);
  }
  // Each cell is compared with the first one, not with a fixed grey, so the test does not depend
  // on the weights of the grey conversion.
  EXPECT_TRUE(std::all_of(flat->grid_gray.begin(), flat->grid_gray.end(), [&](std::uint8_t v) { return v == flat->grid_gray[0]; }));
  const auto dot = extract_recompression_fingerprint(file("dot.png", uniform_rgb(1, 1, Rgb{1, 2, 3})));
  ASSERT_TRUE(dot);
  EXPECT_EQ(dot->pixels, 1);
  EXPECT_DOUBLE_EQ(dot->aspect, 1.0);
  EXPECT_EQ(dot->dhash, kZeros);
}

TEST_F(FingerprintTest, LensExifSetsTheFlagAndUnreadableExifOnlyClearsIt) {
  initialize_image_library();
  const RgbaImage img = draw_rgb(64, 48, [](int x, int y) { return Rgb{static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 4), 60}; });
  // libvips metadata may be changed only on an image that is not shared, hence the copy before
  // set.
  vips::VImage camera = vips_from_raster(img).copy();
  camera.set("exif-ifd2-FNumber", "28/10 (2.8, Rational, 1 components, 8 bytes)");
  const std::string lens = (dir_ / "camera.jpg").string();
  camera.write_to_file(lens.c_str());
  const auto with_lens = extract_recompression_fingerprint(lens);
  ASSERT_TRUE(with_lens);
  EXPECT_TRUE(with_lens->has_lens);

  // A JPEG whose EXIF block is nothing but its header and noise.
  std::string bytes = read_file(lens);
  // The explicit length 6 keeps the two NULs; built from the bare literal, the string would end
  // after "Exif".
  const std::string junk = std::string("Exif\0\0", 6) + "this is no TIFF structure at all";
  std::string app1 = "\xFF\xE1";
  // A JPEG segment length is big-endian and counts its own two bytes but not the marker. Here 6 +
  // 32 + 2 = 40, written as 00 28.
  app1.push_back(static_cast<char>((junk.size() + 2) >> 8));
  app1.push_back(static_cast<char>((junk.size() + 2) & 0xFF));
  const std::string plain = read_file(file("plain.jpg", img));
  // The new segment goes right behind the two-byte start-of-image marker, where a JPEG reader
  // expects APP1.
  write_file(dir_ / "noisy.jpg", plain.substr(0, 2) + app1 + junk + plain.substr(2));
  CaptureStderr err;
  const auto noisy = extract_recompression_fingerprint((dir_ / "noisy.jpg").string());
  // The EXIF reader's own warning, and no line of the fingerprint.
  expect_one_line(err.text(), "[EXIF EXTRACT WARNING] ");
  ASSERT_TRUE(noisy);
  EXPECT_FALSE(noisy->has_lens);
  EXPECT_EQ(noisy->w, 64);
}

// An empty file gives no fingerprint and no warning, unlike the unreadable files of the next test.
TEST_F(FingerprintTest, AnEmptyFileIsSkippedSilently) {
  write_file(dir_ / "empty.jpg", "");
  CaptureStderr err;
  EXPECT_FALSE(extract_recompression_fingerprint((dir_ / "empty.jpg").string()));
  EXPECT_EQ(err.text(), "");
}

TEST_F(FingerprintTest, UnreadableFilesGiveTheInputOutputLine) {
  write_file(dir_ / "notes.jpg", "these are words, not a picture\n");
  std::filesystem::create_directories(dir_ / "folder.jpg");
  for (const char* name : {"missing.jpg", "notes.jpg", "folder.jpg"}) {
    // Made anew for each name, so the one-line check sees only the output of this call.
    CaptureStderr err;
    EXPECT_FALSE(extract_recompression_fingerprint((dir_ / name).string())) << name;
    expect_one_line(err.text(), std::string("[RECOMP FINGERPRINT I/O WARNING] '") + name + "': ");
  }
}

TEST_F(FingerprintTest, DamagedPixelsGiveTheOtherLine) {
  // A PNG whose compressed pixel data is overwritten halfway: complete in length, broken inside.
  std::string bytes = read_file(file("whole.png", draw_rgb(200, 150, [](int x, int y) { return Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y)}; })));
  const std::size_t idat = bytes.find("IDAT");
  // Without this stop, npos + 40 would wrap around to a small index and the loop would overwrite
  // the PNG header.
  ASSERT_NE(idat, std::string::npos);
  // Starting 40 bytes on leaves the header and the start of the compressed stream intact, so the
  // file still opens and fails only when its pixels are decoded. The last 20 bytes stay too, which
  // keeps the closing IEND chunk.
  for (std::size_t i = idat + 40; i < idat + 400 && i < bytes.size() - 20; ++i) bytes[i] = static_cast<char>(0x5A ^ i);
  write_file(dir_ / "damaged.png", bytes);
  CaptureStderr err;
  EXPECT_FALSE(extract_recompression_fingerprint((dir_ / "damaged.png").string()));
  expect_one_line(err.text(), "[RECOMP FINGERPRINT WARNING] 'damaged.png': ");
}

TEST_F(FingerprintTest, LargePicturesDecodeReducedYetKeepTheirFullSize) {
  initialize_image_library();
  // The divisors keep the values within a byte: 2399 / 10 is 239 and 1799 / 8 is 224, so neither
  // gradient wraps.
  const RgbaImage img = draw_rgb(2400, 1800, [](int x, int y) { return Rgb{static_cast<std::uint8_t>(x / 10), static_cast<std::uint8_t>(y / 8), 90}; });
  const std::string path = (dir_ / "big.jpg").string();
  // The bracketed suffix is a libvips save option and not part of the file name; the file is read
  // back under the plain path.
  vips_from_raster(img).write_to_file((path + "[Q=90]").c_str());
  const auto fp = extract_recompression_fingerprint(path);
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->w, 2400);
  EXPECT_EQ(fp->h, 1800);
  EXPECT_EQ(fp->pixels, 2400 * 1800);
  EXPECT_GT(fp->sharpness, 0.0);
}
