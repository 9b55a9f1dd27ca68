/*
 * Checks how ThreadRegistry owns named threads through their whole life. A thread started into an
 * occupied slot retires the one there, which stays counted as unjoined until join_retired() or
 * close() joins it. Ending and being joined are separate states: wait_for and is_alive look at the
 * first, unjoined_count at the second. Bodies that block on an event must have it set before
 * close(), unless they wait on the stop event or have a stop hook, because close() joins every
 * thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "kestrix/platform/event.hpp"
#include "kestrix/platform/thread_name.hpp"
#include "kestrix/platform/thread_registry.hpp"

using namespace kestrix;
using namespace std::chrono_literals;

TEST(ThreadRegistry, ThreadRunsUnderItsNameInItsSlotAndCloseJoinsIt) {
  platform::ThreadRegistry reg;
  platform::Event release;
  std::string seen;
  ASSERT_TRUE(reg.start("worker", "IngestWorker", [&](const platform::Event&) {
    // A plain string is enough, because the test reads it only after close() has joined this
    // thread.
    seen = platform::current_thread_name();
    release.wait();
  }));
  EXPECT_TRUE(reg.is_alive("worker"));
  EXPECT_FALSE(reg.is_current_thread("worker"));
  // The body is blocked on release, so the short wait runs out and returns false; the thread stays
  // in its slot, still unjoined.
  EXPECT_FALSE(reg.wait_for("worker", 0.01s));
  EXPECT_EQ(reg.unjoined_count(), 1u);
  release.set();
  EXPECT_TRUE(reg.wait_for("worker", 30s));
  EXPECT_FALSE(reg.is_alive("worker"));
  reg.close();
  EXPECT_EQ(seen, "IngestWorker");
  EXPECT_EQ(reg.unjoined_count(), 0u);
  // A closed registry starts nothing.
  EXPECT_FALSE(reg.start("worker", "Late", [](const platform::Event&) { FAIL(); }));
  EXPECT_FALSE(reg.is_alive("nothing here"));
  // An unknown slot has nothing to wait for, so the answer is true even with no time allowed.
  EXPECT_TRUE(reg.wait_for("nothing here", 0s));
}

TEST(ThreadRegistry, AThreadHandsItsOwnSlotToItsFollowUpAndTheInterfaceThreadJoinsIt) {
  platform::ThreadRegistry reg;
  platform::Event follow_up_may_end, follow_up_checked;
  std::atomic<bool> first_saw_itself{false}, follow_up_ran{false}, follow_up_owns_slot{false};
  reg.start("worker", "IngestWorker", [&](const platform::Event&) {
    first_saw_itself = reg.is_current_thread("worker");
    // The follow-up replaces this very thread in the slot; nothing joins here.
    reg.start("worker", "PipelineWorker", [&](const platform::Event&) {
      follow_up_owns_slot = reg.is_current_thread("worker");
      follow_up_ran = true;
      follow_up_checked.set();
      follow_up_may_end.wait();
    });
  });
  // The first thread ends after starting its follow-up; the interface thread joins it.
  for (int i = 0; i < 3000 && reg.unjoined_count() < 2; ++i) std::this_thread::sleep_for(1ms);
  // Two unjoined threads mean that the follow-up holds the slot while the first, now retired, has
  // not been joined.
  ASSERT_EQ(reg.unjoined_count(), 2u);
  std::size_t joined = 0;
  for (int i = 0; i < 3000 && joined == 0; ++i) {
    // Only retired threads that have ended are joined. The first may still be returning from its
    // start() call, so a result of 0 means try again.
    joined = reg.join_retired();
    if (joined == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(joined, 1u);
  EXPECT_EQ(reg.unjoined_count(), 1u);
  EXPECT_TRUE(reg.is_alive("worker"));
  EXPECT_TRUE(follow_up_checked.wait_for(30s));  // before close empties the slots
  // Has to come before close(), which would otherwise wait forever for a follow-up that ignores
  // its stop event.
  follow_up_may_end.set();
  reg.close();
  EXPECT_TRUE(first_saw_itself);
  EXPECT_TRUE(follow_up_ran);
  EXPECT_TRUE(follow_up_owns_slot);
  EXPECT_EQ(reg.unjoined_count(), 0u);
}

TEST(ThreadRegistry, RunningRetiredThreadsStayUntilTheyEnd) {
  platform::ThreadRegistry reg;
  platform::Event release;
  reg.start("refresh", "Old", [&](const platform::Event&) { release.wait(); });
  reg.start("refresh", "New", [](const platform::Event&) {});
  // The slot now stands for the new thread, so this succeeds although the old one is still
  // blocked.
  EXPECT_TRUE(reg.wait_for("refresh", 30s));
  EXPECT_FALSE(reg.is_alive("refresh"));
  EXPECT_TRUE(reg.any_alive());  // the retired one still runs: the close must still wait for it
  EXPECT_EQ(reg.join_retired(), 0u);  // the old one still runs: joining would block the interface
  release.set();
  for (int i = 0; i < 3000 && reg.any_alive(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(reg.any_alive());
  reg.close();
  EXPECT_EQ(reg.unjoined_count(), 0u);
}

TEST(ThreadRegistry, StopRequestsReachTheBodyAndCloseRequestsEveryStop) {
  platform::ThreadRegistry reg;
  std::atomic<int> stopped{0};
  reg.start("a", "A", [&](const platform::Event& stop) {
    stop.wait();
    ++stopped;
  });
  reg.start("b", "B", [&](const platform::Event& stop) {
    stop.wait();
    ++stopped;
  });
  // This thread has no slot, so no request_stop by name is made for it; the stop request from
  // close() is what ends it.
  reg.start_unslotted("C", [&](const platform::Event& stop) {
    stop.wait();
    ++stopped;
  });
  reg.request_stop("a");
  EXPECT_TRUE(reg.wait_for("a", 30s));
  // Exactly one: the request reached slot a and left b and the unslotted thread waiting.
  EXPECT_EQ(stopped.load(), 1);
  EXPECT_TRUE(reg.is_alive("b"));
  reg.request_stop("no such slot");
  reg.close();  // stops and joins b and the one-off thread
  EXPECT_EQ(stopped.load(), 3);
  EXPECT_EQ(reg.unjoined_count(), 0u);
}

TEST(ThreadRegistry, AFailingBodyStillCountsAsFinished) {
  int calls = 0;
  // The counter is a plain int, which works because it is read after the registry's destructor has
  // joined the failing thread.
  platform::set_thread_failure_handler([&](std::exception_ptr, const std::string&) { ++calls; });
  {
    platform::ThreadRegistry reg;
    reg.start("worker", "Failing", [](const platform::Event&) { throw std::runtime_error("boom"); });
    EXPECT_TRUE(reg.wait_for("worker", 30s));
    EXPECT_FALSE(reg.is_alive("worker"));
  }  // the destructor closes and joins
  // The handler refers to a local counter, so it is removed before that goes, but after the join,
  // when the thread can no longer report.
  platform::set_thread_failure_handler(nullptr);
  EXPECT_EQ(calls, 1);
}

TEST(ThreadRegistry, AStopHookTellsABodyThatPollsAFlagOfItsOwn) {
  std::atomic<bool> flag{false};
  std::atomic<int> hook_calls{0};
  platform::ThreadRegistry reg;
  ASSERT_TRUE(reg.start(
      "batch", "batch",
      [&](const platform::Event&) {
        while (!flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      [&] {
        ++hook_calls;
        flag = true;
      }));
  // The close sets the flag before it joins: the body ends, so the close returns.
  reg.close();
  EXPECT_EQ(hook_calls.load(), 1);
  EXPECT_FALSE(reg.any_alive());
}
