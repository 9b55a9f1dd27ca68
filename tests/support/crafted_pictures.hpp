#pragma once
// Crafted BMP, icon and TIFF files whose headers promise more than their data holds or whose
// streams would cost more than their pictures: the picture tests refuse or bound them, and the
// fuzz seeds are written from them.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrix::test {

namespace crafted_detail {

inline void le16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void le32(std::string& s, std::uint32_t v) {
  le16(s, v & 0xFFFF);
  le16(s, v >> 16);
}

// A 40-byte bitmap header.
inline std::string dib_header(std::int32_t width, std::int32_t stored_height, int bpp, std::uint32_t compression) {
  std::string d;
  le32(d, 40);
  le32(d, static_cast<std::uint32_t>(width));
  le32(d, static_cast<std::uint32_t>(stored_height));
  le16(d, 1);
  le16(d, static_cast<std::uint32_t>(bpp));
  le32(d, compression);
  le32(d, 0);
  le32(d, 2835);
  le32(d, 2835);
  le32(d, 0);
  le32(d, 0);
  return d;
}

}  // namespace crafted_detail

struct CraftedPicture {
  std::string name;  // also the seed's file name
  std::string bytes;
};

// A BMP file of `width` x `height` at `bpp` bits (`compression` 0: none, 1: RLE8, 2: RLE4) with
// a grey palette where it has one, then `pixels` as stored.
inline std::string crafted_bmp(int width, int height, int bpp, std::uint32_t compression, const std::string& pixels) {
  using namespace crafted_detail;
  std::string palette;
  if (bpp <= 8) {
    for (int i = 0; i < (1 << bpp); ++i) {
      const auto v = static_cast<char>(i * 255 / ((1 << bpp) - 1));
      palette += std::string{v, v, v, 0};
    }
  }
  const std::string dib = dib_header(width, height, bpp, compression);
  std::string out = "BM";
  const auto offset = static_cast<std::uint32_t>(14 + dib.size() + palette.size());
  le32(out, offset + static_cast<std::uint32_t>(pixels.size()));
  le32(out, 0);
  le32(out, offset);
  return out + dib + palette + pixels;
}

// An icon file of one bitmap frame of `side` x `side` at 32 bits whose colour rows hold only
// `pixel_bytes` bytes.
inline std::string crafted_icon(int side, std::size_t pixel_bytes) {
  using namespace crafted_detail;
  const std::string frame = dib_header(side, side * 2, 32, 0) + std::string(pixel_bytes, '\x40');
  std::string ico;
  le16(ico, 0);
  le16(ico, 1);
  le16(ico, 1);
  ico.push_back(static_cast<char>(side & 0xFF));
  ico.push_back(static_cast<char>(side & 0xFF));
  le16(ico, 0);
  le16(ico, 1);
  le16(ico, 32);
  le32(ico, static_cast<std::uint32_t>(frame.size()));
  le32(ico, 6 + 16);
  return ico + frame;
}

// Bitmaps whose headers promise a picture their data does not hold: 13055 x 32768 in 2 KB
// (uncompressed, and run-length data that ends before its end code), run-length pictures of
// over 400 million pixels whose few bytes of runs code a sliver of them (rows of 27 million
// pixels, each a run of two then its end of line; rows of 16 pixels, 8 of 27 million coded before
// the end of the bitmap), and an icon frame of 4096 x 4096 with a few rows.
inline std::vector<CraftedPicture> crafted_short_bitmaps() {
  std::vector<CraftedPicture> out;
  out.push_back({"claims_13055x32768_in_2kb", crafted_bmp(13055, 32768, 24, 0, std::string(2048 - 54, '\x7F'))});
  std::string runs;
  for (int i = 0; i < 200; ++i) runs += std::string("\xFF\x01\x00\x00", 4);  // a run, then the row's end
  out.push_back({"rle8_cut_before_its_end", crafted_bmp(13055, 32768, 8, 1, runs)});
  out.push_back({"rle4_cut_before_its_end", crafted_bmp(13055, 32768, 4, 2, runs)});
  std::string wide_rows;
  for (int i = 0; i < 16; ++i) wide_rows += std::string("\x02\x05\x00\x00", 4);
  out.push_back({"rle8_27000000x16_in_a_few_runs", crafted_bmp(27000000, 16, 8, 1, wide_rows + std::string("\x00\x01", 2))});
  std::string short_rows;
  for (int i = 0; i < 8; ++i) short_rows += std::string("\x10\x05\x00\x00", 4);
  out.push_back({"rle8_16x27000000_ended_after_8_rows", crafted_bmp(16, 27000000, 8, 1, short_rows + std::string("\x00\x01", 2))});
  out.push_back({"icon_4096_with_a_few_rows", crafted_icon(4096, 256)});
  return out;
}

// A GIF of a `screen_width` x `screen_height` screen with a two-colour table and one frame of
// `width` x `height` at (`left`, `top`) whose data codes a single pixel (clear, 0, end).
inline std::string crafted_gif(int screen_width, int screen_height, int left, int top, int width, int height) {
  std::string gif = "GIF89a";
  crafted_detail::le16(gif, static_cast<std::uint32_t>(screen_width));
  crafted_detail::le16(gif, static_cast<std::uint32_t>(screen_height));
  gif += std::string("\x80\x00\x00", 3);
  gif += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
  gif += '\x2C';
  crafted_detail::le16(gif, static_cast<std::uint32_t>(left));
  crafted_detail::le16(gif, static_cast<std::uint32_t>(top));
  crafted_detail::le16(gif, static_cast<std::uint32_t>(width));
  crafted_detail::le16(gif, static_cast<std::uint32_t>(height));
  gif += std::string("\x00\x02\x02\x44\x01\x00\x3B", 7);
  return gif;
}

// GIFs whose frames' data cannot code the picture their loader gives: a frame of 4000 x 4000
// coded in four bytes, and a frame of 64002 x 2 placed 1280 rows down, which widens the picture
// to 64010 x 1282 (the shape a fuzz run found).
inline std::vector<CraftedPicture> crafted_short_gifs() {
  return {{"frame_4000x4000_in_four_bytes", crafted_gif(4000, 4000, 0, 0, 4000, 4000)},
          {"frame_64002x2_far_out_of_its_screen", crafted_gif(16, 16, 8, 1280, 64002, 2)}};
}

// A grey TIFF of `width` x `height` in strips of one row, each its own zlib stream of
// `stream_bytes` bytes (its first two bytes the strip's number, zeros after): each strip takes
// its row from its stream's start, and each stream goes on far past it.
inline std::string tiff_strips_each_with_own_stream(int width, int height, std::size_t stream_bytes) {
  using namespace crafted_detail;
  std::vector<std::string> streams;
  std::vector<unsigned char> raw(stream_bytes, 0);
  for (int i = 0; i < height; ++i) {
    raw[0] = static_cast<unsigned char>(i & 0xFF);
    raw[1] = static_cast<unsigned char>((i >> 8) & 0xFF);
    uLongf packed_size = compressBound(static_cast<uLong>(stream_bytes));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, raw.data(), static_cast<uLong>(stream_bytes), 9) !=
        Z_OK) {
      throw std::runtime_error("compress2");
    }
    streams.emplace_back(packed, 0, packed_size);  // a copy of its own size, not the bound's
  }
  std::string t("II*\0", 4);
  constexpr std::uint32_t kEntries = 9;
  const std::uint32_t offsets_at = 8 + 2 + 12 * kEntries + 4;
  const std::uint32_t counts_at = offsets_at + 4 * static_cast<std::uint32_t>(height);
  std::uint32_t stream_at = counts_at + 4 * static_cast<std::uint32_t>(height);
  le32(t, 8);
  le16(t, kEntries);
  const auto entry = [&t](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
    le16(t, tag);
    le16(t, type);
    le32(t, count);
    le32(t, value);
  };
  entry(256, 4, 1, static_cast<std::uint32_t>(width));
  entry(257, 4, 1, static_cast<std::uint32_t>(height));
  entry(258, 3, 1, 8);
  entry(259, 3, 1, 8);
  entry(262, 3, 1, 1);
  entry(273, 4, static_cast<std::uint32_t>(height), offsets_at);
  entry(277, 3, 1, 1);
  entry(278, 4, 1, 1);
  entry(279, 4, static_cast<std::uint32_t>(height), counts_at);
  le32(t, 0);
  for (const std::string& s : streams) {
    le32(t, stream_at);
    stream_at += static_cast<std::uint32_t>(s.size());
  }
  for (const std::string& s : streams) le32(t, static_cast<std::uint32_t>(s.size()));
  for (const std::string& s : streams) t += s;
  return t;
}

// An RGB deflate TIFF of `width` x `height` in strips of `rows_per_strip` rows, each strip a
// whole zlib stream of a few bytes (16 zero bytes packed): a huge picture whose strips could never
// inflate to their rows. With `compression` another coding's number (the strips then hold those
// bytes as they are), and with `claimed_bytes` each strip's byte count (running past the file's
// end) in place of its own.
inline std::string tiff_deflate_strips_of_a_few_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t rows_per_strip,
                                                      std::uint16_t compression = 8, std::uint32_t claimed_bytes = 0) {
  using namespace crafted_detail;
  const unsigned char zeros[16] = {};
  uLongf packed_size = compressBound(sizeof zeros);
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, zeros, sizeof zeros, 9) != Z_OK) {
    throw std::runtime_error("compress2");
  }
  packed.resize(packed_size);
  const std::uint32_t strips = (height + rows_per_strip - 1) / rows_per_strip;
  std::string t("II*\0", 4);
  constexpr std::uint32_t kEntries = 10;
  const std::uint32_t bits_at = 8 + 2 + 12 * kEntries + 4;
  const std::uint32_t offsets_at = bits_at + 6;
  const std::uint32_t counts_at = offsets_at + 4 * strips;
  std::uint32_t stream_at = counts_at + 4 * strips;
  le32(t, 8);
  le16(t, kEntries);
  const auto entry = [&t](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
    le16(t, tag);
    le16(t, type);
    le32(t, count);
    le32(t, value);
  };
  entry(256, 4, 1, width);
  entry(257, 4, 1, height);
  entry(258, 3, 3, bits_at);
  entry(259, 3, 1, compression);
  entry(262, 3, 1, 2);
  entry(273, 4, strips, offsets_at);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, rows_per_strip);
  entry(279, 4, strips, counts_at);
  entry(284, 3, 1, 1);
  le32(t, 0);
  for (int i = 0; i < 3; ++i) le16(t, 8);
  for (std::uint32_t i = 0; i < strips; ++i) {
    le32(t, stream_at);
    stream_at += static_cast<std::uint32_t>(packed.size());
  }
  for (std::uint32_t i = 0; i < strips; ++i) {
    le32(t, claimed_bytes != 0 ? claimed_bytes : static_cast<std::uint32_t>(packed.size()));
  }
  for (std::uint32_t i = 0; i < strips; ++i) t += packed;
  return t;
}

}  // namespace kestrix::test
