#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/progress/live_eta.hpp"
#include "kestrix/platform/clock.hpp"

using namespace kestrix;

namespace {

// A loop driven by a fake clock and a paused-seconds total, as the run controls keep it.
struct Loop {
  platform::FakeClock clock{5000.0};
  double paused_total = 0.0;
  double t0 = 5000.0;
  PauseSecondsGetter getter() {
    return [this] { return paused_total; };
  }
  void at(double seconds) { clock.set(t0 + seconds); }
};

}  // namespace

TEST(FormatEtaDuration, Table) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0:00:00"},        {-0.4, "0:00:00"},       {-3600.0, "0:00:00"},     {0.5, "0:00:00"},
      {1.5, "0:00:02"},        {2.5, "0:00:02"},        {3.5, "0:00:04"},         {59.5, "0:01:00"},
      {61.0, "0:01:01"},       {3600.0, "1:00:00"},     {36000.0, "10:00:00"},    {86399.0, "23:59:59"},
      {86399.5, "1d 00:00:00"}, {90061.0, "1d 01:01:01"}, {99700.0, "1d 03:41:40"}, {864000.0, "10d 00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_eta_duration(c.seconds), c.text) << c.seconds;
}

TEST(FormatEtaDuration, RejectsNonFiniteInput) {
  EXPECT_THROW(format_eta_duration(std::nan("")), InvalidArgumentError);
  EXPECT_THROW(format_eta_duration(std::numeric_limits<double>::infinity()), InvalidArgumentError);
  EXPECT_THROW(format_eta_duration(-std::numeric_limits<double>::infinity()), InvalidArgumentError);
  // Huge finite values still give a well-formed text.
  const std::string big = format_eta_duration(1e20);
  ASSERT_NE(big.find("d "), std::string::npos);
  EXPECT_EQ(big.size() - big.find("d "), 10u);
}

// The figures of one loop through warm-up, steady progress, a pause, a stall and the end.
TEST(LiveEtaTracker, FiguresThroughPauseAndStall) {
  Loop loop;
  LiveEtaTracker tr(100, loop.getter(), 1.5, 3, loop.clock);

  auto u = tr.update(0);
  EXPECT_EQ(u.percent, 0.0);
  EXPECT_EQ(u.rate, 0.0);
  EXPECT_EQ(u.eta, "...");

  loop.at(0.5);  // first sample: 2 items in 0.5 s
  u = tr.update(2);
  EXPECT_DOUBLE_EQ(u.percent, 2.0);
  EXPECT_EQ(u.eta, "...");
  ASSERT_TRUE(tr.ema_rate().has_value());
  EXPECT_DOUBLE_EQ(*tr.ema_rate(), 4.0);

  loop.at(1.0);
  EXPECT_EQ(tr.update(4).eta, "...");  // 1.0 s of active time is still warm-up

  loop.at(2.0);  // 8 items in 2 s: 4 items/s blended, 92 left
  u = tr.update(8);
  EXPECT_DOUBLE_EQ(u.percent, 8.0);
  EXPECT_DOUBLE_EQ(u.rate, 4.0);
  EXPECT_EQ(u.eta, "0:00:23");

  // A 10 s pause: the paused total grows by the pause's length, so nothing moves.
  loop.at(12.0);
  loop.paused_total = 10.0;
  EXPECT_DOUBLE_EQ(tr.active_elapsed(), 2.0);
  u = tr.update(8);
  EXPECT_DOUBLE_EQ(u.rate, 4.0);
  EXPECT_EQ(u.eta, "0:00:23");

  loop.at(13.0);  // 3 s active, 12 items
  u = tr.update(12);
  EXPECT_DOUBLE_EQ(u.rate, 4.0);
  EXPECT_EQ(u.eta, "0:00:22");

  // A stall: 5 s without progress. No sample is taken, only the average drops.
  loop.at(18.0);
  u = tr.update(12);
  EXPECT_DOUBLE_EQ(*tr.ema_rate(), 4.0);
  EXPECT_DOUBLE_EQ(u.rate, 0.6 * (12.0 / 8.0) + 0.4 * 4.0);  // 2.5
  EXPECT_EQ(u.eta, "0:00:35");

  // The first progress after the stall samples the whole 10 s since the last sample.
  loop.at(23.0);
  u = tr.update(14);
  const double ema = 0.35 * (2.0 / 10.0) + 0.65 * 4.0;
  EXPECT_DOUBLE_EQ(*tr.ema_rate(), ema);
  EXPECT_NEAR(u.rate, 0.6 * (14.0 / 13.0) + 0.4 * ema, 1e-12);
  EXPECT_EQ(u.eta, "0:00:50");

  loop.at(33.0);
  u = tr.update(100);
  EXPECT_EQ(u.percent, 100.0);
  EXPECT_DOUBLE_EQ(u.rate, 100.0 / 23.0);
  EXPECT_EQ(u.eta, "0:00:00");
  // Nothing is latched: a smaller count estimates again.
  EXPECT_NE(tr.update(50).eta, "0:00:00");
}

TEST(LiveEtaTracker, WarmUpNeedsBothThresholds) {
  Loop loop;
  LiveEtaTracker tr(1000, {}, 1.5, 3, loop.clock);
  loop.at(1.4);
  EXPECT_EQ(tr.update(500).eta, "...");  // many items, too little time
  loop.at(10.0);
  EXPECT_EQ(tr.update(2).eta, "...");  // enough time, too few items
  loop.at(10.1);
  EXPECT_NE(tr.update(3).eta, "...");
}

TEST(LiveEtaTracker, LoopShorterThanWarmUpGoesStraightToFinished) {
  Loop loop;
  LiveEtaTracker tr(2, {}, 1.5, 3, loop.clock);
  loop.at(5.0);
  EXPECT_EQ(tr.update(1).eta, "...");
  auto u = tr.update(2);
  EXPECT_EQ(u.percent, 100.0);
  EXPECT_EQ(u.eta, "0:00:00");
  EXPECT_DOUBLE_EQ(u.rate, 2.0 / 5.0);
}

TEST(LiveEtaTracker, SamplesNeedAtLeast035SecondsAndProgress) {
  Loop loop;
  LiveEtaTracker tr(100, {}, 1.5, 3, loop.clock);
  loop.at(0.5);
  tr.update(2);
  loop.at(0.7);  // 0.2 s later: no sample
  tr.update(3);
  EXPECT_DOUBLE_EQ(*tr.ema_rate(), 4.0);
  loop.at(0.9);  // 0.4 s after the last sample: one sample over both intervals (2 items in 0.4 s)
  tr.update(4);
  EXPECT_NEAR(*tr.ema_rate(), 0.35 * (2.0 / 0.4) + 0.65 * 4.0, 1e-9);
}

TEST(LiveEtaTracker, PauseBeforeConstructionIsNotSubtracted) {
  Loop loop;
  loop.paused_total = 42.0;
  LiveEtaTracker tr(10, loop.getter(), 1.5, 3, loop.clock);
  loop.at(3.0);
  EXPECT_DOUBLE_EQ(tr.active_elapsed(), 3.0);
  loop.paused_total = 43.0;
  EXPECT_DOUBLE_EQ(tr.active_elapsed(), 2.0);
  // A total that shrinks (a reset of the run controls) never adds active time.
  loop.paused_total = 0.0;
  EXPECT_DOUBLE_EQ(tr.active_elapsed(), 3.0);
}

TEST(LiveEtaTracker, StartMovedEarlierCountsAsActiveTime) {
  Loop loop;
  LiveEtaTracker tr(10, {}, 1.5, 3, loop.clock);
  tr.set_start_mono(tr.start_mono() - 4.0);
  EXPECT_DOUBLE_EQ(tr.active_elapsed(), 4.0);
  EXPECT_NE(tr.update(5).eta, "...");
}

TEST(LiveEtaTracker, VerySlowLoopUsesTheRateFloor) {
  Loop loop;
  LiveEtaTracker tr(1000, {}, 1.5, 3, loop.clock);
  loop.at(1000.0);
  auto u = tr.update(3);
  EXPECT_DOUBLE_EQ(u.rate, 0.01);
  EXPECT_EQ(u.eta, format_eta_duration(997 / 0.01));
  EXPECT_EQ(u.eta, "1d 03:41:40");
}

TEST(LiveEtaTracker, EmptyAndNegativeTotalsReportFinished) {
  Loop loop;
  LiveEtaTracker empty(0, {}, 1.5, 3, loop.clock);
  LiveEtaTracker negative(-5, {}, 1.5, 3, loop.clock);
  EXPECT_EQ(negative.total(), 0);
  loop.at(0.04);
  auto u = empty.update(7);
  EXPECT_EQ(u.percent, 100.0);
  EXPECT_EQ(u.rate, 0.0);  // within the first 0.05 s
  EXPECT_EQ(u.eta, "0:00:00");
  loop.at(2.0);
  EXPECT_DOUBLE_EQ(empty.update(7).rate, 3.5);
  EXPECT_DOUBLE_EQ(negative.update(-3).rate, 0.0);  // the count is clamped to 0
}

TEST(LiveEtaTracker, CountsAreClamped) {
  Loop loop;
  LiveEtaTracker tr(10, {}, 1.5, 3, loop.clock);
  loop.at(2.0);
  EXPECT_EQ(tr.update(-4).percent, 0.0);
  auto u = tr.update(25);
  EXPECT_EQ(u.percent, 100.0);
  EXPECT_DOUBLE_EQ(u.rate, 5.0);
}

TEST(LiveEtaTracker, WarmUpItemsBelowOneCountAsOne) {
  Loop loop;
  LiveEtaTracker tr(10, {}, 0.0, 0, loop.clock);
  loop.at(1.0);
  EXPECT_EQ(tr.update(1).eta, format_eta_duration(9.0));
}
