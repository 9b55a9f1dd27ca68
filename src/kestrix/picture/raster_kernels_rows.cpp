/*
 * Turns, sums, clips and filters one row of 8-bit samples at a time for the picture operations.
 * The public functions at the end only choose a loop by channel count or by whether a row is the
 * first of its sum; the work is done in the anonymous namespace above them. Nothing is kept
 * between calls: running sums live in the caller's buffers, so the caller decides when a sum
 * starts, how many rows go into it and when it is clipped. Inputs and outputs must not overlap, as
 * the loops promise the compiler with __restrict.
 */
#include <cstddef>
#include <cstdint>

#include "kestrix/picture/raster_kernels.hpp"
#include "kestrix/picture/raster_ops.hpp"

// The loops below are plain code the compiler vectorises; each is built twice, for processors
// with AVX2 and for any other, and the loader picks the one the processor runs. Not under
// ThreadSanitizer: the loader runs the clones' resolvers before its runtime is up, and their
// instrumented entry crashes the program at start.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KESTRIX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KESTRIX_VECTOR_CLONES
#endif

namespace kestrix {

namespace {

// Forced inline so that the body is compiled inside each clone of its callers, with that clone's
// instructions; as a separate function it would be built for the baseline processor only. The
// fixed step C lets the compiler plan its shuffles, and with C = 4 the alpha byte is stepped over.
template <std::size_t C>
[[gnu::always_inline]] inline void luma_of(const std::uint8_t* __restrict s, std::uint8_t* __restrict grey,
                                           std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) grey[i] = luma(s[i * C], s[i * C + 1], s[i * C + 2]);
}

KESTRIX_VECTOR_CLONES void luma_of_rgb(const std::uint8_t* __restrict s, std::uint8_t* __restrict grey,
                                       std::size_t pixels) {
  luma_of<3>(s, grey, pixels);
}

KESTRIX_VECTOR_CLONES void luma_of_rgba(const std::uint8_t* __restrict s, std::uint8_t* __restrict grey,
                                        std::size_t pixels) {
  luma_of<4>(s, grey, pixels);
}

// From and To are compile-time constants, so the branches below vanish from the loop and each pair
// of layouts gets its own vectorised form.
template <std::size_t From, std::size_t To>
[[gnu::always_inline]] inline void with_channels(const std::uint8_t* __restrict s, std::uint8_t* __restrict d,
                                                 std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) {
    if constexpr (From == 1) {
      d[i * To] = s[i];
      d[i * To + 1] = s[i];
      d[i * To + 2] = s[i];
    } else {
      d[i * To] = s[i * From];
      d[i * To + 1] = s[i * From + 1];
      d[i * To + 2] = s[i * From + 2];
    }
    if constexpr (To == 4) d[i * To + 3] = 255;
  }
}

KESTRIX_VECTOR_CLONES void grey_to_rgb(const std::uint8_t* __restrict s, std::uint8_t* __restrict d, std::size_t n) {
  with_channels<1, 3>(s, d, n);
}
KESTRIX_VECTOR_CLONES void grey_to_rgba(const std::uint8_t* __restrict s, std::uint8_t* __restrict d, std::size_t n) {
  with_channels<1, 4>(s, d, n);
}
KESTRIX_VECTOR_CLONES void rgb_to_rgba(const std::uint8_t* __restrict s, std::uint8_t* __restrict d, std::size_t n) {
  with_channels<3, 4>(s, d, n);
}
KESTRIX_VECTOR_CLONES void rgba_to_rgb(const std::uint8_t* __restrict s, std::uint8_t* __restrict d, std::size_t n) {
  with_channels<4, 3>(s, d, n);
}

// Overwrites instead of adding, because BoxReduction reuses its buffers without clearing them and
// they may still hold an earlier row's sums.
KESTRIX_VECTOR_CLONES void first_row_samples(std::uint16_t* __restrict acc, const std::uint8_t* __restrict row,
                                             std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) acc[i] = row[i];
}

KESTRIX_VECTOR_CLONES void more_row_samples(std::uint16_t* __restrict acc, const std::uint8_t* __restrict row,
                                            std::size_t n) {
  // The sum is formed in int and cut back to 16 bits: 257 rows of 255 give 65535, the largest
  // value that fits, and one more such row would wrap.
  for (std::size_t i = 0; i < n; ++i) acc[i] = static_cast<std::uint16_t>(acc[i] + row[i]);
}

KESTRIX_VECTOR_CLONES void first_part_sums(std::uint32_t* __restrict sums, const std::uint16_t* __restrict part,
                                           std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) sums[i] = part[i];
}

KESTRIX_VECTOR_CLONES void more_part_sums(std::uint32_t* __restrict sums, const std::uint16_t* __restrict part,
                                          std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) sums[i] += part[i];
}

KESTRIX_VECTOR_CLONES void weighted_row(std::int32_t* __restrict sums, const std::uint8_t* __restrict row,
                                        std::size_t n, std::int32_t weight) {
  // A full weight of 2^22 times 255 is 1069547520, which still fits in 32 signed bits.
  for (std::size_t i = 0; i < n; ++i) sums[i] += static_cast<std::int32_t>(row[i]) * weight;
}

// No rounding happens here: the caller starts each sum at half a unit (2^21 for a shift of 22), so
// the plain shift rounds to nearest. A negative sum stays negative after the shift and becomes 0.
KESTRIX_VECTOR_CLONES void clipped_sums(const std::int32_t* __restrict sums, std::uint8_t* __restrict out,
                                        std::size_t n, int shift) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t v = sums[i] >> shift;
    out[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

// C = 0 means the channel count is known only at run time and comes from c_runtime. Neighbours are
// c samples apart, so each channel is filtered on its own.
template <std::size_t C>
[[gnu::always_inline]] inline void edge_of(const std::uint8_t* __restrict u, const std::uint8_t* __restrict m,
                                           const std::uint8_t* __restrict d, std::uint8_t* __restrict out,
                                           std::size_t c_runtime, std::size_t end, int offset) {
  const std::size_t c = C > 0 ? C : c_runtime;
  for (std::size_t i = c; i < end; ++i) {
    const int sum = u[i - c] + u[i] + u[i + c] + m[i - c] + m[i + c] + d[i - c] + d[i] + d[i + c];
    // A flat area cancels out and leaves the offset: with every sample 100, 800 - 800 + offset.
    const int v = 8 * m[i] - sum + offset;
    out[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

KESTRIX_VECTOR_CLONES void edge_grey(const std::uint8_t* __restrict u, const std::uint8_t* __restrict m,
                                     const std::uint8_t* __restrict d, std::uint8_t* __restrict out, std::size_t end,
                                     int offset) {
  edge_of<1>(u, m, d, out, 1, end, offset);
}

KESTRIX_VECTOR_CLONES void edge_any(const std::uint8_t* __restrict u, const std::uint8_t* __restrict m,
                                    const std::uint8_t* __restrict d, std::uint8_t* __restrict out, std::size_t c,
                                    std::size_t end, int offset) {
  switch (c) {
    case 3: edge_of<3>(u, m, d, out, 3, end, offset); break;
    case 4: edge_of<4>(u, m, d, out, 4, end, offset); break;
    default: edge_of<0>(u, m, d, out, c, end, offset); break;
  }
}

}  // namespace

void edge_row(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below, std::uint8_t* out,
              int width, int channels, int offset) {
  // Narrower rows have no inner pixel. The test also keeps a width of 0 from wrapping to a huge
  // end in the unsigned arithmetic below.
  if (width < 3) return;
  const std::size_t c = static_cast<std::size_t>(channels);
  // Sample index where the last pixel starts: for width 5 and 3 channels it is 12, so the loop
  // covers samples 3 to 11, pixels 1 to 3.
  const std::size_t end = static_cast<std::size_t>(width - 1) * c;
  if (c == 1) edge_grey(above, row, below, out, end, offset);
  else edge_any(above, row, below, out, c, end, offset);
}

void luma_pixels(const std::uint8_t* in, std::uint8_t* grey, std::size_t pixels, int channels) {
  // Any count but 4 is read as three bytes a pixel, so grey rows must not come here; to_grey
  // returns one-channel pictures before this call.
  if (channels == 4) luma_of_rgba(in, grey, pixels);
  else luma_of_rgb(in, grey, pixels);
}

void add_row_samples(std::uint16_t* acc, const std::uint8_t* row, std::size_t n, bool first) {
  if (first) first_row_samples(acc, row, n);
  else more_row_samples(acc, row, n);
}

void add_part_sums(std::uint32_t* sums, const std::uint16_t* part, std::size_t n, bool first) {
  if (first) first_part_sums(sums, part, n);
  else more_part_sums(sums, part, n);
}

void add_weighted_row(std::int32_t* sums, const std::uint8_t* row, std::size_t n, std::int32_t weight) {
  weighted_row(sums, row, n, weight);
}

void clip_sums_row(const std::int32_t* sums, std::uint8_t* out, std::size_t n, int shift) {
  clipped_sums(sums, out, n, shift);
}

// Equal counts must be handled by the caller, as to_rgb and to_rgba do: 3 to 3 would fall through
// to the last branch and step four bytes a pixel through a three-byte row.
void colour_channels_row(const std::uint8_t* in, int from, std::uint8_t* out, int to, std::size_t pixels) {
  if (from == 1) {
    if (to == 3) grey_to_rgb(in, out, pixels);
    else grey_to_rgba(in, out, pixels);
  } else if (to == 4) {
    rgb_to_rgba(in, out, pixels);
  } else {
    rgba_to_rgb(in, out, pixels);
  }
}

}  // namespace kestrix
