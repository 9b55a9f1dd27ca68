// The photo ingest on the real application object: a cancel during the indexing returns at once,
// and the pool threads still finishing their files are joined when the application closes.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/catalog_reports/catalog/sqlite_catalog_engine.hpp"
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

}  // namespace
