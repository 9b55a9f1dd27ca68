#pragma once
// Fixtures of the hygiene rule tests: vision answers fixed and counted, pictures drawn to the
// pixel (phone home screens, banners, desktop terminals), encoded to files of any format.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>
#include <algorithm>

#include "kestrix/picture/rgba_image.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_detector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/hygiene_verdict.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/camera_exif.hpp"
#include "picture/image_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "vision_hygiene/hygiene_routing/document_fixtures.hpp"
#include "vision_hygiene/pixel_fixtures.hpp"
#include "vision_hygiene/vision_fixtures.hpp"

namespace kestrix {
inline void PrintTo(const HygieneVerdict& v, std::ostream* os) {
  *os << "(" << (v.is_junk ? "true" : "false") << ", \"" << v.reason << "\")";
}
}  // namespace kestrix

namespace kestrix::test {

// Face and sky answers fixed and counted; the lens answer from the record itself.
struct CountingVision {
  bool sky = false;
  bool face = false;
  std::shared_ptr<std::atomic<int>> sky_calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> face_calls = std::make_shared<std::atomic<int>>(0);

  DocumentVisionTests tests() const {
    auto s = sky_calls;
    auto f = face_calls;
    const bool sky_answer = sky, face_answer = face;
    return {[s, sky_answer](PictureReductions&) { ++*s; return sky_answer; },
            [f, face_answer](PictureReductions&) { ++*f; return face_answer; },
            [](const ExifRecord& exif) { return has_physical_camera_lens_exif(exif); }};
  }
};

// A phone home screen: a smooth wallpaper under a grid of solid app icons in eight colours.
inline RgbaImage home_screen(int w, int h, int columns = 16) {
  static constexpr Rgb kIconColours[] = {{220, 60, 50},  {40, 160, 80},  {50, 90, 200},  {230, 180, 40},
                                         {150, 60, 170}, {30, 170, 190}, {240, 120, 30}, {90, 90, 100}};
  const int cell = w / columns;
  const int icon = cell * 2 / 3;
  return draw_rgb(w, h, [=](int x, int y) {
    const int cx = x % cell, cy = y % cell;
    if (cx >= (cell - icon) / 2 && cx < (cell + icon) / 2 && cy >= (cell - icon) / 2 && cy < (cell + icon) / 2) {
      return kIconColours[((x / cell) + 3 * (y / cell)) % 8];
    }
    return Rgb{static_cast<std::uint8_t>(40 + (x * 120) / w), static_cast<std::uint8_t>(60 + (y * 100) / h),
               static_cast<std::uint8_t>(110 + ((x + y) * 60) / (w + h))};
  });
}

// The picture encoded by the image library with the options of `suffix` (".jpg[Q=95]").
inline void write_encoded(const std::filesystem::path& path, const RgbaImage& img, const std::string& suffix) {
  initialize_image_library();
  write_file(path, encoded(vips_from_raster(img), suffix));
}

// JPEG bytes with an EXIF block of a camera photo put in front: a Canon EOS 80D, an exposure time
// and an f-number (camera-lens EXIF), taken 2021-07-14 10:11:12.
inline std::string with_camera_exif(const std::string& jpeg) {
  TiffBlock b;
  b.ifd0 = {ascii_entry(271, "Canon"), ascii_entry(272, "Canon EOS 80D")};
  b.exif = std::vector<TiffEntry>{rational_entry(33434, {{1, 125}}), rational_entry(33437, {{28, 10}}),
                                  ascii_entry(36867, "2021:07:14 10:11:12")};
  const std::string payload = std::string("Exif\0\0", 6) + b.build();
  std::string seg = "\xFF\xE1";
  const std::size_t len = payload.size() + 2;
  seg.push_back(static_cast<char>(len >> 8));
  seg.push_back(static_cast<char>(len & 0xFF));
  return jpeg.substr(0, 2) + seg + payload + jpeg.substr(2);
}

// ---- A minimal PNG writer, for palette files with a transparency table of our choice ---------

// Its chunks are made with png_chunk of the picture fixtures.

// A zlib stream of stored (uncompressed) blocks.
inline std::string zlib_stored(const std::string& raw) {
  std::string out = "\x78\x01";
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(~n & 0xFF));
    out.push_back(static_cast<char>((~n >> 8) & 0xFF));
    out.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(out, (b << 16) | a);
  return out;
}

// An 8-bit palette PNG: `indices` row by row, the palette's colours and the alpha values of its
// first entries (the tRNS table; none when empty).
inline std::string palette_png(int w, int h, const std::vector<std::uint8_t>& indices, const std::vector<Rgb>& palette,
                               const std::vector<std::uint8_t>& alphas) {
  std::string ihdr;
  put_be32(ihdr, static_cast<std::uint32_t>(w));
  put_be32(ihdr, static_cast<std::uint32_t>(h));
  ihdr += std::string("\x08\x03\x00\x00\x00", 5);
  std::string plte;
  for (const Rgb& c : palette) plte += std::string(reinterpret_cast<const char*>(c.data()), 3);
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back('\0');
    for (int x = 0; x < w; ++x) raw.push_back(static_cast<char>(indices[static_cast<std::size_t>(y * w + x)]));
  }
  std::string out("\x89PNG\r\n\x1A\n", 8);
  out += png_chunk("IHDR", ihdr) + png_chunk("PLTE", plte);
  if (!alphas.empty()) out += png_chunk("tRNS", std::string(alphas.begin(), alphas.end()));
  out += png_chunk("IDAT", zlib_stored(raw)) + png_chunk("IEND", "");
  return out;
}

}  // namespace kestrix::test
