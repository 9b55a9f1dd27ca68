#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "kestrix/curation/similarity_detection/photo_grouping.hpp"
#include "signature_fixtures.hpp"

using namespace kestrix;
using namespace kestrix::similarity;
using kestrix::test::flipped;
using kestrix::test::HashBytes;
using kestrix::test::make_sig;
using kestrix::test::random_hash;

namespace {

using Groups = std::vector<std::vector<std::string>>;

Groups group(const PhotoSignatures& sigs, BandPass pass = BandPass::indexed) {
  auto g = group_photo_signatures(sigs, [] { return false; }, pass);
  EXPECT_TRUE(g.has_value());
  return g.value_or(Groups{});
}

void add(PhotoSignatures& sigs, const std::string& path, const HashBytes& hash, std::optional<double> ts = std::nullopt,
         const std::string& camera = "", std::uint8_t thumb = 100) {
  sigs.emplace_back(path, make_sig(path, hash, ts, camera, thumb));
}

// A library with everything the band pass must get right: piles over 25, bursts 3.0 and 3.5 s
// apart, edited copies far apart in capture order, buckets over 400, photos without a time.
PhotoSignatures planted_library(std::size_t target, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  PhotoSignatures sigs;
  std::size_t family = 0;
  auto ts_of = [&](double base) -> std::optional<double> {
    if (rng() % 10 == 0) return std::nullopt;
    return base + static_cast<double>(rng() % 5000);
  };
  while (sigs.size() < target) {
    const std::size_t kind = family % 10;
    HashBytes base = random_hash(rng);
    const double t0 = 1.6e9 + static_cast<double>(rng() % 31536000);
    const std::string folder = fmt::format("/lib/f{}", family % 37);
    if (kind < 2) {
      // A crowded bucket: bands 0 to 9 shared by very many photos.
      for (int k = 0; k < 10; ++k) base[static_cast<std::size_t>(k)] = 0;
    }
    if (kind == 3) {
      // A burst: one camera, 3.0 or 3.5 s apart, 30 bits apart (only the burst limits pass).
      const double gap = (family % 20 == 3) ? 3.0 : 3.5;
      add(sigs, fmt::format("{}/burst{}_a.jpg", folder, family), base, t0, "Cam X");
      add(sigs, fmt::format("{}/burst{}_b.jpg", folder, family), flipped(base, 30, rng), t0 + gap, "Cam X");
    } else if (kind == 4) {
      // An edited copy and its original, a day apart at most, other photos between them.
      const int digits = static_cast<int>(1000 + family);
      HashBytes other = random_hash(rng);
      if (family % 20 == 4) other[7] = base[7];  // sharing one band
      add(sigs, fmt::format("{}/IMG_{}.HEIC", folder, digits), base, t0);
      add(sigs, fmt::format("{}/IMG_E{}.JPG", folder, digits), other, t0 + 80000.0);
    } else {
      // A family of near-copies: 1 to 60 of them, 0 to 14 bits from the original.
      const std::size_t n = 1 + rng() % 60;
      for (std::size_t c = 0; c < n && sigs.size() < target; ++c) {
        add(sigs, fmt::format("{}/p{}_{}.jpg", folder, family, c), flipped(base, static_cast<int>(rng() % 15), rng),
            ts_of(t0), "", static_cast<std::uint8_t>(100 + rng() % 20));
      }
    }
    ++family;
  }
  std::shuffle(sigs.begin(), sigs.end(), rng);
  return sigs;
}

std::size_t largest_bucket(const PhotoSignatures& sigs) {
  std::map<std::pair<int, std::string>, std::size_t> buckets;
  std::size_t most = 0;
  for (const auto& [p, s] : sigs) {
    for (int k = 0; k < 32; ++k) most = std::max(most, ++buckets[{k, s.hash.substr(2 * k, 2)}]);
  }
  return most;
}

}  // namespace

TEST(PhotoGrouping, IndexedEqualsTheAllPairsReferenceOnAPlantedLibrary) {
  const PhotoSignatures sigs = planted_library(20000, 7);
  ASSERT_GT(largest_bucket(sigs), 400u);
  const Groups indexed = group(sigs);
  const Groups reference = group(sigs, BandPass::brute_force);
  EXPECT_EQ(indexed, reference);
  // Piles over 25 are cut at 25; bursts and edited copies came out.
  ASSERT_FALSE(indexed.empty());
  EXPECT_EQ(indexed.front().size(), 25u);
  auto has_group_with = [&](const std::string& needle) {
    return std::any_of(indexed.begin(), indexed.end(), [&](const auto& g) {
      return std::any_of(g.begin(), g.end(), [&](const std::string& p) { return p.find(needle) != std::string::npos; });
    });
  };
  EXPECT_TRUE(has_group_with("burst3_a.jpg"));    // 3.0 s apart: a burst pair
  EXPECT_FALSE(has_group_with("burst13_a.jpg"));  // 3.5 s apart: the normal limits refuse 30 bits
  EXPECT_TRUE(has_group_with("IMG_1004.HEIC"));   // edited copy sharing a band
  // Two runs give the same list.
  EXPECT_EQ(group(sigs), indexed);
}

TEST(PhotoGrouping, WithoutBucketsOver400AllThreeWaysAgree) {
  const PhotoSignatures all = planted_library(6000, 11);
  PhotoSignatures sigs;
  for (const auto& e : all) {
    // Leave out the crowded buckets.
    int zeros = 0;
    for (int k = 0; k < 10; ++k) zeros += e.second.hash.compare(2 * k, 2, "00") == 0 ? 1 : 0;
    if (zeros < 3) sigs.push_back(e);
  }
  ASSERT_LE(largest_bucket(sigs), 400u);
  const Groups walked = group(sigs, BandPass::bucket_walk);
  EXPECT_EQ(group(sigs), walked);
  EXPECT_EQ(group(sigs, BandPass::brute_force), walked);
  EXPECT_GT(walked.size(), 50u);
}

TEST(PhotoGrouping, APairSharingOnlyCrowdedBucketsIsStillJoined) {
  std::mt19937_64 rng(3);
  PhotoSignatures sigs;
  auto crowded = [&] {
    HashBytes h = random_hash(rng);
    for (int k = 0; k < 10; ++k) h[static_cast<std::size_t>(k)] = 0;
    return h;
  };
  const HashBytes a = crowded();
  HashBytes b = a;
  for (int k = 10; k < 32; ++k) test::flip_bit(b, k * 8);  // 22 bits, every band from 10 on differs
  add(sigs, "/lib/a.jpg", a, 1000.0);
  for (int i = 0; i < 420; ++i) add(sigs, fmt::format("/lib/x{}.jpg", i), crowded(), 2000.0 + i);
  add(sigs, "/lib/b.jpg", b, 9000.0);
  const Groups expected = {{"/lib/a.jpg", "/lib/b.jpg"}};
  EXPECT_EQ(group(sigs), expected);
  EXPECT_EQ(group(sigs, BandPass::brute_force), expected);
  // The bucket walk skips buckets of more than 400 photos and misses them.
  EXPECT_EQ(group(sigs, BandPass::bucket_walk), Groups{});
}

TEST(PhotoGrouping, NoGroupGrowsBeyond25) {
  std::mt19937_64 rng(5);
  const HashBytes h = random_hash(rng);
  PhotoSignatures sigs;
  for (int i = 0; i < 30; ++i) add(sigs, fmt::format("/lib/c{:02}.jpg", i), h);
  const Groups g = group(sigs);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].size(), 25u);
  EXPECT_EQ(g[1].size(), 5u);
  EXPECT_EQ(group(sigs, BandPass::brute_force), g);
  EXPECT_EQ(group(sigs, BandPass::bucket_walk), g);
}

TEST(PhotoGrouping, BurstLimitsOnlyForOneCameraWithinThreeSeconds) {
  struct Case {
    double gap;
    std::string cam_a;
    std::string cam_b;
    bool joined;
  };
  const Case cases[] = {
      {3.0, "Cam", "Cam", true},   {0.0, "Cam", "Cam", true},  {3.5, "Cam", "Cam", false},
      {1.0, "Cam", "Other", false}, {1.0, "", "", false},
  };
  for (const Case& c : cases) {
    std::mt19937_64 rng(9);
    const HashBytes a = random_hash(rng);
    PhotoSignatures sigs;
    add(sigs, "/lib/a.jpg", a, 100.0, c.cam_a);
    add(sigs, "/lib/b.jpg", flipped(a, 30, rng), 100.0 + c.gap, c.cam_b);
    EXPECT_EQ(group(sigs).size(), c.joined ? 1u : 0u) << c.gap << " " << c.cam_a << "/" << c.cam_b;
  }
}

TEST(PhotoGrouping, EditedCopiesJoinWithoutComparison) {
  struct Case {
    std::string a;
    std::string b;
    std::optional<double> ts_b;
    bool edited;
  };
  const Case cases[] = {
      {"/d/IMG_0100.HEIC", "/d/IMG_E0100.JPG", 0.0, true},
      {"/d/img_e0042.jpg", "/d/IMG_0042.PNG", 86400.0, true},
      {"/d/IMG_0100.HEIC", "/d/IMG_E0100.JPG", std::nullopt, true},
      {"/d/IMG_0100.HEIC", "/d/IMG_E0100.JPG", 86401.0, false},
      {"/d/IMG_0100.HEIC", "/e/IMG_E0100.JPG", 0.0, false},
      {"/d/IMG_1234.JPG", "/d/IMG_12345.JPG", 0.0, false},
      {"/d/IMG_E1234.JPG", "/d/IMG_E1234.HEIC", 0.0, false},
      {"/d/IMG_123.JPG", "/d/IMG_E123.JPG", 0.0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_is_ios_edited_pair(c.a, 0.0, c.b, c.ts_b), c.edited) << c.a << " " << c.b;
    // Signatures far apart: only the name joins them (the window pass meets the two).
    std::mt19937_64 rng(1);
    PhotoSignatures sigs;
    add(sigs, c.a, random_hash(rng), 0.0);
    add(sigs, c.b, random_hash(rng), c.ts_b);
    EXPECT_EQ(group(sigs).size(), c.edited ? 1u : 0u) << c.a << " " << c.b;
  }
}

TEST(PhotoGrouping, AHashOfAnotherLengthTakesPartInTheWindowOnly) {
  PhotoSignatures near;
  near.emplace_back("/l/a.jpg", make_sig("/l/a.jpg", {}, 1.0));
  near.back().second.hash = "abcd";
  near.emplace_back("/l/b.jpg", near.back().second);
  near.back().second.path = "/l/b.jpg";
  EXPECT_EQ(group(near).size(), 1u);

  PhotoSignatures far = near;
  far.back().second.capture_ts = 1000.0;
  std::mt19937_64 rng(2);
  for (int i = 0; i < 29; ++i) add(far, fmt::format("/l/m{}.jpg", i), random_hash(rng), 10.0 + i);
  EXPECT_EQ(group(far).size(), 0u);
}

TEST(PhotoGrouping, PhotosWithoutTimeComeLastInNameOrder) {
  // Two copies 29 places apart in name order are met by the window; 30 places apart only by
  // the band pass, which needs a 64-character hash.
  std::mt19937_64 rng(4);
  const HashBytes copy = random_hash(rng);
  PhotoSignatures sigs;
  add(sigs, "/l/a000.jpg", copy);
  for (int i = 1; i < 30; ++i) add(sigs, fmt::format("/l/a{:03}.jpg", i), random_hash(rng));
  add(sigs, "/l/a030.jpg", copy);
  add(sigs, "/l/timed.jpg", copy, 5.0);
  const Groups g = group(sigs);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0], (std::vector<std::string>{"/l/a000.jpg", "/l/a030.jpg", "/l/timed.jpg"}));
}

TEST(PhotoGrouping, EqualGroupsKeepTheOrderOfTheirFirstPhoto) {
  std::mt19937_64 rng(6);
  const HashBytes x = random_hash(rng);
  const HashBytes y = random_hash(rng);
  PhotoSignatures sigs;
  // Same size, same first file name: the group whose photo comes first in capture order first.
  add(sigs, "/b/IMG_0001.JPG", x, 50.0);
  add(sigs, "/b/IMG_0002.JPG", x, 51.0);
  add(sigs, "/a/IMG_0001.JPG", y, 60.0);
  add(sigs, "/a/IMG_0002.JPG", y, 61.0);
  const Groups g = group(sigs);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0][0], "/b/IMG_0001.JPG");
  EXPECT_EQ(g[1][0], "/a/IMG_0001.JPG");
}

TEST(PhotoGrouping, ACancelInEitherPassGivesNothing) {
  const PhotoSignatures sigs = planted_library(500, 13);
  for (int after : {0, 1, 100, 499, 500, 501}) {
    for (BandPass pass : {BandPass::indexed, BandPass::brute_force, BandPass::bucket_walk}) {
      int calls = 0;
      auto g = group_photo_signatures(sigs, [&] { return calls++ >= after; }, pass);
      EXPECT_FALSE(g.has_value()) << after;
    }
  }
}
