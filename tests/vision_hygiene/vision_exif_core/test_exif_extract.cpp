/*
 * Checks how the EXIF data of a picture becomes an ExifRecord, and what is written to stderr when
 * parts of it are broken. Most tests describe a TIFF block with TiffBlock, sometimes damage its
 * bytes, wrap it in a JPEG and run extract_image_exif_safe with stderr captured. IFD0 and the Exif
 * directory end up together in tags, while GPS entries go into their own map. Damage in one
 * directory costs one warning and leaves the others readable; only an unreadable container or IFD0
 * empties the record. Later tests repeat this for other containers and for TIFF files.
 */
#include <gtest/gtest.h>

#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_extract.hpp"
#include "support/capture_stderr.hpp"
#include "vision_hygiene/vision_fixtures.hpp"

namespace kestrix {
namespace {

using test::TiffBlock;

// The result of one extraction together with what it wrote to stderr, so that a test can check
// both.
struct Extracted {
  ExifRecord record;
  std::string err;
};

// The image is opened before the capture starts, so err holds the output of the extraction and
// nothing from opening the file.
Extracted extract_file(const std::filesystem::path& p) {
  ImageFile img = ImageFile::open(p.string());
  test::CaptureStderr cap;
  Extracted out;
  out.record = extract_image_exif_safe(img);
  out.err = cap.text();
  return out;
}

Extracted extract_jpeg_bytes(const std::string& jpeg) {
  ImageFile img = ImageFile::from_bytes(jpeg, "x.jpg");
  test::CaptureStderr cap;
  Extracted out;
  out.record = extract_image_exif_safe(img);
  out.err = cap.text();
  return out;
}

int count_lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

TEST(ExifExtract, PhotoWithoutExifGivesEmptyRecordSilently) {
  const Extracted e = extract_jpeg_bytes(test::plain_jpeg());
  EXPECT_TRUE(e.record.empty());
  EXPECT_EQ(e.err, "");
}

// The block is valid but its IFD0 has no entries. That is not damage, so there is no warning.
TEST(ExifExtract, EmptyPrimaryDirectoryGivesEmptyRecordSilently) {
  const Extracted e = extract_jpeg_bytes(test::jpeg_with_exif(TiffBlock{}.build()));
  EXPECT_TRUE(e.record.empty());
  EXPECT_EQ(e.err, "");
}

TEST(ExifExtract, PrimaryDirectoryAloneIsTheRecord) {
  TiffBlock b;
  b.ifd0 = {test::ascii_entry(271, "Canon"), test::ascii_entry(272, "EOS 5D"), test::short_entry(274, {1})};
  const Extracted e = extract_jpeg_bytes(test::jpeg_with_exif(b.build()));
  EXPECT_EQ(e.err, "");
  ExifDirectory want = {{271, ExifValue("Canon")}, {272, ExifValue("EOS 5D")}, {274, ExifValue(1)}};
  EXPECT_EQ(e.record.tags, want);
  EXPECT_TRUE(e.record.gps.empty());
  // The GPS tag must not appear when the block has no GPS directory.
  EXPECT_FALSE(e.record.contains(34853));
}

// Tag 306 stands in both directories with different dates, and the one from the Exif directory
// wins.
TEST(ExifExtract, ExifDirectoryEntriesReplacePrimaryOnes) {
  TiffBlock b;
  b.ifd0 = {test::ascii_entry(271, "Canon"), test::ascii_entry(306, "2001:01:01 00:00:00")};
  b.exif = std::vector<test::TiffEntry>{test::ascii_entry(306, "2019:06:21 15:30:45"),
                                        test::rational_entry(33437, {{28, 10}})};
  const Extracted e = extract_jpeg_bytes(test::jpeg_with_exif(b.build()));
  EXPECT_EQ(e.err, "");
  ASSERT_NE(e.record.find(306), nullptr);
  EXPECT_EQ(*e.record.find(306), ExifValue("2019:06:21 15:30:45"));
  EXPECT_EQ(*e.record.find(33437), ExifValue(ExifRational{28, 10}));
  // The Exif directory's pointer stays as IFD0 holds it.
  ASSERT_NE(e.record.find(34665), nullptr);
  // The pointer tag stays an ordinary integer among the tags, unlike the GPS pointer, which is
  // taken out.
  EXPECT_NE(e.record.find(34665)->integer(), nullptr);
}

TEST(ExifExtract, EmptyGpsDirectoryLeavesNoKey) {
  TiffBlock b;
  b.ifd0 = {test::ascii_entry(271, "Canon")};
  // An empty vector still makes the block carry a GPS directory, one with no entries. Leaving
  // b.gps unset would write none and test something else.
  b.gps = std::vector<test::TiffEntry>{};
  const Extracted e = extract_jpeg_bytes(test::jpeg_with_exif(b.build()));
  EXPECT_EQ(e.err, "");
  EXPECT_FALSE(e.record.contains(34853));
  EXPECT_EQ(e.record.tags.count(34853), 0u);
  // Only the make is left, so the GPS pointer itself was removed from the tags as well.
  EXPECT_EQ(e.record.tags.size(), 1u);
}

TEST(ExifExtract, GpsMapIsNestedUnderItsTag) {
  TiffBlock b;
  b.ifd0 = {test::ascii_entry(271, "Canon")};
  b.gps = std::vector<test::TiffEntry>{test::ascii_entry(1, "N"), test::rational_entry(2, {{52, 1}, {30, 1}, {1234, 100}})};
  const Extracted e = extract_jpeg_bytes(test::jpeg_with_exif(b.build()));
  EXPECT_EQ(e.err, "");
  // contains also answers for the GPS map, while find looks up single values and gives null for
  // this tag. Code that wants the coordinates has to go through gps.
  EXPECT_TRUE(e.record.contains(34853));
  EXPECT_EQ(e.record.find(34853), nullptr);  // a map, not a value
  // One fraction is stored as a plain rational, several as a sequence. They stay unreduced: the
  // seconds remain 1234/100 and are not turned into 12.34.
  ExifDirectory want = {{1, ExifValue("N")},
                        {2, ExifValue(ExifSequence{ExifRational{52, 1}, ExifRational{30, 1}, ExifRational{1234, 100}})}};
  EXPECT_EQ(e.record.gps, want);
  EXPECT_EQ(e.record.tags.count(34853), 0u);
}

TEST(ExifExtract, BrokenExifPointerGivesOneWarningAndKeepsTheRest) {
  TiffBlock b;
  b.ifd0 = {test::ascii_entry(271, "Canon"), test::ascii_entry(272, "EOS")};
  // Points about 16 million bytes into a block of a few dozen, so there is no Exif directory to
  // read. The GPS directory is valid and must still be read after this failure.
  b.exif_pointer = 0x00FFFFF0;
  b.gps = std::vector<test::TiffEntry>{test::ascii_entry(1, "S")};
  const Extracted e = extract_jpeg_bytes(test::jpeg_with_exif(b.build()));
  EXPECT_EQ(count_lines(e.err), 1) << e.err;
  EXPECT_EQ(e.err.rfind("[EXIF SUB-IFD WARNING] Failed reading EXIF IFD: ", 0), 0u) << e.err;
  EXPECT_EQ(*e.record.find(271), ExifValue("Canon"));
  EXPECT_EQ(*e.record.find(272), ExifValue("EOS"));
  EXPECT_EQ(e.record.gps, (ExifDirectory{{1, ExifValue("S")}}));
}

TEST(ExifExtract, DamagedExifDirectoryGivesTheWarning) {
  // A directory that claims far more entries than the block holds.
  TiffBlock b;
  b.ifd0 = {test::ascii_entry(271, "Canon")};
  b.exif = std::vector<test::TiffEntry>{test::rational_entry(33437, {{28, 10}})};
  std::string tiff = b.build();
  // The Exif directory starts right after IFD0 (2 entries, one value of 6 bytes).
  const std::size_t exif_at = 8 + 2 + 12 * 2 + 4 + 6;
  // The count is little-endian, so 2C 01 reads as 0x012C. 300 entries of 12 bytes would need 3600
  // bytes.
  tiff[exif_at] = static_cast<char>(0x2C);
  tiff[exif_at + 1] = static_cast<char>(0x01);  // 300 entries
  const Extracted e = extract_jpeg_bytes(test::jpeg_with_exif(tiff));
  EXPECT_EQ(count_lines(e.err), 1) << e.err;
  EXPECT_EQ(e.err.rfind("[EXIF SUB-IFD WARNING] Failed reading EXIF IFD: ", 0), 0u) << e.err;
  EXPECT_EQ(*e.record.find(271), ExifValue("Canon"));
  // The one real entry is given up too: with a false count, the directory as a whole is dropped.
  EXPECT_FALSE(e.record.contains(33437));
}

TEST(ExifExtract, EntryWhoseValueLiesOutsideTheBlockIsLeftOut) {
  TiffBlock b;
  b.ifd0 = {test::ascii_entry(271, "Canon")};
  b.exif = std::vector<test::TiffEntry>{test::rational_entry(33434, {{1, 250}}), test::ascii_entry(36867, "2019:06:21 15:30:45")};
  std::string tiff = b.build();
  // The ExposureTime entry is the Exif directory's first; its value offset sits at byte 8 of it.
  const std::size_t exif_at = 8 + 2 + 12 * 2 + 4 + 6;
  // Behind the two-byte count, an entry holds its tag (2 bytes), type (2) and value count (4)
  // before the offset, so the offset sits at 44 + 2 + 8 = 54.
  const std::size_t value_offset = exif_at + 2 + 8;
  // Low byte first, and with the top byte still 0, the offset becomes 0x000FFFF0, about a million
  // bytes past the start of a very small block.
  tiff[value_offset] = static_cast<char>(0xF0);
  tiff[value_offset + 1] = static_cast<char>(0xFF);
  tiff[value_offset + 2] = static_cast<char>(0x0F);
  const Extracted e = extract_jpeg_bytes(test::jpeg_with_exif(tiff));
  EXPECT_EQ(count_lines(e.err), 1) << e.err;
  EXPECT_EQ(e.err.rfind("[EXIF SUB-IFD WARNING] Failed reading EXIF IFD: ", 0), 0u) << e.err;
  // Only the entry with the bad offset is lost. The date beside it survives, in contrast to a
  // directory whose count is wrong.
  EXPECT_FALSE(e.record.contains(33434));
  EXPECT_EQ(*e.record.find(36867), ExifValue("2019:06:21 15:30:45"));
}

TEST(ExifExtract, BrokenGpsPointerGivesGpsWarningAndNoKey) {
  TiffBlock b;
  b.ifd0 = {test::ascii_entry(271, "Canon")};
  b.exif = std::vector<test::TiffEntry>{test::ascii_entry(36867, "2019:06:21 15:30:45")};
  // The GPS pointer leads far outside the block, while the Exif directory is intact and its date
  // must still arrive.
  b.gps_pointer = 0x00FFFFF0;
  const Extracted e = extract_jpeg_bytes(test::jpeg_with_exif(b.build()));
  EXPECT_EQ(count_lines(e.err), 1) << e.err;
  EXPECT_EQ(e.err.rfind("[EXIF GPS-IFD WARNING] Failed reading GPS IFD: ", 0), 0u) << e.err;
  EXPECT_FALSE(e.record.contains(34853));
  // The useless pointer must not stay behind as a number, or callers could take it for GPS data.
  EXPECT_EQ(e.record.tags.count(34853), 0u);
  EXPECT_EQ(*e.record.find(36867), ExifValue("2019:06:21 15:30:45"));
}

// Without a TIFF header no directory can be found, so the record is empty and the warning names
// the container instead of a sub-directory.
TEST(ExifExtract, BlockThatIsNoTiffGivesTheExtractWarning) {
  const Extracted e = extract_jpeg_bytes(test::jpeg_with_exif("this is not a TIFF structure at all"));
  EXPECT_TRUE(e.record.empty());
  EXPECT_EQ(count_lines(e.err), 1) << e.err;
  EXPECT_EQ(e.err.rfind("[EXIF EXTRACT WARNING] Failed reading EXIF container: ", 0), 0u) << e.err;
}

TEST(ExifExtract, PrimaryDirectoryBeyondTheBlockGivesTheExtractWarning) {
  TiffBlock b;
  b.ifd0 = {test::ascii_entry(271, "Canon")};
  std::string tiff = b.build();
  // Bytes 4 to 7 of the TIFF header hold the offset of IFD0, low byte first. With IFD0 lost, the
  // pointers to the other directories are lost too, hence the empty record.
  tiff[4] = static_cast<char>(0xF0);
  tiff[5] = static_cast<char>(0xFF);  // IFD0 at 0xFFF0, far past the end
  const Extracted e = extract_jpeg_bytes(test::jpeg_with_exif(tiff));
  EXPECT_TRUE(e.record.empty());
  EXPECT_EQ(count_lines(e.err), 1) << e.err;
  EXPECT_EQ(e.err.rfind("[EXIF EXTRACT WARNING] Failed reading EXIF container: ", 0), 0u) << e.err;
}

TEST(ExifExtract, ValueKindsAreKeptRaw) {
  TiffBlock b;
  // One entry per storage form. Three shorts become a sequence, undefined data keeps its trailing
  // NULs, and FE FF FF FF under the signed type 9 is -2. The cast of -3 keeps its bit pattern,
  // which the signed rational reads back as -3. The last entry has a count of zero and must pass
  // without a warning.
  b.ifd0 = {test::ascii_entry(271, "Canon"),
            test::short_entry(258, {8, 8, 8}),
            test::undefined_entry(0x9286, std::string("ABC\0\0", 5)),
            test::rational_entry(0x9204, {{static_cast<std::uint32_t>(-3), 10}}, true),
            test::TiffEntry{0x0001, 1, 1, std::string("\x07", 1)},
            test::TiffEntry{0x0002, 9, 1, std::string("\xFE\xFF\xFF\xFF", 4)},
            test::TiffEntry{0x0003, 3, 0, ""}};
  const Extracted e = extract_jpeg_bytes(test::jpeg_with_exif(b.build()));
  EXPECT_EQ(e.err, "");
  EXPECT_EQ(*e.record.find(258), ExifValue(ExifSequence{8, 8, 8}));
  EXPECT_EQ(*e.record.find(0x9286), ExifValue(ExifBytes{std::string("ABC\0\0", 5)}));
  EXPECT_EQ(*e.record.find(0x9204), ExifValue(ExifRational{-3, 10}));
  EXPECT_EQ(*e.record.find(1), ExifValue(7));
  EXPECT_EQ(*e.record.find(2), ExifValue(-2));
}

TEST(ExifExtract, TextThatIsNotUtf8ReadsAsLatin1) {
  TiffBlock b;
  // E9 with no continuation byte behind it is invalid UTF-8. Read as Latin-1 it is an accented e,
  // which the record holds as the two UTF-8 bytes C3 A9.
  b.ifd0 = {test::ascii_entry(271, "Caf\xE9")};
  const Extracted e = extract_jpeg_bytes(test::jpeg_with_exif(b.build()));
  EXPECT_EQ(*e.record.find(271), ExifValue("Caf\xC3\xA9"));
}

// The same tags written by the exiv2 tool into each container the image core opens.
TEST(ExifExtract, EveryContainerGivesTheSameRecord) {
  test::TempDir dir;
  const auto jpg = dir / "tagged.jpg";
  test::write_file(jpg, test::plain_jpeg());
  test::exiv2_modify(jpg, {"set Exif.Image.Make Canon", "set Exif.Image.Model EOS 5D",
                           "set Exif.Photo.DateTimeOriginal 2019:06:21 15:30:45", "set Exif.Photo.FNumber 28/10",
                           "set Exif.GPSInfo.GPSLatitudeRef N"});
  const Extracted base = extract_file(jpg);
  // The JPEG is the yardstick for the other formats, so the test stops here if reading it already
  // gave a warning.
  ASSERT_EQ(base.err, "");
  EXPECT_EQ(*base.record.find(271), ExifValue("Canon"));
  EXPECT_EQ(*base.record.find(272), ExifValue("EOS 5D"));
  EXPECT_EQ(*base.record.find(36867), ExifValue("2019:06:21 15:30:45"));
  EXPECT_EQ(*base.record.find(33437), ExifValue(ExifRational{28, 10}));
  EXPECT_EQ(base.record.gps.at(1), ExifValue("N"));

  std::vector<std::string> formats = {".png", ".webp"};
  // HEIC takes part only where the image library can handle it; PNG and WebP are always tried.
  if (HEIF_AVAILABLE()) formats.push_back(".heic");
  for (const std::string& suffix : formats) {
    SCOPED_TRACE(suffix);
    // libvips carries the EXIF block along from load to save, so each converted file should hold
    // the tags of the JPEG.
    vips::VImage im = vips::VImage::new_from_file(jpg.string().c_str());
    const auto out = dir / ("tagged" + suffix);
    try {
      im.write_to_file(out.string().c_str());
    } catch (const vips::VError& e) {
      // Being able to read HEIF does not mean being able to write it, so only this suffix may be
      // skipped. A failed PNG or WebP write is thrown on and fails the test.
      if (suffix == ".heic") continue;  // no HEIF encoder on this machine
      throw;
    }
    const Extracted got = extract_file(out);
    EXPECT_EQ(got.err, "");
    for (const int tag : {271, 272, 36867, 33437}) {
      // find gives null for a missing tag, so this has to stop the test before the pointer is
      // followed below.
      ASSERT_NE(got.record.find(tag), nullptr) << tag;
      EXPECT_EQ(*got.record.find(tag), *base.record.find(tag)) << tag;
    }
    EXPECT_EQ(got.record.gps.at(1), ExifValue("N"));
  }
}

// TIFF files carry no separate EXIF block: the file's own directories are read.
TEST(ExifExtract, TiffFileDirectoriesAreTheRecord) {
  test::TempDir dir;
  const auto tif = dir / "scan.tif";
  test::write_file(tif, test::encoded(test::smooth_rgb(64, 48), ".tif"));
  test::exiv2_modify(tif, {"set Exif.Image.Make Nikon", "set Exif.Photo.DateTimeOriginal 2018:01:02 03:04:05",
                           "set Exif.GPSInfo.GPSLatitudeRef S"});
  const Extracted e = extract_file(tif);
  EXPECT_EQ(e.err, "");
  EXPECT_EQ(*e.record.find(271), ExifValue("Nikon"));
  EXPECT_EQ(*e.record.find(36867), ExifValue("2018:01:02 03:04:05"));
  // Because the file's own IFD0 is read, the record also holds tags that describe the picture's
  // layout, such as its width.
  EXPECT_EQ(*e.record.find(256), ExifValue(64));  // ImageWidth of IFD0
  EXPECT_EQ(e.record.gps.at(1), ExifValue("S"));
}

TEST(ExifExtract, TiffWithoutExifGivesIfd0Only) {
  test::TempDir dir;
  const auto tif = dir / "plain.tif";
  test::write_file(tif, test::encoded(test::smooth_rgb(20, 10), ".tif"));
  const Extracted e = extract_file(tif);
  EXPECT_EQ(e.err, "");
  // 257 is the image height, 10 for this 20 x 10 picture, so the record is filled even though no
  // EXIF was ever added.
  EXPECT_EQ(*e.record.find(257), ExifValue(10));
  EXPECT_FALSE(e.record.contains(34853));
}

// TIFF files of either byte order, read without their pixels: the values of IFD0, the Exif and
// the GPS directory as they are, and a broken pointer reported as in any other container.
TEST(ExifExtract, TiffDirectoriesInBothByteOrders) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    // The block is built anew in each round, so both rounds hold the same tags and differ only in
    // byte order.
    TiffBlock b;
    b.big_endian = big;
    b.ifd0 = {test::ascii_entry(271, "Fujifilm"), test::ascii_entry(272, "X-T3")};
    b.exif = std::vector<test::TiffEntry>{test::ascii_entry(36867, "2020:05:06 07:08:09"),
                                          test::rational_entry(33434, {{1, 250}}), test::short_entry(34855, {400})};
    b.gps = std::vector<test::TiffEntry>{test::ascii_entry(1, "N"), test::rational_entry(2, {{48, 1}, {51, 1}, {0, 1}})};
    ImageFile img = ImageFile::from_bytes(test::one_pixel_tiff(b), "one.tif");
    ASSERT_EQ(img.header().format, ImageFormat::tiff);
    EXPECT_EQ(img.header().exif, "");  // nothing from the image library for TIFF
    test::CaptureStderr cap;
    const ExifRecord r = extract_image_exif_safe(img);
    EXPECT_EQ(cap.text(), "");
    EXPECT_EQ(*r.find(271), ExifValue("Fujifilm"));
    EXPECT_EQ(*r.find(272), ExifValue("X-T3"));
    EXPECT_EQ(*r.find(256), ExifValue(1));
    EXPECT_EQ(*r.find(258), ExifValue(8));
    EXPECT_EQ(*r.find(36867), ExifValue("2020:05:06 07:08:09"));
    EXPECT_EQ(*r.find(33434), ExifValue(ExifRational{1, 250}));
    // 400 is 0x0190, so bytes read in the wrong order would give 0x9001, or 36865.
    EXPECT_EQ(*r.find(34855), ExifValue(400));
    EXPECT_EQ(r.gps, (ExifDirectory{{1, ExifValue("N")},
                                     {2, ExifValue(ExifSequence{ExifRational{48, 1}, ExifRational{51, 1}, ExifRational{0, 1}})}}));
    // Decoding comes after the extraction on purpose: reading the directories must leave the
    // ImageFile usable.
    EXPECT_EQ(*img.decode().rgba.data(), 77);  // the picture itself is untouched and still decodes
  }
}

TEST(ExifExtract, TiffWithBrokenExifPointerGivesTheWarning) {
  TiffBlock b;
  b.ifd0 = {test::ascii_entry(271, "Fujifilm")};
  // An offset just below 2 to the power of 31, far beyond this tiny file. The directory has to be
  // refused with one warning while the values of IFD0 stay.
  b.exif_pointer = 0x7FFFFFF0;
  ImageFile img = ImageFile::from_bytes(test::one_pixel_tiff(b), "one.tif");
  test::CaptureStderr cap;
  const ExifRecord r = extract_image_exif_safe(img);
  const std::string err = cap.text();
  EXPECT_EQ(count_lines(err), 1) << err;
  EXPECT_EQ(err.rfind("[EXIF SUB-IFD WARNING] Failed reading EXIF IFD: ", 0), 0u) << err;
  EXPECT_EQ(*r.find(271), ExifValue("Fujifilm"));
}

// The block is accepted bare, behind the "Exif" header with its two NULs, or behind four zero
// bytes, and gives the same make each time. An empty block gives an empty record.
TEST(ExifExtract, RawBlockWithAndWithoutHeader) {
  TiffBlock b;
  b.ifd0 = {test::ascii_entry(271, "Canon")};
  const std::string tiff = b.build();
  EXPECT_EQ(*exif_record_from_block(tiff).find(271), ExifValue("Canon"));
  EXPECT_EQ(*exif_record_from_block(std::string("Exif\0\0", 6) + tiff).find(271), ExifValue("Canon"));
  // A HEIF Exif item starts with a four-byte offset to its TIFF header; four zeros mean that the
  // header follows at once.
  EXPECT_EQ(*exif_record_from_block(std::string("\0\0\0\0", 4) + tiff).find(271), ExifValue("Canon"));
  EXPECT_TRUE(exif_record_from_block("").empty());
}

}  // namespace
}  // namespace kestrix
