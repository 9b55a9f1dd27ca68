// The engine with its real seams over generated photos: the quality score, the captions and the
// clone split read the files themselves.
#include <gtest/gtest.h>

#include <vector>

#include <vips/vips8>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/picture/image_library.hpp"
#include "review_harness.hpp"
#include "ui_modals/history_similarity/cluster_review/review_fixtures.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

using test::review_picture;

// Runs a full scoring pass and then the clone isolation on the same clusters. The isolation has to
// move the cluster holding a shrunken JPEG of the original to the owner and leave the cluster of
// two different pictures in the review.
TEST(RealMedia, ScoresCaptionsAndIsolatesTheRecompressedCopy) {
  initialize_image_library();
  test::TempDir dir;
  const std::string original = (dir / "original.png").string();
  const std::string copy = (dir / "copy.jpg").string();
  const std::string other = (dir / "other.png").string();
  review_picture(640, 480, false).write_to_file(original.c_str());
  // The copy is half the size, 320x240, and the bracketed suffix is libvips syntax for a save
  // option, here JPEG quality 60, not part of the file name.
  review_picture(640, 480, false).resize(0.5).write_to_file((copy + "[Q=60]").c_str());
  review_picture(640, 480, true).write_to_file(other.c_str());

  // The cluster starts with the worse copy kept, so the later check on keep_set can pass only if
  // the pass really replaced it.
  auto clones = test::make_cluster({copy, original}, {copy});
  clones->cluster_id = "img_1";
  auto genuine = test::make_cluster({other, original});
  genuine->cluster_id = "img_2";
  test::Harness h({clones, genuine});
  // The harness comes with a test scorer that does not read files. Both seams are emptied before
  // the defaults are installed, so that the real ones do the work.
  h.st->scorer = {};
  h.st->clone_splitter = {};
  install_default_review_seams(*h.st);
  std::vector<ClusterDecision> owner_got;
  h.st->on_auto_isolate_clones = [&](const std::vector<ClusterDecision>& d, const std::vector<ReviewClusterPtr>&) {
    owner_got = d;
  };

  start_async_scoring(h.st);
  ASSERT_TRUE(h.pump_until([&] { return h.ui.status_colour == "success"; }));
  h.settle();
  h.locked([&] {
    EXPECT_EQ(clones->keep_set, std::set<std::string>{original});  // the larger picture scores higher
    EXPECT_GT(clones->scores.at(original), clones->scores.at(copy));
    EXPECT_EQ(clones->meta_cache.at(copy).rfind("\U0001F4F7 copy.jpg\n320x240 px | ", 0), 0u) << clones->meta_cache.at(copy);
    EXPECT_NE(clones->meta_cache.at(original).find("640x480 px"), std::string::npos);
    return 0;
  });

  test::CaptureStderr err;
  auto_isolate_recompressed_clones(h.st);
  // The isolation runs in the background, and is_auto_selecting drops back to false when it ends,
  // so the callback's result is read only after that.
  ASSERT_TRUE(h.pump_until([&] { return !h.st->is_auto_selecting; }));
  ASSERT_EQ(owner_got.size(), 1u);
  // The decision's id is the cluster's own id plus "_recomp". It carries both items in their
  // original order and keeps only the original, and the cluster leaves the review list, so img_2
  // is then at index 0.
  EXPECT_EQ(owner_got[0].cluster_id, "img_1_recomp");
  EXPECT_EQ(owner_got[0].items, (std::vector<std::string>{copy, original}));
  EXPECT_EQ(owner_got[0].keep_set, std::set<std::string>{original});
  ASSERT_EQ(h.st->clusters.size(), 1u);
  EXPECT_EQ(h.st->clusters[0]->cluster_id, "img_2");
  EXPECT_EQ(err.text(), "");
}

}  // namespace
}  // namespace kestrix
