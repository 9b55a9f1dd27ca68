// A picture counts as decoded only when every row came from its data: JPEG scans that end before
// their last row, behind an end marker or not, frames that claim rows their scan does not code and
// scans whose second half is noise are refused by every decode, whatever the orientation; the
// harmless warnings of camera files keep a picture readable. Every failure names its own file's
// fault, however many decode at once and on whichever of the library's threads it was found.

#include <gtest/gtest.h>
#include <vips/vips8>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <latch>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image_fixtures.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/picture/vips_bridge.hpp"

using namespace kestrix;
using kestrix::test::encoded;
using kestrix::test::max_difference;

namespace {

std::size_t be16(const std::string& b, std::size_t at) {
  return (static_cast<std::size_t>(static_cast<std::uint8_t>(b[at])) << 8) | static_cast<std::uint8_t>(b[at + 1]);
}

// Where the segment of `marker` starts (its 0xFF), walking the segments before the scan.
std::size_t segment_at(const std::string& jpeg, std::uint8_t marker) {
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<std::uint8_t>(jpeg[at]) == 0xFF) {
    const auto code = static_cast<std::uint8_t>(jpeg[at + 1]);
    if (code == marker) return at;
    if (code == 0xDA) break;
    at += 2 + be16(jpeg, at + 2);
  }
  ADD_FAILURE() << "no segment " << int(marker);
  return std::string::npos;
}

// The first byte of the scan's coded data.
std::size_t scan_start(const std::string& jpeg) {
  const std::size_t sos = segment_at(jpeg, 0xDA);
  return sos + 2 + be16(jpeg, sos + 2);
}

// A busy photo stored with EXIF orientation `orientation`, as a camera writes it.
std::string camera_jpeg(int orientation) {
  vips::VImage im = test::busy_rgb(256, 192).copy();
  im.set(VIPS_META_ORIENTATION, orientation);
  return encoded(im, ".jpg[Q=90]");
}

// Cut in the middle of its scan and closed with an end marker, as some copy tools leave a file.
std::string cut_and_closed(const std::string& jpeg) {
  const std::size_t start = scan_start(jpeg);
  return jpeg.substr(0, start + (jpeg.size() - start) / 2) + "\xFF\xD9";
}

// Its frame header claims twice the rows its scan codes.
std::string lying_frame(std::string jpeg) {
  const std::size_t sof = segment_at(jpeg, 0xC0);
  const std::size_t rows = be16(jpeg, sof + 5) * 2;
  jpeg[sof + 5] = static_cast<char>(rows >> 8);
  jpeg[sof + 6] = static_cast<char>(rows & 0xFF);
  return jpeg;
}

// The second half of its scan overwritten with noise, keeping the length and the end marker.
std::string garbage_lower_half(std::string jpeg) {
  const std::size_t start = scan_start(jpeg);
  std::mt19937 noise(1234);
  for (std::size_t at = start + (jpeg.size() - 2 - start) / 2; at < jpeg.size() - 2; ++at) {
    jpeg[at] = static_cast<char>(noise() & 0xFF);
  }
  return jpeg;
}

// A stretch in the middle of its scan overwritten with one repeated byte that holds no marker, as
// a damaged card leaves it: the decoder reads it as codes and goes out of step with the rest.
std::string repeated_byte_stretch(std::string jpeg) {
  const std::size_t start = scan_start(jpeg);
  const std::size_t length = jpeg.size() - 2 - start;
  for (std::size_t at = start + length / 3; at < start + 2 * length / 3; ++at) jpeg[at] = '\x55';
  return jpeg;
}

// Coded data after the last row's, before the end marker, as a scan leaves it when garbage inside
// it decoded as codes of other lengths and its last rows came from misread data (the decoder ends
// with a stretch of the scan undecoded).
std::string undecoded_scan_data(std::string jpeg) {
  const std::size_t start = scan_start(jpeg);
  std::string stretch = jpeg.substr(start + (jpeg.size() - start) / 3, 2048);
  std::erase(stretch, '\xFF');
  jpeg.insert(jpeg.size() - 2, stretch);
  return jpeg;
}

// A progressive file cut just before its last scan and closed with an end marker: no scan is cut,
// but the last one's coefficients were never coded.
std::string progressive_without_last_scan(const std::string& jpeg) {
  const std::size_t last_scan = jpeg.rfind("\xFF\xDA");
  return jpeg.substr(0, last_scan) + "\xFF\xD9";
}

// Stray bytes between two markers outside the scan, as real camera files hold them: before the
// quantisation tables and before the end marker.
std::string with_extraneous_bytes(const std::string& jpeg) {
  const std::size_t dqt = segment_at(jpeg, 0xDB);
  std::string out = jpeg.substr(0, dqt) + std::string("\x00\x11\x22", 3) + jpeg.substr(dqt);
  out.insert(out.size() - 2, std::string("\x00\x00\x00\x00", 4));
  return out;
}

// The ways the photo phases decode a picture.
struct Form {
  const char* name;
  std::function<void(ImageFile&)> decode;
};

const std::vector<Form>& forms() {
  static const std::vector<Form> all = {
      {"whole", [](ImageFile& f) { (void)f.decode(); }},
      {"reduced, every coded byte", [](ImageFile& f) { (void)f.decode(DecodeOptions{17, 16, true}); }},
      {"in bands",
       [](ImageFile& f) {
         int rows = 0;
         f.decode_in_bands([&rows](const RasterBand& band) { rows += band.rows; });
       }},
  };
  return all;
}

// How opening and decoding `bytes` in `form` fails: nullopt for a success.
std::optional<ImageErrorKind> failure_in(const std::string& bytes, const Form& form, std::string* what = nullptr) {
  try {
    ImageFile f = ImageFile::from_bytes(bytes, "photo.jpg");
    form.decode(f);
  } catch (const std::exception& e) {
    if (what != nullptr) *what = e.what();
    return image_error_class(e).kind;
  }
  return std::nullopt;
}

TEST(WholeData, AJpegWhoseScanDoesNotCodeEveryRowIsUnreadableInEveryOrientationAndForm) {
  initialize_image_library();
  struct Damage {
    const char* name;
    std::string (*make)(std::string);
  };
  const Damage damages[] = {
      {"cut and closed with an end marker", [](std::string j) { return cut_and_closed(j); }},
      {"cut without an end marker", [](std::string j) { return j.substr(0, j.size() / 2); }},
      {"frame claims more rows than the scan codes", &lying_frame},
      {"lower half of the scan is noise", &garbage_lower_half},
      {"a stretch of the scan is one repeated byte", &repeated_byte_stretch},
      {"coded data left undecoded after the last row", &undecoded_scan_data},
  };
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::string sound = camera_jpeg(orientation);
    ASSERT_EQ(ImageFile::from_bytes(sound).header().orientation, orientation);
    for (const Form& form : forms()) {
      EXPECT_FALSE(failure_in(sound, form).has_value()) << form.name;
      for (const Damage& d : damages) {
        std::string what;
        const auto kind = failure_in(d.make(sound), form, &what);
        ASSERT_TRUE(kind.has_value()) << d.name << ", orientation " << orientation << ", " << form.name << ": decoded";
        EXPECT_TRUE(*kind == ImageErrorKind::truncated || *kind == ImageErrorKind::corrupt)
            << d.name << ", " << form.name << ": " << what;
        EXPECT_NE(what.find("VipsJpeg"), std::string::npos) << d.name << ", " << form.name << ": " << what;
      }
    }
  }
}

TEST(WholeData, AProgressiveJpegWithoutItsLastScansIsUnreadable) {
  initialize_image_library();
  const std::string sound = encoded(test::busy_rgb(256, 192), ".jpg[Q=90,interlace]");
  const std::string short_of_scans = progressive_without_last_scan(progressive_without_last_scan(sound));
  for (const Form& form : forms()) {
    EXPECT_FALSE(failure_in(sound, form).has_value()) << form.name;
    std::string what;
    const auto kind = failure_in(short_of_scans, form, &what);
    ASSERT_TRUE(kind.has_value()) << form.name << ": decoded";
    EXPECT_EQ(*kind, ImageErrorKind::truncated) << form.name << ": " << what;
  }
}

TEST(WholeData, StrayBytesBetweenMarkersKeepACameraJpegReadable) {
  initialize_image_library();
  for (const int orientation : {1, 6}) {
    const std::string sound = camera_jpeg(orientation);
    const std::string stray = with_extraneous_bytes(sound);
    for (const Form& form : forms()) {
      std::string what;
      EXPECT_FALSE(failure_in(stray, form, &what).has_value()) << form.name << ": " << what;
    }
    EXPECT_EQ(max_difference(ImageFile::from_bytes(stray).decode(), ImageFile::from_bytes(sound).decode()), 0);
  }
}

// Decodes every picture of `files` on a thread of its own, all at once, `rounds` times; the
// failures' texts by file (an empty text for a success).
std::vector<std::vector<std::string>> failures_at_once(const std::vector<std::string>& files, int rounds) {
  std::vector<std::vector<std::string>> texts(files.size());
  std::latch start(static_cast<std::ptrdiff_t>(files.size()));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < files.size(); ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int r = 0; r < rounds; ++r) {
        std::string what;
        try {
          (void)ImageFile::from_bytes(files[i]).decode();
        } catch (const std::exception& e) {
          what = e.what();
        }
        texts[i].push_back(what);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return texts;
}

// A cut interlaced PNG (its loader sends its report through the library's log) and a WebP whose
// pixels do not decode (its loader decodes on the library's worker threads), several of each at
// once: each failure names its own fault and nothing of the other's.
TEST(WholeData, EveryFailureNamesItsOwnFaultOnWorkerThreadsToo) {
  initialize_image_library();
  const std::string png = encoded(test::busy_rgb(256, 192), ".png[interlace]");
  const std::string cut_png = png.substr(0, png.size() / 2);
  std::string webp = encoded(test::busy_rgb(256, 192), ".webp[lossless]");
  // The coded pixels cut off while the container's length still holds the whole: the header
  // reads, the pixels do not.
  const std::string cut_webp = webp.substr(0, webp.size() * 3 / 4) + std::string(webp.size() / 4, '\0');
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(cut_png);
    files.push_back(cut_webp);
  }
  const auto texts = failures_at_once(files, 6);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const bool is_png = i % 2 == 0;
    for (const std::string& what : texts[i]) {
      ASSERT_FALSE(what.empty()) << (is_png ? "png" : "webp") << " decoded";
      EXPECT_EQ(what.find("gave no reason"), std::string::npos) << what;
      if (is_png) {
        EXPECT_NE(what.find("not enough data"), std::string::npos) << what;
        EXPECT_EQ(what.find("webp"), std::string::npos) << what;
      } else {
        EXPECT_NE(what.find("webp"), std::string::npos) << what;
        EXPECT_EQ(what.find("not enough data"), std::string::npos) << what;
        EXPECT_EQ(what.find("png"), std::string::npos) << what;
      }
    }
  }
}

}  // namespace

namespace {

// Pictures decoded by the library's own worker threads (a sink of the library pulls their rows),
// inside a capture on each of several threads at once: each failure names its own file's fault,
// found on a worker of its own thread's sink, and nothing of the others'.
TEST(WholeData, ReportsOfTheLibrarysWorkerThreadsReachTheirOwnCapture) {
  initialize_image_library();
  const std::string png = encoded(test::busy_rgb(512, 384), ".png");
  const std::string jpeg = encoded(test::busy_rgb(512, 384), ".jpg");
  const std::string files[] = {png.substr(0, png.size() / 2), jpeg.substr(0, jpeg.size() / 2)};
  const char* marks[] = {"png", "Jpeg"};
  constexpr int kThreads = 6;
  std::vector<std::vector<std::string>> texts(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 5; ++round) {
        const std::string& bytes = files[t % 2];
        const ImageLibraryErrorCapture capture;
        try {
          vips::VImage im = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                                          vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
          (void)im.avg();
          texts[t].push_back("");
        } catch (const vips::VError& e) {
          texts[t].push_back(image_library_message(e));
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (const std::string& what : texts[t]) {
      ASSERT_FALSE(what.empty()) << marks[t % 2] << " decoded";
      EXPECT_NE(what.find(marks[t % 2]), std::string::npos) << what;
      EXPECT_EQ(what.find(marks[1 - t % 2]), std::string::npos) << what;
    }
  }
}

}  // namespace

namespace {

// One decode in bands: every band's place and size with the samples of its rows, or the failure
// (its kind and its text).
struct BandsDecoded {
  std::vector<int> layout;
  std::vector<std::uint8_t> samples;
  std::optional<ImageErrorKind> kind;
  std::string what;
};

BandsDecoded bands_of(const std::string& bytes, ImageFile::BandDecoder decoder) {
  BandsDecoded out;
  try {
    ImageFile f = ImageFile::from_bytes(bytes, "photo.jpg");
    f.decode_in_bands(
        [&out](const RasterBand& band) {
          out.layout.insert(out.layout.end(), {band.first_row, band.rows, band.width, band.height, band.channels});
          const std::size_t row_bytes = static_cast<std::size_t>(band.width) * static_cast<std::size_t>(band.channels);
          for (int r = 0; r < band.rows; ++r) out.samples.insert(out.samples.end(), band.row(r), band.row(r) + row_bytes);
        },
        decoder);
  } catch (const std::exception& e) {
    out.kind = image_error_class(e).kind;
    out.what = e.what();
  }
  return out;
}

// The JPEGs of the photo phases, sound and damaged, decoded in bands by libjpeg in strips give
// what the image library's loader gives for them: the same bands of the same samples, or the
// same failure with the same text.
TEST(WholeData, AJpegDecodedInStripsGivesTheLoadersBandsOrItsFailure) {
  initialize_image_library();
  const std::string camera = camera_jpeg(1);
  const std::string progressive = encoded(test::busy_rgb(256, 192), ".jpg[Q=90,interlace]");
  const std::string grey = encoded(test::busy_rgb(203, 77).colourspace(VIPS_INTERPRETATION_B_W), ".jpg");
  const struct {
    const char* name;
    std::string bytes;
    bool decodes;
  } cases[] = {
      {"camera photo", camera, true},
      {"turned camera photo", camera_jpeg(6), true},
      {"odd size, 4:2:0", encoded(test::busy_rgb(257, 131), ".jpg[Q=75]"), true},
      {"4:4:4, optimised coding", encoded(test::busy_rgb(130, 66), ".jpg[Q=95,subsample-mode=off,optimize-coding]"), true},
      {"restart markers", encoded(test::busy_rgb(200, 150), ".jpg[restart-interval=3]"), true},
      {"progressive", progressive, true},
      {"grey", grey, true},
      {"CMYK (the loader's own way)", encoded(test::busy_rgb(120, 90).colourspace(VIPS_INTERPRETATION_CMYK), ".jpg"),
       true},
      {"stray bytes between markers", with_extraneous_bytes(camera), true},
      {"cut and closed with an end marker", cut_and_closed(camera), false},
      {"cut without an end marker", camera.substr(0, camera.size() / 2), false},
      {"cut at the start of its scan", camera.substr(0, scan_start(camera)), false},
      {"stray bytes, then cut", with_extraneous_bytes(camera).substr(0, camera.size() / 2), false},
      {"frame claims more rows than the scan codes", lying_frame(camera), false},
      {"lower half of the scan is noise", garbage_lower_half(camera), false},
      {"a stretch of the scan is one repeated byte", repeated_byte_stretch(camera), false},
      {"coded data left undecoded after the last row", undecoded_scan_data(camera), false},
      {"grey, cut", grey.substr(0, grey.size() * 2 / 3), false},
      {"progressive, cut", progressive.substr(0, progressive.size() / 2), false},
      {"progressive without its last scans", progressive_without_last_scan(progressive_without_last_scan(progressive)),
       false},
  };
  for (const auto& c : cases) {
    const BandsDecoded strips = bands_of(c.bytes, ImageFile::BandDecoder::fastest);
    const BandsDecoded library = bands_of(c.bytes, ImageFile::BandDecoder::image_library);
    EXPECT_EQ(!strips.kind.has_value(), c.decodes) << c.name << ": " << strips.what;
    EXPECT_EQ(strips.kind, library.kind) << c.name << ": " << strips.what << " | " << library.what;
    EXPECT_EQ(strips.what, library.what) << c.name;
    EXPECT_EQ(strips.layout, library.layout) << c.name;
    EXPECT_TRUE(strips.samples == library.samples) << c.name;
  }
}

}  // namespace
