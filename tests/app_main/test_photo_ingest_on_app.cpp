// The photo ingest on the real application object: a cancel during the indexing returns at once,
// and the pool threads still finishing their files are joined when the application closes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/catalog_reports/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/hashes.hpp"
#include "photo_ingest_slow_calls.hpp"

using namespace kestrix;
using namespace std::chrono_literals;

namespace {

class PhotoIngestOnAppTest : public test::FreshHome {};

TEST_F(PhotoIngestOnAppTest, CancelDuringIndexingLeavesNoThreadBehindTheClose) {
  auto counters = std::make_shared<test::SlowIndexingCounters>();
  std::chrono::steady_clock::duration took{};
  {
    KestrixApp app;
    app._photo_ingest_seams = test::make_slow_photo_seams(counters, 300);
    app._last_measured_speed_mbs = 500.0;
    SQLiteCatalogEngine catalog(":memory:");
    ExecutionSnapshot snap;
    std::vector<std::string> collected;
    for (int i = 0; i < 100; ++i) collected.push_back("/nowhere/p_" + std::to_string(i) + ".jpg");
    // The user cancels while the first files are being indexed.
    std::thread canceller([&] {
      std::this_thread::sleep_for(100ms);
      app._cancel_event.set();
    });
    const auto start = std::chrono::steady_clock::now();
    const auto [isolated, cancelled] = app._process_phase1_photos(
        catalog, snap, collected, home.str() + "/lib", home.str() + "/lib/Kestrix media", "", "", false, false,
        "photos", 0, {}, {});
    took = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_EQ(isolated, 0);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(app._adaptive_io_chunk_size.load(), 4194304);
    // The first files (300 ms each) were still running when the run returned.
    EXPECT_GT(counters->in_flight.load(), 0);
    EXPECT_TRUE(app._any_registered_thread_alive());
  }
  // The application's close joined the pool: nothing runs any more, no queued file started.
  EXPECT_LT(took, 800ms);
  EXPECT_EQ(counters->in_flight.load(), 0);
  const int started = counters->started.load();
  EXPECT_LE(started, 8);
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(counters->started.load(), started);
}

TEST_F(PhotoIngestOnAppTest, PhotosAreFiledJournalledAndCataloguedThroughTheApplication) {
  KestrixApp app;
  app._photo_ingest_seams = test::make_dated_photo_seams();
  app._last_measured_speed_mbs = 500.0;
  const std::string src = home.str() + "/card", dst = home.str() + "/lib";
  const std::string bytes = "a camera photo" + std::string(4000, 'c');
  std::filesystem::create_directories(src + "/a");
  std::filesystem::create_directories(src + "/b");
  test::write_file(src + "/a/IMG_0001.JPG", bytes);
  test::write_file(src + "/b/IMG_0001.JPG", bytes);
  test::write_file(src + "/a/IMG_0001.xmp", "sidecar");
  test::write_file(src + "/tiny.jpg", std::string(1023, 'x'));
  const std::string manifest = app._start_new_manifest(false, dst);
  ASSERT_FALSE(manifest.empty());
  SQLiteCatalogEngine catalog(dst + "/catalog.db");
  ExecutionSnapshot snap;
  snap.prefix_photo = "photo";
  snap.prefix_video = "video";
  const std::string dups = dst + "/Kestrix Quarantine/Exact_Duplicates/Photos_And_Videos";
  const auto [isolated, cancelled] = app._process_phase1_photos(
      catalog, snap, {src + "/a/IMG_0001.JPG", src + "/a/IMG_0001.xmp", src + "/b/IMG_0001.JPG"}, dst,
      dst + "/Kestrix media", dups, dst + "/Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos", false, false,
      "photos", 0, {}, {});
  EXPECT_EQ(isolated, 0);
  EXPECT_FALSE(cancelled);
  const std::string committed = dst + "/Kestrix media/2024/05/photo_2024_05_01_000001.jpg";
  EXPECT_EQ(test::read_file(committed), bytes);
  EXPECT_EQ(test::read_file(dst + "/Kestrix media/2024/05/photo_2024_05_01_000001.xmp"), "sidecar");
  EXPECT_FALSE(std::filesystem::exists(src + "/a/IMG_0001.JPG"));
  EXPECT_FALSE(std::filesystem::exists(src + "/b/IMG_0001.JPG"));
  ASSERT_TRUE(std::filesystem::exists(dups));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dups), std::filesystem::directory_iterator()), 1);
  // Three moves journalled: the photo, its sidecar, the duplicate.
  const std::string journal = test::read_file(manifest);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 3) << journal;
  EXPECT_NE(journal.find("moved_atomic"), std::string::npos);
  const auto [is_dup, where] = catalog.is_exact_duplicate(static_cast<std::int64_t>(bytes.size()), calc_sha256(committed));
  EXPECT_TRUE(is_dup);
  EXPECT_EQ(where.value_or(""), committed);
  // The window's fast check is the real one.
  EXPECT_EQ(app._check_fast_hygiene_photos(src + "/tiny.jpg", nullptr), (HygieneVerdict{true, "empty_or_under_1kb"}));
  EXPECT_EQ(app._check_fast_hygiene_photos(src + "/missing.mp4", nullptr), (HygieneVerdict{false, ""}));
}

}  // namespace
