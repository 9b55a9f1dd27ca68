#pragma once
// The inner loops of the picture operations that run over every sample of a whole picture, each
// giving exactly the samples of the plain per-sample form it replaces (raster_ops.hpp states what
// each operation means).

#include <cstddef>
#include <cstdint>

namespace kestrix {

// Puts rows y0 .. y1 - 1 of a w x h stored picture of `channels` channels (row y at
// src + (y - y0) * src_stride) at their places in the picture turned as EXIF orientation
// `orientation` says (1 to 8; as oriented_target places each pixel), whose row r is at
// dst + (r - dst_first_row) * dst_stride. Only the columns x0 .. x1 - 1 of those rows are placed,
// and every target row they reach must lie inside dst. The picture turned sideways (5 to 8) is
// worked in square tiles small enough that the rows read and the rows written stay in the cache,
// instead of one sample at a time down each column of the turned picture.
void place_turned(const std::uint8_t* src, std::size_t src_stride, int w, int h, int channels, int orientation, int x0,
                  int x1, int y0, int y1, std::uint8_t* dst, std::size_t dst_stride, int dst_first_row);

// luma (raster_ops.hpp) of each of the `pixels` pixels of `channels` (3 or 4) channels at `in`,
// into grey[0 .. pixels - 1].
void luma_pixels(const std::uint8_t* in, std::uint8_t* grey, std::size_t pixels, int channels);

// acc[i] = row[i] when `first` (the first row of a box), acc[i] += row[i] otherwise, for n samples;
// in 16 bits for at most 257 rows.
void add_row_samples(std::uint16_t* acc, const std::uint8_t* row, std::size_t n, bool first);
// sums[i] = part[i] when `first`, sums[i] += part[i] otherwise, for n sums.
void add_part_sums(std::uint32_t* sums, const std::uint16_t* part, std::size_t n, bool first);

// sums[i] += row[i] * weight for n samples: one source row's share of the output rows of a
// vertical bilinear pass, in 32-bit sums the caller keeps from overflowing (integer sums, so the
// order the rows come in never changes a result).
void add_weighted_row(std::int32_t* sums, const std::uint8_t* row, std::size_t n, std::int32_t weight);
// out[i] = sums[i] >> shift, clamped to 0..255, for n samples.
void clip_sums_row(const std::int32_t* sums, std::uint8_t* out, std::size_t n, int shift);

// One row of `pixels` pixels of `from` channels (1, 3 or 4) given `to` channels (3 or 4, not
// `from`): grey repeated into red, green and blue, colour copied; alpha dropped going to 3 and 255
// going to 4 from a picture without one.
void colour_channels_row(const std::uint8_t* in, int from, std::uint8_t* out, int to, std::size_t pixels);

// One inner row of edge3x3 (raster_ops.hpp): for pixels 1 .. width - 2 of a row of `channels`
// channels between the rows `above` and `below`, 8 x centre - the eight neighbours + offset,
// clamped to 0..255, into out; the row's first and last pixels are left as they are.
void edge_row(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below, std::uint8_t* out,
              int width, int channels, int offset);

}  // namespace kestrix
