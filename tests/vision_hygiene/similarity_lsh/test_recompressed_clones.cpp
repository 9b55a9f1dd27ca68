// The five gates of the clone test at each of their boundaries, on fingerprints built in memory,
// always in both argument orders.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/recompressed_clones.hpp"
#include "vision_hygiene/similarity_lsh/clone_fixtures.hpp"

using namespace kestrix;
using namespace kestrix::test;

namespace {

// One row of the gate table: an otherwise matching record is altered in one respect, and clones is
// the verdict expected in both argument orders.
struct Case {
  const char* name;
  std::function<void(RecompressionFingerprint&)> change;  // applied to the second record
  bool clones;
};

// The first `n` colour values of the second record raised by `by` (values stay below 256).
std::function<void(RecompressionFingerprint&)> raise_colour(int n, int by) {
  // Captured by value, since the returned function runs after n and by have gone out of scope.
  return [=](RecompressionFingerprint& fp) {
    for (int i = 0; i < n; ++i) fp.grid_rgb[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(fp.grid_rgb[static_cast<std::size_t>(i)] + by);
  };
}

// Grey block (1, 2) of the second record raised by 12 everywhere, and `extra` more at one place.
std::function<void(RecompressionFingerprint&)> raise_block(int extra) {
  return [=](RecompressionFingerprint& fp) {
    // The 32 x 32 grid is judged in blocks of 8 x 8: block row 1 covers y 8 to 15, block column 2
    // covers x 16 to 23. The extra goes to index 8 * 32 + 16 = 272, the block's first cell.
    for (int y = 8; y < 16; ++y) {
      for (int x = 16; x < 24; ++x) fp.grid_gray[static_cast<std::size_t>(y * 32 + x)] += 12;
    }
    fp.grid_gray[8 * 32 + 16] = static_cast<std::uint8_t>(fp.grid_gray[8 * 32 + 16] + extra);
  };
}

// Every grey value of the second record moved by +d or -d in a checker (every block's mean
// difference is d).
std::function<void(RecompressionFingerprint&)> grey_noise(int d) {
  return [=](RecompressionFingerprint& fp) {
    for (std::size_t i = 0; i < fp.grid_gray.size(); ++i) {
      // Column plus row decides the sign: index 0 goes up, index 1 and index 32 go down. The
      // changes cancel out in a block's brightness, but their absolute mean stays d.
      const int sign = ((i % 32) + (i / 32)) % 2 ? -1 : 1;
      fp.grid_gray[i] = static_cast<std::uint8_t>(fp.grid_gray[i] + sign * d);
    }
  };
}

}  // namespace

TEST(RecompressedClones, EveryGateAtItsBoundaryInBothOrders) {
  // Limits are inclusive, so cases come in pairs around them. 19969 / 3072 is just over 6.5. Of
  // 3072 colour values a share of 0.015 is 46.08, so 46 outliers pass and 47 do not; a difference
  // of 28 is not yet one. A grey block of 64 values raised by 12 totals 768, a mean of exactly 12.
  // Noise of 5 or 10 stays under that block limit, which leaves the verdict to the correlation.
  const Case cases[] = {
      {"itself", [](RecompressionFingerprint&) {}, true},
      {"aspect 1.51", [](RecompressionFingerprint& f) { f.aspect = 1.51; }, true},
      {"aspect 1.517", [](RecompressionFingerprint& f) { f.aspect = 1.517; }, true},
      {"aspect 1.52", [](RecompressionFingerprint& f) { f.aspect = 1.52; }, false},
      {"hash 6 bits", [](RecompressionFingerprint& f) { f.dhash = flip_bits(f.dhash, 6); }, true},
      {"hash 7 bits", [](RecompressionFingerprint& f) { f.dhash = flip_bits(f.dhash, 7); }, false},
      {"hash of another length", [](RecompressionFingerprint& f) { f.dhash.pop_back(); }, false},
      {"empty hash", [](RecompressionFingerprint& f) { f.dhash.clear(); }, false},
      // 1536 values off by 13: a total of 19968, a mean of exactly 6.5.
      {"colour total 19968", raise_colour(1536, 13), true},
      {"colour total 19969",
       [](RecompressionFingerprint& f) {
         raise_colour(1536, 13)(f);
         // Index 3000 lies outside the 1536 raised values, so this adds exactly 1 to the total
         // without creating an outlier.
         f.grid_rgb[3000] = static_cast<std::uint8_t>(f.grid_rgb[3000] + 1);
       },
       false},
      {"difference 28 is no outlier", raise_colour(60, 28), true},
      {"46 outliers", raise_colour(46, 29), true},
      {"47 outliers", raise_colour(47, 29), false},
      {"colour grid of 3071 bytes", [](RecompressionFingerprint& f) { f.grid_rgb.pop_back(); }, false},
      {"grey block total 768", raise_block(0), true},
      {"grey block total 769", raise_block(1), false},
      {"grey grid of 1023 bytes", [](RecompressionFingerprint& f) { f.grid_gray.pop_back(); }, false},
      {"grey noise 5: correlation above 0.992", grey_noise(5), true},
      {"grey noise 10: correlation below 0.992", grey_noise(10), false},
  };
  const RecompressionFingerprint a = clone_base();
  for (const Case& c : cases) {
    // A fresh record for each case, so that changes do not add up from one row to the next.
    RecompressionFingerprint b = clone_base("b.jpg");
    c.change(b);
    EXPECT_EQ(are_images_recompressed_clones(a, b), c.clones) << c.name;
    EXPECT_EQ(are_images_recompressed_clones(b, a), c.clones) << c.name << " (swapped)";
  }
}

TEST(RecompressedClones, TheCorrelationLimitItselfPasses) {
  RecompressionFingerprint a = clone_base(), b = clone_base("b.jpg");
  // A block mean of 7 stays below the limit of 12, so only the correlation can decide here.
  grey_noise(7)(b);
  const auto corr = recompressed_luma_correlation(a.grid_gray, b.grid_gray);
  ASSERT_TRUE(corr.has_value());
  EXPECT_LT(*corr, 1.0);
  // The earlier limits are spelled out only to reach the last parameter, which is set to the
  // measured correlation itself.
  EXPECT_TRUE(are_images_recompressed_clones(a, b, 0.018, 6, 6.5, 12.0, 0.015, *corr));
  EXPECT_TRUE(are_images_recompressed_clones(b, a, 0.018, 6, 6.5, 12.0, 0.015, *corr));
  // nextafter gives the next larger double, so the smallest possible step above the measured value
  // must refuse the pair. Together with the swapped calls this demands the same correlation, to
  // the last bit, in both orders.
  EXPECT_FALSE(are_images_recompressed_clones(a, b, 0.018, 6, 6.5, 12.0, 0.015, std::nextafter(*corr, 2.0)));
  EXPECT_FALSE(are_images_recompressed_clones(b, a, 0.018, 6, 6.5, 12.0, 0.015, std::nextafter(*corr, 2.0)));
}

TEST(RecompressedClones, FlatGreyGridsSkipTheCorrelation) {
  RecompressionFingerprint a = clone_base(), b = clone_base("b.jpg");
  // A grid without variation has no defined correlation, so the function returns an empty optional
  // and that gate is passed over. The block gate still applies: 100 against 105 is a mean of 5,
  // below 12.
  std::fill(a.grid_gray.begin(), a.grid_gray.end(), 100);
  std::fill(b.grid_gray.begin(), b.grid_gray.end(), 105);
  EXPECT_FALSE(recompressed_luma_correlation(a.grid_gray, b.grid_gray).has_value());
  EXPECT_TRUE(are_images_recompressed_clones(a, b));
  EXPECT_TRUE(are_images_recompressed_clones(b, a));
  // A flat grid against one that is not (and would correlate with nothing).
  for (std::size_t i = 0; i < b.grid_gray.size(); ++i) b.grid_gray[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 97 : 103);
  // 97 and 103 are both 3 away from 100, so the block means stay small. One flat grid is enough to
  // skip the correlation.
  EXPECT_TRUE(are_images_recompressed_clones(a, b));
  EXPECT_TRUE(are_images_recompressed_clones(b, a));
}

TEST(RecompressedClones, MissingOrEmptyRecordsAreNoClones) {
  const RecompressionFingerprint a = clone_base();
  // The pointer form takes null as a missing record and answers false instead of failing.
  EXPECT_FALSE(are_images_recompressed_clones(&a, nullptr));
  EXPECT_FALSE(are_images_recompressed_clones(nullptr, &a));
  EXPECT_TRUE(are_images_recompressed_clones(&a, &a));
  EXPECT_FALSE(are_images_recompressed_clones(a, RecompressionFingerprint{}));
  // Two empty records are equal in every field, yet an empty hash can never match, so they are not
  // clones.
  EXPECT_FALSE(are_images_recompressed_clones(RecompressionFingerprint{}, RecompressionFingerprint{}));
  EXPECT_FALSE(are_images_recompressed_clones(a, test::other_photo(a)));
}

TEST(RecompressedClones, AHashThatIsNotHexadecimalIsTheCallersError) {
  const RecompressionFingerprint a = clone_base();
  RecompressionFingerprint b = a;
  // The length stays the same, so the digits really are compared and the exception reaches the
  // caller. A hash of another length, as in the gate table, just gives false.
  b.dhash[10] = 'g';
  EXPECT_THROW(are_images_recompressed_clones(a, b), InvalidArgumentError);
}
