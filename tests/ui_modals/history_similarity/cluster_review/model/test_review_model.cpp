/*
 * Checks the calculations behind the review window without opening one: its size, the keep set it
 * starts from, the grid of cards, the best copy, captions, wheel steps and what closing hands
 * back. Most functions take plain values and return a result. normalize_review_cluster and
 * close_hand_back also change the records they are given, so those tests look at the caller's
 * objects as well.
 */
#include <gtest/gtest.h>

#include "kestrix/ui_modals/history_similarity/cluster_review/model/review_model.hpp"

using namespace kestrix;
using namespace kestrix::cluster_review;

TEST(ReviewModel, GeometryForWorkAreas) {
  struct Case {
    int w, h;
    ReviewGeometry want;
  };
  // The sizes fit 94 percent of the width, rounded down, and the height less 40, capped at 1360 x
  // 780: 1366 x 728 gives 1284 x 688. The minimum is 1060 x 620 but never exceeds the window
  // itself, hence 962 for a width of 1024.
  const Case cases[] = {
      {1920, 1040, {1360, 780, 1060, 620}},
      {1366, 728, {1284, 688, 1060, 620}},
      {1024, 728, {962, 688, 962, 620}},
      {640, 480, {752, 560, 752, 560}},  // raised to 800 x 600 first
  };
  for (const Case& c : cases) {
    const ReviewGeometry g = safe_review_geometry(c.w, c.h);
    EXPECT_EQ(g.width, c.want.width) << c.w << "x" << c.h;
    EXPECT_EQ(g.height, c.want.height) << c.w << "x" << c.h;
    EXPECT_EQ(g.min_width, c.want.min_width) << c.w << "x" << c.h;
    EXPECT_EQ(g.min_height, c.want.min_height) << c.w << "x" << c.h;
  }
}

TEST(ReviewModel, KeepSetNormalisation) {
  SimilarityCluster listed;
  listed.items = {"/a", "/b", "/c"};
  // The repeated "/b" is dropped and the first occurrence keeps its place.
  listed.keep_set = std::vector<std::string>{"/b", "/c", "/b"};
  normalize_review_cluster(listed);
  EXPECT_EQ(*listed.keep_set, (std::vector<std::string>{"/b", "/c"}));

  SimilarityCluster absent;
  absent.items = {"/x", "/y"};
  normalize_review_cluster(absent);
  // A keep set that was never set defaults to the first item, whereas one set to empty, as in the
  // next case, is a choice to keep nothing and stays empty.
  EXPECT_EQ(*absent.keep_set, std::vector<std::string>{"/x"});

  SimilarityCluster empty_keep;
  empty_keep.items = {"/x", "/y"};
  empty_keep.keep_set = std::vector<std::string>{};
  normalize_review_cluster(empty_keep);
  EXPECT_TRUE(empty_keep.keep_set->empty());

  SimilarityCluster no_items;
  normalize_review_cluster(no_items);
  // With no items there is no first one to keep, so the set is present but empty. The assertion
  // comes before the dereference, which is undefined on an empty optional.
  ASSERT_TRUE(no_items.keep_set);
  EXPECT_TRUE(no_items.keep_set->empty());
}

TEST(ReviewModel, CellsForPageSizes) {
  auto cells = [](std::size_t n) {
    std::vector<GridCell> out;
    // Cells fill row by row, row number first: with three columns, index 3 lands in {1, 0} and
    // index 6 in {2, 0}.
    for (std::size_t i = 0; i < n; ++i) out.push_back(review_cell(i, review_columns(n)));
    return out;
  };
  // A single card still gets a grid of two columns; from three cards on there are three.
  EXPECT_EQ(review_columns(1), 2);
  EXPECT_EQ(review_columns(2), 2);
  EXPECT_EQ(review_columns(3), 3);
  EXPECT_EQ(cells(1), (std::vector<GridCell>{{0, 0}}));
  EXPECT_EQ(cells(2), (std::vector<GridCell>{{0, 0}, {0, 1}}));
  EXPECT_EQ(cells(3), (std::vector<GridCell>{{0, 0}, {0, 1}, {0, 2}}));
  EXPECT_EQ(cells(4), (std::vector<GridCell>{{0, 0}, {0, 1}, {0, 2}, {1, 0}}));
  EXPECT_EQ(cells(7), (std::vector<GridCell>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}}));
}

TEST(ReviewModel, BestCopyWithTiesAndMissingScores) {
  const std::vector<std::string> items = {"/a", "/b", "/c"};
  EXPECT_EQ(best_copy({}, {}), std::nullopt);
  // Without scores the first item is still the best copy, though it earns no tag.
  EXPECT_EQ(best_copy(items, {}), 0u);
  EXPECT_FALSE(shows_best_tag(0, items, {}));  // no tag before any score
  EXPECT_EQ(best_copy(items, {{"/b", 0.7}, {"/c", 0.7}}), 1u);  // the earlier on a tie
  EXPECT_EQ(best_copy(items, {{"/c", 0.1}}), 2u);               // unscored count as -1.0
  // A real score of -1.0 ties with the unscored "/c", so the first item wins again.
  EXPECT_EQ(best_copy(items, {{"/a", -1.0}, {"/b", -1.0}}), 0u);
  EXPECT_TRUE(shows_best_tag(1, items, {{"/b", 0.9}, {"/a", 0.2}}));
  EXPECT_FALSE(shows_best_tag(0, items, {{"/b", 0.9}, {"/a", 0.2}}));
}

TEST(ReviewModel, CaptionPrecedence) {
  EXPECT_EQ(card_caption("/lib/2023/a.jpg", {{"/lib/2023/a.jpg", "4000x3000 | EXIF"}}), "4000x3000 | EXIF");
  // An empty stored caption counts as none, and the card shows the file name without its folders.
  EXPECT_EQ(card_caption("/lib/2023/a.jpg", {{"/lib/2023/a.jpg", ""}}), "a.jpg");
  EXPECT_EQ(card_caption("/lib/2023/a.jpg", {}), "a.jpg");
  EXPECT_EQ(card_caption("/books/Edition/book.m4b", {{"/other", "x"}}), "book.m4b");
}

TEST(ReviewModel, WheelDeltas) {
  struct Case {
    int delta;
    int units;
  };
  // One unit per 120, with the sign turned round. Fractions are cut, so 180 gives -1, but a small
  // non-zero delta such as 30 still moves one unit.
  for (const Case& c : {Case{120, -1}, Case{-120, 1}, Case{-240, 2}, Case{360, -3}, Case{180, -1}, Case{30, -1},
                        Case{-30, 1}, Case{0, 0}}) {
    EXPECT_EQ(wheel_units(c.delta), c.units) << c.delta;
  }
}

TEST(ReviewModel, ClosingHandsEveryClusterBackFullyKept) {
  auto a = std::make_shared<SimilarityCluster>();
  a->cluster_id = "img_0";
  a->items = {"/a1", "/a2", "/a3"};
  a->keep_set = std::vector<std::string>{"/a2"};
  a->reason = "dHash 256-bit Global LSH";
  auto b = std::make_shared<SimilarityCluster>();
  b->cluster_id = "vid_1";
  b->media_type = "video";
  b->items = {"/b1", "/b2"};
  // An empty keep set is the hardest case: closing must restore both items here, as it must the
  // two missing from the first cluster.
  b->keep_set = std::vector<std::string>{};
  const auto back = close_hand_back({a, b});
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(*back[0].keep_set, a->items);
  EXPECT_EQ(*back[1].keep_set, b->items);
  EXPECT_EQ(back[0].reason, a->reason);
  EXPECT_EQ(back[1].media_type, "video");
  // The caller's records carry the full keep sets; the hand-back is a copy later edits miss.
  EXPECT_EQ(*a->keep_set, a->items);
  a->keep_set->clear();
  EXPECT_EQ(back[0].keep_set->size(), 3u);
  EXPECT_TRUE(close_hand_back({}).empty());
}
