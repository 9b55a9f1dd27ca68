/*
 * Tests a pair of signatures cheapest value first and returns at the first failed gate, so a later
 * gate can assume the earlier ones passed.
 */
#include "kestrix/vision_hygiene/similarity_lsh/signature_similarity.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kestrix/vision_hygiene/similarity_lsh/hamming_distance.hpp"

namespace kestrix {

std::pair<bool, int> are_image_signatures_similar(const ImageSignature& sig_a, const ImageSignature& sig_b,
                                                  const SimilarityLimits& limits) {
  const int distance = hamming_distance(sig_a.hash, sig_b.hash);
  // The 999 of hashes that cannot be compared fails here as long as max_hamming is below it.
  if (distance > limits.max_hamming) return {false, distance};
  // A height of 0 divides as 1. Sizes 4000 x 3000 and 3000 x 2000 give 1.333 and 1.5, so the
  // default 0.1 rejects them.
  const double ratio_a = static_cast<double>(sig_a.w) / std::max(1, sig_a.h);
  const double ratio_b = static_cast<double>(sig_b.w) / std::max(1, sig_b.h);
  if (std::abs(ratio_a - ratio_b) > limits.max_ratio_diff) return {false, distance};
  for (std::size_t k = 0; k < sig_a.thumb_2x2.size(); ++k) {
    if (std::abs(static_cast<int>(sig_a.thumb_2x2[k]) - static_cast<int>(sig_b.thumb_2x2[k])) > limits.max_rgb_diff) {
      return {false, distance};
    }
  }
  return {true, distance};
}

}  // namespace kestrix
