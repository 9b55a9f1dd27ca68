#pragma once
// Whether two photos are exactly the same picture, differing only by re-compression or resizing,
// as opposed to photos that are merely alike (burst neighbours, a blink, a crop, a colour filter,
// a sticker, a slight shift). Five gates, cheapest first; the first that fails answers false.

#include <optional>
#include <vector>

#include "kestrix/vision_hygiene/similarity_lsh/recompression_fingerprint.hpp"

namespace kestrix {

// The gates, each failing only when its measure lies strictly beyond its limit:
//   1. aspect: |aspect_a - aspect_b| > max_aspect_diff;
//   2. hash: hamming_distance of the two dhash texts > max_hamming;
//   3. colour: a grid_rgb not of 3072 bytes; the mean absolute difference over the 3072 values
//      > max_global_mae; then the share of values differing by more than 28 > max_outlier_ratio;
//   4. grey blocks: a grid_gray not of 1024 bytes; any of the 16 blocks of 8 x 8 (taken row of
//      blocks by row of blocks) whose mean absolute difference > max_block_mae;
//   5. correlation: Pearson's coefficient of the two grey grids < min_luma_corr, unless either
//      grid is flat (its sum of squared deviations at most 1e-06): then the gate passes.
// All in double precision. Exchanging the two records never changes the answer. A default
// (empty) record gives false. Throws InvalidArgumentError for a dhash that is not hexadecimal.
bool are_images_recompressed_clones(const RecompressionFingerprint& fp_a, const RecompressionFingerprint& fp_b,
                                    double max_aspect_diff = 0.018, int max_hamming = 6, double max_global_mae = 6.5,
                                    double max_block_mae = 12.0, double max_outlier_ratio = 0.015,
                                    double min_luma_corr = 0.992);
// The same where either record may be missing (nullptr): false then.
bool are_images_recompressed_clones(const RecompressionFingerprint* fp_a, const RecompressionFingerprint* fp_b,
                                    double max_aspect_diff = 0.018, int max_hamming = 6, double max_global_mae = 6.5,
                                    double max_block_mae = 12.0, double max_outlier_ratio = 0.015,
                                    double min_luma_corr = 0.992);

// Pearson's coefficient of two grey grids of equal length, or nullopt when either is flat (the
// gate-5 measure, exposed so its limit can be tested exactly).
std::optional<double> recompressed_luma_correlation(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

}  // namespace kestrix
