#pragma once
// JPEG files made by libjpeg itself for the tests, in shapes the image library's encoder does not
// write, and the damage cards and copy tools leave in JPEG files.

#include <cstdio>
// libjpeg needs FILE and size_t declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrix::test {

// A JPEG of `width` x `height` samples of `components` a pixel (1 grey, 3 RGB; row after row)
// coded by libjpeg with its defaults at `quality`, which `configure` may change before the
// compression starts.
template <typename Configure>
std::string libjpeg_encoded(const std::vector<std::uint8_t>& samples, int width, int height, int components, int quality,
                            Configure configure) {
  if (samples.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(components)) {
    throw std::invalid_argument("libjpeg_encoded: wrong sample count");
  }
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  configure(c);
  jpeg_start_compress(&c, TRUE);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + static_cast<std::size_t>(c.next_scanline) * row_bytes);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

// A sequential (not progressive) JPEG of `width` x `height` RGB samples (row after row, three a
// pixel) whose three components are each coded in a scan of their own, in order.
inline std::string sequential_scans_jpeg(const std::vector<std::uint8_t>& rgb, int width, int height, int quality = 90) {
  return libjpeg_encoded(rgb, width, height, 3, quality, [](jpeg_compress_struct& c) {
    static const jpeg_scan_info kScans[3] = {{1, {0, 0, 0, 0}, 0, 63, 0, 0},
                                             {1, {1, 0, 0, 0}, 0, 63, 0, 0},
                                             {1, {2, 0, 0, 0}, 0, 63, 0, 0}};
    c.scan_info = kScans;
    c.num_scans = 3;
  });
}

// A grey baseline JPEG of `width` x `height` samples whose Huffman tables give a flat block
// (no change of its DC value, no AC coefficient) the codes "0" and "0": a flat stretch of the
// picture codes as zero bits, as optimised tables code the flat skies and dark corners of
// photos. `samples` are the rows, one byte a pixel.
inline std::string zero_coded_flat_jpeg(const std::vector<std::uint8_t>& samples, int width, int height) {
  return libjpeg_encoded(samples, width, height, 1, 90, [](jpeg_compress_struct& c) {
    // DC: category 0 as "0", the other eleven in five bits. AC: end of block as "0", every other
    // symbol (the runs and sizes, and sixteen zeros) in nine bits. (libjpeg's tables come
    // uninitialised.)
    JHUFF_TBL* dc = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&c));
    std::fill(std::begin(dc->bits), std::end(dc->bits), UINT8{0});
    dc->bits[1] = 1;
    dc->bits[5] = 11;
    for (int v = 0; v <= 11; ++v) dc->huffval[v] = static_cast<UINT8>(v);
    JHUFF_TBL* ac = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&c));
    std::fill(std::begin(ac->bits), std::end(ac->bits), UINT8{0});
    ac->bits[1] = 1;
    ac->bits[9] = 161;
    int n = 0;
    ac->huffval[n++] = 0x00;
    ac->huffval[n++] = 0xF0;
    for (int run = 0; run < 16; ++run) {
      for (int bits = 1; bits <= 10; ++bits) ac->huffval[n++] = static_cast<UINT8>((run << 4) | bits);
    }
    c.dc_huff_tbl_ptrs[0] = dc;
    c.ac_huff_tbl_ptrs[0] = ac;
  });
}

// Samples with structure everywhere (a cut anywhere changes rows), the same each time.
inline std::vector<std::uint8_t> busy_samples(int width, int height) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rgb[i] = static_cast<std::uint8_t>((i / 3 % static_cast<std::size_t>(width)) + (x & 63));
  }
  return rgb;
}

// Where each scan's header (its SOS marker) starts, in file order.
inline std::vector<std::size_t> jpeg_scan_starts(const std::string& jpeg) {
  std::vector<std::size_t> starts;
  std::size_t at = 2;
  const auto byte = [&jpeg](std::size_t i) { return static_cast<std::uint8_t>(jpeg[i]); };
  while (at + 4 <= jpeg.size()) {
    if (byte(at) != 0xFF) {
      ++at;
      continue;
    }
    const std::uint8_t code = byte(at + 1);
    if (code == 0xD9) break;
    if (code == 0xFF || code == 0x00 || code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
      at += code == 0xFF ? 1 : 2;
      continue;
    }
    const std::size_t length = (static_cast<std::size_t>(byte(at + 2)) << 8) | byte(at + 3);
    if (code != 0xDA) {
      at += 2 + length;
      continue;
    }
    starts.push_back(at);
    // The scan's coded data runs to the next marker that is no stuffed byte or restart.
    at += 2 + length;
    while (at + 1 < jpeg.size() && !(byte(at) == 0xFF && byte(at + 1) != 0x00 && (byte(at + 1) < 0xD0 || byte(at + 1) > 0xD7))) {
      ++at;
    }
  }
  return starts;
}

// Where the first scan's coded data starts.
inline std::size_t jpeg_coded_data_start(const std::string& jpeg) {
  const std::vector<std::size_t> starts = jpeg_scan_starts(jpeg);
  if (starts.empty()) throw std::invalid_argument("no scan");
  const std::size_t sos = starts.front();
  return sos + 2 + ((static_cast<std::size_t>(static_cast<std::uint8_t>(jpeg[sos + 2])) << 8) |
                    static_cast<std::uint8_t>(jpeg[sos + 3]));
}

// The file cut at `at` and zero-filled to `length` bytes, as card recovery leaves it.
inline std::string cut_and_zero_filled(const std::string& jpeg, std::size_t at, std::size_t length) {
  std::string out = jpeg.substr(0, at);
  if (length > out.size()) out.append(length - out.size(), '\0');
  return out;
}

}  // namespace kestrix::test
