// A picture counts as decoded only when every row came from its data: JPEG scans that end before
// their last row, behind an end marker or not, frames that claim rows their scan does not code and
// scans whose second half is noise are refused by every decode, whatever the orientation; the
// harmless warnings of camera files keep a picture readable. PNG pixel data whose zlib stream does
// not end whole with its checksum, TIFF strips whose deflate data does not decode whole and strips
// a TIFF decoder cut are refused as well; damage the pixels do not depend on (a text chunk's
// checksum, bytes after the end) keeps the same pixels. Every failure names its own file's fault,
// however many decode at once and on whichever of the library's threads it was found, or no
// reason at all when the library's reports cannot be told apart.

#include <gtest/gtest.h>
#include <vips/vips8>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <latch>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image_fixtures.hpp"
#include "kestrix/picture/decode_budget.hpp"
#include "kestrix/picture/decoder_standins.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/picture/vips_bridge.hpp"
#include "support/crafted_pictures.hpp"
#include "support/tiff_fixtures.hpp"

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

// The ways the photo phases decode a picture, and the picture each gives.
struct Form {
  const char* name;
  std::function<RgbaImage(ImageFile&)> decode;
};

const std::vector<Form>& forms() {
  static const std::vector<Form> all = {
      {"whole", [](ImageFile& f) { return f.decode(); }},
      {"reduced, every coded byte", [](ImageFile& f) { return f.decode(DecodeOptions{17, 16, true}); }},
      {"reduced", [](ImageFile& f) { return f.decode(DecodeOptions{17, 16, false}); }},
      {"in bands",
       [](ImageFile& f) {
         RgbaImage out;
         f.decode_in_bands([&out](const RasterBand& band) {
           out.width = band.width;
           out.height = band.height;
           out.channels = band.channels;
           for (int r = 0; r < band.rows; ++r) {
             out.rgba.insert(out.rgba.end(), band.row(r), band.row(r) + out.stride());
           }
         });
         return out;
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

using kestrix::test::png_chunk;
using kestrix::test::png_chunks;

// `png` with its chunks rebuilt from `chunks` (each chunk's checksum made anew).
std::string png_of(const std::vector<test::PngChunk>& chunks) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  for (const test::PngChunk& c : chunks) out += png_chunk(c.type, c.data);
  return out;
}

// The chunks of `png` with the last four bytes of its pixel data (the zlib stream's checksum) in an
// IDAT of their own.
std::vector<test::PngChunk> with_checksum_apart(const std::string& png) {
  std::vector<test::PngChunk> chunks = png_chunks(png);
  std::size_t last = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].type == "IDAT") last = i;
  }
  test::PngChunk tail = chunks[last];
  chunks[last].data.resize(chunks[last].data.size() - 4);
  tail.data = tail.data.substr(tail.data.size() - 4);
  chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(last) + 1, tail);
  return chunks;
}

// `png` with one sample of its pixel data changed and the data compressed again into one IDAT,
// the zlib stream still ending with the checksum of the data as it was: what a write that went
// wrong before the chunks' checksums were made leaves. The stream is sound; only its checksum
// tells the change.
std::string with_changed_sample(const std::string& png) {
  const std::vector<test::PngChunk> chunks = png_chunks(png);
  std::string stream;
  for (const test::PngChunk& c : chunks) {
    if (c.type == "IDAT") stream += c.data;
  }
  std::vector<unsigned char> raw(64 << 20);
  uLongf raw_size = static_cast<uLongf>(raw.size());
  EXPECT_EQ(uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(stream.data()), stream.size()), Z_OK);
  // Past the row's filter byte, whichever row it is.
  raw[raw_size / 2 + 7] ^= 0x20;
  std::vector<unsigned char> packed(compressBound(raw_size));
  uLongf packed_size = static_cast<uLongf>(packed.size());
  EXPECT_EQ(compress2(packed.data(), &packed_size, raw.data(), raw_size, 6), Z_OK);
  std::string changed(reinterpret_cast<const char*>(packed.data()), packed_size);
  changed.replace(changed.size() - 4, 4, stream.substr(stream.size() - 4));
  std::vector<test::PngChunk> out;
  for (const test::PngChunk& c : chunks) {
    if (c.type != "IDAT") {
      out.push_back(c);
    } else if (out.back().type != "IDAT") {
      out.push_back({0, "IDAT", changed});
    }
  }
  return png_of(out);
}

test::PngChunk& last_chunk(std::vector<test::PngChunk>& chunks, const char* type) {
  return *std::find_if(chunks.rbegin(), chunks.rend(), [type](const test::PngChunk& c) { return c.type == type; });
}

// A text chunk whose checksum does not match, before the pixel data (`before_pixels`) or after it.
std::string with_damaged_text(const std::string& png, bool before_pixels) {
  std::vector<test::PngChunk> chunks = png_chunks(png);
  const auto idat = std::find_if(chunks.begin(), chunks.end(), [](const test::PngChunk& c) { return c.type == "IDAT"; });
  const std::size_t at = before_pixels ? static_cast<std::size_t>(idat - chunks.begin()) : chunks.size() - 1;
  chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(at), test::PngChunk{0, "tEXt", std::string("Comment\0hi", 10)});
  std::string out = png_of(chunks);
  const std::size_t text = out.find("tEXtComment");
  out[text + 4 + 10] ^= 0x01;  // the chunk's checksum
  return out;
}

std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(k)]);
  return v;
}

void put_le32(std::string& b, std::size_t at, std::uint32_t v) {
  for (std::size_t k = 0; k < 4; ++k) b[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Where the strips (or tiles) of a little-endian TIFF's first picture lie, and where its
// directory holds their offsets and byte counts (32-bit each, as the library writes them).
struct TiffStrips {
  std::vector<std::uint32_t> offsets, counts;
  std::size_t offsets_at = 0, counts_at = 0;
  std::uint32_t rows_per_strip = 0;
};

TiffStrips tiff_strips(const std::string& tiff) {
  TiffStrips s;
  const std::size_t ifd = le(tiff, 4, 4);
  for (std::size_t i = 0; i < le(tiff, ifd, 2); ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    const std::uint32_t tag = le(tiff, e, 2), type = le(tiff, e + 2, 2), count = le(tiff, e + 4, 4);
    const int size = type == 3 ? 2 : 4;
    const std::size_t where = count * static_cast<std::uint32_t>(size) <= 4 ? e + 8 : le(tiff, e + 8, 4);
    std::vector<std::uint32_t> values;
    for (std::size_t k = 0; k < count; ++k) values.push_back(le(tiff, where + k * static_cast<std::size_t>(size), size));
    if (tag == 273 || tag == 324) {
      s.offsets = values;
      s.offsets_at = where;
    } else if (tag == 279 || tag == 325) {
      EXPECT_EQ(type, 4u);
      s.counts = values;
      s.counts_at = where;
    } else if (tag == 278) {
      s.rows_per_strip = values.at(0);
    }
  }
  return s;
}

// Strip (or tile) `strip` of `tiff` overwritten from `from` (a share of its bytes) to its end.
std::string strip_overwritten(std::string tiff, std::size_t strip, double from, bool zeros) {
  const TiffStrips s = tiff_strips(tiff);
  const std::size_t begin = s.offsets.at(strip) + static_cast<std::size_t>(s.counts.at(strip) * from);
  const std::size_t end = zeros ? s.offsets.at(strip) + s.counts.at(strip) : begin + 8;
  for (std::size_t at = begin; at < end; ++at) tiff[at] = zeros ? '\0' : static_cast<char>(tiff[at] ^ 0x5A);
  return tiff;
}

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

RgbaImage decoded_in(const std::string& bytes, const Form& form) {
  ImageFile f = ImageFile::from_bytes(bytes, "picture");
  return form.decode(f);
}

// The PNG and TIFF fixtures, by name (the same bytes on every run).
std::string fixture(const std::string& name) {
  const vips::VImage busy = test::busy_rgb(256, 192, 7);
  const vips::VImage busy16 =
      (busy.cast(VIPS_FORMAT_USHORT) * 257)
          .cast(VIPS_FORMAT_USHORT)
          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
  const vips::VImage smooth = test::smooth_rgb(256, 192);
  if (name == "png") return encoded(busy, ".png");
  if (name == "interlaced png") return encoded(busy, ".png[interlace]");
  if (name == "16-bit png") return encoded(busy16, ".png");
  if (name == "palette png") return encoded(busy, ".png[palette]");
  if (name == "deflate tiff") return encoded(busy, ".tif[compression=deflate]");
  if (name == "deflate tiled tiff") return encoded(smooth, ".tif[compression=deflate,tile,tile-width=64,tile-height=64]");
  if (name == "packbits tiff") return encoded(smooth, ".tif[compression=packbits]");
  ADD_FAILURE() << name;
  return {};
}

struct Damage {
  const char* fixture;
  const char* name;
  std::function<std::string(const std::string&)> make;
};

TEST(WholeData, APngOrTiffWhosePixelDataDoesNotDecodeWholeIsUnreadableInEveryForm) {
  initialize_image_library();
  ASSERT_TRUE(image_library_png_tiff_warnings_sorted());
  std::vector<Damage> damages;
  for (const char* png : {"png", "interlaced png", "16-bit png", "palette png"}) {
    // Damage that the chunks' own checksums do not show (made before they were computed, or
    // computed again over the damage): only the zlib stream's checksum does.
    damages.push_back({png, "a sample changed", &with_changed_sample});
    damages.push_back({png, "the zlib checksum wrong", [](const std::string& p) {
                         std::vector<test::PngChunk> chunks = png_chunks(p);
                         last_chunk(chunks, "IDAT").data.back() ^= 0x10;
                         return png_of(chunks);
                       }});
    damages.push_back({png, "the zlib checksum wrong, in an IDAT of its own", [](const std::string& p) {
                         std::vector<test::PngChunk> chunks = with_checksum_apart(p);
                         last_chunk(chunks, "IDAT").data.back() ^= 0x10;
                         return png_of(chunks);
                       }});
  }
  damages.push_back({"deflate tiff", "the last strip zeroed from its middle",
                     [](const std::string& t) { return strip_overwritten(t, 1, 0.5, true); }});
  damages.push_back({"deflate tiff", "bytes changed in the last strip",
                     [](const std::string& t) { return strip_overwritten(t, 1, 0.25, false); }});
  damages.push_back({"deflate tiled tiff", "the first tile zeroed from its middle",
                     [](const std::string& t) { return strip_overwritten(t, 0, 0.5, true); }});
  damages.push_back({"packbits tiff", "bytes changed in the first strip (its decoder drops data)",
                     [](const std::string& t) { return strip_overwritten(t, 0, 1.0 / 3, false); }});
  for (const Damage& d : damages) {
    const std::string sound = fixture(d.fixture);
    const std::string damaged = d.make(sound);
    for (const Form& form : forms()) {
      EXPECT_FALSE(failure_in(sound, form).has_value()) << d.fixture << ", " << form.name;
      std::string what;
      const auto kind = failure_in(damaged, form, &what);
      ASSERT_TRUE(kind.has_value()) << d.fixture << ", " << d.name << ", " << form.name << ": decoded";
      EXPECT_TRUE(*kind == ImageErrorKind::corrupt || *kind == ImageErrorKind::truncated)
          << d.fixture << ", " << d.name << ", " << form.name << ": " << what;
    }
  }
}

TEST(WholeData, DamageThePixelsDoNotDependOnKeepsAPngOrTiffReadableWithTheSamePixels) {
  initialize_image_library();
  struct Harmless {
    const char* fixture;
    const char* name;
    std::function<std::string(const std::string&)> make;
    // The rows the damaged file gives, from the sound file's picture (by default the same).
    std::function<RgbaImage(RgbaImage)> expected = [](RgbaImage p) { return p; };
  };
  std::vector<Harmless> cases;
  for (const char* png : {"png", "interlaced png"}) {
    cases.push_back({png, "a text chunk's checksum wrong, before the pixels",
                     [](const std::string& p) { return with_damaged_text(p, true); }});
    cases.push_back({png, "a text chunk's checksum wrong, after the pixels",
                     [](const std::string& p) { return with_damaged_text(p, false); }});
    cases.push_back({png, "bytes after the end chunk", [](const std::string& p) { return p + "trailing bytes"; }});
    cases.push_back({png, "no end chunk", [](const std::string& p) { return p.substr(0, png_chunks(p).back().at); }});
    cases.push_back({png, "the zlib checksum in an IDAT of its own",
                     [](const std::string& p) { return png_of(with_checksum_apart(p)); }});
  }
  cases.push_back({"deflate tiff", "a byte count beyond the strip's data", [](const std::string& t) {
                     std::string out = t;
                     const TiffStrips s = tiff_strips(t);
                     put_le32(out, s.counts_at, s.counts[0] + 100);
                     return out;
                   }});
  // The last strip's data codes a whole strip's rows, as some writers leave it: its first rows
  // are the picture's, the others are dropped.
  cases.push_back({"deflate tiff", "a last strip that codes more rows than the picture holds",
                   [](const std::string& t) {
                     std::string out = t;
                     const TiffStrips s = tiff_strips(t);
                     put_le32(out, s.offsets_at + 4 * (s.offsets.size() - 1), s.offsets[0]);
                     put_le32(out, s.counts_at + 4 * (s.counts.size() - 1), s.counts[0]);
                     return out;
                   },
                   [](RgbaImage p) {
                     const std::size_t stride = p.stride();
                     const std::size_t first_row_of_last = 128;
                     for (std::size_t row = first_row_of_last; row < static_cast<std::size_t>(p.height); ++row) {
                       std::copy_n(p.rgba.begin() + static_cast<std::ptrdiff_t>((row - first_row_of_last) * stride),
                                   stride, p.rgba.begin() + static_cast<std::ptrdiff_t>(row * stride));
                     }
                     return p;
                   }});
  ASSERT_EQ(tiff_strips(fixture("deflate tiff")).rows_per_strip, 128u);
  for (const Harmless& c : cases) {
    const std::string sound = fixture(c.fixture);
    const std::string damaged = c.make(sound);
    ASSERT_NE(damaged, sound) << c.name;
    for (const Form& form : forms()) {
      std::string what;
      ASSERT_FALSE(failure_in(damaged, form, &what).has_value()) << c.fixture << ", " << c.name << ", " << form.name << ": " << what;
      EXPECT_EQ(max_difference(decoded_in(damaged, form), c.expected(decoded_in(sound, form))), 0)
          << c.fixture << ", " << c.name << ", " << form.name;
    }
  }
}

// With the start-up check failed (the library's reports and decoders do not pass through this
// program), damaged files of every kind decoding at once each fail with their own file's fault
// or no reason, never with what another file's decode reported.
TEST(WholeData, AfterAFailedStartUpCheckEachFailureNamesItsOwnFaultOrNone) {
  initialize_image_library();
  ASSERT_FALSE(bypass_image_library_stand_ins_for_testing(true));
  EXPECT_FALSE(image_library_jpeg_warnings_sorted());
  EXPECT_FALSE(image_library_png_tiff_warnings_sorted());
  const std::string jpeg = encoded(test::busy_rgb(256, 192), ".jpg");
  const std::string png = fixture("interlaced png");
  const std::string webp = encoded(test::busy_rgb(256, 192), ".webp[lossless]");
  const std::string tiff = fixture("deflate tiff");
  struct Damaged {
    std::string bytes;
    const char* own;  // a word only this file's reports hold
  };
  const Damaged kinds[] = {
      {jpeg.substr(0, jpeg.size() / 2), "Jpeg"},
      {png.substr(0, png.size() / 2), "png"},
      {webp.substr(0, webp.size() * 3 / 4) + std::string(webp.size() / 4, '\0'), "webp"},
      {tiff.substr(0, tiff.size() / 2) + std::string(tiff.size() / 2, '\0'), "TIFF"},
  };
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    for (const Damaged& d : kinds) files.push_back(d.bytes);
  }
  const auto texts = failures_at_once(files, 4);
  EXPECT_TRUE(bypass_image_library_stand_ins_for_testing(false));
  EXPECT_TRUE(image_library_jpeg_warnings_sorted());
  EXPECT_TRUE(image_library_png_tiff_warnings_sorted());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Damaged& mine = kinds[i % std::size(kinds)];
    for (const std::string& what : texts[i]) {
      ASSERT_FALSE(what.empty()) << mine.own << " decoded";
      EXPECT_TRUE(what.find("the image library gave no reason") != std::string::npos ||
                  lowered(what).find(lowered(mine.own)) != std::string::npos)
          << mine.own << ": " << what;
      for (const Damaged& other : kinds) {
        if (&other == &mine) continue;
        EXPECT_EQ(lowered(what).find(lowered(other.own)), std::string::npos) << mine.own << ": " << what;
      }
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

namespace {

// A phone photo as cards and recovery tools leave it: every row's data is there, but its end
// marker is missing, or zero bytes stand between its last row's data and the marker.
std::string without_end_marker(const std::string& jpeg) { return jpeg.substr(0, jpeg.size() - 2); }
std::string zero_padded(const std::string& jpeg, std::size_t zeros) {
  return jpeg.substr(0, jpeg.size() - 2) + std::string(zeros, '\0') + "\xFF\xD9";
}

TEST(WholeData, AJpegWhoseRowsAllCameFromItsDataIsReadableWithoutItsEndMarkerOrBehindPadding) {
  initialize_image_library();
  vips::VImage im = test::busy_rgb(1024, 768, 3).copy();
  im.set(VIPS_META_ORIENTATION, 6);
  const std::string photo = encoded(im, ".jpg[Q=92]");
  const std::string progressive = encoded(test::busy_rgb(320, 240, 4), ".jpg[Q=90,interlace]");
  const struct {
    const char* name;
    const std::string* sound;
    std::string bytes;
  } cases[] = {
      {"no end marker", &photo, without_end_marker(photo)},
      {"32 zero bytes before the end marker", &photo, zero_padded(photo, 32)},
      {"4096 zero bytes before the end marker", &photo, zero_padded(photo, 4096)},
      {"zero bytes and no end marker", &photo, without_end_marker(zero_padded(photo, 100))},
      {"progressive, no end marker", &progressive, without_end_marker(progressive)},
  };
  for (const auto& c : cases) {
    for (const Form& form : forms()) {
      std::string what;
      ASSERT_FALSE(failure_in(c.bytes, form, &what).has_value()) << c.name << ", " << form.name << ": " << what;
      EXPECT_EQ(max_difference(decoded_in(c.bytes, form), decoded_in(*c.sound, form)), 0) << c.name << ", " << form.name;
    }
    for (const auto decoder : {ImageFile::BandDecoder::fastest, ImageFile::BandDecoder::image_library}) {
      const BandsDecoded bands = bands_of(c.bytes, decoder);
      EXPECT_FALSE(bands.kind.has_value()) << c.name << ": " << bands.what;
      EXPECT_TRUE(bands.samples == bands_of(*c.sound, decoder).samples) << c.name;
    }
  }
  // Rows that did not come from the data stay refused, padded or not.
  const std::string cut = photo.substr(0, photo.size() * 2 / 3);
  for (const std::string& bytes : {cut, cut + std::string(64, '\0'), cut + std::string(64, '\0') + "\xFF\xD9",
                                   undecoded_scan_data(photo), without_end_marker(undecoded_scan_data(photo))}) {
    for (const Form& form : forms()) {
      std::string what;
      const auto kind = failure_in(bytes, form, &what);
      ASSERT_TRUE(kind.has_value()) << form.name << ": decoded";
      EXPECT_TRUE(*kind == ImageErrorKind::truncated || *kind == ImageErrorKind::corrupt) << form.name << ": " << what;
    }
  }
}

TEST(WholeData, TiffStripsSharingOneStreamDecodeAsBeforeAndTheStreamIsCheckedOnce) {
  initialize_image_library();
  constexpr std::size_t kStream = 8U << 20;
  const std::string tiff = test::tiff_strips_sharing_one_stream(64, 64, kStream);
  ASSERT_LT(tiff.size(), 20000u);
  for (const Form& form : forms()) {
    const std::uint64_t before = image_library_stream_check_bytes();
    std::string what;
    ASSERT_FALSE(failure_in(tiff, form, &what).has_value()) << form.name << ": " << what;
    // The decode in `failure_in` and the one in `decoded_in` check it once each.
    const RgbaImage px = decoded_in(tiff, form);
    EXPECT_LE(image_library_stream_check_bytes() - before, 2 * kStream) << form.name;
    ASSERT_EQ(px.width, 64) << form.name;
    ASSERT_EQ(px.height, 64) << form.name;
    EXPECT_TRUE(std::all_of(px.rgba.begin(), px.rgba.end(), [](std::uint8_t v) { return v == 0; })) << form.name;
  }
}

// Strips that each have a stream of their own, each going on far past its one row: the checks of
// one decode inflate at most 64 MiB and twice the strips' bytes in all, however many strips there
// are, and the picture decodes as before (each strip's row from its stream's start).
TEST(WholeData, TheStreamChecksOfOneDecodeShareOneAllowance) {
  initialize_image_library();
  constexpr int kWidth = 64, kStrips = 96;
  constexpr std::size_t kStream = 1U << 20;
  const std::string tiff = test::tiff_strips_each_with_own_stream(kWidth, kStrips, kStream);
  ASSERT_LT(tiff.size(), 200000u);
  constexpr std::uint64_t kAllowance = (64ULL << 20) + 2ULL * kWidth * kStrips;
  ASSERT_GT(kStrips * kStream, kAllowance);  // unbounded, the checks would inflate every stream whole
  for (int run = 0; run < 2; ++run) {
    const std::uint64_t before = image_library_stream_check_bytes();
    const RgbaImage px = ImageFile::from_bytes(tiff).decode();
    EXPECT_LE(image_library_stream_check_bytes() - before, kAllowance);
    ASSERT_EQ(px.width, kWidth);
    ASSERT_EQ(px.height, kStrips);
    for (int y = 0; y < kStrips; ++y) {
      EXPECT_EQ(px.at(0, y)[0], y & 0xFF) << y;
      EXPECT_EQ(px.at(1, y)[0], (y >> 8) & 0xFF) << y;
      EXPECT_EQ(px.at(2, y)[0], 0) << y;
    }
  }
}

// A strip gives at most so many bytes of rows a byte of its data (deflate 1032, LZW about 3641,
// PackBits 64, uncompressed data its own bytes), and its bytes lie within the file: a TIFF whose
// strips of a few bytes stand for rows of millions of bytes, or whose byte counts run past the end
// of the file (whatever its coding), is refused as truncated before the loader takes memory for its strips or
// its picture, and before any of its streams is inflated; strips that can hold their rows decode
// as before (the stream checks' tests above).
TEST(WholeData, ATiffWhoseStripsCannotHoldTheirRowsTakesNoPixelMemory) {
  initialize_image_library();
  struct Shape {
    std::uint32_t width, height, rows_per_strip;
  };
  struct Coding {
    const char* name;
    std::uint16_t compression;
    std::uint32_t claimed_bytes;
  };
  const Coding codings[] = {
      {"deflate", 8, 0},       {"deflate, counts past the end", 8, 4076863489u},
      {"uncompressed", 1, 0},  {"uncompressed, counts past the end", 1, 4076863489u},
      {"LZW", 5, 0},           {"PackBits, counts past the end", 32773, 1u << 30},
      {"a coding without a known bound, counts past the end", 10, 4076863489u},
  };
  for (const Coding& coding : codings) {
    for (const Shape& c : {Shape{8000000, 12, 4}, Shape{100, 2000000, 500000}, Shape{3000, 3000, 3000}}) {
      SCOPED_TRACE(std::string(coding.name) + ", " + std::to_string(c.width) + " x " + std::to_string(c.height));
      const std::string tiff =
          test::tiff_deflate_strips_of_a_few_bytes(c.width, c.height, c.rows_per_strip, coding.compression, coding.claimed_bytes);
      ASSERT_LT(tiff.size(), 1000u);
      ImageFile f = ImageFile::from_bytes(tiff, "strips.tif");
      ASSERT_EQ(f.header().width, static_cast<int>(c.width));
      const std::size_t declared = f.decode_memory({}, false);
      const std::size_t held_before = picture_decode_budget().most_held();
      const std::uint64_t inflated_before = image_library_stream_check_bytes();
      try {
        (void)f.decode();
        ADD_FAILURE() << "decoded";
      } catch (const ImageFormatError& e) {
        EXPECT_EQ(e.kind(), ImageFormatError::Kind::truncated) << e.what();
        // (libtiff takes the byte counts of uncompressed strips too small for their rows as their
        // rows' size, which then runs past the end.)
        const std::string why = e.what();
        EXPECT_TRUE(why.find("runs past the end of the file") != std::string::npos ||
                    (coding.claimed_bytes == 0 && why.find("cannot hold the") != std::string::npos))
            << why;
      }
      EXPECT_THROW(f.decode_in_bands([](const RasterBand&) {}), ImageFormatError);
      EXPECT_EQ(image_library_stream_check_bytes(), inflated_before);
      if (declared > held_before) {
        EXPECT_LT(picture_decode_budget().most_held(), declared);
      }
    }
  }
}

// With the start-up check failed, the formats whose stand-ins were not reached fail closed: every
// warning of libpng is a failure and a PNG's pixel data is checked before its load; a TIFF (whose
// loader goes on past every warning of libtiff's decoders) is not decoded at all.
TEST(WholeData, WithTheStandInsUnreachedDamagedPngsAndTiffsAreRefused) {
  initialize_image_library();
  std::vector<Damage> damages;
  for (const char* png : {"png", "interlaced png", "palette png"}) {
    damages.push_back({png, "a sample changed", &with_changed_sample});
    damages.push_back({png, "the zlib checksum wrong", [](const std::string& p) {
                         std::vector<test::PngChunk> chunks = png_chunks(p);
                         last_chunk(chunks, "IDAT").data.back() ^= 0x10;
                         return png_of(chunks);
                       }});
    damages.push_back({png, "cut", [](const std::string& p) { return p.substr(0, p.size() / 2); }});
  }
  damages.push_back({"packbits tiff", "bytes changed in the first strip (its decoder drops data)",
                     [](const std::string& t) { return strip_overwritten(t, 0, 1.0 / 3, false); }});
  std::vector<std::string> sound;
  for (const char* name : {"png", "interlaced png", "palette png"}) sound.push_back(fixture(name));
  ASSERT_FALSE(bypass_image_library_stand_ins_for_testing(true));
  ASSERT_FALSE(image_library_png_tiff_warnings_sorted());
  for (const Damage& d : damages) {
    const std::string damaged = d.make(fixture(d.fixture));
    for (const Form& form : forms()) {
      std::string what;
      EXPECT_TRUE(failure_in(damaged, form, &what).has_value()) << d.fixture << ", " << d.name << ", " << form.name;
    }
  }
  for (const std::string& bytes : sound) {
    for (const Form& form : forms()) {
      std::string what;
      EXPECT_FALSE(failure_in(bytes, form, &what).has_value()) << form.name << ": " << what;
    }
  }
  for (const char* tiff : {"deflate tiff", "packbits tiff"}) {
    for (const Form& form : forms()) {
      std::string what;
      EXPECT_TRUE(failure_in(fixture(tiff), form, &what).has_value()) << tiff << ", " << form.name;
      EXPECT_NE(what.find("TIFF"), std::string::npos) << what;
    }
  }
  EXPECT_TRUE(bypass_image_library_stand_ins_for_testing(false));
  EXPECT_TRUE(image_library_png_tiff_warnings_sorted());
}

}  // namespace
