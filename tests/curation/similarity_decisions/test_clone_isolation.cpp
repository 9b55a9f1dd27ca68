// Phase 3's automatic clone isolation: the audit's order, progress, cancel and failures with a
// scripted split, and real re-compressed copies set aside through the decisions.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include "curation_fake_host.hpp"
#include "kestrix/curation/similarity_decisions/clone_isolation.hpp"
#include "kestrix/curation/similarity_decisions/similarity_decisions.hpp"
#include "kestrix/picture/image_file.hpp"
#include "measured_heif.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"
#include "vision_hygiene/pixel_fixtures.hpp"

using namespace kestrix;
using namespace kestrix::similarity_decisions;
namespace fs = std::filesystem;

namespace {

// Checks the audit that finds re-compressed copies in photo clusters and hands the resulting
// decisions to a callback that moves them. The early tests pair a split scripted by file name with
// callbacks that only report what would have moved, so counts, order and messages can be worked
// out by hand. The later ones use the real splitter, first with real moves in a temporary library,
// then directly with a store of earlier measurements to count image decodes. The fake hosts
// collect log lines and progress calls, which the tests read back after the audit returns.
CloneSplitCluster photo_cluster(std::vector<std::string> items, std::optional<std::string> type = "image") {
  CloneSplitCluster c;
  c.items = std::move(items);
  c.media_type = std::move(type);
  return c;
}

// A split that decides "<first> keeps, the rest are clones" for clusters whose first item starts
// with "clone", and nothing otherwise.
CloneSplitResult scripted_split(const CloneSplitCluster& c) {
  CloneSplitResult r;
  // Stands for a cluster whose files can't be read; the audit has to survive the exception.
  if (c.items.front().rfind("boom", 0) == 0) throw std::runtime_error("unreadable");
  if (c.items.front().rfind("clone", 0) != 0) return r;
  ClusterDecision d;
  d.items = c.items;
  d.keep_set = {c.items.front()};
  r.decision = d;
  // With four or more items the first and last are also left for review, so the cluster has a
  // decision and still isn't resolved: clone_7, x7, y7, z7 leaves clone_7 and z7.
  if (c.items.size() > 3) r.remaining = RemainingCluster{{c.items.front(), c.items.back()}, {}};
  return r;
}

}  // namespace

TEST(CloneIsolation, PoolSizes) {
  EXPECT_EQ(clone_pool_size(1), 2u);
  EXPECT_EQ(clone_pool_size(16), 6u);
  // Zero isn't raised to the minimum as 1 is: it gives 4, while 1 gives 2. 3 stays 3, and 16 is
  // cut to 6.
  EXPECT_EQ(clone_pool_size(0), 4u);
  EXPECT_EQ(clone_pool_size(3), 3u);
}

TEST(CloneIsolation, NothingToAuditLeavesTheInputAndLogsNothing) {
  test::FakeCurationHost host;
  int applied = 0;
  const auto none = auto_isolate_recompressed_clones(host, {}, [&](auto&) { ++applied; return DecisionSummary{}; }, scripted_split);
  EXPECT_TRUE(none.input_unchanged);
  // Both clusters start with "clone", so the split would decide them if it were asked. The first
  // is passed over for its type, the second because a single photo can't have a copy beside it.
  const auto videos = auto_isolate_recompressed_clones(
      host, {photo_cluster({"clone_a", "b"}, "video"), photo_cluster({"clone_a"})}, [&](auto&) { ++applied; return DecisionSummary{}; },
      scripted_split);
  EXPECT_TRUE(videos.input_unchanged);
  EXPECT_TRUE(host.logs.empty());
  EXPECT_EQ(applied, 0);
}

TEST(CloneIsolation, DecisionsInInputOrderOneApplicationTwoLines) {
  test::FakeCurationHost host;
  std::vector<CloneSplitCluster> clusters;
  for (int i = 0; i < 40; ++i) {
    // Matches 3, 13, 23 and 33: four clusters of one keeper and two clones each.
    if (i % 10 == 3) {
      const std::string n = std::to_string(i);
      clusters.push_back(photo_cluster({"clone_" + n, "x" + n, "y" + n}, std::nullopt));  // no type: audited
    } else if (i == 7) {
      // Four items, so three clones and a remainder to review.
      clusters.push_back(photo_cluster({"clone_7", "x7", "y7", "z7"}));
    } else if (i == 8) {
      clusters.push_back(photo_cluster({"boom", "x"}));
    } else {
      clusters.push_back(photo_cluster({"p" + std::to_string(i), "q"}));
    }
  }
  std::vector<std::vector<ClusterDecision>> applied;
  test::CaptureStderr err;
  const auto out =
      auto_isolate_recompressed_clones(host, clusters, [&](const auto& d) {
        // Each call is recorded, which shows that the decisions arrive together in one application
        // and not cluster by cluster.
        applied.push_back(d);
        // Every discard moves but two: x3 (kept by another decision) and y13 (its move failed).
        DecisionSummary moved;
        for (const ClusterDecision& c : d) {
          // Starts at 1 because the scripted split keeps the first item.
          for (std::size_t i = 1; i < c.items.size(); ++i) {
            const std::string& item = c.items[i];
            // Both are left out of moved_pairs, but only y13 gets a reason below. x3 has none and
            // no decision keeps it, so the audit must fall back to its general message.
            if (item == "x3" || item == "y13") continue;
            moved.moved_pairs.emplace_back(item, "q/" + item);
          }
        }
        moved.stayed.emplace("y13", StayReason::missing);
        return moved;
      }, scripted_split, 16);
  // The number in the warning is the zero-based place in the input. The counts below show that the
  // audit went on after it.
  EXPECT_NE(err.text().find("[PHASE 3 AUTO-CLONE WARNING] Cluster 8: unreadable"), std::string::npos);
  ASSERT_EQ(applied.size(), 1u);
  std::vector<std::string> order;
  for (const auto& d : applied[0]) order.push_back(d.items.front());
  EXPECT_EQ(order, (std::vector<std::string>{"clone_3", "clone_7", "clone_13", "clone_23", "clone_33"}));
  // Four clusters give 2 clones each and cluster 7 gives 3, which makes 11; x3 and y13 stay, so 9
  // moved.
  EXPECT_EQ(out.clones_moved, 4 * 2 + 3 - 2);  // what left the library
  EXPECT_EQ(out.clones_kept_in_place, 2);
  // Clusters 3, 13, 23 and 33. Those of x3 and y13 still count as resolved: the split settles
  // this, not the success of the moves.
  EXPECT_EQ(out.resolved_clusters, 4);
  // The 34 clusters without a decision, the unreadable cluster 8 and the remainder of cluster 7.
  EXPECT_EQ(out.remaining_clusters, 36);
  std::vector<std::int64_t> done;
  for (const auto& p : host.etas) done.push_back(p.processed);
  // Progress is reported after every 15 clusters and once more at the end, although 40 isn't a
  // multiple of 15.
  EXPECT_EQ(done, (std::vector<std::int64_t>{15, 30, 40}));
  EXPECT_EQ(host.etas.front().label, "Phase 3 (Re-Compressed Clones)");
  // The opening line, the summary, the warning about copies that stayed, and one line for each of
  // the two.
  ASSERT_EQ(host.logs.size(), 5u);
  EXPECT_EQ(host.logs[0], "\u26A1 [Phase 3 Auto-Clones] Auditing 40 photo cluster(s) for exact re-compressed clones...");
  EXPECT_EQ(host.logs[1],
            "\u26A1 [Phase 3 Auto-Clones] Isolated 9 exact re-compressed clone(s) (4 cluster(s) resolved "
            "automatically; 36 genuine cluster(s) left for visual curation).");
  EXPECT_EQ(host.logs[2],
            "\u26A0\uFE0F [Phase 3 Auto-Clones] 2 re-compressed clone(s) stayed in place (kept by another "
            "decision, or their move failed).");
  // Each copy that stayed, in the decisions' order, with its reason (a copy the applier says
  // nothing of failed to move).
  EXPECT_EQ(host.logs[3], "   \u2022 'x3': its move failed (the transfer's error is in the error output)");
  EXPECT_EQ(host.logs[4], "   \u2022 'y13': no longer on disk");
  EXPECT_EQ(out.stayed_in_place.size(), 2u);
}

TEST(CloneIsolation, ACopyThatAnotherClusterKeepsStaysWithThatReason) {
  test::FakeCurationHost host;
  // clone_2 is a discard of the first cluster and the keeper of the second. It must stay, so z is
  // the only file that moves.
  const std::vector<CloneSplitCluster> clusters = {photo_cluster({"clone_1", "clone_2"}), photo_cluster({"clone_2", "z"})};
  const double before = host.wall_clock_seconds();
  const auto out = auto_isolate_recompressed_clones(
      host, clusters,
      [&](const std::vector<ClusterDecision>& d) {
        // What the decisions' application does: every copy moves but those a decision keeps.
        std::set<std::string> keep;
        // The keepers of all decisions are gathered before anything moves; going cluster by
        // cluster, the first would take clone_2 away before the second could protect it.
        for (const ClusterDecision& c : d) keep.insert(c.keep_set.begin(), c.keep_set.end());
        DecisionSummary moved;
        for (const ClusterDecision& c : d) {
          for (const std::string& item : c.items) {
            if (keep.count(item) == 0) moved.moved_pairs.emplace_back(item, "q/" + item);
          }
        }
        return moved;
      },
      scripted_split);
  EXPECT_EQ(out.clones_moved, 1);
  EXPECT_EQ(out.clones_kept_in_place, 1);
  ASSERT_EQ(out.stayed_in_place.size(), 1u);
  // The callback gave no reason, so the audit found this one in the decisions' own keep sets.
  EXPECT_EQ(out.stayed_in_place[0], (std::pair<std::string, std::string>{"clone_2", "kept by another cluster's decision"}));
  EXPECT_TRUE(host.logged("   \u2022 'clone_2': kept by another cluster's decision"));
  // The audit's progress line counts its time on the wall clock, as every pass does.
  ASSERT_FALSE(host.eta_starts.empty());
  EXPECT_GE(host.eta_starts.back(), before - 1);
  EXPECT_LE(host.eta_starts.back(), host.wall_clock_seconds());
}

TEST(CloneIsolation, ACancelMovesNothingAndLeavesTheInput) {
  test::FakeCurationHost host;
  host.cancel_after_checks = 2;
  std::vector<CloneSplitCluster> clusters(30, photo_cluster({"clone_a", "b"}));
  int applied = 0;
  const auto out = auto_isolate_recompressed_clones(host, clusters, [&](auto&) { ++applied; return DecisionSummary{}; }, scripted_split);
  EXPECT_TRUE(out.input_unchanged);
  // Tells this case from an audit with nothing to do, which leaves the input unchanged as well.
  EXPECT_TRUE(out.cancelled);
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(host.logs.size(), 1u);
}

TEST(CloneIsolation, RealRecompressedCopiesAreSetAsideWithTheirSidecars) {
  test::TempDir tmp;
  const fs::path dst = tmp.path();
  const fs::path coll = dst / "Kestrix media/2024";
  fs::create_directories(coll);
  // The divisors keep each channel within a byte over the whole picture: red runs from 230 down to
  // 51, green from 40 to 189 and blue from 60 to 159.
  const RgbaImage picture = test::draw_rgb(640, 480, [](int x, int y) {
    return test::Rgb{static_cast<std::uint8_t>(230 - x * 180 / 640), static_cast<std::uint8_t>(40 + (y * 150 / 480)),
                     static_cast<std::uint8_t>(60 + (x * y) / 3072)};
  });
  const std::string master = (coll / "master.png").string();
  test::write_picture(master, picture);
  initialize_image_library();
  const std::string q90 = (coll / "copy90.jpg").string();
  const std::string q60 = (coll / "copy60.jpg").string();
  // The bracketed part is a libvips save option and not part of the name, so the file on disk is
  // copy90.jpg.
  vips_from_raster(picture).write_to_file((q90 + "[Q=90]").c_str());
  // Differs from the master in size as well as quality: 320 by 240 pixels at quality 60.
  vips_from_raster(picture).resize(0.5).write_to_file((q60 + "[Q=60]").c_str());
  test::write_file(coll / "copy60.xmp", "sidecar");
  const std::string other = (coll / "other.png").string();
  test::write_picture(other, test::draw_rgb(640, 480, [](int x, int y) {
                        return test::grey_rgb(static_cast<std::uint8_t>((x / 40 + y / 40) % 2 ? 40 : 210));
                      }));

  test::FakeDecisionHost host;
  curation::CurationPassSettings settings;
  // The master stands in the middle, so keeping the first or last item would fail the test. The
  // video cluster names a path that was never written.
  const std::vector<CloneSplitCluster> clusters = {photo_cluster({q60, master, q90}),
                                                   photo_cluster({q60 + "x", other}, "video")};
  const DecisionProgress moves{std::string(CLONE_MOVES_PROGRESS_LABEL)};
  const auto out = auto_isolate_recompressed_clones(host, clusters, [&](const std::vector<ClusterDecision>& d) {
    return apply_similar_decisions(host, d, dst.string(), settings, &moves);
  });
  // After the audit's last report, the moves' own line runs from none to both copies.
  ASSERT_EQ(host.etas.size(), 3u);
  // The total is 1 and not 2, as the video cluster isn't part of the audit.
  EXPECT_EQ(host.etas[0], (test::EtaCall{1, 1, "Phase 3 (Re-Compressed Clones)"}));
  EXPECT_EQ(host.etas[1], (test::EtaCall{0, 2, "Phase 3 (Moving Re-Compressed Clones)"}));
  EXPECT_EQ(host.etas[2], (test::EtaCall{2, 2, "Phase 3 (Moving Re-Compressed Clones)"}));
  EXPECT_FALSE(out.input_unchanged);
  EXPECT_EQ(out.resolved_clusters, 1);
  EXPECT_EQ(out.clones_moved, 2);
  EXPECT_EQ(out.clones_kept_in_place, 0);
  EXPECT_EQ(out.remaining_clusters, 1);  // the video cluster, untouched
  const fs::path sim = dst / "Kestrix Quarantine/Similarity_Discards/Photos_And_Videos";
  EXPECT_TRUE(fs::exists(master));
  EXPECT_TRUE(fs::exists(sim / "copy90.jpg"));
  EXPECT_TRUE(fs::exists(sim / "copy60.jpg"));
  EXPECT_EQ(test::read_file(sim / "copy60.xmp"), "sidecar");
  EXPECT_FALSE(fs::exists(coll / "copy60.jpg"));
  EXPECT_FALSE(fs::exists(sim / "copy90.xmp"));  // automatic decisions write no rating sidecar
}

TEST(CloneIsolation, HeifCopiesTheIngestFingerprintedSplitWithoutADecodeUntilTheirBytesChange) {
  // Two library copies of one HEIF photo the ingest measured: the split with the run's store
  // decides what the split from the files decides, and decodes neither; a copy rewritten after
  // the commit is decoded again.
  test::TempDir tmp;
  const test::MeasuredHeif photo = test::measured_heif(tmp.path());
  const std::vector<std::string> copies = {photo.commit_copy(tmp.path() / "IMG_20190704_101010.HEIC"),
                                           photo.commit_copy(tmp.path() / "IMG_20190704_101010_1.HEIC")};
  const auto store = photo.store;
  // What a split decided: the members, the ones kept, and what is left to review.
  struct Decided {
    std::vector<std::string> items;
    std::set<std::string> keep_set;
    std::optional<RemainingCluster> remaining;
    bool operator==(const Decided&) const = default;
  };
  const auto decided = [](const CloneSplitResult& r) {
    EXPECT_TRUE(r.decision.has_value());
    // An ASSERT can't be used in a lambda that returns a value, so a missing decision is reported
    // above and an empty result stands in for it.
    return r.decision ? Decided{r.decision->items, r.decision->keep_set, r.remaining} : Decided{};
  };
  const CloneSplitCluster cluster = photo_cluster(copies);
  const auto from_files = decided(clone_splitter()(cluster));
  // One copy is kept and the other is a discard; without this check the comparisons below could
  // agree on a useless decision.
  EXPECT_EQ(from_files.keep_set.size(), 1u);
  // The counter is cumulative for the thread, so only the difference across the call counts. The
  // splitter is called directly, which keeps its work on this thread.
  std::uint64_t before = image_decodes_on_this_thread();
  EXPECT_EQ(decided(clone_splitter(store)(cluster)), from_files);
  EXPECT_EQ(image_decodes_on_this_thread() - before, 0u);

  test::write_file(copies[1], photo.bytes);
  before = image_decodes_on_this_thread();
  EXPECT_EQ(decided(clone_splitter(store)(cluster)), from_files);
  // One decode for two copies: only the rewritten one is read again, and the store still answers
  // for the other.
  EXPECT_EQ(image_decodes_on_this_thread() - before, 1u);
}
