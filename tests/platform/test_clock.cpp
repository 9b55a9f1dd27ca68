/*
 * Checks that the fake clock moves by the amounts given to it and that steady clock readings do
 * not decrease.
 */
#include <gtest/gtest.h>

#include "kestrix/platform/clock.hpp"

using namespace kestrix::platform;

TEST(Clock, FakeClockMovesOnlyWhenTold) {
  FakeClock clock(10.0);
  EXPECT_EQ(clock.now(), 10.0);
  clock.advance(0.25);
  clock.sleep_for(1.0);  // returns at once, the time moves on
  // A negative sleep adds nothing: 10.0 + 0.25 + 1.0 = 11.25.
  clock.sleep_for(-5.0);
  EXPECT_DOUBLE_EQ(clock.now(), 11.25);
  clock.set(3.0);
  EXPECT_EQ(clock.now(), 3.0);
}

TEST(Clock, SteadyClockNeverGoesBack) {
  const Clock& clock = steady_clock();
  double last = clock.now();
  for (int i = 0; i < 1000; ++i) {
    const double now = clock.now();
    EXPECT_GE(now, last);
    last = now;
  }
}
