/*
 * Copies a rectangle of stored pixels to where it belongs in the picture turned by its
 * orientation. place_turned picks a channel count known at compile time, place_any parts the
 * orientations that swap rows and columns from those that keep them, and the templates below move
 * the pixels. src points at column 0 of stored row y0, and dst at column 0 of turned row
 * dst_first_row, so both sides may be bands of a larger picture. Nothing checks that the turned
 * rows fall inside the destination band.
 */
#include <algorithm>
#include <cstring>

#include "kestrix/io_atomic/image/raster_kernels.hpp"

namespace kestrix {

namespace {

// Tiles of kTile x kTile pixels: at four channels a tile's rows read and written take 8 KiB
// each, well inside the first-level cache.
constexpr int kTile = 32;

// The turned picture's row of stored column x, and its column of stored row y.
template <int O>
int turned_row(int x, int w) {
  // With w = 4, stored column 1 becomes turned row 1 for 5 and 6, and row 4 - 1 - 1 = 2 for 7 and
  // 8.
  return O == 5 || O == 6 ? x : w - 1 - x;
}
template <int O>
int turned_column(int y, int h) {
  // With h = 3, stored row 0 becomes turned column 0 for 5 and 8, and column 2 for 6 and 7.
  return O == 5 || O == 8 ? y : h - 1 - y;
}

// Orientations 5 to 8 with `C` channels (0: `c` channels).
template <int C, int O>
void place_sideways(const std::uint8_t* src, std::size_t src_stride, int w, int h, int c, int x0, int x1, int y0,
                    int y1, std::uint8_t* dst, std::size_t dst_stride, int dst_first_row) {
  const std::size_t ch = C > 0 ? static_cast<std::size_t>(C) : static_cast<std::size_t>(c);
  // One turned row gathers a pixel from each stored row, a whole stride apart; tiles come back to
  // the same few rows while they are still cached.
  for (int ty = y0; ty < y1; ty += kTile) {
    const int ty_end = std::min(y1, ty + kTile);
    for (int tx = x0; tx < x1; tx += kTile) {
      const int tx_end = std::min(x1, tx + kTile);
      for (int x = tx; x < tx_end; ++x) {
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(turned_row<O>(x, w) - dst_first_row) *
                                      static_cast<std::ptrdiff_t>(dst_stride);
        const std::uint8_t* in = src + static_cast<std::size_t>(x) * ch;
        for (int y = ty; y < ty_end; ++y) {
          // For a fixed C the size is a constant, which lets the compiler replace the call with
          // plain moves.
          std::memcpy(out + static_cast<std::size_t>(turned_column<O>(y, h)) * ch,
                      in + static_cast<std::size_t>(y - y0) * src_stride, C > 0 ? static_cast<std::size_t>(C) : ch);
        }
      }
    }
  }
}

template <int C>
void place_sideways_any(const std::uint8_t* src, std::size_t src_stride, int w, int h, int c, int orientation, int x0,
                        int x1, int y0, int y1, std::uint8_t* dst, std::size_t dst_stride, int dst_first_row) {
  switch (orientation) {
    case 5: place_sideways<C, 5>(src, src_stride, w, h, c, x0, x1, y0, y1, dst, dst_stride, dst_first_row); break;
    case 6: place_sideways<C, 6>(src, src_stride, w, h, c, x0, x1, y0, y1, dst, dst_stride, dst_first_row); break;
    case 7: place_sideways<C, 7>(src, src_stride, w, h, c, x0, x1, y0, y1, dst, dst_stride, dst_first_row); break;
    // place_any lets only 5 to 8 through, so this is 8.
    default: place_sideways<C, 8>(src, src_stride, w, h, c, x0, x1, y0, y1, dst, dst_stride, dst_first_row); break;
  }
}

// Columns x0 .. x1 - 1 of one stored row into its turned row, mirrored left to right or not.
template <int C>
void place_row(const std::uint8_t* in, int w, int c, int x0, int x1, bool mirrored, std::uint8_t* out) {
  const std::size_t ch = C > 0 ? static_cast<std::size_t>(C) : static_cast<std::size_t>(c);
  if (!mirrored) {
    std::memcpy(out + static_cast<std::size_t>(x0) * ch, in + static_cast<std::size_t>(x0) * ch,
                static_cast<std::size_t>(x1 - x0) * ch);
    return;
  }
  // Pixels change places but keep their sample order: with w = 5, columns 1 and 2 go to 3 and 2.
  for (int x = x0; x < x1; ++x) {
    std::memcpy(out + static_cast<std::size_t>(w - 1 - x) * ch, in + static_cast<std::size_t>(x) * ch,
                C > 0 ? static_cast<std::size_t>(C) : ch);
  }
}

template <int C>
void place_upright_rows(const std::uint8_t* src, std::size_t src_stride, int w, int h, int c, int orientation, int x0,
                        int x1, int y0, int y1, std::uint8_t* dst, std::size_t dst_stride, int dst_first_row) {
  // Orientation 3 does both, a half turn; any value but 2, 3 and 4 that gets here copies upright.
  const bool mirrored = orientation == 2 || orientation == 3;
  const bool flipped = orientation == 3 || orientation == 4;
  for (int y = y0; y < y1; ++y) {
    const int r = flipped ? h - 1 - y : y;
    place_row<C>(src + static_cast<std::size_t>(y - y0) * src_stride, w, c, x0, x1, mirrored,
                 dst + static_cast<std::ptrdiff_t>(r - dst_first_row) * static_cast<std::ptrdiff_t>(dst_stride));
  }
}

template <int C>
void place_any(const std::uint8_t* src, std::size_t src_stride, int w, int h, int c, int orientation, int x0, int x1,
               int y0, int y1, std::uint8_t* dst, std::size_t dst_stride, int dst_first_row) {
  if (orientation >= 5 && orientation <= 8) {
    place_sideways_any<C>(src, src_stride, w, h, c, orientation, x0, x1, y0, y1, dst, dst_stride, dst_first_row);
  } else {
    place_upright_rows<C>(src, src_stride, w, h, c, orientation, x0, x1, y0, y1, dst, dst_stride, dst_first_row);
  }
}

}  // namespace

void place_turned(const std::uint8_t* src, std::size_t src_stride, int w, int h, int channels, int orientation, int x0,
                  int x1, int y0, int y1, std::uint8_t* dst, std::size_t dst_stride, int dst_first_row) {
  // Beyond saving work, this keeps a negative x1 - x0 from becoming a huge size in place_row.
  if (x0 >= x1 || y0 >= y1) return;
  switch (channels) {
    case 1: place_any<1>(src, src_stride, w, h, 1, orientation, x0, x1, y0, y1, dst, dst_stride, dst_first_row); break;
    case 3: place_any<3>(src, src_stride, w, h, 3, orientation, x0, x1, y0, y1, dst, dst_stride, dst_first_row); break;
    case 4: place_any<4>(src, src_stride, w, h, 4, orientation, x0, x1, y0, y1, dst, dst_stride, dst_first_row); break;
    default:
      // C = 0 makes the kernels take the pixel size from `channels` at run time.
      place_any<0>(src, src_stride, w, h, channels, orientation, x0, x1, y0, y1, dst, dst_stride, dst_first_row);
      break;
  }
}

}  // namespace kestrix
