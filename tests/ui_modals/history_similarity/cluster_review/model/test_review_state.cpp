#include <gtest/gtest.h>

#include <thread>

#include "kestrix/ui_modals/history_similarity/cluster_review/model/review_state.hpp"

using namespace kestrix;
using namespace kestrix::cluster_review;

namespace {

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

}  // namespace

TEST(ReviewState, RecordsAreTheCallersAndGetTheirFirstItemKept) {
  const ClusterRecords records = three_clusters();
  ReviewState state(records);
  EXPECT_EQ(*records[1]->keep_set, Paths{"/c1/0.jpg"});
  EXPECT_EQ(state.snapshot()->items.size(), 4u);
}

TEST(ReviewState, ToggleKeepAllDiscardAllMarkTheRecordEdited) {
  const ClusterRecords records = three_clusters();
  ReviewState state(records);
  EXPECT_FALSE(ReviewState::user_edited(*records[0]));
  EXPECT_TRUE(state.toggle_keep_item("/c0/2.jpg"));
  EXPECT_EQ(*records[0]->keep_set, (Paths{"/c0/0.jpg", "/c0/2.jpg"}));
  EXPECT_TRUE(state.toggle_keep_item("/c0/0.jpg"));
  EXPECT_TRUE(state.toggle_keep_item("/c0/2.jpg"));
  EXPECT_TRUE(records[0]->keep_set->empty());  // nothing kept, no question asked
  EXPECT_TRUE(ReviewState::user_edited(*records[0]));
  EXPECT_TRUE(state.keep_all());
  EXPECT_EQ(*records[0]->keep_set, records[0]->items);
  EXPECT_TRUE(state.discard_all());
  EXPECT_TRUE(records[0]->keep_set->empty());
  EXPECT_FALSE(ReviewState::user_edited(*records[1]));
}

TEST(ReviewState, NothingChangesWhileAutoSelectingOrOnceFinished) {
  const ClusterRecords records = three_clusters();
  ReviewState state(records);
  state.is_auto_selecting = true;
  EXPECT_FALSE(state.toggle_keep_item("/c0/1.jpg"));
  EXPECT_FALSE(state.keep_all());
  EXPECT_FALSE(state.next_cluster());
  EXPECT_FALSE(ReviewState::user_edited(*records[0]));
  state.is_auto_selecting = false;
  EXPECT_TRUE(state.try_finish());
  EXPECT_FALSE(state.try_finish());  // only the first finishing path hands back
  EXPECT_FALSE(state.discard_all());
  EXPECT_EQ(*records[0]->keep_set, Paths{"/c0/0.jpg"});
}

TEST(ReviewState, NavigationStopsAtTheEnds) {
  ReviewState state(three_clusters());
  EXPECT_FALSE(state.prev_cluster());
  EXPECT_TRUE(state.next_cluster());
  EXPECT_TRUE(state.next_cluster());
  EXPECT_FALSE(state.next_cluster());
  EXPECT_EQ(state.current_idx.load(), 2u);
  EXPECT_TRUE(state.prev_cluster());
  EXPECT_EQ(state.current_idx.load(), 1u);
  ReviewState empty(ClusterRecords{});
  EXPECT_FALSE(empty.next_cluster());
  EXPECT_FALSE(empty.toggle_keep_item("/x"));
  EXPECT_FALSE(empty.snapshot());
}

TEST(ReviewState, AWorkerChangesRecordsUnderTheLockWhileTheInterfaceReads) {
  const ClusterRecords records = three_clusters();
  ReviewState state(records);
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) state.with_lock([&] { records[0]->keep_set = records[0]->items; });
  });
  for (int i = 0; i < 2000; ++i) {
    ReviewState::assert_lock_not_held();
    const auto snap = state.snapshot();
    ASSERT_TRUE(snap);
    EXPECT_TRUE(snap->keep_set.size() == 1 || snap->keep_set.size() == 4);
  }
  worker.join();
}
