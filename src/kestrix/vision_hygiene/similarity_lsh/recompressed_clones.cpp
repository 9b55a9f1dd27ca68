/*
 * Decides whether two fingerprints show one picture, working only on the measures stored in them
 * and never on the files. The gates run in sequence and return at the first failure, so the loops
 * over the colour and grey grids are reached only by pairs whose shape and hash already agree. The
 * correlation is a function of its own that reports a flat grid as no value, which the last gate
 * treats as a pass.
 */
#include "kestrix/vision_hygiene/similarity_lsh/recompressed_clones.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kestrix/vision_hygiene/similarity_lsh/hamming_distance.hpp"

namespace kestrix {

namespace {

constexpr int kOutlierDifference = 28;
constexpr int kBlockSide = 8;
constexpr double kFlatness = 1e-06;

}  // namespace

std::optional<double> recompressed_luma_correlation(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // With unequal lengths only the common leading part is measured; the fourth gate has already
  // fixed both sizes when the clone test calls this.
  const std::size_t n = std::min(a.size(), b.size());
  if (n == 0) return std::nullopt;
  double sum_a = 0.0, sum_b = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    sum_a += a[i];
    sum_b += b[i];
  }
  const double mean_a = sum_a / static_cast<double>(n), mean_b = sum_b / static_cast<double>(n);
  double num = 0.0, den_a = 0.0, den_b = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double da = a[i] - mean_a, db = b[i] - mean_b;
    num += da * db;
    den_a += da * da;
    den_b += db * db;
  }
  // A grid of one single grey has a deviation sum of 0, and the division below would then be 0 by
  // 0.
  if (den_a <= kFlatness || den_b <= kFlatness) return std::nullopt;
  return num / std::sqrt(den_a * den_b);
}

bool are_images_recompressed_clones(const RecompressionFingerprint& fp_a, const RecompressionFingerprint& fp_b,
                                    double max_aspect_diff, int max_hamming, double max_global_mae, double max_block_mae,
                                    double max_outlier_ratio, double min_luma_corr) {
  static const RecompressionFingerprint kEmpty;
  if (fp_a == kEmpty || fp_b == kEmpty) return false;

  // Gate 1: aspect.
  if (std::fabs(fp_a.aspect - fp_b.aspect) > max_aspect_diff) return false;

  // Gate 2: hash distance.
  if (hamming_distance(fp_a.dhash, fp_b.dhash) > max_hamming) return false;

  // Gate 3: colour.
  if (fp_a.grid_rgb.size() != RECOMP_GRID_RGB_BYTES || fp_b.grid_rgb.size() != RECOMP_GRID_RGB_BYTES) return false;
  // With the default limits over 3072 values, the differences may add up to 19968 (6.5 x 3072),
  // and 46 outliers pass while 47 fail (0.015 x 3072 = 46.08).
  long total = 0, outliers = 0;
  for (std::size_t i = 0; i < RECOMP_GRID_RGB_BYTES; ++i) {
    const int d = std::abs(int(fp_a.grid_rgb[i]) - int(fp_b.grid_rgb[i]));
    total += d;
    if (d > kOutlierDifference) ++outliers;
  }
  const double values = static_cast<double>(RECOMP_GRID_RGB_BYTES);
  if (static_cast<double>(total) / values > max_global_mae) return false;
  if (static_cast<double>(outliers) / values > max_outlier_ratio) return false;

  // Gate 4: grey blocks.
  if (fp_a.grid_gray.size() != RECOMP_GRID_GRAY_BYTES || fp_b.grid_gray.size() != RECOMP_GRID_GRAY_BYTES) return false;
  // Averages over blocks catch a local change that the whole grid would dilute: one block off by
  // 13 everywhere fails the default limit of 12, though over all 16 blocks that is a mean of only
  // about 0.8.
  for (int br = 0; br < RECOMP_GRID_SIDE / kBlockSide; ++br) {
    for (int bc = 0; bc < RECOMP_GRID_SIDE / kBlockSide; ++bc) {
      long sum = 0;
      for (int y = br * kBlockSide; y < (br + 1) * kBlockSide; ++y) {
        for (int x = bc * kBlockSide; x < (bc + 1) * kBlockSide; ++x) {
          const std::size_t i = static_cast<std::size_t>(y * RECOMP_GRID_SIDE + x);
          sum += std::abs(int(fp_a.grid_gray[i]) - int(fp_b.grid_gray[i]));
        }
      }
      // 64 is the number of values in a block, kBlockSide squared, and must change together with
      // it.
      if (static_cast<double>(sum) / 64.0 > max_block_mae) return false;
    }
  }

  // Gate 5: grey correlation (flat grids pass without one).
  if (const auto corr = recompressed_luma_correlation(fp_a.grid_gray, fp_b.grid_gray); corr && *corr < min_luma_corr) {
    return false;
  }
  return true;
}

bool are_images_recompressed_clones(const RecompressionFingerprint* fp_a, const RecompressionFingerprint* fp_b,
                                    double max_aspect_diff, int max_hamming, double max_global_mae, double max_block_mae,
                                    double max_outlier_ratio, double min_luma_corr) {
  // Both pointers are tested before either is dereferenced.
  if (fp_a == nullptr || fp_b == nullptr) return false;
  return are_images_recompressed_clones(*fp_a, *fp_b, max_aspect_diff, max_hamming, max_global_mae, max_block_mae,
                                        max_outlier_ratio, min_luma_corr);
}

}  // namespace kestrix
