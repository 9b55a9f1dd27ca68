#pragma once
// Whether two photos are near-duplicates, from their signatures: three gates in a fixed order,
// each a limit the caller may set: the bit distance of the hashes, the difference of the
// width-to-height ratios, and the largest difference of any one of the 12 thumbnail values.

#include <utility>

#include "kestrix/vision_hygiene/similarity_lsh/image_signature.hpp"

namespace kestrix {

struct SimilarityLimits {
  int max_hamming = 26;         // gate 1: largest accepted bit distance
  double max_ratio_diff = 0.1;  // gate 2: largest accepted difference of width / max(1, height)
  int max_rgb_diff = 52;        // gate 3: largest accepted difference of one thumbnail value
};

// (similar, distance): the distance of the hashes comes with every answer, also when a later
// gate fails (999 when the hashes cannot be compared). Exchanging the signatures never changes
// the answer. Limits are passed by name: are_image_signatures_similar(a, b, {.max_hamming = 34}).
// Keeps no state; throws InvalidArgumentError for a hash that is not hexadecimal text.
std::pair<bool, int> are_image_signatures_similar(const ImageSignature& sig_a, const ImageSignature& sig_b,
                                                  const SimilarityLimits& limits = {});

}  // namespace kestrix
