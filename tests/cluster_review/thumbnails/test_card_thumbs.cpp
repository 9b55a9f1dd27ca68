// The card pictures' rules on the interface side, with a fake window (posts queued and run by
// the test, images as names) and fake builds held at a gate: cache hits and the least recently
// used eviction, one submit per pending path, failed paths, stale tasks after paging away, the
// redraw for a dropped path of the shown page, and nothing handed back after the shutdown.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "kestrix/cluster_review/thumbnails/card_thumbs.hpp"
#include "kestrix/thumb_store/thumb_store.hpp"
#include "support/temp_dir.hpp"
#include "cluster_review/thumbnails/build_gate.hpp"

using namespace kestrix;
using namespace kestrix::cluster_review;

namespace {

using Gate = test::BuildGate;

class CardThumbsTest : public ::testing::Test {
 protected:
  CardThumbsTest() {
    CardThumbWindow w;
    w.safe_ui_call = [this](std::function<void()> fn) {
      std::lock_guard g(posts_lock);
      posts.push_back(std::move(fn));
      posts_cv.notify_all();
    };
    w.exists = [this] { return window_exists; };
    w.schedule_redraw = [this] { ++redraws; };
    w.shown_items = [this] { return shown; };
    w.make_image = [this](const RgbaImage& p) {
      if (make_fails) throw std::runtime_error("image create failed");
      made_sizes.emplace_back(p.width, p.height);
      return "img" + std::to_string(++image_counter);
    };
    w.delete_image = [this](const std::string& name) { deleted.push_back(name); };
    CardPictureTools t;
    t.store = &store;
    t.counts = &counts;
    t.on_build = [this](const std::string& path) { gate.pass(path); };
    t.video_frame = [](const std::string& path, CardBox) -> std::optional<RgbaImage> {
      if (path.find("broken") != std::string::npos) return std::nullopt;
      return RgbaImage::filled(28, 21, 3);
    };
    thumbs = CardThumbs::create(std::move(w), std::move(t));
  }
  ~CardThumbsTest() override {
    gate.open();
    thumbs.reset();
  }

  // Runs the posts handed back so far, waiting until `n` have arrived.
  void drain(std::size_t n) {
    std::deque<std::function<void()>> batch;
    {
      std::unique_lock l(posts_lock);
      ASSERT_TRUE(posts_cv.wait_for(l, std::chrono::seconds(10), [&] { return posts.size() >= n; }))
          << posts.size() << " of " << n << " hand-backs";
      batch.swap(posts);
    }
    for (auto& fn : batch) fn();
  }
  std::size_t posted() {
    std::lock_guard g(posts_lock);
    return posts.size();
  }
  static std::string clip(int i) { return "/m/clip" + std::to_string(i) + ".mp4"; }

  test::TempDir dir;
  PersistentThumbStore store{(dir / "thumbs_cache.db").string()};
  CardPictureCounts counts;
  Gate gate;
  std::mutex posts_lock;
  std::condition_variable posts_cv;
  std::deque<std::function<void()>> posts;
  bool window_exists = true;
  bool make_fails = false;
  int redraws = 0;
  int image_counter = 0;
  std::vector<std::string> shown;
  std::vector<std::pair<int, int>> made_sizes;
  std::vector<std::string> deleted;
  std::shared_ptr<CardThumbs> thumbs;
};

}  // namespace

TEST_F(CardThumbsTest, APendingPathIsSubmittedOnceThenCachedAndServedAsTheMostRecent) {
  EXPECT_FALSE(thumbs->_get_card_thumb_nonblocking(clip(1)));
  EXPECT_TRUE(thumbs->is_pending(clip(1)));
  EXPECT_FALSE(thumbs->_get_card_thumb_nonblocking(clip(1)));
  EXPECT_FALSE(thumbs->_get_card_thumb_nonblocking(clip(2)));
  drain(2);
  EXPECT_EQ(counts.builds.load(), 2u);
  EXPECT_FALSE(thumbs->is_pending(clip(1)));
  EXPECT_EQ(redraws, 2);
  ASSERT_EQ(thumbs->thumb_cache().size(), 2u);
  // A hit returns the image at once, submits nothing and becomes the most recently used.
  const auto hit = thumbs->_get_card_thumb_nonblocking(clip(1));
  EXPECT_EQ(hit, thumbs->thumb_cache().back().second);
  EXPECT_EQ(thumbs->thumb_cache().back().first, clip(1));
  EXPECT_EQ(posted(), 0u);
  EXPECT_EQ(counts.builds.load(), 2u);
}

TEST_F(CardThumbsTest, APathWithoutPictureFailsForTheWindowsLife) {
  EXPECT_FALSE(thumbs->_get_card_thumb_nonblocking("/m/broken.mp4"));
  EXPECT_FALSE(thumbs->_get_card_thumb_nonblocking("/m/readme.txt"));
  drain(2);
  EXPECT_TRUE(thumbs->is_failed("/m/broken.mp4"));
  EXPECT_TRUE(thumbs->is_failed("/m/readme.txt"));
  EXPECT_EQ(redraws, 2);
  EXPECT_FALSE(thumbs->_get_card_thumb_nonblocking("/m/broken.mp4"));
  EXPECT_FALSE(thumbs->is_pending("/m/broken.mp4"));
  EXPECT_EQ(counts.builds.load(), 2u);
}

TEST_F(CardThumbsTest, TheNinetyFirstPictureEvictsExactlyTheLeastRecentlyUsedOne) {
  for (int i = 0; i < 90; ++i) thumbs->_get_card_thumb_nonblocking(clip(i));
  drain(90);
  ASSERT_EQ(thumbs->thumb_cache().size(), 90u);
  // The two workers finish in any order: use every picture once, in path order.
  for (int i = 0; i < 90; ++i) ASSERT_TRUE(thumbs->_get_card_thumb_nonblocking(clip(i)));
  // clip0 used again: clip1 is now the least recently used.
  const std::string img0 = *thumbs->_get_card_thumb_nonblocking(clip(0));
  std::string img1;
  for (const auto& [p, img] : thumbs->thumb_cache()) {
    if (p == clip(1)) img1 = img;
  }
  thumbs->_get_card_thumb_nonblocking(clip(90));
  drain(1);
  EXPECT_EQ(thumbs->thumb_cache().size(), 90u);
  EXPECT_EQ(deleted, std::vector<std::string>{img1});
  EXPECT_EQ(thumbs->thumb_cache().front().first, clip(2));
  EXPECT_EQ(thumbs->thumb_cache().back().first, clip(90));
  EXPECT_EQ(thumbs->_get_card_thumb_nonblocking(clip(0)), img0);
  // The evicted path is asked for again.
  EXPECT_FALSE(thumbs->_get_card_thumb_nonblocking(clip(1)));
  EXPECT_TRUE(thumbs->is_pending(clip(1)));
  drain(1);
}

TEST_F(CardThumbsTest, PagingAwayLeavesQueuedTasksUnbuiltAndADroppedShownPathRedrawsOnce) {
  // Two builds hold both workers; four more wait in the queue for cluster 0.
  gate.close();
  shown = {clip(0), clip(1), clip(2), clip(3), clip(4), clip(5)};
  for (int i = 0; i < 6; ++i) thumbs->_get_card_thumb_nonblocking(clip(i));
  ASSERT_TRUE(gate.wait_for_waiting(2));
  // The user turns to cluster 1, whose page holds clip4 (and a path of its own).
  thumbs->set_current_idx(1);
  shown = {clip(4), "/m/other.mp4"};
  gate.open();
  drain(6);
  // Only the two running builds built; they land even though the user moved on.
  EXPECT_EQ(counts.builds.load(), 2u);
  EXPECT_EQ(thumbs->thumb_cache().size(), 2u);
  EXPECT_TRUE(thumbs->pending().empty());
  EXPECT_TRUE(thumbs->failed().empty());
  // Two redraws for the arrivals, one for the dropped clip4 of the shown page, none for 2, 3, 5.
  EXPECT_EQ(redraws, 3);
  // The redraw asks again with the new index: it builds now.
  thumbs->_get_card_thumb_nonblocking(clip(4));
  drain(1);
  EXPECT_EQ(counts.builds.load(), 3u);
  // Coming back to cluster 0 asks for the dropped paths again.
  thumbs->set_current_idx(0);
  for (int i : {2, 3, 5}) EXPECT_FALSE(thumbs->_get_card_thumb_nonblocking(clip(i)));
  drain(3);
  EXPECT_EQ(counts.builds.load(), 6u);
  EXPECT_EQ(thumbs->thumb_cache().size(), 6u);
}

TEST_F(CardThumbsTest, LeavingAndComingBackBeforeQueuedTasksStartBuildsThemNormally) {
  gate.close();
  for (int i = 0; i < 4; ++i) thumbs->_get_card_thumb_nonblocking(clip(i));
  ASSERT_TRUE(gate.wait_for_waiting(2));
  thumbs->set_current_idx(1);
  thumbs->set_current_idx(0);
  gate.open();
  drain(4);
  EXPECT_EQ(counts.builds.load(), 4u);
  EXPECT_EQ(thumbs->thumb_cache().size(), 4u);
}

TEST_F(CardThumbsTest, AfterTheShutdownARunningBuildHandsNothingBackAndNothingIsCached) {
  gate.close();
  for (int i = 0; i < 4; ++i) thumbs->_get_card_thumb_nonblocking(clip(i));
  ASSERT_TRUE(gate.wait_for_waiting(2));
  thumbs->shutdown();
  window_exists = false;
  EXPECT_TRUE(thumbs->pending().empty());
  EXPECT_TRUE(thumbs->thumb_cache().empty());
  gate.open();
  // The two running builds end; the queued ones were dropped.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(posted(), 0u);
  EXPECT_EQ(counts.builds.load(), 2u);
  int rows = -1;
  store._with_connection([&](SQLite::Database& db) { rows = db.execAndGet("SELECT COUNT(*) FROM thumbs").getInt(); });
  EXPECT_EQ(rows, 0);  // fake paths have no file: nothing stored either way
  // Nothing new is submitted.
  EXPECT_FALSE(thumbs->_get_card_thumb_nonblocking(clip(9)));
  EXPECT_FALSE(thumbs->is_pending(clip(9)));
  EXPECT_EQ(counts.builds.load(), 2u);
}

TEST_F(CardThumbsTest, AHandBackAfterTheWindowIsGoneOrAfterTheOwnerIsFreedDoesNothing) {
  thumbs->_get_card_thumb_nonblocking(clip(1));
  thumbs->_get_card_thumb_nonblocking(clip(2));
  {
    std::unique_lock l(posts_lock);
    ASSERT_TRUE(posts_cv.wait_for(l, std::chrono::seconds(10), [&] { return posts.size() >= 2; }));
  }
  window_exists = false;
  drain(2);
  EXPECT_TRUE(thumbs->thumb_cache().empty());
  EXPECT_TRUE(thumbs->failed().empty());
  EXPECT_EQ(redraws, 0);
  // The owner freed before its hand-back runs: the post finds nobody.
  window_exists = true;
  thumbs->_get_card_thumb_nonblocking(clip(3));
  {
    std::unique_lock l(posts_lock);
    ASSERT_TRUE(posts_cv.wait_for(l, std::chrono::seconds(10), [&] { return posts.size() >= 1; }));
  }
  thumbs.reset();
  drain(1);
  EXPECT_EQ(image_counter, 0);
}

TEST_F(CardThumbsTest, AToolkitFailureCachesNothingMarksNothingAndAsksAgainLater) {
  make_fails = true;
  thumbs->_get_card_thumb_nonblocking(clip(1));
  drain(1);
  EXPECT_TRUE(thumbs->thumb_cache().empty());
  EXPECT_FALSE(thumbs->is_failed(clip(1)));
  EXPECT_FALSE(thumbs->is_pending(clip(1)));
  EXPECT_EQ(redraws, 0);
  make_fails = false;
  thumbs->_get_card_thumb_nonblocking(clip(1));
  drain(1);
  EXPECT_EQ(thumbs->thumb_cache().size(), 1u);
}

TEST_F(CardThumbsTest, ARefusedSubmitTakesThePathOutOfPending) {
  thumbs->_close_pool_for_test();
  EXPECT_FALSE(thumbs->_get_card_thumb_nonblocking(clip(1)));
  EXPECT_FALSE(thumbs->is_pending(clip(1)));
  EXPECT_FALSE(thumbs->is_failed(clip(1)));
}

TEST_F(CardThumbsTest, FreeingTheObjectWithARunningBuildClosesThePoolElsewhereWithoutWaiting) {
  std::vector<std::thread> closers;
  CardThumbWindow w;
  w.safe_ui_call = [](std::function<void()>) {};
  w.exists = [] { return true; };
  w.schedule_redraw = [] {};
  w.shown_items = [] { return std::vector<std::string>{}; };
  w.make_image = [](const RgbaImage&) { return std::string("img"); };
  w.delete_image = [](const std::string&) {};
  w.run_elsewhere = [&](std::function<void()> fn) {
    closers.emplace_back(std::move(fn));
    return true;
  };
  CardPictureTools t;
  t.store = &store;
  t.on_build = [this](const std::string& path) { gate.pass(path); };
  t.video_frame = [](const std::string&, CardBox) -> std::optional<RgbaImage> { return RgbaImage::filled(4, 4, 3); };
  auto held = CardThumbs::create(std::move(w), std::move(t));
  gate.close();
  held->_get_card_thumb_nonblocking(clip(1));
  ASSERT_TRUE(gate.wait_for_waiting(1));
  held.reset();  // returns although the build is held at the gate
  ASSERT_EQ(closers.size(), 1u);
  gate.open();
  for (auto& c : closers) c.join();
}
