#include "kestrix/picture/dib_decoder.hpp"

#include <array>
#include <bit>
#include <string>
#include <vector>

#include "kestrix/picture/image_errors.hpp"

namespace kestrix {

namespace {

using Kind = ImageFormatError::Kind;

constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;
constexpr std::uint32_t BI_ALPHABITFIELDS = 6;

// Icon frames are small; a larger stated size is damage, not a picture.
constexpr int kMaxIconSide = 4096;

[[noreturn]] void fail(Kind kind, const std::string& what) { throw ImageFormatError(kind, what); }

std::uint32_t u8(std::string_view b, std::size_t at) { return static_cast<std::uint8_t>(b[at]); }
std::uint32_t u16(std::string_view b, std::size_t at) { return u8(b, at) | (u8(b, at + 1) << 8); }
std::uint32_t u32(std::string_view b, std::size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }
std::int32_t s32(std::string_view b, std::size_t at) { return static_cast<std::int32_t>(u32(b, at)); }
std::int32_t s16(std::string_view b, std::size_t at) { return static_cast<std::int16_t>(u16(b, at)); }

// One colour channel described by a bit mask: where it sits and how to bring it to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t max = 0;
  std::uint8_t take(std::uint32_t v) const {
    if (mask == 0) return 255;
    const std::uint64_t raw = (v & mask) >> shift;
    return static_cast<std::uint8_t>((raw * 255u + max / 2) / max);
  }
  static Channel of(std::uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask != 0) {
      c.shift = std::countr_zero(mask);
      c.max = mask >> c.shift;
    }
    return c;
  }
};

struct Layout {
  DibHeader header;
  std::size_t header_size = 0;
  std::uint32_t colours_used = 0;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
  bool core = false;                     // 12-byte header: 3-byte palette entries
  std::size_t palette_at = 0;            // offsets into the DIB (header start = 0)
};

// Parses the bitmap header that starts `dib`. `icon`: the stored height includes the mask.
Layout parse_dib(std::string_view dib, bool icon) {
  Layout l;
  if (dib.size() < 4) fail(Kind::truncated, "bitmap header is truncated");
  l.header_size = u32(dib, 0);
  const std::size_t hs = l.header_size;
  if (!(hs == 12 || hs == 16 || hs == 40 || hs == 52 || hs == 56 || hs == 64 || hs == 108 || hs == 124)) {
    fail(Kind::corrupt, "unsupported bitmap header size " + std::to_string(hs));
  }
  if (dib.size() < hs) fail(Kind::truncated, "bitmap header is truncated");
  std::int64_t width = 0, stored_height = 0;
  if (hs == 12) {
    l.core = true;
    width = s16(dib, 4);
    stored_height = s16(dib, 6);
    l.header.bits_per_pixel = static_cast<int>(u16(dib, 10));
  } else {
    width = s32(dib, 4);
    stored_height = s32(dib, 8);
    l.header.bits_per_pixel = static_cast<int>(u16(dib, 14));
    l.header.compression = hs >= 20 ? u32(dib, 16) : BI_RGB;
    l.colours_used = hs >= 36 ? u32(dib, 32) : 0;
  }
  l.header.top_down = stored_height < 0;
  std::int64_t height = stored_height < 0 ? -stored_height : stored_height;
  if (icon) height /= 2;
  if (width <= 0 || height <= 0) fail(Kind::corrupt, "bitmap has an invalid size");
  if (icon && (width > kMaxIconSide || height > kMaxIconSide)) fail(Kind::corrupt, "icon bitmap has an invalid size");
  check_image_pixels(width, height);
  l.header.width = static_cast<int>(width);
  l.header.height = static_cast<int>(height);

  const int bpp = l.header.bits_per_pixel;
  const std::uint32_t comp = l.header.compression;
  if (!(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)) {
    fail(Kind::corrupt, "unsupported bitmap depth of " + std::to_string(bpp) + " bits");
  }
  if (icon && bpp == 16) fail(Kind::corrupt, "unsupported icon bit depth");
  const bool fields = comp == BI_BITFIELDS || comp == BI_ALPHABITFIELDS;
  const bool ok = comp == BI_RGB || (comp == BI_RLE8 && bpp == 8 && !l.header.top_down) ||
                  (comp == BI_RLE4 && bpp == 4 && !l.header.top_down) || (fields && (bpp == 16 || bpp == 32));
  if (!ok) fail(Kind::corrupt, "unsupported bitmap compression " + std::to_string(comp));
  if (icon && comp != BI_RGB && !(comp == BI_BITFIELDS && bpp == 32)) {
    fail(Kind::corrupt, "compressed icon bitmaps are not supported");
  }

  std::size_t at = hs;
  if (fields) {
    if (hs >= 52) {
      for (std::size_t i = 0; i < (hs >= 56 ? 4u : 3u); ++i) l.masks[i] = u32(dib, 40 + i * 4);
    } else {
      const std::size_t n = comp == BI_ALPHABITFIELDS ? 4 : 3;
      if (dib.size() < at + n * 4) fail(Kind::truncated, "bitmap colour masks are truncated");
      for (std::size_t i = 0; i < n; ++i) l.masks[i] = u32(dib, at + i * 4);
      at += n * 4;
    }
    if (icon && bpp == 32) l.masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
  } else if (bpp == 16) {
    l.masks = {0x7C00u, 0x03E0u, 0x001Fu, 0};
  } else if (bpp == 32) {
    // Uncompressed 32-bit rows are B, G, R and an unused byte; icon frames keep alpha there.
    l.masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, icon ? 0xFF000000u : 0u};
  }
  l.palette_at = at;
  l.header.palette = bpp <= 8;
  l.header.has_alpha = icon || (bpp == 32 || bpp == 16 ? l.masks[3] != 0 : false);
  return l;
}

std::vector<std::uint32_t> read_palette(std::string_view dib, const Layout& l, std::size_t* end) {
  std::vector<std::uint32_t> palette;
  const int bpp = l.header.bits_per_pixel;
  std::size_t at = l.palette_at;
  if (bpp <= 8) {
    std::uint32_t count = l.colours_used;
    if (count == 0 || count > (1u << bpp)) count = 1u << bpp;
    const std::size_t entry = l.core ? 3 : 4;
    if (at + count * entry > dib.size()) fail(Kind::truncated, "bitmap colour table is truncated");
    for (std::uint32_t i = 0; i < count; ++i) palette.push_back(u16(dib, at + i * entry) | (u8(dib, at + i * entry + 2) << 16));
    at += count * entry;
  }
  *end = at;
  return palette;
}

// Walks the run-length data of a `w` x `h` picture to its end (the end-of-bitmap code, or the
// last row's end), handing each pixel it sets to `put(x, y, index)` (rows bottom-up as stored;
// pixels outside the picture are passed over). Every row of the picture ends with an end of line
// or is passed over by a delta; the end-of-bitmap code may end only the last: throws truncated
// when the data ends first, or ends the picture before its last row.
template <class Put>
void walk_rle(std::string_view data, int w, int h, bool four_bit, Put&& put) {
  std::size_t p = 0;
  std::int64_t x = 0, y = 0;
  auto set = [&](std::uint8_t v) {
    if (x < w && y < h) put(static_cast<int>(x), static_cast<int>(y), v);
    ++x;
  };
  while (true) {
    if (p + 2 > data.size()) fail(Kind::truncated, "run-length bitmap data is truncated");
    const std::uint8_t count = static_cast<std::uint8_t>(data[p]);
    const std::uint8_t value = static_cast<std::uint8_t>(data[p + 1]);
    p += 2;
    if (count > 0) {
      for (int i = 0; i < count; ++i) set(four_bit ? static_cast<std::uint8_t>(i % 2 == 0 ? value >> 4 : value & 15) : value);
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      if (y < h - 1) fail(Kind::truncated, "run-length bitmap data ends before its last row");
      break;
    } else if (value == 2) {  // delta
      if (p + 2 > data.size()) fail(Kind::truncated, "run-length bitmap data is truncated");
      x += static_cast<std::uint8_t>(data[p]);
      y += static_cast<std::uint8_t>(data[p + 1]);
      p += 2;
    } else {  // literal run, padded to an even byte count
      const std::size_t bytes = four_bit ? (value + 1u) / 2u : value;
      if (p + bytes > data.size()) fail(Kind::truncated, "run-length bitmap data is truncated");
      for (int i = 0; i < value; ++i) {
        const auto b = static_cast<std::uint8_t>(data[p + (four_bit ? static_cast<std::size_t>(i / 2) : static_cast<std::size_t>(i))]);
        set(four_bit ? static_cast<std::uint8_t>(i % 2 == 0 ? b >> 4 : b & 15) : b);
      }
      p += bytes + (bytes % 2);
    }
    if (y >= h) break;
  }
}

bool run_length(const Layout& l) { return l.header.compression == BI_RLE8 || l.header.compression == BI_RLE4; }

std::size_t row_stride(const Layout& l) {
  return ((static_cast<std::size_t>(l.header.width) * static_cast<std::size_t>(l.header.bits_per_pixel) + 31) / 32) * 4;
}

// Throws truncated unless `dib` holds, from `pixels` on, all the pixel data its header promises
// (every row of an uncompressed picture; run-length data up to its end). Reads nothing into
// pixel memory: a picture's memory is taken only once its data is known to be there.
void check_pixel_data(std::string_view dib, const Layout& l, std::size_t pixels) {
  if (pixels > dib.size()) fail(Kind::truncated, "bitmap pixel data is truncated");
  if (run_length(l)) {
    // A two-byte code sets at most 255 pixels: a picture of more pixels than its data's codes
    // could set is one whose pixels did not come from its data, refused before it is walked.
    const std::size_t data = dib.size() - pixels;
    const auto most_pixels = static_cast<std::uint64_t>(data / 2) * 255u;
    if (static_cast<std::uint64_t>(l.header.width) * static_cast<std::uint64_t>(l.header.height) > most_pixels) {
      fail(Kind::truncated, "run-length bitmap data is too short for its picture");
    }
    walk_rle(dib.substr(pixels), l.header.width, l.header.height, l.header.compression == BI_RLE4,
             [](int, int, std::uint8_t) {});
    return;
  }
  if ((dib.size() - pixels) / row_stride(l) < static_cast<std::size_t>(l.header.height)) {
    fail(Kind::truncated, "bitmap pixel data is truncated");
  }
}

// The colour rows of a bitmap at `pixels` (an offset into `dib`), as RGB or RGBA.
RgbaImage decode_pixels(std::string_view dib, const Layout& l, const std::vector<std::uint32_t>& palette,
                        std::size_t pixels, int channels) {
  check_pixel_data(dib, l, pixels);
  const int w = l.header.width;
  const int h = l.header.height;
  const int bpp = l.header.bits_per_pixel;
  RgbaImage out = RgbaImage::filled(w, h, channels, 255);
  auto put_indexed = [&](std::uint8_t* px, std::uint32_t i) {
    const std::uint32_t c = i < palette.size() ? palette[i] : 0;
    px[0] = static_cast<std::uint8_t>((c >> 16) & 0xFF);
    px[1] = static_cast<std::uint8_t>((c >> 8) & 0xFF);
    px[2] = static_cast<std::uint8_t>(c & 0xFF);
  };
  if (run_length(l)) {
    // Pixels the runs do not set (a delta, an end of line or the end of the last row passes over
    // them) take colour 0.
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) put_indexed(out.at(x, y), 0);
    }
    walk_rle(dib.substr(pixels), w, h, l.header.compression == BI_RLE4,
             [&](int x, int y, std::uint8_t v) { put_indexed(out.at(x, h - 1 - y), v); });
    return out;
  }
  const std::size_t stride = row_stride(l);
  const Channel r = Channel::of(l.masks[0]), g = Channel::of(l.masks[1]), b = Channel::of(l.masks[2]),
                a = Channel::of(l.masks[3]);
  for (int y = 0; y < h; ++y) {
    const std::size_t src_row = static_cast<std::size_t>(l.header.top_down ? y : h - 1 - y);
    const auto* row = reinterpret_cast<const std::uint8_t*>(dib.data() + pixels + src_row * stride);
    for (int x = 0; x < w; ++x) {
      std::uint8_t* px = out.at(x, y);
      if (bpp <= 8) {
        const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp);
        const unsigned shift = 8u - static_cast<unsigned>(bpp) - static_cast<unsigned>(bit % 8);
        put_indexed(px, (row[bit / 8] >> shift) & ((1u << bpp) - 1));
      } else if (bpp == 24) {
        px[0] = row[x * 3 + 2];
        px[1] = row[x * 3 + 1];
        px[2] = row[x * 3];
      } else {
        const std::uint32_t v = bpp == 16 ? (row[x * 2] | (static_cast<std::uint32_t>(row[x * 2 + 1]) << 8))
                                          : (row[x * 4] | (static_cast<std::uint32_t>(row[x * 4 + 1]) << 8) |
                                             (static_cast<std::uint32_t>(row[x * 4 + 2]) << 16) |
                                             (static_cast<std::uint32_t>(row[x * 4 + 3]) << 24));
        px[0] = r.take(v);
        px[1] = g.take(v);
        px[2] = b.take(v);
        if (channels == 4) px[3] = a.take(v);
      }
    }
  }
  return out;
}

// The layout of a BMP file, its palette and where its pixels start.
struct BmpFile {
  std::string_view dib;
  Layout layout;
  std::vector<std::uint32_t> palette;
  std::size_t pixels = 0;
};

BmpFile read_bmp(std::string_view file) {
  if (file.size() < 18) fail(Kind::truncated, "BMP header is truncated");
  if (file.substr(0, 2) != "BM") fail(Kind::not_recognised, "not a BMP file");
  BmpFile b;
  b.dib = file.substr(14);
  b.layout = parse_dib(b.dib, false);
  std::size_t after_palette = 0;
  b.palette = read_palette(b.dib, b.layout, &after_palette);
  // The file header says where the pixels start; a value inside the headers is ignored.
  const std::uint32_t offset = u32(file, 10);
  b.pixels = offset >= 14 + after_palette ? offset - 14 : after_palette;
  return b;
}

}  // namespace

DibHeader read_bmp_header(std::string_view file) {
  if (file.size() < 18) fail(Kind::truncated, "BMP header is truncated");
  if (file.substr(0, 2) != "BM") fail(Kind::not_recognised, "not a BMP file");
  return parse_dib(file.substr(14), false).header;
}

RgbaImage decode_bmp(std::string_view file) {
  const BmpFile b = read_bmp(file);
  return decode_pixels(b.dib, b.layout, b.palette, b.pixels, b.layout.header.has_alpha ? 4 : 3);
}

void check_bmp_data(std::string_view file) {
  const BmpFile b = read_bmp(file);
  check_pixel_data(b.dib, b.layout, b.pixels);
}

void check_icon_dib_data(std::string_view d) {
  const Layout l = parse_dib(d, true);
  std::size_t at = 0;
  (void)read_palette(d, l, &at);
  check_pixel_data(d, l, at);
}

RgbaImage decode_icon_dib(std::string_view d) {
  const Layout l = parse_dib(d, true);
  std::size_t at = 0;
  const auto palette = read_palette(d, l, &at);
  RgbaImage out = decode_pixels(d, l, palette, at, 4);
  const int w = l.header.width;
  const int h = l.header.height;
  const int bpp = l.header.bits_per_pixel;
  bool any_alpha = false;
  if (bpp == 32) {
    for (std::size_t i = 3; i < out.rgba.size(); i += 4) any_alpha = any_alpha || out.rgba[i] != 0;
  }
  // Without alpha in the colour data, the mask decides: a set bit is transparent.
  if (bpp != 32 || !any_alpha) {
    const std::size_t xor_stride = ((static_cast<std::size_t>(w) * static_cast<std::size_t>(bpp) + 31) / 32) * 4;
    const std::size_t and_stride = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
    const std::size_t and_at = at + xor_stride * static_cast<std::size_t>(h);
    const bool has_mask = and_at + and_stride * static_cast<std::size_t>(h) <= d.size();
    for (int y = 0; y < h; ++y) {
      const std::size_t src_row = static_cast<std::size_t>(l.header.top_down ? y : h - 1 - y);
      for (int x = 0; x < w; ++x) {
        bool transparent = false;
        if (has_mask) {
          const auto byte = static_cast<std::uint8_t>(d[and_at + src_row * and_stride + static_cast<std::size_t>(x) / 8]);
          transparent = ((byte >> (7 - x % 8)) & 1) != 0;
        }
        out.at(x, y)[3] = transparent ? 0 : 255;
      }
    }
  }
  return out;
}

}  // namespace kestrix
