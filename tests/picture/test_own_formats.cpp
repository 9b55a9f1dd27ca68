// The formats read by our own code: BMP and icon bitmaps decoded, PCX, TGA and WMF sized from
// their headers only.

#include <gtest/gtest.h>

#include "image_fixtures.hpp"
#include "kestrix/picture/decode_budget.hpp"
#include "kestrix/picture/dib_decoder.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "support/crafted_pictures.hpp"

using namespace kestrix;
using kestrix::test::raster;

namespace {

void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 255));
  s.push_back(static_cast<char>((v >> 8) & 255));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// A BMP file: file header, a 40-byte bitmap header (or `header_size` with masks), optional masks
// and palette, then `pixels` as stored.
std::string bmp(int w, int h, int bpp, std::uint32_t compression, const std::string& palette, const std::string& pixels,
                const std::vector<std::uint32_t>& masks = {}, std::uint32_t header_size = 40) {
  std::string dib;
  put32(dib, header_size);
  put32(dib, static_cast<std::uint32_t>(w));
  put32(dib, static_cast<std::uint32_t>(h));
  put16(dib, 1);
  put16(dib, static_cast<std::uint32_t>(bpp));
  put32(dib, compression);
  put32(dib, static_cast<std::uint32_t>(pixels.size()));
  put32(dib, 2835);
  put32(dib, 2835);
  put32(dib, static_cast<std::uint32_t>(palette.size() / 4));
  put32(dib, 0);
  for (const auto m : masks) put32(dib, m);
  while (dib.size() < header_size) dib.push_back('\0');
  std::string out = "BM";
  const std::uint32_t offset = static_cast<std::uint32_t>(14 + dib.size() + palette.size());
  put32(out, offset + static_cast<std::uint32_t>(pixels.size()));
  put32(out, 0);
  put32(out, offset);
  return out + dib + palette + pixels;
}

std::string bgr0(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return std::string{char(b), char(g), char(r), 0}; }

RgbaImage decode_bytes(const std::string& bytes) { return ImageFile::from_bytes(bytes, "test").decode(); }

}  // namespace

TEST(OwnFormats, BitmapsOfEveryDepth) {
  // Small pictures stored bottom-up: the last stored row is the top row.
  struct Case {
    const char* what;
    std::string file;
    int channels;
    std::vector<std::uint8_t> want;  // top row first
  };
  const std::string pal2 = bgr0(0, 0, 0) + bgr0(255, 255, 255);
  const std::string pal4 = bgr0(10, 20, 30) + bgr0(40, 50, 60) + bgr0(70, 80, 90) + bgr0(1, 2, 3);
  const Case cases[] = {
      {"24-bit", bmp(2, 2, 24, 0, "", std::string("\x03\x02\x01\x06\x05\x04\0\0", 8) + std::string("\x09\x08\x07\x0C\x0B\x0A\0\0", 8)),
       3, {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
      {"1-bit", bmp(2, 2, 1, 0, pal2, std::string("\x40\0\0\0\x80\0\0\0", 8)), 3,
       {255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255}},
      {"4-bit", bmp(2, 2, 4, 0, pal4, std::string("\x01\0\0\0\x23\0\0\0", 8)), 3,
       {70, 80, 90, 1, 2, 3, 10, 20, 30, 40, 50, 60}},
      {"8-bit", bmp(2, 2, 8, 0, pal4, std::string("\x00\x01\0\0\x02\x03\0\0", 8)), 3,
       {70, 80, 90, 1, 2, 3, 10, 20, 30, 40, 50, 60}},
      // Uncompressed 32-bit rows carry an unused fourth byte: no alpha.
      {"32-bit", bmp(2, 2, 32, 0, "", std::string("\x03\x02\x01\x00\x06\x05\x04\x00\x09\x08\x07\x00\x0C\x0B\x0A\x00", 16)), 3,
       {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
      // Bit fields with an alpha mask (a version 5 header).
      {"32-bit alpha",
       bmp(2, 2, 32, 3, "", std::string("\x03\x02\x01\x80\x06\x05\x04\xFF\x09\x08\x07\x00\x0C\x0B\x0A\x40", 16),
           {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}, 124),
       4, {7, 8, 9, 0, 10, 11, 12, 64, 1, 2, 3, 128, 4, 5, 6, 255}},
      // 16-bit 5-6-5 bit fields: pure red, green, blue and white.
      {"16-bit 565", bmp(2, 2, 16, 3, "", std::string("\x00\xF8\xE0\x07\0\0", 4) + std::string("\0\0", 0) + std::string("\x1F\x00\xFF\xFF", 4),
                         {0xF800u, 0x07E0u, 0x001Fu}),
       3, {0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0}},
      // Run-length 8-bit: stored row 0 = a run of two index 2; end of line; row 1 = runs of one
      // index 1 and one index 3; end of bitmap.
      {"RLE8", bmp(2, 2, 8, 1, pal4, std::string("\x02\x02\x00\x00\x01\x01\x01\x03\x00\x01", 10)), 3,
       {40, 50, 60, 1, 2, 3, 70, 80, 90, 70, 80, 90}},
      // A literal run of three (padded to an even length), then a delta past the unset pixels.
      {"RLE8 literal", bmp(4, 1, 8, 1, pal4, std::string("\x00\x03\x01\x02\x03\x00\x00\x01", 8)), 3,
       {40, 50, 60, 70, 80, 90, 1, 2, 3, 10, 20, 30}},
      // Run-length 4-bit: a run of three alternating indices 1 and 2, then one index 3.
      {"RLE4", bmp(4, 1, 4, 2, pal4, std::string("\x03\x12\x01\x30\x00\x01", 6)), 3,
       {40, 50, 60, 70, 80, 90, 40, 50, 60, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    ImageFile f = ImageFile::from_bytes(c.file, c.what);
    EXPECT_EQ(f.header().format, ImageFormat::bmp) << c.what;
    EXPECT_EQ(f.header().width * f.header().height * c.channels, static_cast<int>(c.want.size())) << c.what;
    EXPECT_EQ(f.header().has_alpha, c.channels == 4) << c.what;
    const RgbaImage img = f.decode();
    EXPECT_EQ(img.channels, c.channels) << c.what;
    EXPECT_EQ(img.rgba, c.want) << c.what;
  }
}

TEST(OwnFormats, BitmapStoredTopDownAndDamagedBitmaps) {
  // A negative height stores the top row first.
  std::string file = bmp(1, 2, 24, 0, "", std::string("\x01\x01\x01\0\x02\x02\x02\0", 8));
  file[14 + 8] = static_cast<char>(0xFE);  // height -2
  file[14 + 9] = file[14 + 10] = file[14 + 11] = static_cast<char>(0xFF);
  EXPECT_EQ(decode_bytes(file).rgba, (std::vector<std::uint8_t>{1, 1, 1, 2, 2, 2}));

  const std::string whole = bmp(4, 4, 24, 0, "", std::string(48, '\x7F'));
  auto kind_of = [](const std::string& bytes) {
    try {
      decode_bytes(bytes);
    } catch (const ImageFormatError& e) {
      return e.kind();
    }
    return ImageFormatError::Kind::not_recognised;  // decoded: never expected below
  };
  EXPECT_EQ(kind_of(whole.substr(0, whole.size() - 5)), ImageFormatError::Kind::truncated);
  std::string deep = whole;
  deep[14 + 14] = 7;  // 7 bits a pixel
  EXPECT_EQ(kind_of(deep), ImageFormatError::Kind::corrupt);
  // A header that claims too many pixels is refused before the pixel buffer exists.
  std::string huge = whole;
  huge[14 + 4] = huge[14 + 5] = huge[14 + 6] = '\0';
  huge[14 + 7] = 0x40;  // width 1 << 30
  EXPECT_THROW(ImageFile::from_bytes(huge), ImageTooLargeError);
}

// A bitmap whose header promises more pixel data than the file holds is refused as truncated
// before any pixel memory is taken, and before its decode reserves any of the decode budget: a
// 2 KB file that claims 13055 x 32768 costs what its 2 KB do.
TEST(OwnFormats, ABitmapWhoseDataIsNotThereTakesNoPixelMemory) {
  for (const test::CraftedPicture& c : test::crafted_short_bitmaps()) {
    SCOPED_TRACE(c.name);
    ImageFile f = ImageFile::from_bytes(c.bytes, c.name);
    const std::size_t declared = f.decode_memory({}, false);
    const std::size_t held_before = picture_decode_budget().most_held();
    // The 13055 x 32768 bitmaps would reserve over a gigabyte, more than any decode before them.
    if (c.bytes.substr(0, 2) == "BM") {
      ASSERT_GT(declared, held_before);
    }
    try {
      (void)f.decode();
      ADD_FAILURE() << "decoded";
    } catch (const ImageFormatError& e) {
      EXPECT_EQ(e.kind(), ImageFormatError::Kind::truncated) << e.what();
    }
    if (declared > held_before) {
      EXPECT_LT(picture_decode_budget().most_held(), declared);
    }
    EXPECT_THROW(f.decode_in_bands([](const RasterBand&) {}), ImageFormatError);
    if (declared > held_before) {
      EXPECT_LT(picture_decode_budget().most_held(), declared);
    }
  }
}

// Every row of a run-length bitmap ends with an end of line, is passed over by a delta, or is the
// last row, ended by the end of the bitmap; and no picture holds more pixels than its codes could
// set (255 a code). A picture whose data ends it rows early, or whose few runs code a sliver of a
// huge picture, did not come from its data: it is refused as truncated, while pictures whose runs
// reach their last row stay readable.
TEST(OwnFormats, RunLengthBitmapsWhoseRowsAreNotInTheirDataAreRefused) {
  const std::string pal4 = bgr0(10, 20, 30) + bgr0(40, 50, 60) + bgr0(70, 80, 90) + bgr0(1, 2, 3);
  auto rows = [](int n, const std::string& row) {
    std::string s;
    for (int i = 0; i < n; ++i) s += row;
    return s;
  };
  const std::string eol("\x00\x00", 2), eob("\x00\x01", 2);
  struct Case {
    const char* what;
    std::string file;
    bool refused;
  };
  const Case cases[] = {
      {"RLE8 of 64 rows ended after 12", bmp(64, 64, 8, 1, pal4, rows(12, std::string("\x40\x01", 2) + eol) + eob), true},
      {"RLE4 of 64 rows ended after 12", bmp(64, 64, 4, 2, pal4, rows(12, std::string("\x40\x12", 2) + eol) + eob), true},
      {"RLE8 of 100000 x 4, a run of two on each row", bmp(100000, 4, 8, 1, pal4, rows(4, std::string("\x02\x01", 2) + eol) + eob),
       true},
      {"RLE8 of 4 x 100000, four rows then the end", bmp(4, 100000, 8, 1, pal4, rows(4, std::string("\x04\x01", 2) + eol) + eob),
       true},
      {"RLE8 whose last row is ended early", bmp(4, 3, 8, 1, pal4, rows(2, std::string("\x04\x01", 2) + eol) + "\x01\x02" + eob),
       false},
      {"RLE8 ended by its last end of line", bmp(4, 3, 8, 1, pal4, rows(3, std::string("\x04\x01", 2) + eol)), false},
      {"RLE8 moved to its last row by a delta",
       bmp(4, 4, 8, 1, pal4, std::string("\x04\x01", 2) + eol + std::string("\x00\x02\x00\x02", 4) + "\x02\x03" + eob), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImageFile f = ImageFile::from_bytes(c.file, c.what);
    if (!c.refused) {
      const RgbaImage img = f.decode();
      EXPECT_EQ(img.width, f.header().width);
      EXPECT_EQ(img.height, f.header().height);
      continue;
    }
    try {
      (void)f.decode();
      ADD_FAILURE() << "decoded";
    } catch (const ImageFormatError& e) {
      EXPECT_EQ(e.kind(), ImageFormatError::Kind::truncated) << e.what();
    }
  }
}

TEST(OwnFormats, IconsOpenAtTheirLargestFrame) {
  // Two bitmap frames, 2 x 2 then 4 x 4, 32-bit with alpha in the colour data.
  auto frame = [](int side, std::uint8_t r) {
    std::string d;
    put32(d, 40);
    put32(d, static_cast<std::uint32_t>(side));
    put32(d, static_cast<std::uint32_t>(side * 2));
    put16(d, 1);
    put16(d, 32);
    d += std::string(24, '\0');
    for (int i = 0; i < side * side; ++i) d += std::string{0, 0, char(r), char(200)};
    d += std::string(static_cast<std::size_t>(side) * 4, '\0');  // mask rows, 4 bytes each
    return d;
  };
  const std::string small = frame(2, 10), big = frame(4, 99);
  std::string ico;
  put16(ico, 0);
  put16(ico, 1);
  put16(ico, 2);
  std::uint32_t offset = 6 + 2 * 16;
  for (const auto* f : {&small, &big}) {
    const int side = f == &small ? 2 : 4;
    ico.push_back(static_cast<char>(side));
    ico.push_back(static_cast<char>(side));
    ico += std::string(2, '\0');
    put16(ico, 1);
    put16(ico, 32);
    put32(ico, static_cast<std::uint32_t>(f->size()));
    put32(ico, offset);
    offset += static_cast<std::uint32_t>(f->size());
  }
  ico += small + big;
  ImageFile f = ImageFile::from_bytes(ico, "icon.ico");
  EXPECT_EQ(f.header().format, ImageFormat::ico);
  EXPECT_EQ(f.header().width, 4);
  EXPECT_EQ(f.header().height, 4);
  const RgbaImage img = f.decode();
  EXPECT_EQ(img.width, 4);
  EXPECT_EQ(img.channels, 4);
  EXPECT_EQ(img.at(0, 0)[0], 99);
  EXPECT_EQ(img.at(0, 0)[3], 200);
  // A frame lying past the end of a cut file.
  try {
    ImageFile::from_bytes(ico.substr(0, ico.size() - 20), "cut.ico").decode();
    FAIL() << "decoded";
  } catch (const ImageFormatError& e) {
    EXPECT_EQ(e.kind(), ImageFormatError::Kind::truncated) << e.what();
  }
}

TEST(OwnFormats, LegacyFormatsGiveTheirSizeOnly) {
  // PCX: manufacturer 10, version 5, RLE, 8 bits; window 0..639 x 0..479; one plane.
  std::string pcx = {0x0A, 5, 1, 8};
  put16(pcx, 0);
  put16(pcx, 0);
  put16(pcx, 639);
  put16(pcx, 479);
  pcx.resize(128, '\0');
  pcx[65] = 1;
  // TGA: uncompressed true colour, 300 x 200, 24 bits.
  std::string tga = {0, 0, 2, 0, 0, 0, 0, 0};
  put16(tga, 0);
  put16(tga, 0);
  put16(tga, 300);
  put16(tga, 200);
  tga.push_back(24);
  tga.push_back(0x20);
  tga += std::string(100, '\0');
  // WMF, placeable: bounding box 0..1440 x 0..720 at 1440 units an inch -> 72 x 36.
  std::string wmf = "\xD7\xCD\xC6\x9A";
  put16(wmf, 0);
  put16(wmf, 0);
  put16(wmf, 0);
  put16(wmf, 1440);
  put16(wmf, 720);
  put16(wmf, 1440);
  put32(wmf, 0);
  put16(wmf, 0);  // checksum
  wmf += std::string("\x01\x00\x09\x00\x00\x03", 6);
  wmf.resize(80, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    ImageFormat format;
    int w, h;
  };
  const Case cases[] = {{"old.pcx", pcx, ImageFormat::pcx, 640, 480},
                        {"old.tga", tga, ImageFormat::tga, 300, 200},
                        {"old.wmf", wmf, ImageFormat::wmf, 72, 36}};
  for (const auto& c : cases) {
    ImageFile f = ImageFile::from_bytes(c.bytes, c.name);
    EXPECT_EQ(f.header().format, c.format) << c.name;
    EXPECT_EQ(f.header().width, c.w) << c.name;
    EXPECT_EQ(f.header().height, c.h) << c.name;
    EXPECT_FALSE(f.header().decodable) << c.name;
    try {
      f.decode();
      ADD_FAILURE() << c.name << " decoded";
    } catch (const ImageFormatError& e) {
      EXPECT_EQ(e.kind(), ImageFormatError::Kind::not_recognised) << c.name;
      EXPECT_TRUE(image_error_class(e).is_io_class);
    }
  }
}

TEST(OwnFormats, RecognisedFromTheirFirstBytesOnly) {
  EXPECT_EQ(recognise_image_format("\xFF\xD8\xFF\xE0"), ImageFormat::jpeg);
  EXPECT_EQ(recognise_image_format(std::string("RIFF\0\0\0\0WEBPVP8 ", 16)), ImageFormat::webp);
  EXPECT_EQ(recognise_image_format(std::string("RIFF\0\0\0\0AVI LIST", 16)), std::nullopt);
  EXPECT_EQ(recognise_image_format(std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16)), ImageFormat::heif);
  EXPECT_EQ(recognise_image_format(std::string("\0\0\0\x18" "ftypisom\0\0\0\0", 16)), std::nullopt);  // an MP4
  EXPECT_EQ(recognise_image_format(std::string("II*\0\x08\0\0\0", 8)), ImageFormat::tiff);
  EXPECT_EQ(recognise_image_format("GIF89a......"), ImageFormat::gif);
  EXPECT_EQ(recognise_image_format("BMnot a bitmap header at all"), std::nullopt);
  EXPECT_EQ(recognise_image_format("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), std::nullopt);
  EXPECT_EQ(recognise_image_format(""), std::nullopt);
  EXPECT_EQ(image_format_name(ImageFormat::webp), "WEBP");
}
