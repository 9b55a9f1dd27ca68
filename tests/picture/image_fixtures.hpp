#pragma once
// Pictures made in the tests with the image library: smooth colour fields, encoded to any format
// it writes, and helpers to cut or store the bytes.

#include <vips/vips8>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/picture/image_library.hpp"
#include "kestrix/picture/rgba_image.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

// A smooth RGB picture: red rises to the right, green downwards, blue is constant.
inline vips::VImage smooth_rgb(int w, int h) {
  initialize_image_library();
  vips::VImage xy = vips::VImage::xyz(w, h);
  vips::VImage r = xy[0] * (200.0 / std::max(1, w - 1)) + 20;
  vips::VImage g = xy[1] * (180.0 / std::max(1, h - 1)) + 40;
  vips::VImage b = xy[0] * 0 + 90;
  return vips::VImage::bandjoin({r, g, b}).cast(VIPS_FORMAT_UCHAR).copy(
      vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// A picture with structure everywhere, so that a cut anywhere in its data is noticed: a new one
// each time, or always the same for a `seed` of 0 or more.
inline vips::VImage busy_rgb(int w, int h, int seed = -1) {
  initialize_image_library();
  vips::VOption* noise_options = vips::VImage::option()->set("sigma", 60)->set("mean", 128);
  if (seed >= 0) noise_options->set("seed", seed);
  vips::VImage noise = vips::VImage::gaussnoise(w, h, noise_options);
  return vips::VImage::bandjoin({noise, noise.rot180().flip(VIPS_DIRECTION_HORIZONTAL), noise.flip(VIPS_DIRECTION_VERTICAL)})
      .cast(VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The picture encoded by suffix (".jpg", ".png[palette]", ".webp[Q=80]", ...).
inline std::string encoded(const vips::VImage& im, const std::string& suffix) {
  void* buf = nullptr;
  std::size_t len = 0;
  im.write_to_buffer(suffix.c_str(), &buf, &len);
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

// PNG's chunk checksum (CRC-32) of `data`.
inline std::uint32_t crc32_of(std::string_view data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : data) {
    c ^= static_cast<std::uint8_t>(ch);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline void put_be32(std::string& s, std::uint32_t v) {
  for (int k = 3; k >= 0; --k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// One PNG chunk: length, type, data and checksum.
inline std::string png_chunk(std::string_view type, std::string_view data) {
  std::string out;
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  out += body;
  put_be32(out, crc32_of(body));
  return out;
}

// A chunk of a PNG file as it lies there: where it starts (its length field), its type and data.
struct PngChunk {
  std::size_t at = 0;
  std::string type;
  std::string data;
};

// The chunks of `png`, in file order (a cut last chunk is left out).
inline std::vector<PngChunk> png_chunks(const std::string& png) {
  std::vector<PngChunk> out;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const auto byte = [&png](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(png[i])); };
    const std::size_t length = (byte(at) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
    if (at + 12 + length > png.size()) break;
    out.push_back({at, png.substr(at + 4, 4), png.substr(at + 8, length)});
    at += 12 + length;
  }
  return out;
}

// Our picture type from an image of the library, sample for sample (no conversion).
inline RgbaImage raster_of(const vips::VImage& im) {
  std::size_t len = 0;
  void* mem = im.write_to_memory(&len);
  RgbaImage out;
  out.width = im.width();
  out.height = im.height();
  out.channels = im.bands();
  out.rgba.assign(static_cast<std::uint8_t*>(mem), static_cast<std::uint8_t*>(mem) + len);
  g_free(mem);
  return out;
}

// A tiny picture from its samples.
inline RgbaImage raster(int w, int h, int channels, std::vector<std::uint8_t> samples) {
  RgbaImage out;
  out.width = w;
  out.height = h;
  out.channels = channels;
  out.rgba = std::move(samples);
  return out;
}

// The largest difference of any sample of two pictures of the same layout (255 + 1 when the
// layouts differ).
inline int max_difference(const RgbaImage& a, const RgbaImage& b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i) worst = std::max(worst, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
  return worst;
}

}  // namespace kestrix::test
