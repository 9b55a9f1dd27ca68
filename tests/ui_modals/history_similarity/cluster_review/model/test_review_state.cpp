/*
 * Checks the state behind the review window and the way a cluster travels through it. Caller
 * records become review clusters, user actions change the cluster being shown, and write_back or
 * similarity_cluster_of carries the result out again. Actions report by their return value whether
 * they took effect; they are refused during automatic selection and after the review has finished.
 * Keep sets are shared with a worker thread, so changes to them go under cluster_lock.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kestrix/ui_modals/history_similarity/cluster_review/model/review_state.hpp"
#include "kestrix/cluster_review/scoring/hand_selection.hpp"

using namespace kestrix;
using namespace kestrix::cluster_review;

namespace {

// Three records of four items each, named by cluster and position, such as "/c2/3.jpg". No keep
// set is given, so preparing them keeps item 0.
ClusterRecords three_clusters() {
  ClusterRecords out;
  for (int c = 0; c < 3; ++c) {
    auto r = std::make_shared<SimilarityCluster>();
    r->cluster_id = "img_" + std::to_string(c);
    for (int i = 0; i < 4; ++i) r->items.push_back("/c" + std::to_string(c) + "/" + std::to_string(i) + ".jpg");
    out.push_back(r);
  }
  return out;
}

using Paths = std::vector<std::string>;
using PathSet = std::set<std::string>;

// The state is held by pointer because its mutex makes it neither copyable nor movable. The
// records passed in are changed as well, as they are shared.
std::unique_ptr<ReviewState> state_of(const ClusterRecords& records) {
  auto st = std::make_unique<ReviewState>();
  st->clusters = review_clusters_of(records);
  return st;
}

}  // namespace

TEST(ReviewState, RecordsGetTheirFirstItemKeptAndTheReviewKeysOutOfTheirExtras) {
  const ClusterRecords records = three_clusters();
  // Has a duplicate and is out of item order: the record keeps the listed order without the
  // repeat, while the review cluster holds a sorted set.
  records[2]->keep_set = Paths{"/c2/3.jpg", "/c2/3.jpg", "/c2/1.jpg"};
  records[2]->reason = "Visually similar";
  // The entry whose value is not a number is left out of the scores instead of failing the whole
  // cluster.
  records[2]->extras["scores"] = JsonValue{{"/c2/1.jpg", 0.5}, {"/c2/2.jpg", "not a number"}};
  records[2]->extras["user_edited"] = true;
  records[2]->extras["camera"] = "X100";
  const std::vector<ReviewClusterPtr> clusters = review_clusters_of(records);
  ASSERT_EQ(clusters.size(), 3u);
  // The caller's records are prepared as the window reads them.
  EXPECT_EQ(*records[1]->keep_set, Paths{"/c1/0.jpg"});
  EXPECT_EQ(*records[2]->keep_set, (Paths{"/c2/3.jpg", "/c2/1.jpg"}));
  EXPECT_TRUE(records[0]->extras["meta_cache"].is_object());
  EXPECT_EQ(clusters[1]->keep_set, PathSet{"/c1/0.jpg"});
  const ReviewCluster& c = *clusters[2];
  EXPECT_EQ(c.cluster_id, "img_2");
  EXPECT_EQ(c.media_type, "image");
  EXPECT_EQ(c.reason, "Visually similar");
  EXPECT_EQ(c.keep_set, (PathSet{"/c2/1.jpg", "/c2/3.jpg"}));
  EXPECT_EQ(c.scores, (std::map<std::string, double>{{"/c2/1.jpg", 0.5}}));
  EXPECT_EQ(c.user_edited, true);
  // Optional flags stay unset when the record has no such key, which is not the same as false.
  EXPECT_FALSE(c.scored.has_value());
  // Keys that have a field of their own are taken out; foreign ones such as "camera" stay.
  EXPECT_EQ(c.extras, (JsonValue{{"camera", "X100"}}));
}

TEST(ReviewState, ToggleKeepAllDiscardAllMarkTheClusterEditedAndFlowBackIntoTheRecord) {
  const ClusterRecords records = three_clusters();
  const auto held_state = state_of(records);
  ReviewState& st = *held_state;
  EXPECT_FALSE(st.clusters[0]->user_edited.has_value());
  // Acts on the cluster being shown, here the first one, since current_idx has not moved.
  EXPECT_TRUE(toggle_review_keep(st, "/c0/2.jpg"));
  EXPECT_EQ(st.clusters[0]->keep_set, (PathSet{"/c0/0.jpg", "/c0/2.jpg"}));
  // An action changes only the review cluster. The record learns of it here, with the keep set
  // listed in item order.
  write_back(*st.clusters[0], *records[0]);
  EXPECT_EQ(*records[0]->keep_set, (Paths{"/c0/0.jpg", "/c0/2.jpg"}));
  EXPECT_EQ(records[0]->extras.value("user_edited", false), true);
  EXPECT_TRUE(toggle_review_keep(st, "/c0/0.jpg"));
  EXPECT_TRUE(toggle_review_keep(st, "/c0/2.jpg"));
  EXPECT_TRUE(st.clusters[0]->keep_set.empty());  // nothing kept, no question asked
  EXPECT_TRUE(keep_all_of_shown(st));
  write_back(*st.clusters[0], *records[0]);
  EXPECT_EQ(*records[0]->keep_set, records[0]->items);
  EXPECT_TRUE(discard_all_of_shown(st));
  write_back(*st.clusters[0], *records[0]);
  EXPECT_TRUE(records[0]->keep_set->empty());
  // Clusters that were not shown must not be marked as edited by actions on another.
  EXPECT_FALSE(st.clusters[1]->user_edited.has_value());
}

TEST(ReviewState, NothingChangesWhileAutoSelectingOrOnceFinished) {
  const auto held_state = state_of(three_clusters());
  ReviewState& st = *held_state;
  // While this flag is set, toggling, keeping all and paging are all refused, and a refused action
  // must not mark the cluster as edited.
  st.is_auto_selecting = true;
  EXPECT_FALSE(toggle_review_keep(st, "/c0/1.jpg"));
  EXPECT_FALSE(keep_all_of_shown(st));
  EXPECT_FALSE(go_next_cluster(st));
  EXPECT_FALSE(st.clusters[0]->user_edited.has_value());
  st.is_auto_selecting = false;
  EXPECT_TRUE(try_finish_review(st));
  EXPECT_FALSE(try_finish_review(st));  // only the first finishing path hands back
  EXPECT_FALSE(discard_all_of_shown(st));
  // Still the default from the start, so none of the refused calls changed anything.
  EXPECT_EQ(st.clusters[0]->keep_set, PathSet{"/c0/0.jpg"});
}

TEST(ReviewState, NavigationStopsAtTheEnds) {
  const auto held_state = state_of(three_clusters());
  ReviewState& st = *held_state;
  // At the first cluster the index stays at 0 and does not wrap round to the last one.
  EXPECT_FALSE(go_prev_cluster(st));
  EXPECT_TRUE(go_next_cluster(st));
  EXPECT_TRUE(go_next_cluster(st));
  EXPECT_FALSE(go_next_cluster(st));
  EXPECT_EQ(st.current_idx, 2u);
  EXPECT_TRUE(go_prev_cluster(st));
  EXPECT_EQ(st.current_idx, 1u);
  // With no clusters there is nothing to show, so both calls have to refuse before reaching for a
  // current cluster.
  ReviewState empty;
  EXPECT_FALSE(go_next_cluster(empty));
  EXPECT_FALSE(toggle_review_keep(empty, "/x"));
}

TEST(ReviewState, TheOwnersCopyCarriesTheReviewKeysAndTheKeepSetInItemOrder) {
  const ClusterRecords records = three_clusters();
  const auto held_state = state_of(records);
  ReviewState& st = *held_state;
  ReviewCluster& c = *st.clusters[0];
  c.keep_set = {"/c0/3.jpg", "/c0/1.jpg"};
  c.scores = {{"/c0/1.jpg", 2.0}};
  c.meta_cache = {{"/c0/1.jpg", "cap"}};
  c.scored = true;
  c.dst_root = "/library";
  const SimilarityCluster copy = similarity_cluster_of(c);
  EXPECT_EQ(copy.cluster_id, "img_0");
  // The set has no order of its own to pass on, so the list follows the items.
  EXPECT_EQ(*copy.keep_set, (Paths{"/c0/1.jpg", "/c0/3.jpg"}));
  EXPECT_EQ(copy.dst_root, "/library");
  EXPECT_EQ(copy.extras["scores"], (JsonValue{{"/c0/1.jpg", 2.0}}));
  EXPECT_EQ(copy.extras["meta_cache"], (JsonValue{{"/c0/1.jpg", "cap"}}));
  EXPECT_EQ(copy.extras["scored"], true);
  // A flag that was never set writes no key, so it reads back as unset.
  EXPECT_FALSE(copy.extras.contains("user_edited"));
  // And back again, the same cluster.
  SimilarityCluster again = copy;
  const ReviewClusterPtr round = review_cluster_of(again);
  EXPECT_EQ(round->keep_set, c.keep_set);
  EXPECT_EQ(round->scores, c.scores);
  EXPECT_EQ(round->scored, true);
}

TEST(ReviewState, AWorkerChangesKeepSetsUnderTheLockWhileTheInterfaceTogglesAndWritesBack) {
  const ClusterRecords records = three_clusters();
  const auto held_state = state_of(records);
  ReviewState& st = *held_state;
  const ReviewClusterPtr c = st.clusters[0];
  // Replaces the whole keep set over and over while the main thread toggles an item in the same
  // set.
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) {
      std::lock_guard<std::mutex> lock(st.cluster_lock);
      c->keep_set = {c->items[1]};
      c->scores[c->items[1]] = i;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // Called without the lock, so toggle_review_keep has to do its own locking. write_back below
    // relies on the caller to hold it, and needs it because it reads the set the worker replaces.
    toggle_review_keep(st, "/c0/3.jpg");
    std::lock_guard<std::mutex> lock(st.cluster_lock);
    write_back(*c, *records[0]);
  }
  // Joined before the state goes away, as the worker still uses its lock until then.
  worker.join();
  // Two is the most that any moment allows: the worker leaves only item 1, or item 0 is there
  // before its first pass, and the toggle can add item 3.
  EXPECT_LE(records[0]->keep_set->size(), 2u);
}
