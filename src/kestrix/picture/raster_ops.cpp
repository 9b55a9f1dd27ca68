#include "kestrix/picture/raster_ops.hpp"

#include <vips/vips8>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif


#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/decoder_standins.hpp"
#include "kestrix/picture/picture_buffer.hpp"
#include "kestrix/picture/raster_kernels.hpp"
#include "kestrix/picture/vips_bridge.hpp"

namespace kestrix {

namespace {

void require_picture(const RgbaImage& image, const char* what) {
  if (!image.well_formed() || image.empty()) throw InvalidArgumentError(std::string(what) + ": not a picture with pixels");
}

void require_size(int width, int height, const char* what) {
  if (width <= 0 || height <= 0) throw InvalidArgumentError(std::string(what) + ": the target size is empty");
}

// ---- Bilinear (triangle) resampling, one axis at a time --------------------------------------
// Weights in fixed point with 22 fractional bits, rounded once per output sample.

constexpr int kPrecisionBits = 22;

// The bytes past its part that a row handed to the passes over planes may be read (a group of
// samples reaching past the taps of an output sample, against weights of 0).
constexpr std::size_t PLANE_PADDING = 32;

struct AxisWeights {
  int taps = 0;
  std::vector<int> first;  // first source index of each output sample
  std::vector<int> count;  // source samples used
  std::vector<std::int32_t> weights;  // `taps` a sample
};

double triangle(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

AxisWeights bilinear_weights(int in_size, int out_size) {
  AxisWeights a;
  const double scale = static_cast<double>(in_size) / out_size;
  const double filterscale = std::max(scale, 1.0);
  const double support = filterscale;  // the triangle reaches 1 unit, widened by the reduction
  a.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
  a.first.resize(static_cast<std::size_t>(out_size));
  a.count.resize(static_cast<std::size_t>(out_size));
  a.weights.assign(static_cast<std::size_t>(out_size) * static_cast<std::size_t>(a.taps), 0);
  std::vector<double> w(static_cast<std::size_t>(a.taps));
  for (int i = 0; i < out_size; ++i) {
    const double center = (i + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(center - support + 0.5));
    const int hi = std::min(in_size, static_cast<int>(center + support + 0.5));
    const int n = std::max(0, std::min(hi - lo, a.taps));
    double total = 0.0;
    for (int k = 0; k < n; ++k) {
      w[static_cast<std::size_t>(k)] = triangle((k + lo - center + 0.5) / filterscale);
      total += w[static_cast<std::size_t>(k)];
    }
    for (int k = 0; k < n; ++k) {
      const double v = total != 0.0 ? w[static_cast<std::size_t>(k)] / total : 0.0;
      a.weights[static_cast<std::size_t>(i) * static_cast<std::size_t>(a.taps) + static_cast<std::size_t>(k)] =
          static_cast<std::int32_t>(v < 0 ? -0.5 + v * (1 << kPrecisionBits) : 0.5 + v * (1 << kPrecisionBits));
    }
    a.first[static_cast<std::size_t>(i)] = lo;
    a.count[static_cast<std::size_t>(i)] = n;
  }
  return a;
}

std::uint8_t clip_fixed(std::int64_t v) {
  v >>= kPrecisionBits;
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

// Whether every sum of one output sample (255 times the magnitudes of its weights, plus the
// rounding half) stays inside 32 bits, so that the sums can be kept in 32-bit integers with the
// same results as in 64 bits (and the loops vectorise).
bool sums_fit_32_bits(const AxisWeights& a) {
  std::int64_t widest = 0;
  for (std::size_t i = 0; i < a.first.size(); ++i) {
    std::int64_t total = 0;
    const std::int32_t* k = &a.weights[i * static_cast<std::size_t>(a.taps)];
    for (int t = 0; t < a.count[i]; ++t) total += std::abs(static_cast<std::int64_t>(k[t]));
    widest = std::max(widest, total);
  }
  return 255 * widest + (std::int64_t{1} << (kPrecisionBits - 1)) <= std::numeric_limits<std::int32_t>::max();
}

// One sample of the horizontal pass with `C` channels (0: the channel count is `c`), sums in
// `Acc`: the n taps from `s` against the weights `k`, into the channels of `d`.
template <int C, typename Acc>
void resample_pixel(const std::uint8_t* s, const std::int32_t* k, int n, int c, std::uint8_t* d) {
  const int ch_count = C > 0 ? C : c;
  if constexpr (C == 1) {
    Acc acc = Acc{1} << (kPrecisionBits - 1);
    for (int t = 0; t < n; ++t) acc += static_cast<Acc>(s[t]) * static_cast<Acc>(k[t]);
    d[0] = clip_fixed(acc);
  } else if constexpr (C == 3 || C == 4) {
    // The channels' sums in registers: one pass over the taps for all of them.
    Acc a0 = Acc{1} << (kPrecisionBits - 1), a1 = a0, a2 = a0, a3 = a0;
    for (int t = 0; t < n; ++t) {
      const Acc w = k[t];
      const std::uint8_t* p = s + t * C;
      a0 += static_cast<Acc>(p[0]) * w;
      a1 += static_cast<Acc>(p[1]) * w;
      a2 += static_cast<Acc>(p[2]) * w;
      if constexpr (C == 4) a3 += static_cast<Acc>(p[3]) * w;
    }
    d[0] = clip_fixed(a0);
    d[1] = clip_fixed(a1);
    d[2] = clip_fixed(a2);
    if constexpr (C == 4) d[3] = clip_fixed(a3);
  } else {
    for (int ch = 0; ch < ch_count; ++ch) {
      Acc acc = Acc{1} << (kPrecisionBits - 1);
      for (int t = 0; t < n; ++t) acc += static_cast<Acc>(s[t * ch_count + ch]) * static_cast<Acc>(k[t]);
      d[ch] = clip_fixed(acc);
    }
  }
}

// One row of the horizontal pass with `C` channels (0: the channel count is `c`), sums in `Acc`.
template <int C, typename Acc>
void resample_row(const std::uint8_t* row, std::uint8_t* dst, int out_w, int c, const AxisWeights& a) {
  const int ch_count = C > 0 ? C : c;
  for (int x = 0; x < out_w; ++x) {
    const std::int32_t* k = &a.weights[static_cast<std::size_t>(x) * static_cast<std::size_t>(a.taps)];
    const int lo = a.first[static_cast<std::size_t>(x)];
    const int n = a.count[static_cast<std::size_t>(x)];
    resample_pixel<C, Acc>(row + static_cast<std::ptrdiff_t>(lo) * ch_count, k, n, c,
                           dst + static_cast<std::ptrdiff_t>(x) * ch_count);
  }
}

// The rows top .. bottom - 1 of `in`, each read from column `box.left` on over box.width()
// samples, into the rows of `out`.
template <int C, typename Acc>
void resample_all_rows(const RgbaImage& in, const CropBox& box, RgbaImage& out, const AxisWeights& a) {
  for (int y = box.top; y < box.bottom; ++y) {
    resample_row<C, Acc>(in.at(box.left, y), out.at(0, y - box.top), out.width, in.channels, a);
  }
}

#if defined(__x86_64__)
bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// The horizontal pass in 32-bit sums with AVX2: the same integer products and sums as
// resample_row<C, std::int32_t> (integer addition does not depend on the order, and no partial
// sum can leave 32 bits when the whole sums do not), eight at a time. A pixel's taps are read as
// one run of n x C samples against the weights repeated C times each (`spread`), so lane j of
// vector v always holds channel (8 v + j) mod C.
template <int C>
std::vector<std::int32_t> spread_weights(const AxisWeights& a, int out_w) {
  const std::size_t spread_stride = static_cast<std::size_t>(a.taps) * C;
  std::vector<std::int32_t> spread(static_cast<std::size_t>(out_w) * spread_stride, 0);
  for (int x = 0; x < out_w; ++x) {
    const std::int32_t* k = &a.weights[static_cast<std::size_t>(x) * static_cast<std::size_t>(a.taps)];
    std::int32_t* d = &spread[static_cast<std::size_t>(x) * spread_stride];
    for (int t = 0; t < a.count[static_cast<std::size_t>(x)]; ++t) {
      for (int ch = 0; ch < C; ++ch) d[t * C + ch] = k[t];
    }
  }
  return spread;
}

// One row: `row` is the first sample of the part, `dst` the out_w x C samples of the result.
template <int C>
__attribute__((target("avx2"))) void resample_row_avx2(const std::uint8_t* row, std::uint8_t* dst, int out_w,
                                                       const AxisWeights& a, const std::vector<std::int32_t>& spread) {
  constexpr int kVectors = C == 3 ? 3 : 1;  // vectors a round that hold whole pixels: lcm(8, C) / 8
  constexpr int kRound = 8 * kVectors;
  const std::size_t spread_stride = static_cast<std::size_t>(a.taps) * C;
  const std::int32_t half = std::int32_t{1} << (kPrecisionBits - 1);
  for (int x = 0; x < out_w; ++x) {
    const int lo = a.first[static_cast<std::size_t>(x)];
    const int n = a.count[static_cast<std::size_t>(x)];
    const int len = n * C;
    const std::uint8_t* src = row + static_cast<std::ptrdiff_t>(lo) * C;
    const std::int32_t* k = &spread[static_cast<std::size_t>(x) * spread_stride];
    __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256(), acc2 = _mm256_setzero_si256();
    int i = 0;
    for (; i + kRound <= len; i += kRound) {
      const __m256i s0 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)));
      acc0 = _mm256_add_epi32(acc0, _mm256_mullo_epi32(s0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + i))));
      if constexpr (kVectors == 3) {
        const __m256i s1 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i + 8)));
        const __m256i s2 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i + 16)));
        acc1 = _mm256_add_epi32(acc1,
                                _mm256_mullo_epi32(s1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + i + 8))));
        acc2 = _mm256_add_epi32(acc2,
                                _mm256_mullo_epi32(s2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + i + 16))));
      }
    }
    // The lanes' sums, channel by channel, without leaving the registers: lanes 0 .. C - 1 of
    // `folded` hold them.
    __m128i folded;
    if constexpr (C == 1) {
      folded = _mm_add_epi32(_mm256_castsi256_si128(acc0), _mm256_extracti128_si256(acc0, 1));
      folded = _mm_hadd_epi32(folded, folded);
      folded = _mm_hadd_epi32(folded, folded);
    } else if constexpr (C == 4) {
      folded = _mm_add_epi32(_mm256_castsi256_si128(acc0), _mm256_extracti128_si256(acc0, 1));
    } else {
      // The lanes' channels: acc0 0 1 2 0 1 2 0 1, acc1 2 0 1 2 0 1 2 0, acc2 1 2 0 1 2 0 1 2.
      // Lanes 0 .. 5 of acc1 and acc2 are moved to the order of acc0's; their lanes 6 and 7 and
      // acc0's (two of each channel) are gathered in one more vector in that order too.
      const __m256i b = _mm256_permutevar8x32_epi32(acc1, _mm256_setr_epi32(1, 2, 0, 4, 5, 3, 0, 0));
      const __m256i c = _mm256_permutevar8x32_epi32(acc2, _mm256_setr_epi32(2, 0, 1, 5, 3, 4, 0, 0));
      const __m256i ta = _mm256_permutevar8x32_epi32(acc0, _mm256_setr_epi32(6, 7, 0, 0, 0, 0, 0, 0));
      const __m256i tb = _mm256_permutevar8x32_epi32(acc1, _mm256_setr_epi32(0, 0, 6, 7, 0, 0, 0, 0));
      const __m256i tc = _mm256_permutevar8x32_epi32(acc2, _mm256_setr_epi32(0, 0, 0, 0, 6, 7, 0, 0));
      const __m256i rest = _mm256_blend_epi32(_mm256_blend_epi32(ta, tb, 0x0C), tc, 0x30);
      const __m256i six = _mm256_add_epi32(_mm256_add_epi32(acc0, b), _mm256_add_epi32(c, rest));
      // Lanes 0 .. 2 plus lanes 3 .. 5.
      const __m256i three =
          _mm256_add_epi32(six, _mm256_permutevar8x32_epi32(six, _mm256_setr_epi32(3, 4, 5, 0, 0, 0, 0, 0)));
      folded = _mm256_castsi256_si128(three);
    }
    std::int32_t sums[C];
    sums[0] = half + _mm_cvtsi128_si32(folded);
    if constexpr (C >= 3) {
      sums[1] = half + _mm_extract_epi32(folded, 1);
      sums[2] = half + _mm_extract_epi32(folded, 2);
    }
    if constexpr (C == 4) sums[3] = half + _mm_extract_epi32(folded, 3);
    // The taps after the last whole round: whole pixels, as i is a multiple of C.
    for (; i < len; i += C) {
      for (int ch = 0; ch < C; ++ch) sums[ch] += static_cast<std::int32_t>(src[i + ch]) * k[i + ch];
    }
    for (int ch = 0; ch < C; ++ch) dst[x * C + ch] = clip_fixed(sums[ch]);
  }
}

// The horizontal pass in 16-bit multiply-adds: each weight w (0 <= w <= 2^22) is split into
// w = 2048 hi + lo (0 <= lo < 2048, hi <= 2048), two numbers of 16 bits, and
// sum(s w) = 2048 sum(s hi) + sum(s lo) in the same integers. Every partial sum, of either half
// or of some of the taps, is at most the whole sum, which sums_fit_32_bits keeps inside 32 bits.
// _mm256_madd_epi16 multiplies neighbouring pairs of 16-bit lanes and adds each pair, so the
// samples of a group of taps are arranged with one channel of two neighbouring taps in each pair
// (R0 R1 G0 G1 B0 B1 R2 R3 | G2 G3 B2 B3 - - - - for four RGB pixels, the 32-bit lanes then
// holding R G B R G B - -), and the weights are spread in that order, hi and lo apart. A weight
// past the sample's taps is 0, so a group may take samples past them, never past the run's end:
// a sample whose last group would read past it is made by the plain loop.
constexpr int kLowBits = 11;

// The taps of one group and, for each of the 16 lanes of a group's vector, the tap (counted from
// the group's first) and the channel it holds; -1: none (its sample and weight are 0).
template <int C>
struct MaddGroup {
  static constexpr int taps = C == 1 ? 16 : 4;
  static constexpr std::array<int, 16> tap = C == 1   ? std::array<int, 16>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                                              13, 14, 15}
                                             : C == 3 ? std::array<int, 16>{0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, -1,
                                                                              -1, -1, -1}
                                                      : std::array<int, 16>{0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2,
                                                                              3, 2, 3};
  static constexpr std::array<int, 16> channel = C == 1   ? std::array<int, 16>{}
                                                 : C == 3 ? std::array<int, 16>{0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0,
                                                                                  0, 0, 0}
                                                          : std::array<int, 16>{0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2,
                                                                                  2, 3, 3};
};

// The split weights of one axis for `C` channels: per output sample, its groups' hi then lo
// vectors (16 lanes each), and the groups it takes (0: the plain loop makes it).
struct SplitWeights {
  std::size_t stride = 0;  // 16-bit numbers per output sample
  std::vector<int> groups;
  std::vector<std::int16_t> w;
};

bool weights_split_in_16_bits(const AxisWeights& a) {
  for (std::size_t x = 0; x < a.first.size(); ++x) {
    const std::int32_t* k = &a.weights[x * static_cast<std::size_t>(a.taps)];
    for (int t = 0; t < a.count[x]; ++t) {
      if (k[t] < 0 || k[t] > (std::int32_t{1} << kPrecisionBits)) return false;
    }
  }
  return true;
}

// `in_w`: the samples of the row part the pass reads; no load reaches past its last byte.
template <int C>
SplitWeights split_weights(const AxisWeights& a, int in_w) {
  using G = MaddGroup<C>;
  const std::size_t out_w = a.first.size();
  const std::size_t max_groups = static_cast<std::size_t>((a.taps + G::taps - 1) / G::taps);
  SplitWeights sw;
  sw.stride = max_groups * 32;
  sw.groups.assign(out_w, 0);
  sw.w.assign(out_w * sw.stride, 0);
  const std::int64_t run_end = static_cast<std::int64_t>(in_w) * C;
  for (std::size_t x = 0; x < out_w; ++x) {
    const int n = a.count[x];
    const int groups = (n + G::taps - 1) / G::taps;
    const std::int64_t last_load = static_cast<std::int64_t>(a.first[x] + (groups - 1) * G::taps) * C;
    if (n == 0 || last_load + 16 > run_end) continue;
    sw.groups[x] = groups;
    const std::int32_t* k = &a.weights[x * static_cast<std::size_t>(a.taps)];
    std::int16_t* d = &sw.w[x * sw.stride];
    for (int g = 0; g < groups; ++g, d += 32) {
      for (int lane = 0; lane < 16; ++lane) {
        const int tap = G::tap[static_cast<std::size_t>(lane)];
        const int t = g * G::taps + tap;
        const std::int32_t weight = tap >= 0 && t < n ? k[t] : 0;
        d[lane] = static_cast<std::int16_t>(weight >> kLowBits);
        d[16 + lane] = static_cast<std::int16_t>(weight & ((1 << kLowBits) - 1));
      }
    }
  }
  return sw;
}

// One row: `row` is the first sample of the part, `dst` the out_w x C samples of the result.
template <int C>
__attribute__((target("avx2"))) void resample_row_madd(const std::uint8_t* row, std::uint8_t* dst, int out_w,
                                                       const AxisWeights& a, const SplitWeights& sw) {
  using G = MaddGroup<C>;
  // The bytes of a group's 16-byte load that go to each 16-bit lane (the high byte 0).
  alignas(32) std::int8_t pick[32];
  for (int lane = 0; lane < 16; ++lane) {
    const int t = G::tap[static_cast<std::size_t>(lane)];
    pick[2 * lane] = static_cast<std::int8_t>(t < 0 ? -1 : t * C + G::channel[static_cast<std::size_t>(lane)]);
    pick[2 * lane + 1] = -1;
  }
  const __m256i arrange = _mm256_load_si256(reinterpret_cast<const __m256i*>(pick));
  const __m128i half = _mm_set1_epi32(std::int32_t{1} << (kPrecisionBits - 1));
  for (int x = 0; x < out_w; ++x) {
    const std::size_t xi = static_cast<std::size_t>(x);
    const int groups = sw.groups[xi];
    const std::uint8_t* src = row + static_cast<std::ptrdiff_t>(a.first[xi]) * C;
    std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(x) * C;
    if (groups == 0) {
      resample_pixel<C, std::int32_t>(src, &a.weights[xi * static_cast<std::size_t>(a.taps)], a.count[xi], C, d);
      continue;
    }
    const std::int16_t* k = &sw.w[xi * sw.stride];
    __m256i high = _mm256_setzero_si256(), low = _mm256_setzero_si256();
    for (int g = 0; g < groups; ++g, src += G::taps * C, k += 32) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
      __m256i samples;
      if constexpr (C == 1) samples = _mm256_cvtepu8_epi16(bytes);
      else samples = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(bytes), arrange);
      high = _mm256_add_epi32(high, _mm256_madd_epi16(samples, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k))));
      low = _mm256_add_epi32(low,
                             _mm256_madd_epi16(samples, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + 16))));
    }
    const __m256i lanes = _mm256_add_epi32(_mm256_slli_epi32(high, kLowBits), low);
    const __m128i lower = _mm256_castsi256_si128(lanes), upper = _mm256_extracti128_si256(lanes, 1);
    // The channels' sums in lanes 0 .. C - 1.
    __m128i sums;
    if constexpr (C == 1) {
      sums = _mm_add_epi32(lower, upper);
      sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0x4E));
      sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0xB1));
    } else if constexpr (C == 3) {
      // lower: R G B R, upper: G B - -.
      sums = _mm_add_epi32(_mm_add_epi32(lower, _mm_srli_si128(lower, 12)), _mm_slli_si128(upper, 4));
    } else {
      sums = _mm_add_epi32(lower, upper);
    }
    // Rounded and shifted; no sum is negative, the packs clip at 255.
    const __m128i shifted = _mm_srli_epi32(_mm_add_epi32(sums, half), kPrecisionBits);
    const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(shifted, shifted), shifted);
    const std::uint32_t out = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
    std::memcpy(d, &out, C);
  }
}

// The AVX2 horizontal pass of one reduction: the multiply-adds where the weights split, the
// 32-bit products otherwise. For three channels a quarter of the multiply-adds' lanes is empty,
// and past about 190 taps a sample (a reduction by more than about 95) the 32-bit products take
// less time than the multiply-adds, the tails and folds they save being a small part of the work.
class VectorRowPass {
 public:
  VectorRowPass(const AxisWeights& a, int in_w, int out_w, int channels)
      : out_w_(out_w), channels_(channels), split_(weights_split_in_16_bits(a) && (channels != 3 || a.taps <= 192)) {
    switch (channels) {
      case 1: make<1>(a, in_w); break;
      case 3: make<3>(a, in_w); break;
      default: make<4>(a, in_w); break;
    }
  }

  void row(const std::uint8_t* src, std::uint8_t* dst, const AxisWeights& a) const {
    switch (channels_) {
      case 1: row<1>(src, dst, a); break;
      case 3: row<3>(src, dst, a); break;
      default: row<4>(src, dst, a); break;
    }
  }

 private:
  template <int C>
  void make(const AxisWeights& a, int in_w) {
    if (split_) split_w_ = split_weights<C>(a, in_w);
    else spread_ = spread_weights<C>(a, out_w_);
  }

  template <int C>
  void row(const std::uint8_t* src, std::uint8_t* dst, const AxisWeights& a) const {
    if (split_) resample_row_madd<C>(src, dst, out_w_, a, split_w_);
    else resample_row_avx2<C>(src, dst, out_w_, a, spread_);
  }

  int out_w_;
  int channels_;
  bool split_;
  SplitWeights split_w_;
  std::vector<std::int32_t> spread_;
};

// The horizontal pass over a row given as planes: one plane of 8-bit samples for each channel (1
// or 3), each readable PLANE_PADDING bytes past the part it holds. Every output sample takes its
// taps in groups of 16 neighbouring samples of each plane, against 16 weights shared by the
// planes: the lanes of a vector are all taps of one channel, none empty, and the weights are
// loaded once for the three channels. A weight past the sample's taps is 0, so the samples a
// group reads past them count nothing. Where every weight is below 2^15 each is one 16-bit
// number and one multiply-add takes 16 taps; otherwise each is split as in the interleaved pass,
// w = 2048 hi + lo, and sum(s w) = 2048 sum(s hi) + sum(s lo) in the same integers. Every partial
// sum of either form is at most the whole sum, which sums_fit_32_bits keeps inside 32 bits.

struct PlaneWeights {
  bool split = false;
  std::vector<int> groups;
  std::vector<std::size_t> offset;  // of each output sample's weights in w
  std::vector<std::int16_t> w;      // per group 16 weights (split: 16 hi, then 16 lo)
};

bool weights_in_15_bits(const AxisWeights& a) {
  for (std::size_t x = 0; x < a.first.size(); ++x) {
    const std::int32_t* k = &a.weights[x * static_cast<std::size_t>(a.taps)];
    for (int t = 0; t < a.count[x]; ++t) {
      if (k[t] < 0 || k[t] > 32767) return false;
    }
  }
  return true;
}

PlaneWeights plane_weights(const AxisWeights& a) {
  PlaneWeights pw;
  pw.split = !weights_in_15_bits(a);
  const std::size_t out_w = a.first.size();
  pw.groups.resize(out_w);
  pw.offset.resize(out_w);
  const std::size_t per_group = pw.split ? 32 : 16;
  for (std::size_t x = 0; x < out_w; ++x) {
    const int n = a.count[x];
    const int groups = (n + 15) / 16;
    pw.groups[x] = groups;
    pw.offset[x] = pw.w.size();
    pw.w.resize(pw.w.size() + static_cast<std::size_t>(groups) * per_group, 0);
    const std::int32_t* k = &a.weights[x * static_cast<std::size_t>(a.taps)];
    std::int16_t* d = &pw.w[pw.offset[x]];
    for (int g = 0; g < groups; ++g, d += per_group) {
      for (int lane = 0; lane < 16; ++lane) {
        const int t = g * 16 + lane;
        const std::int32_t weight = t < n ? k[t] : 0;
        if (pw.split) {
          d[lane] = static_cast<std::int16_t>(weight >> kLowBits);
          d[16 + lane] = static_cast<std::int16_t>(weight & ((1 << kLowBits) - 1));
        } else {
          d[lane] = static_cast<std::int16_t>(weight);
        }
      }
    }
  }
  return pw;
}

// One row of P planes (planes[p] is the part's first sample of channel p), into out_w x P
// interleaved samples at `dst`.
// The eight lanes of one output sample of one plane: its taps' products summed lane by lane.
template <bool Split>
__attribute__((target("avx2"))) inline __m256i plane_lanes(const std::uint8_t* s, const std::int16_t* k, int groups) {
  __m256i high = _mm256_setzero_si256(), low = high;
  for (int n = 0; n < groups; ++n, k += Split ? 32 : 16, s += 16) {
    const __m256i samples = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    high = _mm256_add_epi32(high, _mm256_madd_epi16(samples, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k))));
    if constexpr (Split) {
      low = _mm256_add_epi32(low, _mm256_madd_epi16(samples, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + 16))));
    }
  }
  return Split ? _mm256_add_epi32(_mm256_slli_epi32(high, kLowBits), low) : high;
}

// One plane, four output samples at a time: their lanes are summed together, each into one of
// four lanes, and rounded, shifted and stored as four bytes. The rest one at a time below.
template <bool Split>
__attribute__((target("avx2"))) int resample_plane_by_fours(const std::uint8_t* plane, std::uint8_t* dst, int out_w,
                                                            const AxisWeights& a, const PlaneWeights& pw) {
  const __m128i half = _mm_set1_epi32(std::int32_t{1} << (kPrecisionBits - 1));
  const int* const firsts = a.first.data();
  const int* const group_counts = pw.groups.data();
  const std::size_t* const offsets = pw.offset.data();
  const std::int16_t* const weights = pw.w.data();
  int x = 0;
  for (; x + 4 <= out_w; x += 4) {
    const std::size_t xi = static_cast<std::size_t>(x);
    const __m256i l0 = plane_lanes<Split>(plane + firsts[xi], weights + offsets[xi], group_counts[xi]);
    const __m256i l1 = plane_lanes<Split>(plane + firsts[xi + 1], weights + offsets[xi + 1], group_counts[xi + 1]);
    const __m256i l2 = plane_lanes<Split>(plane + firsts[xi + 2], weights + offsets[xi + 2], group_counts[xi + 2]);
    const __m256i l3 = plane_lanes<Split>(plane + firsts[xi + 3], weights + offsets[xi + 3], group_counts[xi + 3]);
    // x0 01 23, x1 01 23 | 45 67, then x2, x3; then the four sums of 0-3 | of 4-7.
    const __m256i sums8 = _mm256_hadd_epi32(_mm256_hadd_epi32(l0, l1), _mm256_hadd_epi32(l2, l3));
    const __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(sums8), _mm256_extracti128_si256(sums8, 1));
    const __m128i shifted = _mm_srli_epi32(_mm_add_epi32(sums, half), kPrecisionBits);
    const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(shifted, shifted), shifted);
    const std::uint32_t out = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
    std::memcpy(dst + x, &out, 4);
  }
  return x;
}

template <int P, bool Split>
__attribute__((target("avx2"))) void resample_planes_avx2(const std::uint8_t* const* planes, std::uint8_t* dst,
                                                          int out_w, const AxisWeights& a, const PlaneWeights& pw) {
  static_assert(P == 1 || P == 3);
  const __m128i half = _mm_set1_epi32(std::int32_t{1} << (kPrecisionBits - 1));
  const std::uint8_t* const r_plane = planes[0];
  const std::uint8_t* const g_plane = P == 3 ? planes[1] : planes[0];
  const std::uint8_t* const b_plane = P == 3 ? planes[2] : planes[0];
  const int* const firsts = a.first.data();
  const int* const group_counts = pw.groups.data();
  const std::size_t* const offsets = pw.offset.data();
  const std::int16_t* const weights = pw.w.data();
  int x = 0;
  if constexpr (P == 1) x = resample_plane_by_fours<Split>(r_plane, dst, out_w, a, pw);
  for (; x < out_w; ++x) {
    const std::size_t xi = static_cast<std::size_t>(x);
    const int groups = group_counts[xi];
    const std::ptrdiff_t first = firsts[xi];
    const std::int16_t* k = weights + offsets[xi];
    const std::uint8_t* r = r_plane + first;
    const std::uint8_t* g = g_plane + first;
    const std::uint8_t* b = b_plane + first;
    // The sums of each plane against the high (or whole) weights and against the low ones.
    __m256i rh = _mm256_setzero_si256(), gh = rh, bh = rh, rl = rh, gl = rh, bl = rh;
    for (int n = 0; n < groups; ++n, k += Split ? 32 : 16, r += 16, g += 16, b += 16) {
      const __m256i wh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k));
      const __m256i rs = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r)));
      rh = _mm256_add_epi32(rh, _mm256_madd_epi16(rs, wh));
      __m256i gs, bs;
      if constexpr (P == 3) {
        gs = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g)));
        bs = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
        gh = _mm256_add_epi32(gh, _mm256_madd_epi16(gs, wh));
        bh = _mm256_add_epi32(bh, _mm256_madd_epi16(bs, wh));
      }
      if constexpr (Split) {
        const __m256i wl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + 16));
        rl = _mm256_add_epi32(rl, _mm256_madd_epi16(rs, wl));
        if constexpr (P == 3) {
          gl = _mm256_add_epi32(gl, _mm256_madd_epi16(gs, wl));
          bl = _mm256_add_epi32(bl, _mm256_madd_epi16(bs, wl));
        }
      }
    }
    if constexpr (Split) {
      rh = _mm256_add_epi32(_mm256_slli_epi32(rh, kLowBits), rl);
      if constexpr (P == 3) {
        gh = _mm256_add_epi32(_mm256_slli_epi32(gh, kLowBits), gl);
        bh = _mm256_add_epi32(_mm256_slli_epi32(bh, kLowBits), bl);
      }
    }
    // The planes' sums in lanes 0 .. P - 1.
    __m128i sums;
    if constexpr (P == 1) {
      sums = _mm_add_epi32(_mm256_castsi256_si128(rh), _mm256_extracti128_si256(rh, 1));
      sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0x4E));
      sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0xB1));
    } else {
      // R01 R23 G01 G23 | R45 R67 G45 G67, then B01 B23 B01 B23 | B45 B67 B45 B67, then
      // R0-3 G0-3 B0-3 B0-3 | R4-7 G4-7 B4-7 B4-7.
      const __m256i rg = _mm256_hadd_epi32(rh, gh);
      const __m256i bb = _mm256_hadd_epi32(bh, bh);
      const __m256i rgb = _mm256_hadd_epi32(rg, bb);
      sums = _mm_add_epi32(_mm256_castsi256_si128(rgb), _mm256_extracti128_si256(rgb, 1));
    }
    // Rounded and shifted; no sum is negative, the packs clip at 255.
    const __m128i shifted = _mm_srli_epi32(_mm_add_epi32(sums, half), kPrecisionBits);
    const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(shifted, shifted), shifted);
    const std::uint32_t out = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
    std::memcpy(dst + static_cast<std::ptrdiff_t>(x) * P, &out, P);
  }
}

class PlaneRowPass {
 public:
  PlaneRowPass(const AxisWeights& a, int out_w, int planes) : out_w_(out_w), planes_(planes), w_(plane_weights(a)) {}

  void row(const std::uint8_t* const* planes, std::uint8_t* dst, const AxisWeights& a) const {
    if (planes_ == 1) {
      if (w_.split) resample_planes_avx2<1, true>(planes, dst, out_w_, a, w_);
      else resample_planes_avx2<1, false>(planes, dst, out_w_, a, w_);
    } else {
      if (w_.split) resample_planes_avx2<3, true>(planes, dst, out_w_, a, w_);
      else resample_planes_avx2<3, false>(planes, dst, out_w_, a, w_);
    }
  }

 private:
  int out_w_;
  int planes_;
  PlaneWeights w_;
};

// The 16 bytes at `low` and the 16 at `high` as the two halves of one vector.
__attribute__((target("avx2"))) inline __m256i two_halves(const std::uint8_t* low, const std::uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

void grey_row_plain(const std::uint8_t* s, std::uint8_t* grey, int left, int right, std::size_t c);

// The luma of the 32 pixels whose red, green and blue are the bytes of r, g and b, in order,
// written as 32 bytes at `grey`: luma's own sum 299 r + 587 g + 114 b + 500 in 32-bit integers,
// by two 16-bit multiply-adds (red and green of each pixel against 299 and 587, blue and 1
// against 114 and 500), and its quotient by 1000 as ((sum >> 3) * 33555) >> 22, in 16 bits, which
// equals sum / 1000 for every sum a colour can give (sum >> 3 is at most 31937; checked for every
// colour by the tests through the one pass over the rows). The unpacks and the packs work within
// each 128-bit half, the packs undoing the unpacks' order.
__attribute__((target("avx2"))) inline void store_luma_of_planes(__m256i r, __m256i g, __m256i b, std::uint8_t* grey) {
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1);
  const __m256i w_rg = _mm256_set1_epi32((587 << 16) | 299), w_b = _mm256_set1_epi32((500 << 16) | 114);
  const __m256i magic = _mm256_set1_epi16(static_cast<short>(33555));
  __m256i eighths[4];
  for (int half = 0; half < 2; ++half) {
    const __m256i r16 = half == 0 ? _mm256_unpacklo_epi8(r, zero) : _mm256_unpackhi_epi8(r, zero);
    const __m256i g16 = half == 0 ? _mm256_unpacklo_epi8(g, zero) : _mm256_unpackhi_epi8(g, zero);
    const __m256i b16 = half == 0 ? _mm256_unpacklo_epi8(b, zero) : _mm256_unpackhi_epi8(b, zero);
    const __m256i sum_lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r16, g16), w_rg),
                                            _mm256_madd_epi16(_mm256_unpacklo_epi16(b16, one), w_b));
    const __m256i sum_hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r16, g16), w_rg),
                                            _mm256_madd_epi16(_mm256_unpackhi_epi16(b16, one), w_b));
    eighths[2 * half] = _mm256_srli_epi32(sum_lo, 3);
    eighths[2 * half + 1] = _mm256_srli_epi32(sum_hi, 3);
  }
  const __m256i low = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_packus_epi32(eighths[0], eighths[1]), magic), 6);
  const __m256i high = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_packus_epi32(eighths[2], eighths[3]), magic), 6);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(grey), _mm256_packus_epi16(low, high));
}

// Columns left .. right - 1 of one row of RGB samples into three planes (plane p's sample x - left
// is channel p of pixel x), 16 pixels at a time; with `grey` (indexed from the picture's column 0,
// as grey_row writes it), the same columns' luma as well, from the planes while they are in
// registers, so that the row is read once for both.
__attribute__((target("avx2"))) void split_rgb_planes(const std::uint8_t* row, int left, int right, std::uint8_t* r,
                                                      std::uint8_t* g, std::uint8_t* b, std::uint8_t* grey = nullptr) {
  // For plane p and each of the three 16-byte vectors of 16 pixels, the bytes it gives each place.
  static const std::array<std::array<std::array<std::int8_t, 16>, 3>, 3> picks = [] {
    std::array<std::array<std::array<std::int8_t, 16>, 3>, 3> m{};
    for (int p = 0; p < 3; ++p) {
      for (int v = 0; v < 3; ++v) {
        for (int j = 0; j < 16; ++j) {
          const int at = 3 * j + p;
          m[static_cast<std::size_t>(p)][static_cast<std::size_t>(v)][static_cast<std::size_t>(j)] =
              static_cast<std::int8_t>(at / 16 == v ? at % 16 : -1);
        }
      }
    }
    return m;
  }();
  std::uint8_t* out[3] = {r, g, b};
  const std::uint8_t* s = row + static_cast<std::ptrdiff_t>(left) * 3;
  const int n = right - left;
  int x = 0;
  // 32 pixels at a time: pixels 0 .. 15 in the low halves of the three vectors, 16 .. 31 in the
  // high ones, each half shuffled as the 16 pixels below.
  __m256i wide[3][3];
  for (std::size_t p = 0; p < 3; ++p) {
    for (std::size_t v = 0; v < 3; ++v) {
      wide[p][v] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(picks[p][v].data())));
    }
  }
  for (; x + 32 <= n; x += 32, s += 96) {
    const __m256i v0 = two_halves(s, s + 48), v1 = two_halves(s + 16, s + 64), v2 = two_halves(s + 32, s + 80);
    __m256i plane[3];
    for (std::size_t p = 0; p < 3; ++p) {
      plane[p] = _mm256_or_si256(
          _mm256_or_si256(_mm256_shuffle_epi8(v0, wide[p][0]), _mm256_shuffle_epi8(v1, wide[p][1])),
          _mm256_shuffle_epi8(v2, wide[p][2]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[p] + x), plane[p]);
    }
    if (grey != nullptr) store_luma_of_planes(plane[0], plane[1], plane[2], grey + left + x);
  }
  // The last columns' luma from the row itself.
  if (grey != nullptr) grey_row_plain(row, grey, left + x, right, 3);
  for (; x + 16 <= n; x += 16, s += 48) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    for (std::size_t p = 0; p < 3; ++p) {
      const auto& m = picks[p];
      const __m128i plane = _mm_or_si128(
          _mm_or_si128(_mm_shuffle_epi8(v0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(m[0].data()))),
                       _mm_shuffle_epi8(v1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(m[1].data())))),
          _mm_shuffle_epi8(v2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(m[2].data()))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[p] + x), plane);
    }
  }
  for (; x < n; ++x, s += 3) {
    r[x] = s[0];
    g[x] = s[1];
    b[x] = s[2];
  }
}

void resample_rows_avx2(const RgbaImage& in, const CropBox& box, RgbaImage& out, const AxisWeights& a) {
  const VectorRowPass pass(a, box.width(), out.width, in.channels);
  for (int y = box.top; y < box.bottom; ++y) pass.row(in.at(box.left, y), out.at(0, y - box.top), a);
}

// One row's n samples times weights[j] added into sums[j] for K output rows at once, in 32-bit
// products and sums: each eight samples are loaded and widened once for all K rows' sums.
template <int K>
__attribute__((target("avx2"))) void add_row_to_k_sums_avx2(const std::uint8_t* row, std::size_t n,
                                                            std::int32_t* const* sums, const std::int32_t* weights) {
  __m256i w[K];
  for (int j = 0; j < K; ++j) w[j] = _mm256_set1_epi32(weights[j]);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i samples = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i)));
    for (int j = 0; j < K; ++j) {
      __m256i* at = reinterpret_cast<__m256i*>(sums[j] + i);
      _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), _mm256_mullo_epi32(samples, w[j])));
    }
  }
  for (; i < n; ++i) {
    for (int j = 0; j < K; ++j) sums[j][i] += static_cast<std::int32_t>(row[i]) * weights[j];
  }
}

// The vertical pass in 32-bit sums with AVX2: per output row, the same products and sums as
// resample_columns_in<std::int32_t>, eight samples at a time.
__attribute__((target("avx2"))) void resample_columns_avx2(const RgbaImage& in, RgbaImage& out, const AxisWeights& a) {
  const std::size_t stride = in.stride();
  std::vector<std::int32_t> acc(stride);
  const std::int32_t half = std::int32_t{1} << (kPrecisionBits - 1);
  for (int y = 0; y < out.height; ++y) {
    const std::int32_t* k = &a.weights[static_cast<std::size_t>(y) * static_cast<std::size_t>(a.taps)];
    const int lo = a.first[static_cast<std::size_t>(y)];
    const int n = a.count[static_cast<std::size_t>(y)];
    std::fill(acc.begin(), acc.end(), half);
    std::int32_t* sum = acc.data();
    for (int t = 0; t < n; ++t) {
      add_row_to_k_sums_avx2<1>(in.at(0, lo + t), stride, &sum, &k[t]);
    }
    std::uint8_t* dst = out.at(0, y);
    for (std::size_t i = 0; i < stride; ++i) dst[i] = clip_fixed(sum[i]);
  }
}

// One source row's share of the output rows of a vertical pass as the rows come: its n samples
// times weights[j] added into sums[j] for each of the k output rows it reaches (the same 32-bit
// products and sums as add_weighted_row; a weight of 0 adds nothing), eight samples at a time.
// Every sum gets the same one product of the row whatever the order the rows' sums are added in.
__attribute__((target("avx2"))) void add_row_to_sums_avx2(const std::uint8_t* row, std::size_t n,
                                                          std::int32_t* const* sums, const std::int32_t* weights,
                                                          int k) {
  // The rows with a weight other than 0, four at a time.
  int j = 0;
  while (j < k) {
    std::int32_t* some_sums[4];
    std::int32_t some_weights[4];
    int some = 0;
    for (; j < k && some < 4; ++j) {
      if (weights[j] == 0) continue;
      some_sums[some] = sums[j];
      some_weights[some] = weights[j];
      ++some;
    }
    switch (some) {
      case 1: add_row_to_k_sums_avx2<1>(row, n, some_sums, some_weights); break;
      case 2: add_row_to_k_sums_avx2<2>(row, n, some_sums, some_weights); break;
      case 3: add_row_to_k_sums_avx2<3>(row, n, some_sums, some_weights); break;
      case 4: add_row_to_k_sums_avx2<4>(row, n, some_sums, some_weights); break;
      default: break;
    }
  }
}
#endif


// Whether the AVX2 passes serve `channels`-channel pictures in the form `units`.
bool vector_passes(int channels, ResampleUnits units) {
#if defined(__x86_64__)
  return units == ResampleUnits::vector && has_avx2() && channels >= 1 && channels <= 4 && channels != 2;
#else
  (void)channels;
  (void)units;
  return false;
#endif
}

template <typename Acc>
void resample_rows_in(const RgbaImage& in, const CropBox& box, RgbaImage& out, const AxisWeights& a) {
  switch (in.channels) {
    case 1: resample_all_rows<1, Acc>(in, box, out, a); break;
    case 3: resample_all_rows<3, Acc>(in, box, out, a); break;
    case 4: resample_all_rows<4, Acc>(in, box, out, a); break;
    default: resample_all_rows<0, Acc>(in, box, out, a); break;
  }
}

// The horizontal pass over the part `box` of `in` (inside the picture): the same samples as the
// pass over a copy of that part.
RgbaImage resample_rows(const RgbaImage& in, const CropBox& box, int out_w, ResampleUnits units) {
  const AxisWeights a = bilinear_weights(box.width(), out_w);
  RgbaImage out = RgbaImage::filled(out_w, box.height(), in.channels);
  const bool fit = sums_fit_32_bits(a);
#if defined(__x86_64__)
  if (fit && vector_passes(in.channels, units)) {
    resample_rows_avx2(in, box, out, a);
    return out;
  }
#endif
  if (fit) resample_rows_in<std::int32_t>(in, box, out, a);
  else resample_rows_in<std::int64_t>(in, box, out, a);
  return out;
}

template <typename Acc>
void resample_columns_in(const RgbaImage& in, RgbaImage& out, const AxisWeights& a) {
  const std::size_t stride = in.stride();
  std::vector<Acc> acc(stride);
  for (int y = 0; y < out.height; ++y) {
    const std::int32_t* k = &a.weights[static_cast<std::size_t>(y) * static_cast<std::size_t>(a.taps)];
    const int lo = a.first[static_cast<std::size_t>(y)];
    const int n = a.count[static_cast<std::size_t>(y)];
    Acc* __restrict sum = acc.data();
    std::fill(acc.begin(), acc.end(), Acc{1} << (kPrecisionBits - 1));
    for (int t = 0; t < n; ++t) {
      const std::uint8_t* __restrict row = in.at(0, lo + t);
      const Acc wt = k[t];
      for (std::size_t i = 0; i < stride; ++i) sum[i] += static_cast<Acc>(row[i]) * wt;
    }
    std::uint8_t* __restrict dst = out.at(0, y);
    for (std::size_t i = 0; i < stride; ++i) dst[i] = clip_fixed(sum[i]);
  }
}

RgbaImage resample_columns(const RgbaImage& in, int out_h, ResampleUnits units) {
  const AxisWeights a = bilinear_weights(in.height, out_h);
  RgbaImage out = RgbaImage::filled(in.width, out_h, in.channels);
  const bool fit = sums_fit_32_bits(a);
#if defined(__x86_64__)
  if (fit && vector_passes(in.channels, units)) {
    resample_columns_avx2(in, out, a);
    return out;
  }
#endif
  if (fit) resample_columns_in<std::int32_t>(in, out, a);
  else resample_columns_in<std::int64_t>(in, out, a);
  return out;
}

// ---- Box resampling ---------------------------------------------------------------------------

// For every target index, the source indices whose centres lie in its footprint
// [i * in / out, (i + 1) * in / out): (2x + 1) * out >= 2 i in and (2x + 1) * out < 2 (i + 1) in.
// A footprint without a centre (enlarging) takes the source pixel under its own centre.
std::vector<std::pair<int, int>> box_spans(int in, int out) {
  std::vector<std::pair<int, int>> spans(static_cast<std::size_t>(out));
  const std::int64_t I = in, O = out;
  auto first_at_or_after = [&](std::int64_t i) {  // smallest x with (2x + 1) * O >= 2 i I
    const std::int64_t num = 2 * i * I - O;
    if (num <= 0) return std::int64_t{0};
    return (num + 2 * O - 1) / (2 * O);
  };
  for (int i = 0; i < out; ++i) {
    std::int64_t lo = first_at_or_after(i);
    std::int64_t hi = std::min<std::int64_t>(I, first_at_or_after(i + 1));
    if (lo >= hi) {
      lo = std::min<std::int64_t>(I - 1, ((2 * i + 1) * I) / (2 * O));
      hi = lo + 1;
    }
    spans[static_cast<std::size_t>(i)] = {static_cast<int>(lo), static_cast<int>(hi)};
  }
  return spans;
}

// ---- Median cut --------------------------------------------------------------------------------

struct ColourCount {
  std::array<std::uint8_t, 3> rgb;
  std::size_t count;
};

struct Box {
  std::vector<ColourCount> colours;
  std::size_t pixels = 0;
};

int widest_channel(const Box& b, int* range) {
  std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
  for (const auto& c : b.colours) {
    for (int k = 0; k < 3; ++k) {
      lo[static_cast<std::size_t>(k)] = std::min<int>(lo[static_cast<std::size_t>(k)], c.rgb[static_cast<std::size_t>(k)]);
      hi[static_cast<std::size_t>(k)] = std::max<int>(hi[static_cast<std::size_t>(k)], c.rgb[static_cast<std::size_t>(k)]);
    }
  }
  int best = 0;
  for (int k = 1; k < 3; ++k) {
    if (hi[static_cast<std::size_t>(k)] - lo[static_cast<std::size_t>(k)] > hi[static_cast<std::size_t>(best)] - lo[static_cast<std::size_t>(best)]) best = k;
  }
  *range = hi[static_cast<std::size_t>(best)] - lo[static_cast<std::size_t>(best)];
  return best;
}

// The distinct colours of an RGB picture with their pixel counts, in increasing order of red,
// then green, then blue: each pixel's colour as one 24-bit number (red highest), sorted, and
// counted in runs. No tree of colours is built.
std::vector<ColourCount> colour_histogram(const RgbaImage& rgb) {
  const std::size_t n = rgb.pixel_count();
  std::vector<std::uint32_t> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &rgb.rgba[i * 3];
    keys[i] = (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
  }
  std::sort(keys.begin(), keys.end());
  std::vector<ColourCount> colours;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && keys[j] == keys[i]) ++j;
    const std::uint32_t k = keys[i];
    colours.push_back({{static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k)},
                       j - i});
    i = j;
  }
  return colours;
}

// The box's colours in increasing order of channel `ch`, colours of one value keeping the order
// they had (a stable sort), by counting the colours of each value.
void sort_by_channel(std::vector<ColourCount>& colours, int ch) {
  const std::size_t k = static_cast<std::size_t>(ch);
  std::array<std::size_t, 257> start{};
  for (const ColourCount& c : colours) ++start[static_cast<std::size_t>(c.rgb[k]) + 1];
  for (std::size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
  std::vector<ColourCount> sorted(colours.size());
  for (const ColourCount& c : colours) sorted[start[c.rgb[k]]++] = c;
  colours.swap(sorted);
}

// The picture with `channels` channels (3 or 4): grey repeated into red, green and blue, colour
// copied; alpha dropped when going to 3, opaque when going to 4 from a picture without one.
RgbaImage with_colour_channels(const RgbaImage& image, int channels) {
  const std::size_t w = static_cast<std::size_t>(image.width);
  return RgbaImage::from_rows(image.width, image.height, channels, [&](int y, std::uint8_t* d) {
    colour_channels_row(image.at(0, y), image.channels, d, channels, w);
  });
}

}  // namespace

RgbaImage to_rgb(const RgbaImage& image) {
  require_picture(image, "to_rgb");
  if (image.channels == 3) return image;
  return with_colour_channels(image, 3);
}

RgbaImage to_rgba(const RgbaImage& image) {
  require_picture(image, "to_rgba");
  if (image.channels == 4) return image;
  return with_colour_channels(image, 4);
}

RgbaImage to_grey(const RgbaImage& image) {
  require_picture(image, "to_grey");
  if (image.channels == 1) return image;
  const std::size_t w = static_cast<std::size_t>(image.width);
  return RgbaImage::from_rows(image.width, image.height, 1,
                              [&](int y, std::uint8_t* d) { luma_pixels(image.at(0, y), d, w, image.channels); });
}

RgbaImage to_rgb(RgbaImage&& image) {
  if (image.channels == 3 && image.well_formed()) return std::move(image);
  return to_rgb(static_cast<const RgbaImage&>(image));
}

RgbaImage to_rgba(RgbaImage&& image) {
  if (image.channels == 4 && image.well_formed()) return std::move(image);
  return to_rgba(static_cast<const RgbaImage&>(image));
}

RgbaImage to_grey(RgbaImage&& image) {
  if (image.channels == 1 && image.well_formed()) return std::move(image);
  return to_grey(static_cast<const RgbaImage&>(image));
}

CropBox crop_box(int width, int height, double fx0, double fy0, double fx1, double fy1) {
  CropBox b;
  b.left = static_cast<int>(width * fx0);
  b.top = static_cast<int>(height * fy0);
  b.right = static_cast<int>(width * fx1);
  b.bottom = static_cast<int>(height * fy1);
  return b;
}

RgbaImage crop(const RgbaImage& image, const CropBox& box) {
  require_picture(image, "crop");
  const int l = std::clamp(box.left, 0, image.width), r = std::clamp(box.right, 0, image.width);
  const int t = std::clamp(box.top, 0, image.height), b = std::clamp(box.bottom, 0, image.height);
  const std::size_t row_bytes = static_cast<std::size_t>(std::max(0, r - l)) * static_cast<std::size_t>(image.channels);
  return RgbaImage::from_rows(std::max(0, r - l), std::max(0, b - t), image.channels,
                              [&](int y, std::uint8_t* d) { std::copy_n(image.at(l, y + t), row_bytes, d); });
}

RgbaImage resize_bilinear(const RgbaImage& image, int width, int height) {
  return resize_bilinear(image, width, height, ResampleUnits::vector);
}

RgbaImage resize_bilinear(const RgbaImage& image, int width, int height, ResampleUnits units) {
  require_picture(image, "resize_bilinear");
  require_size(width, height, "resize_bilinear");
  // Rows first, then columns, as two separate rounded passes.
  RgbaImage out =
      width != image.width ? resample_rows(image, CropBox{0, 0, image.width, image.height}, width, units) : image;
  if (height != image.height) out = resample_columns(out, height, units);
  return out;
}

namespace {

// `box` clipped to a width x height picture; an empty part is refused in the words of the
// operation `what`.
CropBox clipped_to(int width, int height, const CropBox& box, const char* what) {
  const CropBox part{std::clamp(box.left, 0, width), std::clamp(box.top, 0, height), std::clamp(box.right, 0, width),
                     std::clamp(box.bottom, 0, height)};
  if (part.width() <= 0 || part.height() <= 0) throw InvalidArgumentError(std::string(what) + ": the part is empty");
  return part;
}

CropBox clipped_part(const RgbaImage& image, const CropBox& box, const char* what = "resize_bilinear") {
  return clipped_to(image.width, image.height, box, what);
}

}  // namespace

RgbaImage resize_bilinear(const RgbaImage& image, const CropBox& box, int width, int height) {
  return resize_bilinear(image, box, width, height, ResampleUnits::vector);
}

RgbaImage resize_bilinear(const RgbaImage& image, const CropBox& box, int width, int height, ResampleUnits units) {
  require_picture(image, "resize_bilinear");
  const CropBox part = clipped_part(image, box);
  require_size(width, height, "resize_bilinear");
  // The first pass reads the part where it lies; only its (small) result is a new picture.
  RgbaImage out = width != part.width() ? resample_rows(image, part, width, units) : crop(image, part);
  if (height != part.height()) out = resample_columns(out, height, units);
  return out;
}

namespace {

// The horizontal pass of one grey reduction, fed the grey rows of the picture one at a time: the
// same weights and the same per-row arithmetic as resample_rows over the grey picture.
// The grey samples of columns left .. right - 1 of one row of `c` channels, into grey[left ..].
void grey_row_plain(const std::uint8_t* s, std::uint8_t* grey, int left, int right, std::size_t c) {
  if (right <= left) return;
  luma_pixels(s + static_cast<std::size_t>(left) * c, grey + left, static_cast<std::size_t>(right - left),
              static_cast<int>(c));
}

#if defined(__x86_64__)
// The luma of eight pixels given as red-green 16-bit pairs and blue-zero pairs (four pixels to a
// 128-bit half), written as eight bytes at `grey`.
__attribute__((target("avx2"))) inline void store_luma(__m256i rg, __m256i b, std::uint8_t* grey) {
  const __m256i w_rg = _mm256_set1_epi32((587 << 16) | 299), w_b = _mm256_set1_epi32(114);
  const __m256i half = _mm256_set1_epi32(500), magic = _mm256_set1_epi32(67109);
  const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg, w_rg), _mm256_madd_epi16(b, w_b)), half);
  const __m256i q = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(sum, 3), magic), 23);
  // The eight quotients (each below 256) as eight bytes in a row.
  const __m256i words = _mm256_packus_epi32(q, q);
  const __m256i packed = _mm256_packus_epi16(words, words);
  const std::uint32_t lo = static_cast<std::uint32_t>(_mm256_extract_epi32(packed, 0));
  const std::uint32_t hi = static_cast<std::uint32_t>(_mm256_extract_epi32(packed, 4));
  const std::uint64_t eight = static_cast<std::uint64_t>(lo) | (static_cast<std::uint64_t>(hi) << 32);
  std::memcpy(grey, &eight, sizeof eight);
}

// The same for 3 channels, eight pixels at a time: the same weighted sum in 32-bit integers, made
// by two 16-bit multiply-adds (red and green of each pixel against 299 and 587, blue against 114),
// and its quotient by 1000 as ((sum >> 3) * 67109) >> 23, which equals sum / 1000 for every sum a
// colour can give (below 2^18; checked for all of them by the tests through luma_row). The first
// four pixels come from the 16 bytes at the run's pixel x, the last four from the 16 bytes eight
// on, so no load reaches past the eight pixels' 24 bytes.
__attribute__((target("avx2"))) void grey_row_avx2_rgb(const std::uint8_t* s, std::uint8_t* grey, int left, int right) {
  // Per 128-bit half: red and green of its four pixels as 16-bit pairs, and blue beside a zero.
  const __m256i take_rg = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,  //
                                           4, -1, 5, -1, 7, -1, 8, -1, 10, -1, 11, -1, 13, -1, 14, -1);
  const __m256i take_b = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,  //
                                          6, -1, -1, -1, 9, -1, -1, -1, 12, -1, -1, -1, 15, -1, -1, -1);
  int x = left;
  for (; x + 8 <= right; x += 8) {
    const std::uint8_t* p = s + static_cast<std::size_t>(x) * 3;
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
    store_luma(_mm256_shuffle_epi8(bytes, take_rg), _mm256_shuffle_epi8(bytes, take_b), grey + x);
  }
  grey_row_plain(s, grey, x, right, 3);
}

// The same for 4 channels (alpha dropped): the eight pixels' 32 bytes in one load.
__attribute__((target("avx2"))) void grey_row_avx2_rgba(const std::uint8_t* s, std::uint8_t* grey, int left,
                                                        int right) {
  const __m256i take_rg = _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1,  //
                                           0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
  const __m256i take_b = _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1,  //
                                          2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
  int x = left;
  for (; x + 8 <= right; x += 8) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + static_cast<std::size_t>(x) * 4));
    store_luma(_mm256_shuffle_epi8(bytes, take_rg), _mm256_shuffle_epi8(bytes, take_b), grey + x);
  }
  grey_row_plain(s, grey, x, right, 4);
}
#endif

void grey_row(const std::uint8_t* s, std::uint8_t* grey, int left, int right, std::size_t c, ResampleUnits units) {
#if defined(__x86_64__)
  if (c == 3 && vector_passes(3, units)) {
    grey_row_avx2_rgb(s, grey, left, right);
    return;
  }
  if (c == 4 && vector_passes(4, units)) {
    grey_row_avx2_rgba(s, grey, left, right);
    return;
  }
#endif
  grey_row_plain(s, grey, left, right, c);
}

// The horizontal pass of one bilinear reduction, fed the rows of the picture one at a time: the
// same weights and the same per-row arithmetic as resample_rows over the picture. A reduction
// down the columns as well adds each row resampled across into the sums of the output rows it
// reaches and writes out each output row once its last source row came (the same integer
// products and sums as resample_columns over the rows kept, in another order, so the same
// samples), holding the sums of the few output rows open at once instead of every row of the
// part. A reduction to more rows than the part has keeps the rows and resamples them at the end.
class RowPass {
 public:
  // `padded`: a one-channel pass whose rows are readable PLANE_PADDING bytes past the part, or a
  // three-channel one that may be fed its rows as planes (add_planes).
  RowPass(const CropBox& part, int out_w, int out_h, int channels, ResampleUnits units, bool padded = false)
      : part_(part), out_w_(out_w), out_h_(out_h), channels_(channels), units_(units),
        resamples_(out_w != part.width()) {
    const int row_w = resamples_ ? out_w : part.width();
    stride_ = static_cast<std::size_t>(row_w) * static_cast<std::size_t>(channels);
    scratch_.resize(stride_);
    if (resamples_) {
      a_ = bilinear_weights(part.width(), out_w);
      fit_ = sums_fit_32_bits(a_);
#if defined(__x86_64__)
      if (fit_ && vector_passes(channels, units)) {
        if (padded && (channels == 1 || channels == 3) && weights_split_in_16_bits(a_)) {
          planes_.emplace(a_, out_w, channels);
        } else {
          vector_.emplace(a_, part.width(), out_w, channels);
        }
      }
#endif
    }
    if (out_h < part.height()) {
      AxisWeights down = bilinear_weights(part.height(), out_h);
      if (sums_fit_32_bits(down)) {
        down_ = std::move(down);
        streams_ = true;
        open_ = rows_open_at_once(*down_, part.height());
        sums_.resize(static_cast<std::size_t>(open_) * stride_);
        open_sums_.resize(static_cast<std::size_t>(open_));
        open_weights_.resize(static_cast<std::size_t>(open_));
        out_ = RgbaImage::filled(row_w, out_h, channels);
        return;
      }
    }
    rows_.width = row_w;
    rows_.height = part.height();
    rows_.channels = channels;
    reserve_picture_buffer(rows_.rgba, rows_.stride() * static_cast<std::size_t>(rows_.height));
  }

  bool covers(int y) const { return y >= part_.top && y < part_.bottom; }

  // Whether the pass takes its rows as planes (add_planes) instead of as they are (add).
  bool takes_planes() const {
#if defined(__x86_64__)
    return planes_.has_value() && channels_ == 3;
#else
    return false;
#endif
  }

  // The row as three planes, plane p's sample 0 being channel p of the picture's column `left`.
  void add_planes(const std::uint8_t* const* planes, int left) {
#if defined(__x86_64__)
    const std::ptrdiff_t at = part_.left - left;
    const std::uint8_t* const mine[3] = {planes[0] + at, planes[1] + at, planes[2] + at};
    planes_->row(mine, scratch_.data(), a_);
    keep(scratch_.data());
#else
    (void)planes;
    (void)left;
#endif
  }

  // `row`: the picture's row (indexed from its column 0).
  void add(const std::uint8_t* row) {
    const std::uint8_t* src = row + static_cast<std::ptrdiff_t>(part_.left) * channels_;
    if (!resamples_) {
      keep(src);
      return;
    }
    std::uint8_t* dst = scratch_.data();
#if defined(__x86_64__)
    // A grey pass reads its padded row as its one plane; a three-channel pass over planes takes
    // its rows through add_planes (takes_planes), and any other row goes the plain way below.
    if (planes_ && channels_ == 1) {
      planes_->row(&src, dst, a_);
      keep(dst);
      return;
    }
    if (vector_) {
      vector_->row(src, dst, a_);
      keep(dst);
      return;
    }
#endif
    if (fit_) plain_row<std::int32_t>(src, dst);
    else plain_row<std::int64_t>(src, dst);
    keep(dst);
  }

  RgbaImage finish(int height) {
    if (streams_ && height == out_h_) {
      while (done_ < out_h_) write_out(done_++);
      return std::move(out_);
    }
    if (streams_) throw InvalidArgumentError("RowPass: another height than the pass was made for");
    if (height != rows_.height) return resample_columns(rows_, height, units_);
    return std::move(rows_);
  }

 private:
  // The most output rows whose source rows are under way at once, over the rows of the part.
  static int rows_open_at_once(const AxisWeights& w, int in_h) {
    const int out_h = static_cast<int>(w.first.size());
    int most = 1;
    int lo = 0, hi = 0;  // the output rows open at source row y: lo .. hi - 1
    for (int y = 0; y < in_h; ++y) {
      while (hi < out_h && w.first[static_cast<std::size_t>(hi)] <= y) ++hi;
      while (lo < hi && w.first[static_cast<std::size_t>(lo)] + w.count[static_cast<std::size_t>(lo)] <= y) ++lo;
      most = std::max(most, hi - lo);
    }
    return most;
  }

  std::int32_t* sums_of(int y) { return sums_.data() + static_cast<std::size_t>(y % open_) * stride_; }

  // Output row y's sums begun at the rounding half.
  void begin(int y) {
    std::int32_t* sum = sums_of(y);
    std::fill(sum, sum + stride_, std::int32_t{1} << (kPrecisionBits - 1));
  }

  void write_out(int y) {
    if (y >= begun_) {
      begin(y);
      begun_ = y + 1;
    }
    clip_sums_row(sums_of(y), out_.at(0, y), stride_, kPrecisionBits);
  }

  // One row of the part resampled across (or as it is): kept, or added into the output rows it reaches.
  void keep(const std::uint8_t* r) {
    if (!streams_) {
      rows_.rgba.insert(rows_.rgba.end(), r, r + stride_);
      return;
    }
    const int y_in = next_in_++;
    const AxisWeights& d = *down_;
    // The output rows whose last source row came before this one are complete; the source rows
    // of the output rows come in order, each output row's after its predecessor's.
    while (done_ < out_h_ && d.first[static_cast<std::size_t>(done_)] + d.count[static_cast<std::size_t>(done_)] <= y_in) {
      write_out(done_++);
    }
    int reached = 0;
    for (int y = done_; y < out_h_ && d.first[static_cast<std::size_t>(y)] <= y_in; ++y) {
      if (y >= begun_) {
        begin(y);
        begun_ = y + 1;
      }
      const std::size_t t = static_cast<std::size_t>(y_in - d.first[static_cast<std::size_t>(y)]);
      open_sums_[static_cast<std::size_t>(reached)] = sums_of(y);
      open_weights_[static_cast<std::size_t>(reached)] =
          d.weights[static_cast<std::size_t>(y) * static_cast<std::size_t>(d.taps) + t];
      ++reached;
    }
#if defined(__x86_64__)
    if (units_ == ResampleUnits::vector && has_avx2()) {
      add_row_to_sums_avx2(r, stride_, open_sums_.data(), open_weights_.data(), reached);
      return;
    }
#endif
    for (int j = 0; j < reached; ++j) {
      add_weighted_row(open_sums_[static_cast<std::size_t>(j)], r, stride_, open_weights_[static_cast<std::size_t>(j)]);
    }
  }

  template <typename Acc>
  void plain_row(const std::uint8_t* src, std::uint8_t* dst) const {
    switch (channels_) {
      case 1: resample_row<1, Acc>(src, dst, out_w_, 1, a_); break;
      case 3: resample_row<3, Acc>(src, dst, out_w_, 3, a_); break;
      case 4: resample_row<4, Acc>(src, dst, out_w_, 4, a_); break;
      default: resample_row<0, Acc>(src, dst, out_w_, channels_, a_); break;
    }
  }

  CropBox part_;
  int out_w_;
  int out_h_;
  int channels_;
  ResampleUnits units_;
  bool resamples_;
  std::size_t stride_ = 0;
  AxisWeights a_;
  bool fit_ = false;
#if defined(__x86_64__)
  std::optional<VectorRowPass> vector_;
  std::optional<PlaneRowPass> planes_;
#endif
  std::vector<std::uint8_t> scratch_;
  // Down the columns as the rows come: the weights, the sums of the output rows open (a ring of
  // open_ rows), the output rows begun and written out, and the next source row's index.
  bool streams_ = false;
  std::optional<AxisWeights> down_;
  int open_ = 1;
  std::vector<std::int32_t> sums_;
  std::vector<std::int32_t*> open_sums_;  // the output rows a source row reaches, and its weights in them
  std::vector<std::int32_t> open_weights_;
  int begun_ = 0;
  int done_ = 0;
  int next_in_ = 0;
  RgbaImage out_;
  RgbaImage rows_;  // every row, for a pass that does not reduce down the columns
};

// The rows of one nearest-sample reduction of the whole picture, picked as they come: the source
// pixel floor((x + 0.5) w / width) of column x and likewise of row y, as resize_nearest picks it.
class NearestPass {
 public:
  NearestPass(int in_width, int in_height, int channels, int width, int height)
      : channels_(channels), out_(RgbaImage::filled(width, height, channels)) {
    xs_.resize(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
      xs_[static_cast<std::size_t>(x)] = static_cast<int>(std::min<std::int64_t>(
          in_width - 1, ((2 * static_cast<std::int64_t>(x) + 1) * in_width) / (2 * static_cast<std::int64_t>(width))));
    }
    ys_.resize(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
      ys_[static_cast<std::size_t>(y)] = static_cast<int>(std::min<std::int64_t>(
          in_height - 1, ((2 * static_cast<std::int64_t>(y) + 1) * in_height) / (2 * static_cast<std::int64_t>(height))));
    }
  }

  void add(int y, const std::uint8_t* row) {
    // The source rows of the target rows are in order: the targets of row y follow each other.
    while (next_ < ys_.size() && ys_[next_] < y) ++next_;
    for (std::size_t ty = next_; ty < ys_.size() && ys_[ty] == y; ++ty) {
      for (std::size_t x = 0; x < xs_.size(); ++x) {
        std::copy_n(row + static_cast<std::size_t>(xs_[x]) * static_cast<std::size_t>(channels_), channels_,
                    out_.at(static_cast<int>(x), static_cast<int>(ty)));
      }
    }
  }

  RgbaImage take() { return std::move(out_); }

 private:
  int channels_;
  std::vector<int> xs_, ys_;
  std::size_t next_ = 0;
  RgbaImage out_;
};

}  // namespace

namespace {

// Columns left .. right - 1 of an RGB row into the three planes at `planes`, `plane` bytes apart,
// and with `grey` those columns' luma into grey[left .. right - 1] in the same pass.
void split_row_planes(const std::uint8_t* row, int left, int right, std::uint8_t* planes, std::size_t plane,
                      std::uint8_t* grey = nullptr) {
#if defined(__x86_64__)
  split_rgb_planes(row, left, right, planes, planes + plane, planes + 2 * plane, grey);
#else
  (void)row;
  (void)left;
  (void)right;
  (void)planes;
  (void)plane;
  (void)grey;
#endif
}

}  // namespace

struct RowReductions::Passes {
  int width = 0, height = 0, channels = 0;
  ResampleUnits units = ResampleUnits::vector;
  std::vector<std::optional<RowPass>> bilinear;
  std::vector<std::optional<BoxReduction>> box;
  std::vector<std::optional<NearestPass>> nearest;
  std::vector<CropBox> parts;
  std::vector<int> heights;
  std::vector<RowPass> grey;
  std::vector<int> grey_heights;
  int top = 0, bottom = 0;            // the rows the reductions of the picture itself read
  int grey_top = 0, grey_bottom = 0;  // and those the grey ones read
  int grey_left = 0, grey_right = 0;  // the columns those convert to grey
  std::vector<std::uint8_t> grey_row;
  // The columns plane_left .. plane_right - 1 of the row in three planes, for the passes that
  // take them (each plane PLANE_PADDING bytes longer).
  int plane_left = 0, plane_right = 0;
  std::vector<std::uint8_t> planes;
  int next_row = 0;
};

RowReductions::RowReductions(int width, int height, int channels, const std::vector<Reduction>& own,
                             const std::vector<GreyReduction>& grey, ResampleUnits units)
    : p_(std::make_unique<Passes>()) {
  Passes& p = *p_;
  if (width <= 0 || height <= 0 || channels < 1 || channels > 4) {
    throw InvalidArgumentError("RowReductions: not a picture with pixels");
  }
  if (!grey.empty() && channels != 3 && channels != 4) {
    throw InvalidArgumentError("RowReductions: grey reductions of a picture of 3 or 4 channels only");
  }
  p.width = width;
  p.height = height;
  p.channels = channels;
  p.units = units;
  p.bilinear.resize(own.size());
  p.box.resize(own.size());
  p.nearest.resize(own.size());
  p.top = height;
  p.bottom = 0;
  for (std::size_t i = 0; i < own.size(); ++i) {
    const Reduction& t = own[i];
    CropBox part;
    if (t.filter == ResizeFilter::bilinear) {
      part = clipped_to(width, height, t.box, "resize_bilinear");
      require_size(t.width, t.height, "resize_bilinear");
      // A three-channel row reaches the pass as planes of its own, readable past their ends; a
      // one-channel row is the caller's own, read no further than the picture holds.
      p.bilinear[i].emplace(part, t.width, t.height, channels, units, channels == 3);
    } else if (t.filter == ResizeFilter::box) {
      part = clipped_to(width, height, t.box, "resize_box");
      p.box[i].emplace(part.width(), part.height(), channels, t.width, t.height);
    } else if (t.filter == ResizeFilter::nearest) {
      part = CropBox{0, 0, width, height};
      if (!(t.box == part)) throw InvalidArgumentError("RowReductions: nearest samples of the whole picture only");
      require_size(t.width, t.height, "resize_nearest");
      p.nearest[i].emplace(width, height, channels, t.width, t.height);
    } else {
      throw InvalidArgumentError("reduce_in_one_pass: only bilinear, box and nearest reductions");
    }
    p.parts.push_back(part);
    p.heights.push_back(t.height);
    p.top = std::min(p.top, part.top);
    p.bottom = std::max(p.bottom, part.bottom);
  }
  p.grey.reserve(grey.size());
  p.grey_top = height;
  p.grey_bottom = 0;
  p.grey_left = width;
  p.grey_right = 0;
  for (const GreyReduction& t : grey) {
    const CropBox part = clipped_to(width, height, t.box, "resize_bilinear");
    require_size(t.width, t.height, "resize_bilinear");
    p.grey.emplace_back(part, t.width, t.height, 1, units, true);
    p.grey_heights.push_back(t.height);
    p.grey_top = std::min(p.grey_top, part.top);
    p.grey_bottom = std::max(p.grey_bottom, part.bottom);
    p.grey_left = std::min(p.grey_left, part.left);
    p.grey_right = std::max(p.grey_right, part.right);
  }
  // The grey row is readable past its end, for the grey passes' groups of samples.
  if (!grey.empty()) p.grey_row.resize(static_cast<std::size_t>(width) + PLANE_PADDING, 0);
  p.plane_left = width;
  p.plane_right = 0;
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (!p.bilinear[i] || !p.bilinear[i]->takes_planes()) continue;
    p.plane_left = std::min(p.plane_left, p.parts[i].left);
    p.plane_right = std::max(p.plane_right, p.parts[i].right);
  }
  if (p.plane_right > p.plane_left) {
    p.planes.resize(3 * (static_cast<std::size_t>(p.plane_right - p.plane_left) + PLANE_PADDING), 0);
  }
}

std::size_t row_reductions_memory(int width, int height, int channels, const std::vector<Reduction>& own,
                                  const std::vector<GreyReduction>& grey) {
  const std::size_t c = static_cast<std::size_t>(std::max(0, channels));
  auto rows_of = [&](const CropBox& box) {
    return static_cast<std::size_t>(std::max(0, std::min(box.bottom, height) - std::max(box.top, 0)));
  };
  auto columns_of = [&](const CropBox& box) {
    return static_cast<std::size_t>(std::max(0, std::min(box.right, width) - std::max(box.left, 0)));
  };
  // A pass that reduces down the columns holds the 32-bit sums of the few output rows open at
  // once (at most about four, whatever the reduction), one that does not every row of its part.
  constexpr std::size_t kOpenRowBytes = 6 * sizeof(std::int32_t);
  auto rows_held = [&](const CropBox& box, int out_h) {
    const std::size_t rows = rows_of(box);
    return static_cast<std::size_t>(std::max(0, out_h)) < rows ? kOpenRowBytes : rows;
  };
  std::size_t bytes = 0;
  for (const Reduction& t : own) {
    const std::size_t out = static_cast<std::size_t>(std::max(0, t.width)) * static_cast<std::size_t>(std::max(0, t.height)) * c;
    if (t.filter == ResizeFilter::bilinear) {
      // Each row resampled across, then the pass down the columns, and that pass's output.
      const std::size_t kept = std::min(static_cast<std::size_t>(std::max(0, t.width)), columns_of(t.box));
      bytes += kept * c * (rows_held(t.box, t.height) + 1) + out;
    } else if (t.filter == ResizeFilter::box) {
      // Its output and the sums of the few target rows open at once.
      bytes += out + static_cast<std::size_t>(std::max(0, t.width)) * c * 6 * 4;
    } else {
      bytes += out;
    }
  }
  for (const GreyReduction& t : grey) {
    const std::size_t kept = std::min(static_cast<std::size_t>(std::max(0, t.width)), columns_of(t.box));
    bytes += kept * (rows_held(t.box, t.height) + 1) + static_cast<std::size_t>(std::max(0, t.width)) * static_cast<std::size_t>(std::max(0, t.height));
  }
  // The grey row, and the row's planes for the passes across RGB rows.
  if (!grey.empty()) bytes += static_cast<std::size_t>(std::max(0, width));
  if (c == 3) bytes += 3 * static_cast<std::size_t>(std::max(0, width));
  return bytes;
}

RowReductions::~RowReductions() = default;
RowReductions::RowReductions(RowReductions&&) noexcept = default;
RowReductions& RowReductions::operator=(RowReductions&&) noexcept = default;

int RowReductions::first_row() const { return std::min(p_->top, p_->grey_top); }
int RowReductions::end_row() const { return std::max(p_->bottom, p_->grey_bottom); }

void RowReductions::add_row(int y, const std::uint8_t* row) {
  Passes& p = *p_;
  if (y < p.next_row || y >= p.height) throw InvalidArgumentError("RowReductions: rows out of order");
  p.next_row = y + 1;
  bool grey_wanted = false;
  if (y >= p.grey_top && y < p.grey_bottom) {
    for (const RowPass& g : p.grey) grey_wanted = grey_wanted || g.covers(y);
  }
  bool grey_made = false;
  if (y >= p.top && y < p.bottom) {
    const std::ptrdiff_t c = p.channels;
    const std::size_t plane = static_cast<std::size_t>(std::max(0, p.plane_right - p.plane_left)) + PLANE_PADDING;
    const std::uint8_t* const planes[3] = {p.planes.data(), p.planes.data() + plane, p.planes.data() + 2 * plane};
    bool split = false;
    // A row split into planes and converted to grey is read once for both: the planes' columns
    // are converted as they are split, the grey columns outside them from the row. Plane columns
    // outside the grey ones get grey samples too, which no grey pass counts.
    bool planes_wanted = false;
    for (std::size_t i = 0; i < p.parts.size() && !planes_wanted; ++i) {
      planes_wanted = p.bilinear[i] && p.bilinear[i]->takes_planes() && y >= p.parts[i].top && y < p.parts[i].bottom;
    }
    if (planes_wanted && grey_wanted) {
      split_row_planes(row, p.plane_left, p.plane_right, p.planes.data(), plane, p.grey_row.data());
      const std::size_t ch = static_cast<std::size_t>(p.channels);
      grey_row(row, p.grey_row.data(), p.grey_left, std::min(p.grey_right, p.plane_left), ch, p.units);
      grey_row(row, p.grey_row.data(), std::max(p.grey_left, p.plane_right), p.grey_right, ch, p.units);
      split = true;
      grey_made = true;
    }
    for (std::size_t i = 0; i < p.parts.size(); ++i) {
      const CropBox& part = p.parts[i];
      if (y < part.top || y >= part.bottom) continue;
      if (p.bilinear[i] && p.bilinear[i]->takes_planes()) {
        // The row's planes, once for every pass that takes them.
        if (!split) {
          split_row_planes(row, p.plane_left, p.plane_right, p.planes.data(), plane);
          split = true;
        }
        p.bilinear[i]->add_planes(planes, p.plane_left);
      } else if (p.bilinear[i]) {
        p.bilinear[i]->add(row);
      } else if (p.box[i]) {
        p.box[i]->add_row(row + static_cast<std::ptrdiff_t>(part.left) * c);
      } else {
        p.nearest[i]->add(y, row);
      }
    }
  }
  if (grey_wanted) {
    // The row's grey samples, once for every reduction that reads the row.
    if (!grey_made) {
      grey_row(row, p.grey_row.data(), p.grey_left, p.grey_right, static_cast<std::size_t>(p.channels), p.units);
    }
    for (RowPass& g : p.grey) {
      if (g.covers(y)) g.add(p.grey_row.data());
    }
  }
}

std::vector<RgbaImage> RowReductions::take_own() {
  Passes& p = *p_;
  std::vector<RgbaImage> out;
  out.reserve(p.parts.size());
  for (std::size_t i = 0; i < p.parts.size(); ++i) {
    if (p.bilinear[i]) out.push_back(p.bilinear[i]->finish(p.heights[i]));
    else if (p.box[i]) out.push_back(p.box[i]->take());
    else out.push_back(p.nearest[i]->take());
  }
  return out;
}

std::vector<RgbaImage> RowReductions::take_grey() {
  Passes& p = *p_;
  std::vector<RgbaImage> out;
  out.reserve(p.grey.size());
  for (std::size_t i = 0; i < p.grey.size(); ++i) out.push_back(p.grey[i].finish(p.grey_heights[i]));
  return out;
}

std::vector<RgbaImage> reduce_in_one_pass(const RgbaImage& image, const std::vector<Reduction>& targets,
                                          ResampleUnits units) {
  require_picture(image, "reduce_in_one_pass");
  RowReductions passes(image.width, image.height, image.channels, targets, {}, units);
  for (int y = passes.first_row(); y < passes.end_row(); ++y) passes.add_row(y, image.at(0, y));
  return passes.take_own();
}

std::vector<RgbaImage> resize_bilinear_grey(const RgbaImage& image, const std::vector<GreyReduction>& targets,
                                            ResampleUnits units) {
  require_picture(image, "resize_bilinear");
  std::vector<RgbaImage> out;
  if (image.channels == 1) {
    out.reserve(targets.size());
    for (const GreyReduction& t : targets) out.push_back(resize_bilinear(image, t.box, t.width, t.height, units));
    return out;
  }
  RowReductions passes(image.width, image.height, image.channels, {}, targets, units);
  for (int y = passes.first_row(); y < passes.end_row(); ++y) passes.add_row(y, image.at(0, y));
  return passes.take_grey();
}

void luma_row(const std::uint8_t* rgb, std::uint8_t* grey, int pixels, int channels, ResampleUnits units) {
  grey_row(rgb, grey, 0, pixels, static_cast<std::size_t>(channels), units);
}

RgbaImage resize_bilinear_grey(const RgbaImage& image, const CropBox& box, int width, int height, ResampleUnits units) {
  return std::move(resize_bilinear_grey(image, {GreyReduction{box, width, height}}, units).front());
}

namespace {

int widest_span(const std::vector<std::pair<int, int>>& spans) {
  int widest = 0;
  for (const auto& [lo, hi] : spans) widest = std::max(widest, hi - lo);
  return widest;
}

}  // namespace

BoxReduction::BoxReduction(int in_width, int in_height, int channels, int out_width, int out_height)
    : in_width_(in_width), in_height_(in_height), channels_(channels) {
  if (in_width <= 0 || in_height <= 0 || channels < 1 || channels > 4) {
    throw InvalidArgumentError("resize_box: not a picture with pixels");
  }
  require_size(out_width, out_height, "resize_box");
  xs_ = box_spans(in_width, out_width);
  ys_ = box_spans(in_height, out_height);
  out_ = RgbaImage::filled(out_width, out_height, channels);
  inverse_.resize(static_cast<std::size_t>(out_width));
  // The reciprocal serves while a box's sum and its rounding stay below 2^32.
  const std::uint64_t widest_box = static_cast<std::uint64_t>(widest_span(xs_)) * static_cast<std::uint64_t>(widest_span(ys_));
  exact_division_ = widest_box > (std::uint64_t{1} << 24);
}

void BoxReduction::add_row(const std::uint8_t* row) {
  if (next_row_ >= in_height_) throw InvalidArgumentError("resize_box: more rows than the picture has");
  const int y = next_row_++;
  const std::size_t stride = static_cast<std::size_t>(in_width_) * static_cast<std::size_t>(channels_);
  // The target rows whose footprint holds this row: a run from first_open_ on (one when reducing,
  // several when enlarging repeats the row).
  for (int ty = first_open_; ty < out_.height && ys_[static_cast<std::size_t>(ty)].first <= y; ++ty) {
    const auto [y0, y1] = ys_[static_cast<std::size_t>(ty)];
    if (y >= y1) continue;
    const std::size_t k = static_cast<std::size_t>(ty - first_open_);
    if (open_.size() <= k) open_.resize(k + 1);
    OpenRow& r = open_[k];
    // A target row's first source row is copied in, the others added: no zeroing pass.
    if (r.part.empty()) {
      std::swap(r, spare_);
      r.sums.resize(stride);
      r.part.resize(stride);
      r.part_rows = 0;
      r.summed = false;
    }
    add_row_samples(r.part.data(), row, stride, r.part_rows == 0);
    if (++r.part_rows == kPartRows) fold(r);
  }
  // Target rows whose last row this was are complete, in order.
  while (first_open_ < out_.height && ys_[static_cast<std::size_t>(first_open_)].second <= y + 1) {
    if (open_.empty()) open_.emplace_back();
    OpenRow& done = open_.front();
    if (done.part_rows > 0) fold(done);
    if (!done.summed) done.sums.assign(stride, 0);
    write_row(first_open_, done.sums);
    std::swap(spare_, done);
    open_.erase(open_.begin());
    ++first_open_;
  }
}

void BoxReduction::fold(OpenRow& r) const {
  add_part_sums(r.sums.data(), r.part.data(), r.sums.size(), !r.summed);
  r.summed = true;
  r.part_rows = 0;
}

namespace {

// One target row of box means from the column sums of its source rows, `C` channels (0: `c`).
// The rounded mean (total + n / 2) / n is taken by the reciprocal with a further half sample,
// which keeps the product at least 0.5 / n clear of the next whole number, far more than its
// rounding error while the sums stay below 2^32, so its whole part is the quotient; larger boxes
// divide.
template <int C, bool Exact>
void box_row(const std::uint32_t* sums, const std::vector<std::pair<int, int>>& xs, const double* inverse,
             std::uint64_t rows, int c_runtime, std::uint8_t* dst) {
  constexpr int kMax = 4;
  // Below 2^32 on the reciprocal's path; any size when dividing.
  using Total = std::conditional_t<Exact, std::uint64_t, std::uint32_t>;
  const int c = C > 0 ? C : c_runtime;
  const int out_w = static_cast<int>(xs.size());
  for (int tx = 0; tx < out_w; ++tx) {
    const auto [x0, x1] = xs[static_cast<std::size_t>(tx)];
    Total total[kMax] = {0, 0, 0, 0};
    const std::uint32_t* s = sums + static_cast<std::size_t>(x0) * static_cast<std::size_t>(c);
    for (int x = x0; x < x1; ++x, s += c) {
      for (int ch = 0; ch < (C > 0 ? C : c); ++ch) total[ch] += s[ch];
    }
    const std::uint64_t n = static_cast<std::uint64_t>(x1 - x0) * rows;
    std::uint8_t* d = dst + static_cast<std::size_t>(tx) * static_cast<std::size_t>(c);
    if constexpr (Exact) {
      for (int ch = 0; ch < (C > 0 ? C : c); ++ch) d[ch] = static_cast<std::uint8_t>((total[ch] + n / 2) / n);
    } else {
      const double inv = inverse[tx];
      const double half = static_cast<double>(static_cast<std::int64_t>(n / 2)) + 0.5;
      for (int ch = 0; ch < (C > 0 ? C : c); ++ch) {
        d[ch] = static_cast<std::uint8_t>((static_cast<double>(static_cast<std::int64_t>(total[ch])) + half) * inv);
      }
    }
  }
}

template <int C>
void box_row_any(const std::uint32_t* sums, const std::vector<std::pair<int, int>>& xs, const double* inverse,
                 std::uint64_t rows, bool exact, int c_runtime, std::uint8_t* dst) {
  if (exact) box_row<C, true>(sums, xs, inverse, rows, c_runtime, dst);
  else box_row<C, false>(sums, xs, inverse, rows, c_runtime, dst);
}

}  // namespace

void BoxReduction::write_row(int ty, const std::vector<std::uint32_t>& sums) {
  const auto [y0, y1] = ys_[static_cast<std::size_t>(ty)];
  if (y1 - y0 != rows_of_inverse_) {
    rows_of_inverse_ = y1 - y0;
    for (int tx = 0; tx < out_.width; ++tx) {
      const auto [x0, x1] = xs_[static_cast<std::size_t>(tx)];
      inverse_[static_cast<std::size_t>(tx)] = 1.0 / (static_cast<double>(x1 - x0) * rows_of_inverse_);
    }
  }
  const auto rows = static_cast<std::uint64_t>(y1 - y0);
  std::uint8_t* dst = out_.at(0, ty);
  switch (channels_) {
    case 1: box_row_any<1>(sums.data(), xs_, inverse_.data(), rows, exact_division_, 1, dst); break;
    case 3: box_row_any<3>(sums.data(), xs_, inverse_.data(), rows, exact_division_, 3, dst); break;
    case 4: box_row_any<4>(sums.data(), xs_, inverse_.data(), rows, exact_division_, 4, dst); break;
    default: box_row_any<0>(sums.data(), xs_, inverse_.data(), rows, exact_division_, channels_, dst); break;
  }
}

RgbaImage BoxReduction::take() {
  if (!complete()) throw InvalidArgumentError("resize_box: the picture's rows are not all there");
  return std::move(out_);
}

RgbaImage resize_box(const RgbaImage& image, int width, int height) {
  require_picture(image, "resize_box");
  return resize_box(image, CropBox{0, 0, image.width, image.height}, width, height);
}

RgbaImage resize_box(const RgbaImage& image, const CropBox& box, int width, int height) {
  require_picture(image, "resize_box");
  const CropBox part = clipped_part(image, box, "resize_box");
  require_size(width, height, "resize_box");
  BoxReduction reduction(part.width(), part.height(), image.channels, width, height);
  for (int y = part.top; y < part.bottom; ++y) {
    reduction.add_row(image.at(part.left, y));
  }
  return reduction.take();
}

RgbaImage resize_nearest(const RgbaImage& image, int width, int height) {
  require_picture(image, "resize_nearest");
  require_size(width, height, "resize_nearest");
  NearestPass pass(image.width, image.height, image.channels, width, height);
  for (int y = 0; y < image.height; ++y) pass.add(y, image.at(0, y));
  return pass.take();
}

RgbaImage resize_lanczos(const RgbaImage& image, int width, int height) {
  require_picture(image, "resize_lanczos");
  require_size(width, height, "resize_lanczos");
  try {
  vips::VImage im = vips_from_raster(image);
  const double hscale = static_cast<double>(width) / image.width;
  const double vscale = static_cast<double>(height) / image.height;
  auto opts = [&] { return vips::VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3); };
  vips::VImage scaled = image.channels == 4 ? im.premultiply().resize(hscale, opts()).unpremultiply() : im.resize(hscale, opts());
  scaled = scaled.cast(VIPS_FORMAT_UCHAR);
  // The resampler rounds its output size itself; pin it to the one asked for.
  if (scaled.width() != width || scaled.height() != height) {
    scaled = scaled.gravity(VIPS_COMPASS_DIRECTION_NORTH_WEST, width, height,
                            vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
  }
  return raster_from_vips(scaled.copy(vips::VImage::option()->set(
      "interpretation", image.channels == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB)));
  } catch (const vips::VError& e) {
    throw_image_library_error(e);
  }
}

RgbaImage box_blur(const RgbaImage& image, int radius) {
  require_picture(image, "box_blur");
  if (radius < 0) throw InvalidArgumentError("box_blur: the radius is negative");
  if (radius == 0) return image;
  const int w = image.width, h = image.height, c = image.channels;
  const int n = 2 * radius + 1;
  auto pass = [&](const RgbaImage& in, bool along_rows) {
    RgbaImage out = RgbaImage::filled(w, h, c);
    const int lines = along_rows ? h : w;
    const int len = along_rows ? w : h;
    std::vector<int> line(static_cast<std::size_t>(len));
    for (int l = 0; l < lines; ++l) {
      for (int ch = 0; ch < c; ++ch) {
        for (int i = 0; i < len; ++i) line[static_cast<std::size_t>(i)] = along_rows ? in.at(i, l)[ch] : in.at(l, i)[ch];
        auto value = [&](int i) { return line[static_cast<std::size_t>(std::clamp(i, 0, len - 1))]; };
        int sum = 0;
        for (int k = -radius; k <= radius; ++k) sum += value(k);
        for (int i = 0; i < len; ++i) {
          // The mean of an odd count never falls on a half: adding `radius` rounds to nearest.
          const auto v = static_cast<std::uint8_t>((sum + radius) / n);
          if (along_rows) out.at(i, l)[ch] = v;
          else out.at(l, i)[ch] = v;
          sum += value(i + radius + 1) - value(i - radius);
        }
      }
    }
    return out;
  };
  return pass(pass(image, true), false);
}

RgbaImage edge3x3(const RgbaImage& image, int offset) {
  require_picture(image, "edge3x3");
  RgbaImage out = image;
  for (int y = 1; y + 1 < image.height; ++y) {
    edge_row(image.at(0, y - 1), image.at(0, y), image.at(0, y + 1), out.at(0, y), image.width, image.channels, offset);
  }
  return out;
}

double ChannelStats::mean() const { return count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count); }

double ChannelStats::variance() const {
  if (count == 0) return 0.0;
  const __int128 n = count;
  const __int128 num = n * static_cast<__int128>(sum_of_squares) - static_cast<__int128>(sum) * static_cast<__int128>(sum);
  return static_cast<double>(num) / (static_cast<double>(count) * static_cast<double>(count));
}

double ChannelStats::stddev() const { return std::sqrt(std::max(0.0, variance())); }

ChannelStats mean_stddev(const RgbaImage& image, int channel) {
  require_picture(image, "mean_stddev");
  if (channel < 0 || channel >= image.channels) throw InvalidArgumentError("mean_stddev: no such channel");
  ChannelStats s;
  const std::size_t n = image.pixel_count();
  const std::size_t c = static_cast<std::size_t>(image.channels);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t v = image.rgba[i * c + static_cast<std::size_t>(channel)];
    s.sum += v;
    s.sum_of_squares += v * v;
  }
  s.count = n;
  return s;
}

QuantisedPalette median_cut(const RgbaImage& image, int max_colours) {
  require_picture(image, "median_cut");
  if (max_colours < 1) throw InvalidArgumentError("median_cut: at least one colour is needed");
  const RgbaImage rgb = to_rgb(image);
  const std::vector<ColourCount> histogram = colour_histogram(rgb);
  std::vector<Box> boxes(1);
  boxes[0].colours = histogram;
  boxes[0].pixels = rgb.pixel_count();

  while (static_cast<int>(boxes.size()) < max_colours) {
    // The most populous box that can still be split; the earlier one on a tie.
    int pick = -1;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].colours.size() < 2) continue;
      if (pick < 0 || boxes[i].pixels > boxes[static_cast<std::size_t>(pick)].pixels) pick = static_cast<int>(i);
    }
    if (pick < 0) break;
    Box& b = boxes[static_cast<std::size_t>(pick)];
    int range = 0;
    sort_by_channel(b.colours, widest_channel(b, &range));
    // Split after the colour at which half the box's pixels are reached, keeping both halves
    // non-empty.
    std::size_t seen = 0, cut = 1;
    for (std::size_t i = 0; i + 1 < b.colours.size(); ++i) {
      seen += b.colours[i].count;
      cut = i + 1;
      if (2 * seen >= b.pixels) break;
    }
    Box upper;
    upper.colours.assign(b.colours.begin() + static_cast<std::ptrdiff_t>(cut), b.colours.end());
    b.colours.resize(cut);
    upper.pixels = 0;
    for (const auto& cc : upper.colours) upper.pixels += cc.count;
    b.pixels -= upper.pixels;
    boxes.push_back(std::move(upper));
  }

  QuantisedPalette out;
  for (const auto& b : boxes) {
    std::array<std::uint64_t, 3> sum{};
    for (const auto& cc : b.colours) {
      for (std::size_t k = 0; k < 3; ++k) sum[k] += static_cast<std::uint64_t>(cc.rgb[k]) * cc.count;
    }
    std::array<std::uint8_t, 3> mean{};
    for (std::size_t k = 0; k < 3; ++k) mean[k] = static_cast<std::uint8_t>((sum[k] + b.pixels / 2) / b.pixels);
    out.colours.push_back(mean);
  }
  out.counts.assign(out.colours.size(), 0);
  for (const auto& [colour, count] : histogram) {
    std::size_t best = 0;
    long best_d = -1;
    for (std::size_t i = 0; i < out.colours.size(); ++i) {
      long d = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        const long diff = static_cast<long>(colour[k]) - static_cast<long>(out.colours[i][k]);
        d += diff * diff;
      }
      if (best_d < 0 || d < best_d) {
        best_d = d;
        best = i;
      }
    }
    out.counts[best] += count;
  }
  return out;
}

RgbaImage resize(const RgbaImage& image, int width, int height, ResizeFilter filter) {
  switch (filter) {
    case ResizeFilter::nearest: return resize_nearest(image, width, height);
    case ResizeFilter::box: return resize_box(image, width, height);
    case ResizeFilter::bilinear: return resize_bilinear(image, width, height);
    case ResizeFilter::lanczos: return resize_lanczos(image, width, height);
  }
  return resize_bilinear(image, width, height);
}

std::pair<int, int> fit_within_size(int width, int height, int box_width, int box_height) {
  if (width <= 0 || height <= 0) throw InvalidArgumentError("fit_within: the picture is empty");
  if (box_width <= 0 || box_height <= 0) throw InvalidArgumentError("fit_within: the box is empty");
  if (box_width >= width && box_height >= height) return {width, height};
  const double aspect = static_cast<double>(width) / height;
  // Of the two whole numbers around `exact`, the one whose aspect error is smaller (the lower
  // one on a tie), and at least 1.
  auto round_aspect = [](double exact, auto error) {
    const double lo = std::floor(exact), hi = std::ceil(exact);
    return std::max(1, static_cast<int>(error(hi) < error(lo) ? hi : lo));
  };
  int x = box_width, y = box_height;
  if (static_cast<double>(x) / y >= aspect) {
    x = round_aspect(y * aspect, [&](double n) { return std::fabs(aspect - n / y); });
  } else {
    y = round_aspect(x / aspect, [&](double n) { return n == 0 ? 0.0 : std::fabs(aspect - x / n); });
  }
  return {x, y};
}

RgbaImage fit_within(const RgbaImage& image, int box_width, int box_height, ResizeFilter filter) {
  require_picture(image, "fit_within");
  const auto [w, h] = fit_within_size(image.width, image.height, box_width, box_height);
  if (w == image.width && h == image.height) return image;
  return resize(image, w, h, filter);
}

RgbaImage apply_orientation(RgbaImage&& image, int orientation) {
  if (orientation < 2 || orientation > 8 || image.empty()) return std::move(image);
  return apply_orientation(static_cast<const RgbaImage&>(image), orientation);
}

RgbaImage apply_orientation(const RgbaImage& image, int orientation) {
  if (orientation < 2 || orientation > 8 || image.empty()) return image;
  const int w = image.width, h = image.height, c = image.channels;
  const bool sideways = orientation >= 5;
  RgbaImage out;
  out.width = sideways ? h : w;
  out.height = sideways ? w : h;
  out.channels = c;
  const std::size_t out_stride = out.stride();
  reserve_picture_buffer(out.rgba, out_stride * static_cast<std::size_t>(out.height));
  // The turned picture in strips of rows made in a small buffer and appended: no sample is first
  // filled with zeros, and a strip of a sideways turn reads one narrow band of stored columns.
  constexpr int kStripRows = 32;
  std::vector<std::uint8_t> strip;
  for (int first = 0; first < out.height; first += kStripRows) {
    const int rows = std::min(kStripRows, out.height - first);
    strip.resize(static_cast<std::size_t>(rows) * out_stride);
    // The stored columns (sideways) or rows whose turned rows are first .. first + rows - 1.
    const bool reversed = orientation == 7 || orientation == 8 || orientation == 3 || orientation == 4;
    const int from = reversed ? (sideways ? w : h) - first - rows : first;
    if (sideways) {
      place_turned(image.rgba.data(), image.stride(), w, h, c, orientation, from, from + rows, 0, h, strip.data(),
                   out_stride, first);
    } else {
      place_turned(image.at(0, from), image.stride(), w, h, c, orientation, 0, w, from, from + rows, strip.data(),
                   out_stride, first);
    }
    out.rgba.insert(out.rgba.end(), strip.begin(), strip.end());
  }
  return out;
}

std::pair<int, int> oriented_target(int x, int y, int w, int h, int orientation) {
  switch (orientation) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {h - 1 - y, x};
    case 7: return {h - 1 - y, w - 1 - x};
    case 8: return {y, w - 1 - x};
    default: return {x, y};
  }
}

std::pair<int, int> oriented_source(int x, int y, int w, int h, int orientation) {
  switch (orientation) {
    case 2: return {w - 1 - x, y};          // mirrored left to right
    case 3: return {w - 1 - x, h - 1 - y};  // turned half round
    case 4: return {x, h - 1 - y};          // mirrored top to bottom
    case 5: return {y, x};                  // mirrored along the main diagonal
    case 6: return {y, h - 1 - x};          // to be turned a quarter clockwise
    case 7: return {w - 1 - y, h - 1 - x};  // mirrored along the other diagonal
    case 8: return {w - 1 - y, x};          // to be turned a quarter anticlockwise
    default: return {x, y};
  }
}

}  // namespace kestrix
