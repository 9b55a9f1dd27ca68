// A JPEG's rows come from its coded data, or the file is unreadable: a scan cut short and
// zero-filled to any length (the zeros decode as valid codes) is refused by every decode and by
// a decode of the file on disk, whether its scan has restarts or is progressive; a sequential file
// whose end marker (its own or none) comes before the scans of every component is refused; whole
// photos stay readable with their pixels with their end marker, without it, and with zero bytes
// after their coded data; a scan cut, zero-filled and closed with an end marker is unreadable but
// where its decoded zeros end on a whole byte, as a sound scan whose own codes end in zeros does.

#include <gtest/gtest.h>
#include <vips/vips8>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image_fixtures.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/picture/jpeg_scan_watch.hpp"
#include "kestrix/picture/jpeg_zero_run.hpp"
#include "support/jpeg_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;

namespace {

namespace fs = std::filesystem;

// The ways the photo phases read a picture: from bytes or from the file on disk, whole, reduced
// or in bands; each gives the samples it decoded.
struct Form {
  const char* name;
  std::function<std::vector<std::uint8_t>(ImageFile&)> decode;
  bool from_disk = false;
};

std::vector<std::uint8_t> in_bands(ImageFile& f, ImageFile::BandDecoder decoder) {
  std::vector<std::uint8_t> out;
  f.decode_in_bands(
      [&out](const RasterBand& band) {
        const std::size_t row_bytes = static_cast<std::size_t>(band.width) * static_cast<std::size_t>(band.channels);
        for (int r = 0; r < band.rows; ++r) out.insert(out.end(), band.row(r), band.row(r) + row_bytes);
      },
      decoder);
  return out;
}

const std::vector<Form>& forms() {
  static const std::vector<Form> all = {
      {"whole", [](ImageFile& f) { return f.decode().rgba; }},
      {"reduced, every coded byte", [](ImageFile& f) { return f.decode(DecodeOptions{17, 16, true}).rgba; }},
      {"in strips", [](ImageFile& f) { return in_bands(f, ImageFile::BandDecoder::fastest); }},
      {"in the loader's bands", [](ImageFile& f) { return in_bands(f, ImageFile::BandDecoder::image_library); }},
      {"whole, from disk", [](ImageFile& f) { return f.decode().rgba; }, true},
  };
  return all;
}

// The samples `form` decodes from `bytes`, or the refusal's text.
struct Read {
  std::optional<std::vector<std::uint8_t>> samples;
  std::string why;
};

Read read_in(const std::string& bytes, const Form& form) {
  Read out;
  try {
    if (form.from_disk) {
      const test::TempDir dir;
      const fs::path path = dir / "photo.jpg";
      std::ofstream(path, std::ios::binary) << bytes;
      ImageFile f = ImageFile::open(path.string());
      out.samples = form.decode(f);
    } else {
      ImageFile f = ImageFile::from_bytes(bytes, "photo.jpg");
      out.samples = form.decode(f);
    }
  } catch (const std::exception& e) {
    const ImageErrorKind kind = image_error_class(e).kind;
    EXPECT_TRUE(kind == ImageErrorKind::truncated || kind == ImageErrorKind::corrupt) << form.name << ": " << e.what();
    out.why = e.what();
  }
  return out;
}

struct Photo {
  const char* name;
  std::string bytes;
};

std::vector<Photo> photos() {
  initialize_image_library();
  vips::VImage turned = test::busy_rgb(256, 192, 7).copy();
  turned.set(VIPS_META_ORIENTATION, 6);
  return {
      {"baseline 4:2:0", test::encoded(turned, ".jpg[Q=92]")},
      {"restart markers", test::encoded(test::busy_rgb(200, 150, 8), ".jpg[Q=90,restart-interval=2]")},
      {"progressive", test::encoded(test::busy_rgb(240, 160, 9), ".jpg[Q=90,interlace]")},
      {"4:4:4, optimised coding", test::encoded(test::busy_rgb(130, 98, 10), ".jpg[Q=95,subsample-mode=off,optimize-coding]")},
      {"grey", test::encoded(test::busy_rgb(203, 77, 11).colourspace(VIPS_INTERPRETATION_B_W), ".jpg")},
      {"three sequential scans", test::sequential_scans_jpeg(test::busy_samples(96, 64), 96, 64)},
      // Its reduced decode shrinks by 4 to 60 x 40 rows (rounded down): its last row of blocks
      // lies in the row past them.
      {"a height the shrink does not divide", test::encoded(test::busy_rgb(240, 161, 12), ".jpg[Q=90]")},
  };
}

TEST(JpegScanEnd, AScanCutShortAndZeroFilledToAnyLengthIsUnreadableInEveryForm) {
  for (const Photo& photo : photos()) {
    const std::size_t start = test::jpeg_coded_data_start(photo.bytes);
    const std::size_t coded = photo.bytes.size() - 2 - start;
    for (const double where : {0.05, 0.3, 0.5, 0.75, 0.95, 0.995}) {
      const std::size_t at = start + static_cast<std::size_t>(where * static_cast<double>(coded));
      // Zero-filled to the file's length, a little, to the next 4 KiB and well past it.
      for (const std::size_t length : {photo.bytes.size(), at + 64, (at / 4096 + 1) * 4096, photo.bytes.size() + 8192}) {
        const std::string damaged = test::cut_and_zero_filled(photo.bytes, at, length);
        for (const Form& form : forms()) {
          const Read r = read_in(damaged, form);
          EXPECT_FALSE(r.samples.has_value()) << photo.name << ", cut at " << where << " of its scans, zero-filled to "
                                              << length << " bytes, " << form.name << ": read as good";
        }
      }
    }
  }
}

// Reads back from `bytes` as a file would: what lies at the offset, fewer bytes at the end.
std::function<std::size_t(std::int64_t, std::uint8_t*, std::size_t)> reads_back(const std::string& bytes) {
  return [&bytes](std::int64_t at, std::uint8_t* out, std::size_t n) {
    const std::size_t got = std::min(n, bytes.size() - static_cast<std::size_t>(at));
    std::memcpy(out, bytes.data() + at, got);
    return got;
  };
}

// Where the bytes given to the decoder end: one zero byte that ends the data may be a scan's own,
// two or more are not coded data.
TEST(JpegScanEnd, TheDataGivenEndsBeforeTheZerosThatEndItButOne) {
  const std::string tail_bytes = "\xFF\xDA\x12\x34";
  const struct {
    std::string bytes;
    std::int64_t end;
  } cases[] = {
      {tail_bytes, 4},
      {tail_bytes + std::string(1, '\0'), 5},
      {tail_bytes + std::string(2, '\0'), 4},
      {tail_bytes + std::string(3, '\0'), 4},
      {tail_bytes + std::string(70000, '\0'), 4},
      {std::string(1, '\0'), 1},
      {std::string(5, '\0'), 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    const auto read_back = reads_back(c.bytes);
    EXPECT_EQ(jpeg_coded_data_end(static_cast<std::int64_t>(c.bytes.size()), read_back), c.end) << c.bytes.size() << " bytes";
  }
  EXPECT_EQ(jpeg_coded_data_end(10, [](std::int64_t, std::uint8_t*, std::size_t) { return std::size_t{0}; }), -1);
}

// Where the zero run before the end marker lies: the zero that stuffs a coded 0xFF byte is the
// codes', one zero is no run, and data without the marker at its end has none.
TEST(JpegScanEnd, TheZeroRunBeforeTheEndMarkerLeavesTheStuffedByteToTheCodes) {
  const std::string codes = "\xFF\xDA\x12\x34";
  const std::string end = "\xFF\xD9";
  const struct {
    std::string bytes;
    std::int64_t start;  // -1: no run
    std::int64_t length;
  } cases[] = {
      {codes + std::string(2, '\0') + end, 4, 2},
      {codes + std::string(70000, '\0') + end, 4, 70000},
      {codes + "\xFF" + std::string(3, '\0') + end, 6, 2},
      {codes + "\xFF" + std::string(2, '\0') + end, -1, 0},
      {codes + std::string(1, '\0') + end, -1, 0},
      {codes + std::string(3, '\0'), -1, 0},
      {codes + std::string(3, '\0') + end + std::string(1, '\0'), -1, 0},
      {std::string(4, '\0') + end, 0, 4},
  };
  for (const auto& c : cases) {
    const auto read_back = reads_back(c.bytes);
    const std::optional<JpegZeroRunPlace> run = jpeg_zero_run_before_end(static_cast<std::int64_t>(c.bytes.size()), read_back);
    ASSERT_EQ(run.has_value(), c.start >= 0) << c.bytes.size() << " bytes";
    if (!run) continue;
    EXPECT_EQ(run->start, c.start) << c.bytes.size() << " bytes";
    EXPECT_EQ(run->length, c.length) << c.bytes.size() << " bytes";
  }
  EXPECT_FALSE(jpeg_zero_run_before_end(10, [](std::int64_t, std::uint8_t*, std::size_t) { return std::size_t{0}; }));
}

// The last few coded bytes lost: their zeros code the last blocks as flat colour (zero bits are
// valid codes), so only where the coded data ends tells a cut from a sound scan. Cut one to
// sixteen bytes before the end marker and zero-filled to the file's length or a little more, every
// shape is unreadable in every form, a zeroed last byte as much as a zeroed last row.
TEST(JpegScanEnd, AScanWhoseLastCodedBytesAreZeroedIsUnreadableInEveryForm) {
  for (const Photo& photo : photos()) {
    const std::size_t end = photo.bytes.size() - 2;
    for (std::size_t lost = 1; lost <= 16; ++lost) {
      if (photo.bytes.find_first_not_of('\0', end - lost) >= end) continue;  // the zeros were there
      for (const std::size_t length : {photo.bytes.size(), end - lost + 2, photo.bytes.size() + 512}) {
        const std::string damaged = test::cut_and_zero_filled(photo.bytes, end - lost, length);
        for (const Form& form : forms()) {
          const Read r = read_in(damaged, form);
          EXPECT_FALSE(r.samples.has_value()) << photo.name << ", its last " << lost << " coded bytes lost, zero-filled to "
                                              << length << " bytes, " << form.name << ": read as good";
        }
      }
    }
  }
}

// A grey picture of busy rows over a flat stretch, coded so that a flat block is zero bits, whose
// codes end on the last bit of two zero bytes or more: a sound scan that ends in zeros of its own.
std::string photo_whose_codes_end_in_zero_bytes() {
  for (int width = 8; width <= 64; width += 8) {
    for (int height = 24; height <= 64; height += 8) {
      std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 128);
      const std::vector<std::uint8_t> busy = test::busy_samples(width, 16);
      for (std::size_t i = 0; i < busy.size() / 3; ++i) samples[i] = busy[3 * i];
      std::string jpeg = test::zero_coded_flat_jpeg(samples, width, height);
      const std::size_t end = jpeg.size() - 2;
      if (jpeg[end - 1] == '\0' && jpeg[end - 2] == '\0' && jpeg[end - 3] == '\0') return jpeg;
    }
  }
  ADD_FAILURE() << "no picture's codes end on a whole zero byte";
  return {};
}

TEST(JpegScanEnd, WholePhotosKeepTheirPixelsWithoutTheirEndMarkerAndWithZerosAfterTheirData) {
  std::vector<Photo> all = photos();
  all.push_back({"codes ending in zero bytes", photo_whose_codes_end_in_zero_bytes()});
  for (const Photo& photo : all) {
    const std::string& sound = photo.bytes;
    const std::string data = sound.substr(0, sound.size() - 2);
    const struct {
      const char* name;
      std::string bytes;
    } shapes[] = {
        {"as written", sound},
        {"no end marker", data},
        {"zero bytes and no end marker", data + std::string(300, '\0')},
        {"zero bytes after the end marker", sound + std::string(4096, '\0')},
        {"zero bytes before the end marker", data + std::string(100, '\0') + "\xFF\xD9"},
    };
    for (const Form& form : forms()) {
      const Read reference = read_in(sound, form);
      ASSERT_TRUE(reference.samples.has_value()) << photo.name << ", " << form.name << ": " << reference.why;
      for (const auto& shape : shapes) {
        // The scans of a file of several (progressive or not) are all read before its rows:
        // padding before its end marker stands where the next scan's marker would be, and stays
        // refused as stray data after a scan.
        const bool several_scans = test::jpeg_scan_starts(sound).size() > 1;
        if (several_scans && std::string_view(shape.name) == "zero bytes before the end marker") continue;
        // A scan whose own codes end in zero bytes has, without its end marker, the bytes of a
        // cut and zero-filled one, and is refused as one.
        const bool codes_end_in_zeros = &photo == &all.back();
        if (codes_end_in_zeros && std::string_view(shape.name).ends_with("no end marker")) continue;
        const Read r = read_in(shape.bytes, form);
        ASSERT_TRUE(r.samples.has_value()) << photo.name << ", " << shape.name << ", " << form.name << ": " << r.why;
        EXPECT_TRUE(*r.samples == *reference.samples) << photo.name << ", " << shape.name << ", " << form.name;
      }
    }
  }
}

// Cut in its scan, zero-filled and closed with an end marker: the zeros decode as the lost rows
// and the marker comes after the last one. Where the decoded zeros end inside a byte (a sound
// encoder fills a scan's last byte with one bits) the file is unreadable in every form; only a cut
// whose decoded zeros end on a whole byte (one in eight) cannot be told from a sound scan.
TEST(JpegScanEnd, AScanCutShortZeroFilledAndClosedWithAnEndMarkerIsUnreadableWhereItsZerosEndInsideAByte) {
  std::vector<Photo> all = photos();
  all.push_back({"zero-coded flat blocks", photo_whose_codes_end_in_zero_bytes()});
  for (const Photo& photo : all) {
    const std::size_t start = test::jpeg_coded_data_start(photo.bytes);
    const std::size_t coded = photo.bytes.size() - 2 - start;
    int cuts = 0;
    int good = 0;
    for (int k = 0; k < 16; ++k) {
      // Nearer the end more often: a progressive file's last scan is its last few tenths.
      const double where = 1.0 - 0.6 / (1 + k);
      const std::size_t at = start + static_cast<std::size_t>(where * static_cast<double>(coded));
      if (photo.bytes.find_first_not_of('\0', at) >= photo.bytes.size() - 2) continue;  // the zeros were there
      for (const std::size_t length : {photo.bytes.size() - 2, photo.bytes.size() + 8192}) {
        const std::string damaged = test::cut_and_zero_filled(photo.bytes, at, length) + "\xFF\xD9";
        ++cuts;
        int forms_good = 0;
        for (const Form& form : forms()) forms_good += read_in(damaged, form).samples.has_value() ? 1 : 0;
        EXPECT_TRUE(forms_good == 0 || forms_good == static_cast<int>(forms().size()))
            << photo.name << ", cut at " << where << ", zero-filled to " << length << ": the forms disagree";
        good += forms_good > 0 ? 1 : 0;
      }
    }
    EXPECT_LE(good * 4, cuts) << photo.name << ": " << good << " of " << cuts << " cuts read as good";
  }
}

// The file's data up to the scan numbered `scans` (0: the first), that is with the scans before
// it only.
std::string before_scan(const std::string& jpeg, std::size_t scans) {
  return jpeg.substr(0, test::jpeg_scan_starts(jpeg).at(scans));
}

TEST(JpegScanEnd, ASequentialFileWhoseDataEndsBeforeTheScansOfEveryComponentIsUnreadable) {
  const std::string sound = test::sequential_scans_jpeg(test::busy_samples(96, 64), 96, 64);
  ASSERT_EQ(test::jpeg_scan_starts(sound).size(), 3u);
  const struct {
    const char* name;
    std::string bytes;
  } damages[] = {
      {"the first scan only, closed with an end marker", before_scan(sound, 1) + "\xFF\xD9"},
      {"the first scan only, no end marker", before_scan(sound, 1)},
      {"two scans of three, closed with an end marker", before_scan(sound, 2) + "\xFF\xD9"},
      {"two scans of three, no end marker", before_scan(sound, 2)},
      {"two scans and the third's header, closed", before_scan(sound, 2) +
                                                        sound.substr(test::jpeg_scan_starts(sound)[2], 14) + "\xFF\xD9"},
  };
  for (const Form& form : forms()) {
    const Read whole = read_in(sound, form);
    ASSERT_TRUE(whole.samples.has_value()) << form.name << ": " << whole.why;
    for (const auto& d : damages) {
      const Read r = read_in(d.bytes, form);
      EXPECT_FALSE(r.samples.has_value()) << d.name << ", " << form.name << ": read as good";
    }
  }
}

}  // namespace
