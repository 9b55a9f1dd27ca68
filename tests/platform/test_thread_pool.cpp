/*
 * Pins the contract of ThreadPool, TaskBatch and map_in_order with real threads. Tasks go in
 * through submit and come back as results that carry a value, an exception or a cancellation,
 * which get() returns or throws. A batch numbers its tasks from 0 in submission order and hands
 * those numbers out as the tasks complete. Where timing matters, events hold a task at a known
 * point, so that the pool's state is certain when it is checked. Objects that tasks capture by
 * reference are declared so that they outlive the tasks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrix/platform/event.hpp"
#include "kestrix/platform/thread_name.hpp"
#include "kestrix/platform/thread_pool.hpp"

using namespace kestrix;
using namespace std::chrono_literals;
using platform::TaskBatch;
using platform::TaskCancelled;
using platform::ThreadPool;

// The vector needs no lock: the pool's single thread is its only writer, and the test reads it
// after each get() has returned.
TEST(ThreadPool, OneThreadRunsTasksInTheOrderTheyWereSubmitted) {
  std::vector<int> order;
  ThreadPool pool(1, "Ordered");
  std::vector<platform::TaskResult<void>> results;
  for (int i = 0; i < 20; ++i) results.push_back(pool.submit([&order, i] { order.push_back(i); }));
  for (auto& r : results) r.get();
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(ThreadPool, StartsThreadsAsNeededUpToItsLimitAndNamesThem) {
  ThreadPool pool(3, "Probe");
  // No thread exists before the first submit; the limit of 3 is a ceiling, not a starting count.
  EXPECT_EQ(pool.thread_count(), 0u);
  platform::Event release;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::mutex names_mutex;
  std::set<std::string> names;
  // Declared after the objects its tasks use, so it is destroyed first, and its destructor waits
  // for those tasks.
  TaskBatch<void> batch(pool);
  for (int i = 0; i < 9; ++i) {
    batch.submit([&] {
      const int now = ++running;
      int seen = most.load();
      // Keeps the highest count without a lock. A failed exchange reloads seen: if now is 2 and
      // another task has just stored 3, seen becomes 3 and the loop ends without lowering the
      // maximum.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard lock(names_mutex);
        names.insert(platform::current_thread_name());
      }
      // Holding the thread here makes the pool start another for the next task; tasks that ended
      // at once might all be served by one thread.
      release.wait_for(2s);
      --running;
    });
  }
  // Let the three threads pick up their first tasks before releasing them.
  for (int i = 0; i < 200 && running.load() < 3; ++i) std::this_thread::sleep_for(5ms);
  // The polling above gives up after about 200 x 5 ms = 1 s, so a pool that starts too few threads
  // fails the checks below instead of hanging.
  release.set();
  batch.wait_all();
  EXPECT_EQ(pool.thread_count(), 3u);
  EXPECT_EQ(most.load(), 3);
  EXPECT_EQ(names, (std::set<std::string>{"Probe_0", "Probe_1", "Probe_2"}));
}

TEST(ThreadPool, ResultsComeInInputOrderWhateverOrderTheTasksEnd) {
  ThreadPool pool(4);
  const std::vector<int> inputs{5, 1, 4, 2, 3, 0};
  // Larger inputs sleep longer, so the tasks end in another order than they were given.
  const auto out = platform::map_in_order<std::string>(pool, inputs, [](int n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * n));
    return std::to_string(n * 10);
  });
  // Input 5 sleeps 15 ms and input 1 only 3 ms, yet "50" stays first because results are placed by
  // input position.
  EXPECT_EQ(out, (std::vector<std::string>{"50", "10", "40", "20", "30", "0"}));
}

TEST(ThreadPool, ResultsCanBeTakenInCompletionOrder) {
  ThreadPool pool(3);
  platform::Event first_may_end, second_may_end;
  TaskBatch<int> batch(pool);
  batch.submit([&] {
    first_may_end.wait_for(5s);
    return 100;
  });
  batch.submit([&] {
    second_may_end.wait_for(5s);
    return 200;
  });
  batch.submit([] { return 300; });

  std::vector<std::size_t> order;
  // Tasks 0 and 1 are still held, so only task 2 can complete. Each event set afterwards frees
  // exactly one more task, which makes the order 2, 1, 0 certain.
  auto next = batch.next_completed();
  ASSERT_TRUE(next);
  order.push_back(*next);
  second_may_end.set();
  next = batch.next_completed();
  ASSERT_TRUE(next);
  order.push_back(*next);
  first_may_end.set();
  next = batch.next_completed();
  ASSERT_TRUE(next);
  order.push_back(*next);
  // Once every index has been handed out the call returns empty instead of blocking, which lets a
  // loop over it end.
  EXPECT_FALSE(batch.next_completed());
  EXPECT_EQ(order, (std::vector<std::size_t>{2, 1, 0}));
  EXPECT_EQ(batch.get(0), 100);
  EXPECT_EQ(batch.get(1), 200);
  EXPECT_EQ(batch.get(2), 300);
}

TEST(ThreadPool, ATaskExceptionReachesTheConsumerAndTheOtherTasksStillRun) {
  ThreadPool pool(2);
  std::atomic<int> done{0};
  TaskBatch<int> batch(pool);
  for (int i = 0; i < 6; ++i) {
    batch.submit([&done, i] {
      if (i == 2) throw std::runtime_error("probe failed on item 2");
      ++done;
      return i;
    });
  }
  // Waiting does not throw although task 2 failed; its exception is kept until get(2). The count
  // is 5 because that task throws before its increment.
  batch.wait_all();
  EXPECT_EQ(done.load(), 5);
  EXPECT_EQ(batch.get(1), 1);
  try {
    batch.get(2);
    FAIL() << "the task's exception was not carried";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "probe failed on item 2");
  }
  EXPECT_EQ(batch.get(5), 5);
}

TEST(ThreadPool, InputOrderMapRethrowsTheFirstFailureAfterEveryTaskEnded) {
  ThreadPool pool(3);
  std::atomic<int> finished{0};
  const std::vector<int> inputs{0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_THROW(platform::map_in_order<int>(pool, inputs,
                                           [&](int n) {
                                             std::this_thread::sleep_for(2ms);
                                             // Counted before the throw, so the failing item is
                                             // included. A total below 8 would mean that the map
                                             // rethrew while other tasks were still queued or
                                             // running.
                                             ++finished;
                                             if (n == 1) throw std::invalid_argument("bad");
                                             return n;
                                           }),
               std::invalid_argument);
  EXPECT_EQ(finished.load(), 8);
}

TEST(ThreadPool, CancelDropsQueuedTasksAndLetsTheRunningOneFinish) {
  ThreadPool pool(1);
  platform::Event started, release;
  std::atomic<int> ran{0};
  TaskBatch<int> batch(pool);
  batch.submit([&] {
    started.set();
    release.wait_for(5s);
    ++ran;
    return 1;
  });
  for (int i = 0; i < 4; ++i) {
    batch.submit([&] {
      ++ran;
      return 2;
    });
  }
  // Without this wait the cancel could find task 0 still queued and drop it too; then get(0) would
  // throw and ran would stay 0.
  ASSERT_TRUE(started.wait_for(5s));
  pool.cancel();
  EXPECT_TRUE(pool.cancel_requested());
  for (std::size_t i = 1; i < 5; ++i) {
    // The only thread is still held by task 0, so these results became ready through the cancel
    // itself, and get() throws without waiting for a thread.
    EXPECT_TRUE(batch.at(i).ready());
    EXPECT_TRUE(batch.at(i).cancelled());
    EXPECT_THROW(batch.get(i), TaskCancelled);
  }
  release.set();
  EXPECT_EQ(batch.get(0), 1);
  EXPECT_EQ(ran.load(), 1);

  // Cancelled tasks are handed out in completion order too.
  std::set<std::size_t> handed;
  while (auto i = batch.next_completed()) handed.insert(*i);
  // All five indexes appear, one finished and four cancelled, although get() was already called on
  // each: taking a result does not remove its index from the completion order.
  EXPECT_EQ(handed.size(), 5u);

  // The pool stays usable.
  pool.reset_cancel();
  EXPECT_FALSE(pool.cancel_requested());
  EXPECT_EQ(pool.submit([] { return 7; }).get(), 7);
}

TEST(ThreadPool, OneQueuedTaskCanBeCancelledAlone) {
  ThreadPool pool(1);
  platform::Event release;
  auto blocker = pool.submit([&] { release.wait_for(5s); });
  auto dropped = pool.submit([] { return 1; });
  auto kept = pool.submit([] { return 2; });
  // The blocker was queued first on the only thread, so this task cannot have started, and the
  // cancel must succeed.
  EXPECT_TRUE(dropped.cancel());
  release.set();
  blocker.get();
  EXPECT_EQ(kept.get(), 2);
  EXPECT_THROW(dropped.get(), TaskCancelled);
  EXPECT_FALSE(kept.cancel());  // finished tasks are not cancelled afterwards
}

TEST(ThreadPool, CloseRunsWhatIsQueuedAndJoinsEveryThread) {
  std::atomic<int> ran{0};
  ThreadPool pool(2);
  std::vector<platform::TaskResult<void>> results;
  for (int i = 0; i < 10; ++i) {
    results.push_back(pool.submit([&] {
      std::this_thread::sleep_for(1ms);
      ++ran;
    }));
  }
  pool.close();
  // Read straight after close(), with no get() before it: close() itself has to run the queue to
  // its end and join both threads.
  EXPECT_EQ(ran.load(), 10);
  EXPECT_EQ(pool.thread_count(), 0u);
  for (auto& r : results) EXPECT_TRUE(r.ready());
  // A closed pool runs nothing more.
  auto late = pool.submit([&] { ++ran; });
  // Submitting to a closed pool does not throw; the refusal shows in the result, and get() reports
  // it.
  EXPECT_TRUE(late.cancelled());
  EXPECT_THROW(late.get(), TaskCancelled);
  EXPECT_EQ(ran.load(), 10);
  pool.close();  // a second close is harmless
}

TEST(ThreadPool, CloseCanDropTheQueue) {
  ThreadPool pool(1);
  platform::Event started, release;
  std::atomic<int> ran{0};
  auto first = pool.submit([&] {
    started.set();
    release.wait_for(5s);
    ++ran;
  });
  auto second = pool.submit([&] { ++ran; });
  ASSERT_TRUE(started.wait_for(5s));
  // close(true) waits for the running task, so another thread has to release it. The 20 ms give
  // the close time to drop the queue first; released earlier, the second task could run and ran
  // would be 2.
  platform::Thread releaser("releaser", [&] {
    std::this_thread::sleep_for(20ms);
    release.set();
  });
  pool.close(true);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(first.ready());
  EXPECT_TRUE(second.cancelled());
}

TEST(ThreadPool, DestructionWaitsForTheTasksSoNothingOutlivesThePool) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool(3);
    for (int i = 0; i < 12; ++i) {
      // The results are discarded on purpose: the pool's destructor alone must see all 12 tasks
      // through, including those still queued when the scope ends.
      pool.submit([&] {
        std::this_thread::sleep_for(1ms);
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran.load(), 12);
}

TEST(ThreadPool, ABatchWaitsForItsTasksWhenItGoes) {
  ThreadPool pool(2);
  std::atomic<int> ran{0};
  {
    // The pool outlives this scope, so the wait can only come from the batch's destructor.
    TaskBatch<void> batch(pool);
    for (int i = 0; i < 4; ++i) {
      batch.submit([&] {
        std::this_thread::sleep_for(5ms);
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran.load(), 4);
}

TEST(ThreadPool, ABatchTaskCanRunOnAnotherPoolAndComesBackInTheBatchsOrders) {
  ThreadPool pool(1, "Main");
  ThreadPool other(1, "Side");
  platform::Event side_running, main_done;
  TaskBatch<std::string> batch(pool);
  // The side task holds its thread until the batch's own pool has run its task: both end only
  // because they run on threads of their own pools.
  EXPECT_EQ(batch.submit_on(other,
                            [&] {
                              side_running.set();
                              main_done.wait();
                              return platform::current_thread_name();
                            }),
            0u);
  EXPECT_EQ(batch.submit([&] {
    // Each task waits for the other, so both must be running at once. If both were on one
    // single-threaded pool, task 0 would wait forever for an event that task 1, queued behind it,
    // has to set.
    side_running.wait();
    main_done.set();
    return platform::current_thread_name();
  }),
            1u);
  // The main task ends first, but the side task may be woken and end before the batch has taken
  // the main task's result: both come back, in either order, each once.
  std::set<std::size_t> completed;
  for (int i = 0; i < 2; ++i) {
    const std::optional<std::size_t> next = batch.next_completed();
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(completed.insert(*next).second) << *next;
  }
  EXPECT_EQ(completed, (std::set<std::size_t>{0, 1}));
  EXPECT_EQ(batch.next_completed(), std::nullopt);
  EXPECT_EQ(batch.get(0), "Side_0");
  EXPECT_EQ(batch.get(1), "Main_0");
}

TEST(ThreadPool, AResultIsTakenOnceAndAPoolNeedsAThread) {
  ThreadPool pool(1);
  auto r = pool.submit([] { return std::string("value"); });
  EXPECT_EQ(r.get(), "value");
  // The first get() uses the result up; a second is a caller's error, not an empty string.
  EXPECT_THROW(r.get(), std::logic_error);
  EXPECT_THROW(ThreadPool(0), std::invalid_argument);
}

TEST(ThreadPool, MoveOnlyTasksAreAccepted) {
  ThreadPool pool(1);
  // The captured unique_ptr makes the lambda move-only, so submit must compile without copying the
  // task.
  auto owned = std::make_unique<int>(41);
  auto r = pool.submit([p = std::move(owned)] { return *p + 1; });
  EXPECT_EQ(r.get(), 42);
}
