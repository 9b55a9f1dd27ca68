// Splitting re-compressed clones out of a cluster: groupings, masters and the two results on
// fingerprints handed in by a stand-in, the extension and media gates before anything is read,
// and one run on real files.

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/clone_split.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/recompressed_clones.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"
#include "vision_hygiene/similarity_lsh/clone_fixtures.hpp"
#include "vision_hygiene/pixel_fixtures.hpp"

using namespace kestrix;
using namespace kestrix::test;

namespace {

// Fingerprints by path; paths without one have none. Remembers what was asked, in order.
struct StandIn {
  // A std::map does not move its entries when others are inserted, so the references that add()
  // returns stay valid while a test adds more.
  std::map<std::string, RecompressionFingerprint> fps;
  std::vector<std::string> asked;
  RecompressionFingerprinter fn() {
    return [this](const std::string& p) -> std::optional<RecompressionFingerprint> {
      // Recorded before the lookup, so paths without a fingerprint show up in `asked` too.
      asked.push_back(p);
      auto it = fps.find(p);
      if (it == fps.end()) return std::nullopt;
      return it->second;
    };
  }
  // A photo of `pixels` pixels, with or without lens EXIF.
  RecompressionFingerprint& add(const std::string& path, const RecompressionFingerprint& like, std::int64_t pixels,
                                bool lens = false) {
    // All values come from `like`, so two entries made from one fingerprint differ just in path,
    // pixels and lens flag until the test changes more. Width, height and aspect are not adapted
    // to `pixels`.
    RecompressionFingerprint fp = like;
    fp.path = path;
    fp.pixels = pixels;
    fp.has_lens = lens;
    // The assignment returns a reference to the stored entry, so a test can write add(...).aspect
    // = 1.5 and change what fn() will hand out.
    return fps[path] = fp;
  }
};

CloneSplitCluster photos(std::vector<std::string> items, std::optional<std::string> id = "img_7") {
  // Keep set and media type stay at their defaults; tests that need them set them afterwards.
  CloneSplitCluster c;
  c.items = std::move(items);
  c.cluster_id = std::move(id);
  return c;
}

const RecompressionFingerprint kPhoto = clone_base();
// Its hash differs from that of kPhoto in 40 of 256 bits and its grids are the inverted ones, so
// the two count as different shots.
const RecompressionFingerprint kOther = other_photo(clone_base());

}  // namespace

TEST(CloneSplit, AMasterAndItsCopyBesideAnotherShot) {
  StandIn s;
  s.add("A.jpg", kPhoto, 12000000, true);
  s.add("A2.jpg", kPhoto, 2000000);
  s.add("B.jpg", kOther, 12000000, true);
  CloneSplitCluster c = photos({"A.jpg", "A2.jpg", "B.jpg"});
  const CloneSplitResult r = split_recompressed_clones_in_cluster(c, &IMAGE_EXTS, s.fn());
  ASSERT_TRUE(r.decision);
  // The suffix is added to the cluster's own identifier. The decision lists the whole group, with
  // the 12-megapixel file as the one to keep.
  EXPECT_EQ(*r.decision, (ClusterDecision{"img_7_recomp", "image", {"A.jpg", "A2.jpg"}, {"A.jpg"},
                                          "Auto-Isolated Re-Compressed Clone", false, {}}));
  ASSERT_TRUE(r.remaining);
  // The master appears in both results: it is kept in the decision and stays in the remaining
  // cluster to be compared with B.jpg, while its copy leaves.
  EXPECT_EQ(r.remaining->items, (std::vector<std::string>{"A.jpg", "B.jpg"}));
  EXPECT_EQ(r.remaining->keep_set, (std::set<std::string>{"A.jpg"}));
  EXPECT_EQ(s.asked, c.items);  // one fingerprint a member, in member order
}

TEST(CloneSplit, ClonesJoinThroughAChain) {
  // A and B, B and C are within the aspect limit of each other; A and C are not.
  StandIn s;
  s.add("A.jpg", kPhoto, 2000000).aspect = 1.50;
  s.add("B.jpg", kPhoto, 3000000).aspect = 1.51;
  s.add("C.jpg", kPhoto, 2000000).aspect = 1.52;
  // This checks the premise: the aspects 1.50 and 1.52 are too far apart to match directly, so C
  // can join A just through B at 1.51. Without it the test could pass with no chain at all.
  ASSERT_FALSE(are_images_recompressed_clones(s.fps["A.jpg"], s.fps["C.jpg"]));
  const CloneSplitResult r = split_recompressed_clones_in_cluster(photos({"A.jpg", "B.jpg", "C.jpg"}), nullptr, s.fn());
  ASSERT_TRUE(r.decision);
  EXPECT_EQ(r.decision->items, (std::vector<std::string>{"A.jpg", "B.jpg", "C.jpg"}));
  // B has 3,000,000 pixels against 2,000,000 for the others, so the master need not be the first
  // listed.
  EXPECT_EQ(r.decision->keep_set, (std::set<std::string>{"B.jpg"}));
  EXPECT_FALSE(r.remaining);  // only the master is left
}

TEST(CloneSplit, TwoGroupsKeepOneMasterEach) {
  StandIn s;
  s.add("A.jpg", kPhoto, 400000);
  s.add("B.jpg", kOther, 9000000);
  s.add("A2.jpg", kPhoto, 8000000);
  s.add("B2.jpg", kOther, 500000);
  // other_photo() applied twice undoes itself, so C has the grids of kPhoto, and its hash is then
  // set to 20 bits away from that of kPhoto. The hash alone therefore keeps C out of the group of
  // A.
  s.add("C.jpg", other_photo(kOther), 500000).dhash = flip_bits(kPhoto.dhash, 20);
  const CloneSplitResult r =
      split_recompressed_clones_in_cluster(photos({"A.jpg", "B.jpg", "A2.jpg", "B2.jpg", "C.jpg"}), nullptr, s.fn());
  ASSERT_TRUE(r.decision);
  // Both groups go into one decision, and its items follow the order of the cluster, not that of
  // the groups.
  EXPECT_EQ(r.decision->items, (std::vector<std::string>{"A.jpg", "B.jpg", "A2.jpg", "B2.jpg"}));
  EXPECT_EQ(r.decision->keep_set, (std::set<std::string>{"A2.jpg", "B.jpg"}));
  ASSERT_TRUE(r.remaining);
  // A.jpg and B2.jpg leave as copies; the two masters and the unmatched C stay in member order.
  EXPECT_EQ(r.remaining->items, (std::vector<std::string>{"B.jpg", "A2.jpg", "C.jpg"}));
  EXPECT_EQ(r.remaining->keep_set, (std::set<std::string>{"B.jpg"}));  // the first survivor
}

// The expected buckets, 80 for 4,000,000 pixels and 40 for 2,000,000, fit steps of 50,000;
// 4,020,000 is 80.4 steps and falls into bucket 80 as well. Small differences in pixel count
// therefore do not outweigh the later parts of the key.
TEST(CloneSplit, TheRankKeyOrdersBucketLensSizeAndSharpness) {
  // 4,000,000 and 4,020,000 pixels share bucket 80: the lens flag decides, then the size, then the
  // sharpness; equal keys leave the first listed as master.
  struct Case {
    const char* name;
    bool lens_a, lens_b;
    std::int64_t size_a, size_b;
    double sharp_a, sharp_b;
    const char* master;
  };
  // Each row makes one part of the key decide and, where it can, sets the later parts against it:
  // in the second row b.jpg is larger but less sharp and still wins. In the last row b.jpg has
  // 20,000 pixels more, yet the tie goes to a.jpg.
  const Case cases[] = {
      {"lens wins over pixels in one bucket", true, false, 1000, 2000, 1.0, 9.0, "a.jpg"},
      {"then the larger file", false, false, 1000, 2000, 9.0, 1.0, "b.jpg"},
      {"then the sharper copy", true, true, 3000, 3000, 5.0, 6.0, "b.jpg"},
      {"equal keys: the first listed", false, false, 3000, 3000, 5.0, 5.0, "a.jpg"},
  };
  for (const Case& c : cases) {
    StandIn s;
    // The reference still points at the stored entry after b.jpg is added, which the rank check
    // below relies on.
    RecompressionFingerprint& a = s.add("a.jpg", kPhoto, 4000000, c.lens_a);
    a.file_size = c.size_a;
    a.sharpness = c.sharp_a;
    RecompressionFingerprint& b = s.add("b.jpg", kPhoto, 4020000, c.lens_b);
    b.file_size = c.size_b;
    b.sharpness = c.sharp_b;
    EXPECT_EQ(std::get<0>(_recompressed_master_rank_key(a)), 80);
    const CloneSplitResult r = split_recompressed_clones_in_cluster(photos({"a.jpg", "b.jpg"}), nullptr, s.fn());
    ASSERT_TRUE(r.decision) << c.name;
    EXPECT_EQ(r.decision->keep_set, (std::set<std::string>{c.master})) << c.name;
  }
  // Across buckets, pixels win over everything else.
  StandIn s;
  s.add("small.jpg", kPhoto, 2000000, true).file_size = 9000000;
  // 12,000,000 pixels lie in a far higher bucket, so neither the missing lens flag nor a size of
  // 10 bytes matters.
  s.add("large.jpg", kPhoto, 12000000, false).file_size = 10;
  const CloneSplitResult r = split_recompressed_clones_in_cluster(photos({"small.jpg", "large.jpg"}), nullptr, s.fn());
  ASSERT_TRUE(r.decision);
  EXPECT_EQ(r.decision->keep_set, (std::set<std::string>{"large.jpg"}));
  // The key holds, in order of weight, the bucket, the lens flag as 0 or 1, the file size and the
  // sharpness, here the 100.0 set by clone_base().
  EXPECT_EQ(_recompressed_master_rank_key(s.fps["small.jpg"]), (RecompressedMasterRank{40, 1, 9000000, 100.0}));
}

TEST(CloneSplit, MembersWithoutAFingerprintStayForReview) {
  StandIn s;
  s.add("A.jpg", kPhoto, 12000000);
  s.add("A2.jpg", kPhoto, 2000000);
  const CloneSplitResult r = split_recompressed_clones_in_cluster(photos({"broken.jpg", "A.jpg", "A2.jpg"}), nullptr, s.fn());
  ASSERT_TRUE(r.decision);
  EXPECT_EQ(r.decision->items, (std::vector<std::string>{"A.jpg", "A2.jpg"}));
  ASSERT_TRUE(r.remaining);
  EXPECT_EQ(r.remaining->items, (std::vector<std::string>{"broken.jpg", "A.jpg"}));
  // Only one member with a fingerprint: nothing is decided.
  StandIn lone;
  lone.add("A.jpg", kPhoto, 12000000);
  // A single fingerprint leaves no pair to compare, so the result has neither a decision nor a
  // remaining cluster.
  EXPECT_TRUE(split_recompressed_clones_in_cluster(photos({"broken.jpg", "A.jpg"}), nullptr, lone.fn()).unchanged());
}

TEST(CloneSplit, TheRemainingKeepSetIsNarrowedToTheSurvivors) {
  StandIn s;
  s.add("A.jpg", kPhoto, 12000000);
  s.add("A2.jpg", kPhoto, 2000000);
  s.add("B.jpg", kOther, 12000000);
  // The grids are those of kPhoto again with a hash 20 bits away, so C matches neither group and
  // survives beside B.
  s.add("C.jpg", other_photo(kOther), 100).dhash = flip_bits(kPhoto.dhash, 20);
  struct Case {
    std::optional<std::vector<std::string>> keep;
    std::set<std::string> narrowed;
  };
  // The earlier keep set is cut down to the members that survive. {A2, C, B} loses A2 and becomes
  // {B, C}, and the master A.jpg is not added to it. When nothing is left, as for {A2}, for an
  // empty list or for none, the first survivor A.jpg is kept.
  const Case cases[] = {
      {std::vector<std::string>{"A2.jpg"}, {"A.jpg"}},                // only a copy now set aside
      {std::vector<std::string>{"A2.jpg", "C.jpg", "B.jpg"}, {"B.jpg", "C.jpg"}},
      {std::vector<std::string>{}, {"A.jpg"}},
      {std::nullopt, {"A.jpg"}},                                      // absent, or not a set or list
  };
  for (const Case& c : cases) {
    // The cluster is built anew for each case, while the fingerprints are shared because the split
    // does not change them.
    CloneSplitCluster cluster = photos({"A.jpg", "A2.jpg", "B.jpg", "C.jpg"});
    cluster.keep_set = c.keep;
    const CloneSplitResult r = split_recompressed_clones_in_cluster(cluster, nullptr, s.fn());
    ASSERT_TRUE(r.remaining);
    EXPECT_EQ(r.remaining->items, (std::vector<std::string>{"A.jpg", "B.jpg", "C.jpg"}));
    EXPECT_EQ(r.remaining->keep_set, c.narrowed);
  }
}

TEST(CloneSplit, NothingDecidedLeavesTheClusterAsItIs) {
  StandIn s;
  s.add("A.jpg", kPhoto, 12000000);
  s.add("B.jpg", kOther, 12000000);
  EXPECT_TRUE(split_recompressed_clones_in_cluster(photos({"A.jpg", "B.jpg"}), nullptr, s.fn()).unchanged());
  // The same path listed twice, nothing else matching: one file is never its own copy.
  const CloneSplitResult twice = split_recompressed_clones_in_cluster(photos({"A.jpg", "B.jpg", "A.jpg"}), nullptr, s.fn());
  EXPECT_TRUE(twice.unchanged());
  EXPECT_FALSE(twice.remaining);
  // Fewer than two members.
  EXPECT_TRUE(split_recompressed_clones_in_cluster(photos({}), nullptr, s.fn()).unchanged());
  EXPECT_TRUE(split_recompressed_clones_in_cluster(photos({"A.jpg"}), nullptr, s.fn()).unchanged());
}

TEST(CloneSplit, TheDecisionIdentifierDefaultsToImg) {
  StandIn s;
  s.add("A.jpg", kPhoto, 12000000);
  s.add("A2.jpg", kPhoto, 2000000);
  // With no cluster identifier "img" takes its place before the suffix is added.
  const CloneSplitResult r = split_recompressed_clones_in_cluster(photos({"A.jpg", "A2.jpg"}, std::nullopt), nullptr, s.fn());
  ASSERT_TRUE(r.decision);
  EXPECT_EQ(r.decision->cluster_id, "img_recomp");
}

TEST(CloneSplit, ExtensionsAndMediaKindsAreTestedBeforeAnyFileIsRead) {
  StandIn s;
  s.add("/p/IMG_0001.JPG", kPhoto, 12000000);
  s.add("/p/copy.jpg", kPhoto, 2000000);
  s.add("/p/raw.dng", kPhoto, 2000000);
  struct Case {
    const char* other;  // the member beside /p/IMG_0001.JPG
    // Null selects the built-in set, whereas a pointer to an empty set refuses every extension.
    const ExtSet* exts;
    std::optional<std::string> media;
    bool decided;
  };
  const ExtSet none;
  const Case cases[] = {
      {"/p/copy.jpg", nullptr, std::nullopt, true},      // IMG_0001.JPG: the extension lower-cased
      {"/p/copy.jpg", nullptr, "image", true},
      {"/p/copy.jpg", nullptr, "video", false},
      {"/p/copy.jpg", nullptr, "audio", false},
      {"/p/photo", nullptr, std::nullopt, false},        // no extension
      {"/p/.jpg", nullptr, std::nullopt, false},         // a name that is only a dot and letters
      {"/p/..jpg", nullptr, std::nullopt, false},
      {"/p/clip.mp4", nullptr, std::nullopt, false},
      {"/p/raw.dng", nullptr, std::nullopt, false},      // not in the built-in set
      {"/p/raw.dng", &IMAGE_EXTS, std::nullopt, true},   // in the photo extensions
      {"/p/copy.jpg", &none, std::nullopt, false},       // an empty set accepts nothing
  };
  for (const Case& c : cases) {
    s.asked.clear();
    CloneSplitCluster cluster = photos({"/p/IMG_0001.JPG", c.other});
    cluster.media_type = c.media;
    const CloneSplitResult r = split_recompressed_clones_in_cluster(cluster, c.exts, s.fn());
    EXPECT_EQ(!r.unchanged(), c.decided) << c.other;
    if (!c.decided) {
      // Several of these paths have no fingerprint and would be left undecided anyway. The empty
      // list shows that the gate stopped them first, before even the valid IMG_0001.JPG was
      // fingerprinted.
      EXPECT_TRUE(s.asked.empty()) << c.other;
    }
  }
  // The extension is returned with its letters as written, so lower-casing is a separate step
  // before the set is searched.
  EXPECT_EQ(recomp_clone_extension("C:\\p\\x.Png"), ".Png");
  // The dot belongs to the folder name, so the file has no extension.
  EXPECT_EQ(recomp_clone_extension("/a.b/photo"), "");
  EXPECT_EQ(recomp_clone_extension("/p/.hidden.jpeg"), ".jpeg");
  // A closing dot gives "." and not an empty text, which differs from a name without any dot.
  EXPECT_EQ(recomp_clone_extension("/p/name."), ".");
}

TEST(CloneSplit, APictureAndItsSmallerJpegCopyOnDisk) {
  TempDir dir;
  // A smooth picture with structure in both directions.
  const RgbaImage picture = draw_rgb(640, 480, [](int x, int y) {
    return Rgb{static_cast<std::uint8_t>(230 - x * 180 / 640), static_cast<std::uint8_t>(40 + (y * 150 / 480)),
               static_cast<std::uint8_t>(60 + (x * y) / 3072)};
  });
  const std::string original = (dir / "original.png").string();
  write_picture(original, picture);
  const std::string copy = (dir / "copy.jpg").string();
  initialize_image_library();
  // The copy is 320 x 240, a quarter of the pixels, and the bracketed quality is read by the
  // library as a save option and not as part of the file name.
  vips_from_raster(picture).resize(0.5).write_to_file((copy + "[Q=60]").c_str());
  const std::string other = (dir / "other.png").string();
  // A checkerboard of 40-pixel squares with the same size and aspect as the original, so its
  // content has to tell it apart.
  write_picture(other, draw_rgb(640, 480, [](int x, int y) { return grey_rgb(static_cast<std::uint8_t>((x / 40 + y / 40) % 2 ? 40 : 210)); }));

  CaptureStderr err;
  // No fingerprinter is passed, so this run reads the files themselves. The copy is listed first
  // on purpose: the original must win by its 307,200 pixels against 76,800 and not by its place.
  const CloneSplitResult r = split_recompressed_clones_in_cluster(photos({copy, original}), &IMAGE_EXTS);
  ASSERT_TRUE(r.decision);
  EXPECT_EQ(r.decision->items, (std::vector<std::string>{copy, original}));
  EXPECT_EQ(r.decision->keep_set, (std::set<std::string>{original}));
  EXPECT_FALSE(r.remaining);
  const CloneSplitResult three = split_recompressed_clones_in_cluster(photos({copy, other, original}), &IMAGE_EXTS);
  ASSERT_TRUE(three.remaining);
  // The copy is set aside, and the two remaining pictures keep the order they had in the cluster.
  EXPECT_EQ(three.remaining->items, (std::vector<std::string>{other, original}));
  EXPECT_EQ(err.text(), "");
}
