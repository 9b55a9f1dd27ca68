/*
 * Checks when two image signatures count as similar, using signatures built by hand instead of
 * real pictures. hash_at makes a hash at a chosen distance, sig wraps it with a size and a flat
 * thumbnail, and the table feeds such pairs to are_image_signatures_similar. The answer is a
 * verdict and the hash distance. Distance, aspect ratio and thumbnail colour must all stay within
 * the limits, and the distance is still reported when one of the later two fails.
 */
#include <gtest/gtest.h>

#include "kestrix/vision_hygiene/similarity_lsh/signature_similarity.hpp"

namespace kestrix {
namespace {

// A hash whose distance from 64 zeros is `bits`.
std::string hash_at(int bits) {
  std::string h(64, '0');
  for (int k = 0; k < bits; ++k) {
    char& d = h[static_cast<std::size_t>(k / 4)];
    // Reads the hex digit, sets bit k % 4 of it and writes it back. For 26 bits, six digits become
    // f and the seventh becomes 3. bits must not exceed 256, or the index would leave the string.
    const int v = (d >= 'a' ? d - 'a' + 10 : d - '0') | (1 << (k % 4));
    d = "0123456789abcdef"[v];
  }
  return h;
}

ImageSignature sig(std::string hash, int w = 4000, int h = 3000, int thumb = 100) {
  ImageSignature s;
  s.path = "p.jpg";
  s.hash = std::move(hash);
  s.w = w;
  s.h = h;
  s.thumb_2x2.fill(static_cast<std::uint8_t>(thumb));
  return s;
}

TEST(SignatureSimilarity, Gates) {
  struct Case {
    const char* name;
    ImageSignature a;
    ImageSignature b;
    SimilarityLimits limits;
    std::pair<bool, int> want;
  };
  ImageSignature one_off = sig(hash_at(0));
  // 153 is 53 away from the default 100 in a single value. That alone must fail, so the largest
  // difference counts and not the average.
  one_off.thumb_2x2[7] = 153;
  const SimilarityLimits burst{.max_hamming = 34, .max_ratio_diff = 0.08, .max_rgb_diff = 64};
  // Ratios are width over height: 1.09 against 1.00 passes by default but exceeds the burst limit
  // of 0.08, while 11 x 10 against 10 x 10 differs by about 0.1 and fails. Hashes of unequal
  // length cannot be compared and report 999.
  const std::vector<Case> cases = {
      {"itself", sig(hash_at(5)), sig(hash_at(5)), {}, {true, 0}},
      {"distance 26 passes", sig(hash_at(0)), sig(hash_at(26)), {}, {true, 26}},
      {"distance 27 fails whatever else", sig(hash_at(0)), sig(hash_at(27), 10, 90, 0), {}, {false, 27}},
      {"hash lengths differ", sig("00"), sig("000"), {}, {false, 999}},
      {"equal ratios", sig(hash_at(0), 4000, 3000), sig(hash_at(0), 1600, 1200), {}, {true, 0}},
      {"upright against sideways", sig(hash_at(0), 4000, 3000), sig(hash_at(0), 3000, 4000), {}, {false, 0}},
      {"4:3 against 3:2", sig(hash_at(1), 4000, 3000), sig(hash_at(1), 3000, 2000), {}, {false, 0}},
      {"ratio 0.09 passes the default", sig(hash_at(0), 100, 100), sig(hash_at(0), 109, 100), {}, {true, 0}},
      {"ratio 0.09 fails the burst limit", sig(hash_at(0), 100, 100), sig(hash_at(0), 109, 100), burst, {false, 0}},
      {"11 x 10 against 10 x 10", sig(hash_at(0), 11, 10), sig(hash_at(0), 10, 10), {}, {false, 0}},
      {"height 0 counts as 1", sig(hash_at(0), 5, 0), sig(hash_at(0), 5, 1), {}, {true, 0}},
      {"thumbnail 52 everywhere", sig(hash_at(0), 40, 30, 100), sig(hash_at(0), 40, 30, 152), {}, {true, 0}},
      {"thumbnail 53 in one value", sig(hash_at(0)), one_off, {}, {false, 0}},
      {"burst distance 34", sig(hash_at(0)), sig(hash_at(34)), burst, {true, 34}},
      {"burst distance 35", sig(hash_at(0)), sig(hash_at(35)), burst, {false, 35}},
      {"burst thumbnail 64", sig(hash_at(0), 40, 30, 100), sig(hash_at(0), 40, 30, 164), burst, {true, 0}},
      {"burst thumbnail 65", sig(hash_at(0), 40, 30, 100), sig(hash_at(0), 40, 30, 165), burst, {false, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(are_image_signatures_similar(c.a, c.b, c.limits), c.want);
    // The verdict and the distance must not depend on which picture comes first.
    EXPECT_EQ(are_image_signatures_similar(c.b, c.a, c.limits), c.want);  // exchanged
  }
  // Limits named one at a time, the others at their defaults.
  EXPECT_EQ(are_image_signatures_similar(sig(hash_at(0)), sig(hash_at(28)), {.max_hamming = 28}),
            (std::pair<bool, int>{true, 28}));
}

}  // namespace
}  // namespace kestrix
