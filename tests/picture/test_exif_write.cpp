/*
 * Drives write_exif_datetime_atomic on real JPEG and WebP files in a temporary directory and reads
 * the outcome back from disk. A typical test builds a small red-over-blue picture, saves it,
 * writes a date, then compares tags, raw bytes and captured stderr with what stood before. Tags
 * are read through the Exiv2 library or through its command-line tool, so a block that suits just
 * one reader shows up. Refusals must leave the target byte for byte as it was, and a search for
 * staging names shows whether temporary files stayed behind. Replaced file operations bring on I/O
 * failures, and the last tests cover exif_transpose_safe.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestrix/constants_i18n/app_constants.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/exif_write.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"
#include "../io_atomic/replace_faults.hpp"
#include "../io_atomic/tool_run.hpp"

using namespace kestrix;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Builds a wall-clock time without a time zone, the form EXIF dates take. The parts are plain
// sums, so an hour of 24 would roll into the next day rather than be refused.
local_time<microseconds> at(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
  return local_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

// gtest makes a new fixture object for each test, so tests may reuse file names without meeting
// one another's files.
class ExifWriteTest : public ::testing::Test {
 protected:
  void SetUp() override { initialize_constants("test_io_atomic"); }

  // A small photo: `w` x `h`, top half red, bottom half blue, without metadata.
  static vips::VImage two_tone(int w, int h) {
    vips::VImage red = vips::VImage::black(w, h / 2, vips::VImage::option()->set("bands", 3)).new_from_image({255, 0, 0});
    // The lower half takes h - h / 2 rows, so an odd height still adds up: h = 5 gives 2 red rows
    // and 3 blue ones.
    vips::VImage blue = vips::VImage::black(w, h - h / 2, vips::VImage::option()->set("bands", 3)).new_from_image({0, 0, 255});
    return red.join(blue, VIPS_DIRECTION_VERTICAL).cast(VIPS_FORMAT_UCHAR);
  }

  static std::string jpeg_bytes(const vips::VImage& img) {
    void* buf = nullptr;
    size_t len = 0;
    // Stripping keeps metadata out of the file, so the EXIF a test finds later comes from the test
    // or from the writer.
    img.write_to_buffer(".jpg", &buf, &len, vips::VImage::option()->set("strip", true)->set("Q", 90));
    std::string out(static_cast<const char*>(buf), len);
    // The encoder hands over a GLib buffer that the caller owns; it is freed once its bytes are
    // copied into the string.
    g_free(buf);
    return out;
  }

  // A JPEG whose EXIF holds camera, GPS, orientation and two differing dates (and a thumbnail).
  fs::path camera_jpeg(const std::string& name) {
    const fs::path p = dir_ / name;
    // The picture has to be on disk first, because Exiv2 opens an existing file and adds the tags
    // to it.
    test::write_file(p, jpeg_bytes(two_tone(64, 48)));
    auto image = Exiv2::ImageFactory::open(p.string());
    image->readMetadata();
    Exiv2::ExifData& ed = image->exifData();
    ed["Exif.Image.Make"] = "Kestrel Optics";
    ed["Exif.Image.Model"] = "KX-100";
    ed["Exif.Image.Orientation"] = uint16_t(1);
    // This date differs from DateTimeOriginal below, and DateTimeDigitized is not set, so a write
    // has two unlike values to replace and one to add.
    ed["Exif.Image.DateTime"] = "2019:01:02 03:04:05";
    ed["Exif.Photo.DateTimeOriginal"] = "2018:12:31 23:59:59";
    ed["Exif.Photo.SubSecTimeOriginal"] = "42";
    ed["Exif.Photo.OffsetTimeOriginal"] = "+02:00";
    ed["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    ed["Exif.GPSInfo.GPSLatitude"] = "38/1 43/1 1234/100";
    ed["Exif.GPSInfo.GPSLongitudeRef"] = "W";
    ed["Exif.GPSInfo.GPSLongitude"] = "9/1 8/1 3456/100";
    // ExifThumb works on the same ExifData, so the thumbnail joins the other tags in memory and
    // reaches the file with writeMetadata below.
    Exiv2::ExifThumb thumb(ed);
    const std::string small = jpeg_bytes(two_tone(16, 12));
    thumb.setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(small.data()), static_cast<long>(small.size()));
    image->writeMetadata();
    return p;
  }

  static std::map<std::string, std::string> exif_of(const fs::path& p) {
    auto image = Exiv2::ImageFactory::open(p.string());
    image->readMetadata();
    std::map<std::string, std::string> out;
    // A key that occurs twice keeps its last value, since the map assignment overwrites.
    for (const auto& d : image->exifData()) out[d.key()] = d.toString();
    return out;
  }

  // EXIF as the exiv2 command-line tool reads it: key -> value.
  static std::map<std::string, std::string> cli_exif(const fs::path& p) {
    // Each output line is cut at its first space: the key stands before it, and the value starts
    // at the next character that is not a space. A line "Exif.Image.Make  Kestrel Optics" gives
    // "Kestrel Optics", with the space inside the value kept.
    test::ToolResult r = test::run_tool({"exiv2", "-q", "-PEkv", "print", p.string()});
    EXPECT_TRUE(r.ok) << r.err;
    std::map<std::string, std::string> out;
    std::size_t pos = 0;
    while (pos < r.out.size()) {
      std::size_t end = r.out.find('\n', pos);
      // Output that does not end in a newline still yields its last line.
      if (end == std::string::npos) end = r.out.size();
      const std::string line = r.out.substr(pos, end - pos);
      const std::size_t sp = line.find(' ');
      if (sp != std::string::npos) {
        // A key followed by nothing but spaces is stored with an empty value, so it still counts
        // as present.
        std::size_t v = line.find_first_not_of(' ', sp);
        out[line.substr(0, sp)] = v == std::string::npos ? "" : line.substr(v);
      }
      pos = end + 1;
    }
    return out;
  }

  // Looks through the whole temporary tree for paths holding the staging mark; an empty result
  // means the writer removed or renamed what it staged.
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
      if (e.path().string().find(".staging_") != std::string::npos) out.push_back(e.path());
    return out;
  }

  test::TempDir dir_;
};

// Position of the JPEG's Exif TIFF block inside the file.
std::size_t tiff_offset(const std::string& jpg) {
  // The explicit length keeps the two zero bytes in the search key; built from the bare literal,
  // the string would end after "Exif". The 6 added below steps over this identifier to the TIFF
  // header.
  const std::size_t at = jpg.find(std::string("Exif\0\0", 6));
  return at == std::string::npos ? at : at + 6;
}

// Offset of the start-of-scan marker (FF DA) that follows the JPEG's Exif APP1 segment, found by
// walking the segments from the start of the file; npos when there is none.
std::size_t start_of_scan_after_exif(const std::string& jpg) {
  // Jumping from segment to segment passes over the embedded thumbnail, whose own FF DA a plain
  // search would find first.
  std::size_t pos = 2;  // after SOI
  bool exif_seen = false;
  // Four bytes must remain, two for the marker and two for the length; a byte other than FF where
  // a marker belongs ends the walk with npos.
  while (pos + 4 <= jpg.size() && static_cast<unsigned char>(jpg[pos]) == 0xFF) {
    const unsigned char marker = static_cast<unsigned char>(jpg[pos + 1]);
    if (marker == 0xDA) return exif_seen ? pos : std::string::npos;
    // JPEG lengths are big-endian and count their own two bytes but not the marker, hence the step
    // of 2 + len: a length field of 00 10 moves the walk 18 bytes on.
    const std::size_t len = (static_cast<unsigned char>(jpg[pos + 2]) << 8) | static_cast<unsigned char>(jpg[pos + 3]);
    if (marker == 0xE1 && jpg.compare(pos + 4, 6, std::string("Exif\0\0", 6)) == 0) exif_seen = true;
    pos += 2 + len;
  }
  return std::string::npos;
}

}  // namespace

// Fractions are cut, not rounded: 0.75 s past 09:05:00 stays 09:05:00. Year 5 is padded to 0005,
// and year 10000 throws because it does not fit the four digits of the EXIF form.
TEST(ExifDateFormat, CutsFractionsAndPadsFields) {
  EXPECT_EQ(format_exif_datetime(at(2021, 7, 4, 9, 5, 0, 750000)), "2021:07:04 09:05:00");
  EXPECT_EQ(format_exif_datetime(at(5, 1, 9, 23, 59, 59)), "0005:01:09 23:59:59");
  EXPECT_THROW(format_exif_datetime(at(10000, 1, 1, 0, 0, 0)), InvalidArgumentError);
}

// The upper-case extension also checks that the name is matched without regard to case.
TEST_F(ExifWriteTest, JpegWithoutExifGainsAllThreeDates) {
  const fs::path p = dir_ / "plain.JPG";
  test::write_file(p, jpeg_bytes(two_tone(32, 32)));
  test::CaptureStderr err;
  ASSERT_TRUE(write_exif_datetime_atomic(p.string(), at(2021, 7, 4, 9, 5, 0, 750000)));
  EXPECT_EQ(err.text(), "");
  auto tags = exif_of(p);
  EXPECT_EQ(tags["Exif.Image.DateTime"], "2021:07:04 09:05:00");
  EXPECT_EQ(tags["Exif.Photo.DateTimeOriginal"], "2021:07:04 09:05:00");
  EXPECT_EQ(tags["Exif.Photo.DateTimeDigitized"], "2021:07:04 09:05:00");
  auto cli = cli_exif(p);
  for (const char* k : {"Exif.Image.DateTime", "Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized"})
    EXPECT_EQ(cli[k], "2021:07:04 09:05:00") << k;
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExifWriteTest, EmptyExifBlockTakesTheDatesLikeAnyOther) {
  // A valid block without a single tag: TIFF header, a 0th directory of no entries, no next one.
  const std::string little("II\x2A\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14);
  // The length of 14 is given because the block is full of zero bytes: 8 of header, 2 for an entry
  // count of zero and 4 for the next-directory offset. This one holds the same numbers in
  // big-endian order.
  const std::string big("MM\x00\x2A\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00", 14);
  for (const std::string& tiff : {little, big}) {
    const std::string plain = jpeg_bytes(two_tone(24, 16));
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    std::string segment = "\xFF\xE1";
    // The APP1 length counts its own two bytes: 6 of identifier and 14 of TIFF make 20, so the
    // field holds 22, stored as 00 16.
    segment.push_back(static_cast<char>(((payload.size() + 2) >> 8) & 0xFF));
    segment.push_back(static_cast<char>((payload.size() + 2) & 0xFF));
    // The segment goes in right after the two-byte SOI marker, ahead of the segments the encoder
    // wrote.
    const std::string with_empty = plain.substr(0, 2) + segment + payload + plain.substr(2);
    const fs::path p = dir_ / (tiff[0] == 'I' ? "empty_ii.jpg" : "empty_mm.jpg");
    test::write_file(p, with_empty);
    // Confirms that the block reads as holding no tags before the write; otherwise the case would
    // not test an empty one.
    ASSERT_TRUE(exif_of(p).empty());
    test::CaptureStderr err;
    ASSERT_TRUE(write_exif_datetime_atomic(p.string(), at(2015, 8, 9, 10, 11, 12))) << p.filename() << ": " << err.text();
    EXPECT_EQ(err.text(), "");
    auto tags = cli_exif(p);
    for (const char* k : {"Exif.Image.DateTime", "Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized"})
      EXPECT_EQ(tags[k], "2015:08:09 10:11:12") << p.filename() << " " << k;
    // Decoding the file shows that the rebuilt segments still lead to the picture.
    EXPECT_EQ(vips::VImage::new_from_file(p.c_str()).width(), 24);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(ExifWriteTest, EveryOtherTagAndThePictureStay) {
  const fs::path p = camera_jpeg("camera.jpg");
  auto thumbnail = [](const fs::path& f) {
    auto image = Exiv2::ImageFactory::open(f.string());
    image->readMetadata();
    Exiv2::DataBuf buf = Exiv2::ExifThumbC(image->exifData()).copy();
    return std::string(reinterpret_cast<const char*>(buf.pData_), buf.size_);
  };
  const std::string thumb_before = thumbnail(p);
  ASSERT_GT(thumb_before.size(), 100u);
  auto before = cli_exif(p);
  // Guards against a comparison that passes because the tool printed next to nothing.
  ASSERT_GT(before.size(), 15u);
  const std::string bytes_before = test::read_file(p);
  ASSERT_TRUE(write_exif_datetime_atomic(p.string(), at(2020, 2, 29, 12, 0, 1)));
  auto after = cli_exif(p);
  for (const char* k : {"Exif.Image.DateTime", "Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized"})
    EXPECT_EQ(after[k], "2020:02:29 12:00:01") << k;
  // Goes through the old tags, so any that is lost or altered fails here. SubSecTimeOriginal and
  // OffsetTimeOriginal are not skipped: they keep "42" and "+02:00" although the date beside them
  // changes.
  for (auto& [k, v] : before) {
    if (k == "Exif.Image.DateTime" || k == "Exif.Photo.DateTimeOriginal") continue;
    // Pointers to the sub-directories and the thumbnail move when the block is rebuilt.
    if (k == "Exif.Image.ExifTag" || k == "Exif.Image.GPSTag" || k == "Exif.Thumbnail.JPEGInterchangeFormat") continue;
    EXPECT_EQ(after[k], v) << k;
  }
  EXPECT_EQ(thumbnail(p), thumb_before);
  // The compressed picture is the same bytes: everything from the start-of-scan marker that
  // follows the EXIF segment (the EXIF thumbnail holds markers of its own, so the search starts
  // after the segment).
  const std::string bytes_after = test::read_file(p);
  const std::size_t sos_before = start_of_scan_after_exif(bytes_before);
  const std::size_t sos_after = start_of_scan_after_exif(bytes_after);
  ASSERT_NE(sos_before, std::string::npos);
  ASSERT_NE(sos_after, std::string::npos);
  // Offsets are taken separately in the two files because the rebuilt EXIF segment may differ in
  // length and shift the scan.
  EXPECT_EQ(bytes_before.substr(sos_before), bytes_after.substr(sos_after));
}

TEST_F(ExifWriteTest, TimesAndPermissionsAreKept) {
  const fs::path p = camera_jpeg("kept.jpeg");
  fs::permissions(p, fs::perms(0640));
  // The first entry is the access time, the second the modification time. The odd nanoseconds
  // reveal a copy that keeps whole seconds or microseconds only.
  const timespec times[2] = {{1500000000, 123456789}, {1600000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  ASSERT_TRUE(write_exif_datetime_atomic(p.string(), at(2001, 1, 1, 0, 0, 0)));
  struct stat st {};
  // The stat comes before the test reads the file again, as a read could move the access time.
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  // The mask drops the file-type bits and leaves the permission bits with setuid, setgid and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ExifWriteTest, BrokenExifAbortsAndLeavesEveryByte) {
  const std::string good = test::read_file(camera_jpeg("model.jpg"));
  const std::size_t t = tiff_offset(good);
  ASSERT_NE(t, std::string::npos);
  struct Case {
    const char* what;
    std::size_t offset;  // inside the TIFF block
    std::string bytes;
  };
  // The damage must be written in the byte order of the block itself, so that it breaks the
  // intended field and not the byte order as well.
  const bool little = good.compare(t, 2, "II") == 0;
  auto u32 = [&](std::uint32_t v) {
    std::string s(4, '\0');
    // Byte k of the value, counted from the lowest, goes to place k in little-endian and to 3 - k
    // in big-endian: 0x7FFFFF00 becomes 00 FF FF 7F or 7F FF FF 00.
    for (int k = 0; k < 4; ++k) s[little ? k : 3 - k] = static_cast<char>((v >> (8 * k)) & 0xFF);
    return s;
  };
  // The offsets follow the TIFF layout: byte order at 0, marker at 2, offset of the 0th directory
  // at 4. With that directory at 8, a 2-byte count precedes the first entry, whose last four bytes
  // lie 8 into it, at 18. They hold an offset when the value is longer than four bytes, as the
  // camera make is.
  const Case cases[] = {
      {"byte order", 0, "XX"},
      {"TIFF marker", 2, little ? std::string("\x2B\x00", 2) : std::string("\x00\x2B", 2)},
      {"0th directory outside", 4, u32(0x7FFFFFF0)},
      {"entry value outside", 8 + 2 + 8, u32(0x7FFFFF00)},  // first entry's value offset
  };
  for (const Case& c : cases) {
    std::string broken = good;
    // The replacement is as long as what it overwrites, so the file size and the segment lengths
    // stay valid and only the EXIF content is broken.
    broken.replace(t + c.offset, c.bytes.size(), c.bytes);
    const fs::path p = dir_ / "broken.jpg";
    test::write_file(p, broken);
    test::CaptureStderr err;
    EXPECT_FALSE(write_exif_datetime_atomic(p.string(), at(2022, 3, 3, 3, 3, 3))) << c.what;
    const std::string line = err.text();
    EXPECT_EQ(line.rfind("[EXIF WRITE-BACK ABORTED] Cannot parse existing EXIF in 'broken.jpg' (preserving original "
                         "metadata): ",
                         0),
              0u)
        << c.what << ": " << line;
    // One newline means one message: nothing else, such as a warning from the metadata library,
    // may reach stderr.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_EQ(test::read_file(p), broken) << c.what;
    EXPECT_TRUE(leftovers().empty()) << c.what;
  }
}

// The extension lets the file through, but its content is no JPEG. That is reported as an abort,
// unlike an extension the writer does not handle, which returns false in silence.
TEST_F(ExifWriteTest, PngNamedJpgAborts) {
  const fs::path p = dir_ / "really_png.jpg";
  void* buf = nullptr;
  size_t len = 0;
  two_tone(8, 8).write_to_buffer(".png", &buf, &len);
  const std::string png(static_cast<const char*>(buf), len);
  g_free(buf);
  test::write_file(p, png);
  test::CaptureStderr err;
  EXPECT_FALSE(write_exif_datetime_atomic(p.string(), at(2022, 1, 1, 0, 0, 0)));
  EXPECT_EQ(err.text().rfind("[EXIF WRITE-BACK ABORTED] Cannot parse existing EXIF in 'really_png.jpg'", 0), 0u)
      << err.text();
  EXPECT_EQ(test::read_file(p), png);
}

TEST_F(ExifWriteTest, UnhandledExtensionsAndMissingFilesAreQuietFalse) {
  // The same valid JPEG bytes go under each name, so the name alone decides. ".jpg" is a dot file
  // whose whole name is its stem, so it counts as having no extension.
  const std::string jpg = jpeg_bytes(two_tone(8, 8));
  for (const char* name : {"a.jpe", "a.png", "a.tif", "a.heic", ".jpg"}) {
    const fs::path p = dir_ / name;
    test::write_file(p, jpg);
    test::CaptureStderr err;
    EXPECT_FALSE(write_exif_datetime_atomic(p.string(), at(2022, 1, 1, 0, 0, 0))) << name;
    EXPECT_EQ(err.text(), "") << name;
    EXPECT_EQ(test::read_file(p), jpg) << name;
  }
  test::CaptureStderr err;
  EXPECT_FALSE(write_exif_datetime_atomic((dir_ / "gone.jpg").string(), at(2022, 1, 1, 0, 0, 0)));
  EXPECT_EQ(err.text(), "");
}

namespace {

// Chunks of a WebP file: fourcc -> payload (first of each kind).
std::map<std::string, std::string> webp_chunks(const std::string& b) {
  std::map<std::string, std::string> out;
  // Skips the 12-byte file header: "RIFF", the file size and "WEBP".
  std::size_t pos = 12;
  while (pos + 8 <= b.size()) {
    const std::string cc = b.substr(pos, 4);
    // The size is little-endian. The top byte is widened before its shift, since a value of 128 or
    // more moved 24 places would not fit a signed int.
    const std::size_t size = static_cast<unsigned char>(b[pos + 4]) | (static_cast<unsigned char>(b[pos + 5]) << 8) |
                             (static_cast<unsigned char>(b[pos + 6]) << 16) |
                             (static_cast<std::size_t>(static_cast<unsigned char>(b[pos + 7])) << 24);
    // emplace leaves an earlier chunk of the same kind in place, and substr shortens a payload
    // that claims to run past the end of the file.
    out.emplace(cc, b.substr(pos + 8, size));
    // Chunks are padded to an even length that the size field leaves out: a payload of 5 bytes
    // moves 8 + 5 + 1 = 14.
    pos += 8 + size + (size & 1);
  }
  return out;
}

// The simple-format file (RIFF header and the one image chunk) of a WebP file's picture.
std::string simple_webp(const std::string& b, const std::string& image_chunk) {
  // Throws std::out_of_range when the file has no such chunk, so an encoder that chose the other
  // format stops the test here.
  const std::string payload = webp_chunks(b).at(image_chunk);
  std::string chunk = image_chunk;
  for (int k = 0; k < 4; ++k) chunk.push_back(static_cast<char>((payload.size() >> (8 * k)) & 0xFF));
  chunk += payload;
  if (payload.size() & 1) chunk.push_back('\0');
  std::string out = "RIFF";
  // The RIFF size covers "WEBP" and the chunk with its padding, but not the first 8 bytes of the
  // file. A payload of 5 gives a chunk of 14, a RIFF size of 18 and a file of 26 bytes.
  const std::size_t riff = 4 + chunk.size();
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((riff >> (8 * k)) & 0xFF));
  return out + "WEBP" + chunk;
}

}  // namespace

// A simple WebP has no place for EXIF, so the writer has to turn it into the extended form by
// adding a VP8X chunk. The image chunk must pass through unchanged, for lossy and lossless
// pictures alike.
TEST_F(ExifWriteTest, WebpChunksAreWrittenAndThePictureKeepsItsBytes) {
  struct Case {
    const char* what;
    bool with_exif;
    bool lossless;
    bool alpha;
    const char* image_chunk;
  };
  const Case cases[] = {
      {"extended with EXIF", true, false, false, "VP8 "},
      {"simple lossy", false, false, false, "VP8 "},
      {"simple lossless with alpha", false, true, true, "VP8L"},
  };
  for (const Case& c : cases) {
    vips::VImage img = c.with_exif ? vips::VImage::new_from_file(camera_jpeg("src.jpg").c_str()) : two_tone(40, 30);
    if (c.alpha) img = img.bandjoin(128);  // half transparent, so the encoder keeps the alpha
    void* buf = nullptr;
    size_t len = 0;
    img.write_to_buffer(".webp", &buf, &len,
                        vips::VImage::option()->set("strip", !c.with_exif)->set("lossless", c.lossless));
    std::string before(static_cast<const char*>(buf), len);
    g_free(buf);
    // The encoder may write the extended form by itself, so the file is rebuilt around its image
    // chunk to be sure the case starts from a simple one.
    if (!c.with_exif) before = simple_webp(before, c.image_chunk);
    // The index of the case, found by pointer subtraction, keeps the names apart: the first two
    // cases share the chunk name "VP8 ".
    const fs::path p = dir_ / (std::string(c.image_chunk).substr(0, 4) + std::to_string(&c - cases) + ".webp");
    test::write_file(p, before);
    ASSERT_EQ(webp_chunks(before).count("EXIF"), c.with_exif ? 1u : 0u) << c.what;

    ASSERT_TRUE(write_exif_datetime_atomic(p.string(), at(2023, 5, 6, 7, 8, 9))) << c.what;
    const std::string after = test::read_file(p);
    auto chunks = webp_chunks(after);
    ASSERT_EQ(chunks.count("VP8X"), 1u) << c.what;
    // Bit 0x08 of the first VP8X byte announces an EXIF chunk; readers may rely on it rather than
    // search for the chunk.
    EXPECT_TRUE(static_cast<unsigned char>(chunks["VP8X"][0]) & 0x08) << c.what;
    EXPECT_EQ(chunks[c.image_chunk], webp_chunks(before)[c.image_chunk]) << c.what;
    auto tags = cli_exif(p);
    for (const char* k : {"Exif.Image.DateTime", "Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized"})
      EXPECT_EQ(tags[k], "2023:05:06 07:08:09") << c.what << " " << k;
    if (c.with_exif) {
      EXPECT_EQ(tags["Exif.Image.Make"], "Kestrel Optics");
    }
    vips::VImage back = vips::VImage::new_from_file(p.c_str());
    EXPECT_EQ(back.width(), img.width()) << c.what;
    EXPECT_EQ(back.height(), img.height()) << c.what;
    // The alpha flag also lives in VP8X, so adding that chunk to a picture with transparency must
    // carry the flag over.
    EXPECT_EQ(back.has_alpha(), c.alpha) << c.what;
    EXPECT_EQ(back.avg(), vips::VImage::new_from_buffer(before.data(), before.size(), "").avg()) << c.what;
  }
}

using test::failing_replaces;
using test::ReplaceRecorder;

// The first block lets no replacement succeed: three attempts with waits of 0.25 s and 0.5 s
// between them and none after the last. In the second block two attempts fail and the third goes
// through. The recorder notes the waits, which lets the test check them exactly.
TEST_F(ExifWriteTest, HeldTargetFailsAfterThreeAttemptsOrSucceedsWhenReleased) {
  const fs::path p = camera_jpeg("held.jpg");
  const std::string before = test::read_file(p);
  {
    ReplaceRecorder rec;
    ScopedFileSystemOps scoped(failing_replaces(rec, -1));
    test::CaptureStderr err;
    EXPECT_FALSE(write_exif_datetime_atomic(p.string(), at(2022, 2, 2, 2, 2, 2)));
    EXPECT_EQ(err.text().rfind("[EXIF WRITE-BACK I/O WARNING] 'held.jpg': ", 0), 0u) << err.text();
    EXPECT_EQ(rec.calls, 3);
    EXPECT_EQ(rec.sleeps, (std::vector<double>{0.25, 0.5}));
  }
  // Read after the block has closed, so the replaced operations are out of scope by then.
  EXPECT_EQ(test::read_file(p), before);
  EXPECT_TRUE(leftovers().empty());
  {
    ReplaceRecorder rec;
    ScopedFileSystemOps scoped(failing_replaces(rec, 2));
    EXPECT_TRUE(write_exif_datetime_atomic(p.string(), at(2022, 2, 2, 2, 2, 2)));
    EXPECT_EQ(rec.calls, 3);
  }
  EXPECT_EQ(exif_of(p)["Exif.Image.DateTime"], "2022:02:02 02:02:02");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExifWriteTest, PlantedLinkAtTheStagingNameIsNeverWrittenThrough) {
  const fs::path p = camera_jpeg("linked.jpg");
  const fs::path victim = dir_ / "victim.jpg";
  test::write_file(victim, "precious");
  // The link must sit at the very path the writer will stage to, so it is derived by the same two
  // calls; were the writer to name its staging file otherwise, this test would pass without
  // testing the link.
  fs::create_symlink(victim, staging_path_for(win_extended_path(p.string())));
  test::CaptureStderr err;
  ASSERT_TRUE(write_exif_datetime_atomic(p.string(), at(2022, 6, 7, 8, 9, 10))) << err.text();
  EXPECT_EQ(test::read_file(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(p));
  // symlink_status looks at the path itself, where status would follow a link and report its
  // target.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p)));
  EXPECT_EQ(exif_of(p)["Exif.Photo.DateTimeOriginal"], "2022:06:07 08:09:10");
  EXPECT_EQ(exif_of(p)["Exif.Image.Make"], "Kestrel Optics");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExifWriteTest, FlushFailureIsAnIoWarning) {
  const fs::path p = camera_jpeg("flush.jpg");
  const std::string before = test::read_file(p);
  // Starts from the real operations and swaps out fsync alone, so everything up to the flush
  // happens on disk. The hook reports failure by returning the error number.
  FileSystemOps ops = real_file_system_ops();
  ops.fsync = [](int) { return EIO; };
  ScopedFileSystemOps scoped(ops);
  test::CaptureStderr err;
  EXPECT_FALSE(write_exif_datetime_atomic(p.string(), at(2022, 2, 2, 2, 2, 2)));
  EXPECT_EQ(err.text().rfind("[EXIF WRITE-BACK I/O WARNING] 'flush.jpg': ", 0), 0u) << err.text();
  EXPECT_EQ(test::read_file(p), before);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExifWriteTest, PathBeyondTheClassicLimit) {
  fs::path deep = dir_.path();
  // Six folders of 50 characters and their separators add 306 characters, past 260 whatever the
  // temporary directory is called, while each single name stays short enough for common file
  // systems.
  for (int i = 0; i < 6; ++i) deep /= std::string(50, static_cast<char>('a' + i));
  fs::create_directories(deep);
  const fs::path p = deep / "long.jpg";
  ASSERT_GT(p.string().size(), 260u);
  test::write_file(p, jpeg_bytes(two_tone(16, 16)));
  EXPECT_TRUE(write_exif_datetime_atomic(p.string(), at(2010, 10, 10, 10, 10, 10)));
  EXPECT_EQ(exif_of(p)["Exif.Photo.DateTimeDigitized"], "2010:10:10 10:10:10");
}

// ---- Orientation ------------------------------------------------------------------------------

TEST_F(ExifWriteTest, TransposeTurnsOrientationSixAndEightUpright) {
  // Orientation 6 needs a quarter turn clockwise and 8 one anticlockwise, so the 60 x 30 picture
  // becomes 30 x 60 either way. Only the side on which red ends tells the two apart.
  struct Case {
    int orientation;
    bool red_on_right;  // the stored top half (red) ends on this side
  };
  for (const Case& c : {Case{6, true}, Case{8, false}}) {
    const fs::path p = dir_ / ("o" + std::to_string(c.orientation) + ".jpg");
    vips::VImage stored = two_tone(60, 30).copy();
    stored.set("orientation", c.orientation);
    stored.write_to_file(p.c_str());
    vips::VImage img = vips::VImage::new_from_file(p.c_str());
    ASSERT_EQ(img.get_int("orientation"), c.orientation);

    vips::VImage up = exif_transpose_safe(img);
    EXPECT_EQ(up.width(), 30);
    EXPECT_EQ(up.height(), 60);
    EXPECT_EQ(up.get_typeof("orientation"), 0) << "orientation must be gone";
    // The colours now meet at x = 15; the points at 25 and 4 lie well inside the halves, away from
    // the blur JPEG leaves at the border. The loose limits of 200 and 60 allow for its loss too.
    const std::vector<double> right = up.getpoint(25, 30);
    const std::vector<double> left = up.getpoint(4, 30);
    const std::vector<double>& red = c.red_on_right ? right : left;
    const std::vector<double>& blue = c.red_on_right ? left : right;
    EXPECT_GT(red[0], 200) << c.orientation;
    EXPECT_LT(red[2], 60) << c.orientation;
    EXPECT_GT(blue[2], 200) << c.orientation;
    EXPECT_LT(blue[0], 60) << c.orientation;
    // Applying it again turns nothing more.
    EXPECT_EQ(exif_transpose_safe(up).width(), 30);
  }
}

TEST_F(ExifWriteTest, TransposeWithoutTurnIsAnEqualCopy) {
  // 0 stands for no orientation tag, 1 is upright already and 9 lies outside the defined range of
  // 1 to 8.
  for (int orientation : {0, 1, 9}) {
    vips::VImage img = two_tone(20, 10).copy();
    if (orientation != 0) img.set("orientation", orientation);
    vips::VImage out = exif_transpose_safe(img);
    // The result is a distinct image object even when nothing is turned, while the largest pixel
    // difference below must be zero.
    EXPECT_NE(out.get_image(), img.get_image());
    EXPECT_EQ(out.width(), 20);
    EXPECT_EQ(out.height(), 10);
    EXPECT_EQ((out - img).abs().max(), 0.0);
  }
}

TEST_F(ExifWriteTest, TransposeFailureReturnsTheSamePictureAndLogsDebug) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%l|%v");
  auto logger = get_app_logger();
  // The logger is shared by the whole program and the sink writes to a local stream, so the sink
  // has to be removed before this test ends.
  logger->sinks().push_back(sink);
  logger->set_level(spdlog::level::debug);
  const vips::VImage img = two_tone(8, 8);
  using Thrower = std::function<vips::VImage(const vips::VImage&)>;
  const std::vector<std::pair<Thrower, std::string>> failures = {
      {[](const vips::VImage&) -> vips::VImage { throw vips::VError("bad orientation data"); }, "bad orientation data"},
      {[](const vips::VImage&) -> vips::VImage { throw std::runtime_error("run-time"); }, "run-time"},
      {[](const vips::VImage&) -> vips::VImage { throw std::invalid_argument("invalid value"); }, "invalid value"},
      {[](const vips::VImage&) -> vips::VImage { throw std::out_of_range("missing key"); }, "missing key"},
  };
  for (const auto& [fail, text] : failures) {
    // Empties the stream so that the comparison below sees only the line of this round.
    out.str("");
    vips::VImage back = exif_transpose_safe(img, fail);
    logger->flush();
    // On failure the caller gets the very same image object back, unlike the distinct copy of a
    // successful call without a turn.
    EXPECT_EQ(back.get_image(), img.get_image());
    EXPECT_EQ(out.str(), "debug|EXIF transpose fallback: " + text + "\n");
  }
  // Running out of memory is not treated as a bad picture: the exception passes through to the
  // caller instead of becoming a fallback.
  EXPECT_THROW(exif_transpose_safe(img, [](const vips::VImage&) -> vips::VImage { throw std::bad_alloc(); }),
               std::bad_alloc);
  // pop_back removes the last sink, which is the one added above as long as nothing else adds a
  // sink in between.
  logger->sinks().pop_back();
}
