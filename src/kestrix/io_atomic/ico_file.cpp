/*
 * Turns the bytes of an icon file into RGBA pixels, one frame at a time. The constructor takes
 * over the bytes, checks the directory once and keeps an entry per frame, so the later calls can
 * rely on offsets that lie inside the buffer. A caller picks an index through find or the order of
 * sizes, and decode then looks at the frame's first bytes: PNG data goes through libvips,
 * everything else through the bitmap reader here. Both paths give tightly packed rows from the top
 * down, four bytes per pixel. Malformed input ends in an exception, not in a partial image.
 */
#include "kestrix/io_atomic/ico_file.hpp"

#include <vips/vips8>

#include <cstring>

#include "kestrix/constants_i18n/app_constants.hpp"
#include "kestrix/io_atomic/errors.hpp"

namespace kestrix {

namespace {

// Bounds the output of decode_bitmap before it is allocated: 4096 x 4096 x 4 bytes is 64 MiB at
// most.
constexpr int kMaxBitmapSide = 4096;

// Little-endian reads with no bounds check: the caller must have made sure that the bytes from
// `at` on exist. The casts to uint8_t keep a byte such as 0xFF from being sign-extended.
std::uint32_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }
std::int32_t s32(std::string_view b, std::size_t at) { return static_cast<std::int32_t>(u32(b, at)); }

// The order matters: the colour space conversion gives a grey image its three colour bands, so
// that the added alpha becomes the fourth.
RgbaImage from_vips(vips::VImage im) {
  check_image_pixels(im.width(), im.height());
  if (im.interpretation() != VIPS_INTERPRETATION_sRGB) im = im.colourspace(VIPS_INTERPRETATION_sRGB);
  if (!im.has_alpha()) im = im.bandjoin_const({255});
  if (im.format() != VIPS_FORMAT_UCHAR) im = im.cast(VIPS_FORMAT_UCHAR);
  if (im.bands() != 4) throw InvalidArgumentError("image does not convert to RGBA");
  std::size_t len = 0;
  // The pipeline is evaluated here, into a buffer the caller owns; it is copied into the result
  // and then released with g_free.
  void* mem = im.write_to_memory(&len);
  RgbaImage out;
  out.width = im.width();
  out.height = im.height();
  out.rgba.assign(static_cast<std::uint8_t*>(mem), static_cast<std::uint8_t*>(mem) + len);
  g_free(mem);
  return out;
}

// A frame stored as a bitmap: header, optional palette, colour rows bottom-up, then the 1-bit
// transparency mask (set bits are transparent).
RgbaImage decode_bitmap(std::string_view d) {
  if (d.size() < 40) throw InvalidArgumentError("icon bitmap header is truncated");
  const std::uint32_t header = u32(d, 0);
  const std::int32_t w = s32(d, 4);
  const std::int32_t h2 = s32(d, 8);
  const std::uint32_t bpp = u16(d, 14);
  const std::uint32_t compression = u32(d, 16);
  std::uint32_t colours = u32(d, 32);
  const bool top_down = h2 < 0;
  // Widened before the negation, since -INT32_MIN does not fit 32 bits.
  const std::int64_t full_h = top_down ? -static_cast<std::int64_t>(h2) : h2;
  // The stored height counts colour rows and mask rows together: a 32-pixel frame says 64.
  const std::int64_t h = full_h / 2;
  if (header < 40 || header > d.size() || w <= 0 || h <= 0 || w > kMaxBitmapSide || h > kMaxBitmapSide) {
    throw InvalidArgumentError("icon bitmap has an invalid size");
  }
  if (compression != 0 && !(compression == 3 && bpp == 32)) throw InvalidArgumentError("compressed icon bitmaps are not supported");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) throw InvalidArgumentError("unsupported icon bit depth");

  std::size_t at = header;
  if (compression == 3) at += 12;  // colour masks after the header; 32-bit frames are BGRA anyway
  std::vector<std::uint32_t> palette;
  if (bpp <= 8) {
    // A count of 0, or one beyond what the depth can address, means the full table: 16 entries at
    // 4 bits.
    if (colours == 0 || colours > (1u << bpp)) colours = 1u << bpp;
    if (at + colours * 4ull > d.size()) throw InvalidArgumentError("icon palette is truncated");
    for (std::uint32_t i = 0; i < colours; ++i) palette.push_back(u32(d, at + i * 4));
    at += colours * 4;
  }
  // Rows are padded to whole 32-bit words. With w = 17 and 4 bits per pixel, 68 bits take 12
  // bytes; the mask row of 17 bits takes 4.
  const std::size_t xor_stride = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
  const std::size_t and_stride = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
  const std::size_t xor_at = at;
  const std::size_t and_at = xor_at + xor_stride * static_cast<std::size_t>(h);
  if (and_at > d.size()) throw InvalidArgumentError("icon bitmap pixels are truncated");
  // A missing or cut-off mask is no error; the pixels it would have decided become opaque.
  const bool has_mask = and_at + and_stride * static_cast<std::size_t>(h) <= d.size();

  RgbaImage out;
  out.width = w;
  out.height = static_cast<int>(h);
  out.rgba.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
  bool any_alpha = false;
  for (std::int64_t y = 0; y < h; ++y) {
    const std::size_t src_row = static_cast<std::size_t>(top_down ? y : h - 1 - y);
    const auto* row = reinterpret_cast<const std::uint8_t*>(d.data() + xor_at + src_row * xor_stride);
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint8_t r = 0, g = 0, b = 0, a = 255;
      if (bpp == 32) {
        b = row[x * 4];
        g = row[x * 4 + 1];
        r = row[x * 4 + 2];
        a = row[x * 4 + 3];
        any_alpha = any_alpha || a != 0;
      } else if (bpp == 24) {
        b = row[x * 3];
        g = row[x * 3 + 1];
        r = row[x * 3 + 2];
      } else {
        const std::size_t bit = static_cast<std::size_t>(x) * bpp;
        const std::uint8_t byte = row[bit / 8];
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0, both in byte 0.
        const unsigned shift = 8 - bpp - (bit % 8);
        const std::uint32_t idx = (byte >> shift) & ((1u << bpp) - 1);
        // An index past a short palette gives black instead of reading outside it.
        const std::uint32_t c = idx < palette.size() ? palette[idx] : 0;
        b = c & 0xFF;
        g = (c >> 8) & 0xFF;
        r = (c >> 16) & 0xFF;
      }
      auto* px = &out.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4];
      px[0] = r;
      px[1] = g;
      px[2] = b;
      px[3] = a;
    }
  }
  // Without alpha in the colour data, the mask decides: a set bit is transparent.
  if (bpp != 32 || !any_alpha) {
    for (std::int64_t y = 0; y < h; ++y) {
      const std::size_t src_row = static_cast<std::size_t>(top_down ? y : h - 1 - y);
      for (std::int32_t x = 0; x < w; ++x) {
        bool transparent = false;
        if (has_mask) {
          const auto byte = static_cast<std::uint8_t>(d[and_at + src_row * and_stride + static_cast<std::size_t>(x) / 8]);
          transparent = ((byte >> (7 - x % 8)) & 1) != 0;
        }
        out.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4 + 3] =
            transparent ? 0 : 255;
      }
    }
  }
  return out;
}

}  // namespace

RgbaImage decode_image_bytes(std::string_view bytes) {
  if (VIPS_INIT("kestrix") != 0) throw KestrixError("the image library did not start");
  vips::VImage im = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                                  vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
  // new_from_buffer does not copy: decode fully while `bytes` is alive.
  return from_vips(im);
}

// The size test comes first because u16 checks nothing. Type 1 is an icon; a cursor (type 2) is
// refused.
bool IcoFile::looks_like_ico(std::string_view b) {
  return b.size() >= 6 && u16(b, 0) == 0 && u16(b, 2) == 1 && u16(b, 4) > 0;
}

IcoFile::IcoFile(std::string bytes) : bytes_(std::move(bytes)) {
  if (!looks_like_ico(bytes_)) throw InvalidArgumentError("not an icon file");
  const std::size_t count = u16(bytes_, 4);
  if (6 + count * 16 > bytes_.size()) throw InvalidArgumentError("icon directory is truncated");
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + i * 16;
    IcoEntry e;
    // One byte cannot hold 256, so 0 stands for it.
    e.width = static_cast<std::uint8_t>(bytes_[at]) == 0 ? 256 : static_cast<std::uint8_t>(bytes_[at]);
    e.height = static_cast<std::uint8_t>(bytes_[at + 1]) == 0 ? 256 : static_cast<std::uint8_t>(bytes_[at + 1]);
    e.bit_count = static_cast<int>(u16(bytes_, at + 6));
    e.size = u32(bytes_, at + 8);
    e.offset = u32(bytes_, at + 12);
    // Added in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 and pass. One bad
    // entry refuses the whole file.
    if (static_cast<std::uint64_t>(e.offset) + e.size > bytes_.size() || e.size == 0) {
      throw InvalidArgumentError("icon frame lies outside the file");
    }
    entries_.push_back(e);
  }
}

std::vector<std::pair<int, int>> IcoFile::sizes() const {
  std::vector<std::pair<int, int>> out;
  for (const auto& e : entries_) out.emplace_back(e.width, e.height);
  return out;
}

// Among frames of the same size the greatest bit count wins, and the first one on a tie. The
// result is an index for decode.
std::optional<std::size_t> IcoFile::find(int width, int height) const {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& e = entries_[i];
    if (e.width != width || e.height != height) continue;
    if (!best || e.bit_count > entries_[*best].bit_count) best = i;
  }
  return best;
}

RgbaImage IcoFile::decode(std::size_t index) const {
  if (index >= entries_.size()) throw InvalidArgumentError("no such icon frame");
  const auto& e = entries_[index];
  const std::string_view data(bytes_.data() + e.offset, e.size);
  static constexpr char kPng[] = "\x89PNG\r\n\x1a\n";
  if (data.size() >= 8 && std::memcmp(data.data(), kPng, 8) == 0) return decode_image_bytes(data);
  return decode_bitmap(data);
}

}  // namespace kestrix
