/*
 * Runs UiCallQueue against a live interpreter and checks what becomes of the calls pushed to it:
 * they wait until the event loop turns, then run in order on the interface thread, in passes of
 * bounded length. A pass observer reports how many calls a pass took, which is how the tests see
 * where one pass ended and the next began. As push merely stores a call, a test has to pump events
 * before it looks at results. A failing call, the closing flag and a destroyed window are the
 * cases that cut this course short.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "kestrix/app_main_mixins/shared/ui_handoff.hpp"
#include "kestrix/platform/thread.hpp"
#include "kestrix/tk/interp.hpp"
#include "support/capture_stderr.hpp"
#include "support/event_pump.hpp"

using namespace kestrix;

namespace {
// Runs the event loop until `done` or about 20 s have passed.
template <class Pred>
void pump_until(tk::Interp& tk, Pred done) {
  test::pump_events_until(tk, done, 20000);
}
}  // namespace

TEST(UiHandoff, FloodFromEightThreadsRunsInOrderInBoundedPasses) {
  tk::Interp tk;
  std::atomic<bool> closing{false};
  UiCallQueue queue(tk, closing);
  std::vector<std::size_t> passes;
  queue.set_pass_observer([&](std::size_t n) { passes.push_back(n); });

  constexpr int kThreads = 8, kEach = 1250;
  const auto ui_thread = std::this_thread::get_id();
  // Filled without a lock because the calls that append to it run on the interface thread;
  // wrong_thread is atomic since a misplaced call would write it from elsewhere.
  std::vector<std::pair<int, int>> ran;  // (producer, sequence), in the order run
  std::atomic<bool> wrong_thread{false};
  {
    std::vector<platform::Thread> producers;
    for (int p = 0; p < kThreads; ++p) {
      producers.emplace_back("Producer-" + std::to_string(p), [&, p] {
        for (int i = 0; i < kEach; ++i) {
          queue.push([&, p, i] {
            if (std::this_thread::get_id() != ui_thread) wrong_thread = true;
            ran.emplace_back(p, i);
          });
        }
      });
    }
    // The interface thread keeps turning while the producers run.
    pump_until(tk, [&] { return ran.size() == kThreads * kEach; });
  }
  pump_until(tk, [&] { return ran.size() == kThreads * kEach; });
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_FALSE(wrong_thread);
  // Order is checked per producer; calls of different producers may interleave freely. After (2,
  // 0) has run, next[2] is 1, so the next pair from producer 2 must be (2, 1).
  std::vector<int> next(kThreads, 0);
  for (auto [p, i] : ran) {
    ASSERT_EQ(i, next[p]) << "producer " << p << " out of order";
    ++next[p];
  }
  std::size_t total = 0;
  for (auto n : passes) {
    EXPECT_LE(n, UI_DRAIN_MAX_CALLS);
    total += n;
  }
  EXPECT_EQ(total, ran.size());
}

TEST(UiHandoff, ThreeHundredQueuedCallsRunAs256ThenTheRest) {
  tk::Interp tk;
  std::atomic<bool> closing{false};
  UiCallQueue queue(tk, closing);
  std::vector<std::size_t> passes;
  queue.set_pass_observer([&](std::size_t n) {
    if (n > 0) passes.push_back(n);
  });
  int count = 0;
  for (int i = 0; i < 300; ++i) queue.push([&] { ++count; });
  EXPECT_EQ(count, 0);  // a hand-off on the interface thread never runs inside push
  pump_until(tk, [&] { return count == 300; });
  ASSERT_EQ(count, 300);
  ASSERT_GE(passes.size(), 2u);
  // Empty passes were left out above, so the first two entries are the full pass of 256 and the
  // remaining 300 - 256 = 44.
  EXPECT_EQ(passes[0], 256u);
  EXPECT_EQ(passes[1], 44u);
}

TEST(UiHandoff, ToolkitErrorConsumesOnlyItsCallAndLaterCallsStillRun) {
  tk::Interp tk;
  std::atomic<bool> closing{false};
  UiCallQueue queue(tk, closing);
  std::vector<int> ran;
  std::vector<std::size_t> passes;
  queue.set_pass_observer([&](std::size_t n) {
    if (n > 0) passes.push_back(n);
  });
  queue.push([&] { ran.push_back(1); });
  queue.push([&] { ran.push_back(2); });
  queue.push([&] {
    ran.push_back(3);
    tk(".gone", "configure", "-text", "x");  // the widget no longer exists
  });
  queue.push([&] { ran.push_back(4); });
  queue.push([&] { ran.push_back(5); });
  pump_until(tk, [&] { return ran.size() == 5; });
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 5}));
  ASSERT_GE(passes.size(), 2u);
  EXPECT_EQ(passes[0], 3u);  // the pass ended at the failing call
}

TEST(UiHandoff, OtherFailuresAreReportedAndTheQueueGoesOn) {
  tk::Interp tk;
  std::atomic<bool> closing{false};
  UiCallQueue queue(tk, closing);
  std::vector<int> ran;
  queue.push([&] { throw std::logic_error("broken handler"); });
  queue.push([&] { ran.push_back(2); });
  // Capturing may begin after the pushes because push runs nothing; the report is written during
  // the pump.
  test::CaptureStderr err;
  pump_until(tk, [&] { return ran.size() == 1; });
  EXPECT_EQ(ran, std::vector<int>{2});
  EXPECT_NE(err.text().find("broken handler"), std::string::npos);
}

TEST(UiHandoff, NothingRunsOnceClosingHasBegun) {
  tk::Interp tk;
  std::atomic<bool> closing{false};
  UiCallQueue queue(tk, closing);
  std::vector<std::size_t> passes;
  bool closing_seen = false;
  std::size_t ran_after_closing_passes = 0;
  queue.set_pass_observer([&](std::size_t n) {
    // The sum comes before the flag is set, so the pass in which closing began is not counted as a
    // later one.
    if (closing_seen) ran_after_closing_passes += n;
    if (closing) closing_seen = true;  // the pass that began the closing has ended
  });
  int count = 0;
  for (int i = 0; i < 1000; ++i) {
    queue.push([&, i] {
      ++count;
      // Call 300 falls in the second pass, which holds calls 256 to 511, so that pass still
      // finishes and count stops at 512.
      if (i == 300) closing = true;  // an entry starts the closing
    });
  }
  pump_until(tk, [&] { return closing_seen; });
  for (int i = 0; i < 200; ++i) tk.do_one_event(false);
  // The pass that began the closing ran to its limit; no pass ran anything afterwards.
  EXPECT_EQ(count, 512);
  EXPECT_EQ(ran_after_closing_passes, 0u);
  queue.push([&] { ++count; });  // dropped
  for (int i = 0; i < 200; ++i) tk.do_one_event(false);
  EXPECT_EQ(count, 512);
}

TEST(UiHandoff, GuardedWindowCallDoesNothingOnceTheWindowIsGone) {
  tk::Interp tk;
  std::atomic<bool> closing{false};
  UiCallQueue queue(tk, closing);
  tk("toplevel", ".modal");
  int runs = 0;
  queue.push(guarded_window_call(tk, ".modal", [&] { ++runs; }));
  pump_until(tk, [&] { return runs == 1; });
  EXPECT_EQ(runs, 1);
  tk("destroy", ".modal");
  bool after = false;
  queue.push(guarded_window_call(tk, ".modal", [&] { ++runs; }));
  // Calls run in order, so once this marker has run, the guarded call before it has had its turn.
  // Waiting on runs would prove nothing, as it is already 1.
  queue.push([&] { after = true; });
  pump_until(tk, [&] { return after; });
  EXPECT_EQ(runs, 1);
}
