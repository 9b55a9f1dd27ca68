// The live diagnostics tiles in a real window, fed from worker threads: totals, grouped counts,
// human sizes, the reset, and how often the tiles are repainted.

#include <gtest/gtest.h>

#include <atomic>

#include "controller_window.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/live_diag_controller.hpp"
#include "kestrix/platform/thread.hpp"
#include "ticking_clock.hpp"

using namespace kestrix;

namespace {

std::string tile_text(test::ControllerWindow& w, const std::string& key, bool count) {
  const LiveDiagTileLabels& labels = w.tiles.at(key);
  return w.tk.eval(count ? labels.lbl_cnt : labels.lbl_sz, "cget", "-text");
}

using test::TickingClock;

}  // namespace

TEST(LiveDiagController, EightWorkersFeedTheTilesWhichRepaintAtMostFourTimesASecond) {
  test::ControllerWindow w;
  TickingClock clock(25e-6);  // 100,000 reports span 2.5 s of the counters' time
  w.env.clock = &clock;
  std::vector<double> repaints;  // counters' time of each repaint on the interface thread
  auto request = [&] {
    w.env.safe_update_ui([&] {
      repaints.push_back(clock.now());
      controllers::render_live_diag_ui(w.env, w.counters);
    });
  };
  constexpr int kThreads = 8, kEach = 12500;
  {
    std::vector<platform::Thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back("Scan-" + std::to_string(t), [&] {
        for (int i = 0; i < kEach; ++i) {
          controllers::record_live_diag(w.counters, clock, request, i % 4 == 0 ? "audio" : "photos", 2048, 1, true);
        }
      });
    }
    w.pump_until([&] {
      return std::all_of(workers.begin(), workers.end(), [](const platform::Thread& t) { return !t.is_alive(); });
    });
  }
  const std::size_t requests_seen = repaints.size();
  w.pump_until([&] { return w.queue.pending() == 0; });
  ASSERT_GE(repaints.size(), requests_seen);
  // The final figures show after the end-of-phase repaint, which paints directly.
  controllers::render_live_diag_ui(w.env, w.counters);
  EXPECT_EQ(tile_text(w, "total", true), "100,000");
  EXPECT_EQ(tile_text(w, "total", false), "195.31 MB");
  EXPECT_EQ(tile_text(w, "audio", true), "25,000");
  EXPECT_EQ(tile_text(w, "photos", true), "75,000");
  EXPECT_EQ(tile_text(w, "dups", true), "0");
  EXPECT_EQ(tile_text(w, "dups", false), "0 B");
  // 2.5 s of reports: one request at the start, then at most one per quarter second.
  EXPECT_GE(repaints.size(), 2u);
  EXPECT_LE(repaints.size(), 11u);
}

TEST(LiveDiagController, OneReportShowsOnTheNextRepaintAndResetPaintsZeros) {
  test::ControllerWindow w;
  platform::FakeClock clock(100.0);
  w.env.clock = &clock;
  int requests = 0;
  auto request = [&] { ++requests; };
  controllers::record_live_diag(w.counters, clock, request, "dups", 2048);
  controllers::record_live_diag(w.counters, clock, request, "dups", 1536);
  EXPECT_EQ(requests, 1);
  controllers::render_live_diag_ui(w.env, w.counters);
  EXPECT_EQ(tile_text(w, "dups", true), "2");
  EXPECT_EQ(tile_text(w, "dups", false), "3.50 KB");
  EXPECT_EQ(tile_text(w, "total", true), "0");

  w.tk("destroy", w.tiles.at("dups").lbl_cnt);  // a label that is gone is skipped
  controllers::record_live_diag(w.counters, clock, request, "corrupt", 10, 1234567, false, true);
  controllers::render_live_diag_ui(w.env, w.counters);
  EXPECT_EQ(tile_text(w, "corrupt", true), "1,234,567");
  EXPECT_EQ(tile_text(w, "dups", false), "3.50 KB");

  clock.advance(5);
  controllers::reset_live_diag(w.env, w.counters);
  EXPECT_EQ(tile_text(w, "corrupt", true), "0");
  EXPECT_EQ(tile_text(w, "corrupt", false), "0 B");
  EXPECT_EQ(tile_text(w, "dups", false), "0 B");
  const int before = requests;
  clock.advance(0.125);
  controllers::record_live_diag(w.counters, clock, request, "photos", 4096);
  EXPECT_EQ(requests, before);  // within a quarter second of the reset
}
