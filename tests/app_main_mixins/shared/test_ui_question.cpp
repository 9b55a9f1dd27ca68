#include <gtest/gtest.h>

#include "kestrix/app_main_mixins/shared/ui_question.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "kestrix/platform/event.hpp"
#include "kestrix/tk/interp.hpp"
#include "support/capture_stderr.hpp"
#include "support/event_pump.hpp"

using namespace kestrix;
using namespace std::chrono_literals;

namespace {

using Slot = std::shared_ptr<UiAnswerSlot<int>>;

// The number of events queued for the calling thread, counted without running or removing any.
int queued_events() {
  int n = 0;
  Tcl_DeleteEvents(
      [](Tcl_Event*, ClientData counter) {
        ++*static_cast<int*>(counter);
        return 0;  // keeps the event
      },
      &n);
  return n;
}

}  // namespace

TEST(UiQuestion, TheAnswerWrittenOnTheInterfaceThreadReachesTheWorker) {
  tk::Interp tk;
  platform::Event cancel;
  std::atomic<bool> closing{false};
  std::atomic<bool> step_on_ui{false};
  std::optional<int> got;
  std::atomic<bool> answered{false};  // set after `got`, so the pump never reads `got` mid-write
  std::thread worker([&] {
    got = ask_on_interface_thread<int>({tk, cancel, closing}, -1, [&](const Slot& slot) {
      step_on_ui = tk.on_interface_thread();
      slot->answer(42);
      slot->answer(7);  // only the first answer counts
    });
    answered = true;
  });
  test::pump_events_until(tk, [&] { return answered.load(); }, 5000);
  worker.join();
  EXPECT_EQ(got, 42);
  EXPECT_TRUE(step_on_ui.load());
}

TEST(UiQuestion, ClosingBegunGivesTheNeutralAnswerAtOnceWithoutRunningTheStep) {
  tk::Interp tk;
  platform::Event cancel;
  std::atomic<bool> closing{true};
  bool ran = false;
  std::optional<int> got;
  tk.update();
  const auto t0 = std::chrono::steady_clock::now();
  std::thread([&] { got = ask_on_interface_thread<int>({tk, cancel, closing}, -1, [&](const Slot&) { ran = true; }); }).join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // no wait step (0.2 s), on a busy machine too
  EXPECT_EQ(got, -1);
  EXPECT_EQ(queued_events(), 0);  // nothing was posted
  for (int i = 0; i < 10; ++i) tk.do_one_event(false);
  EXPECT_FALSE(ran);
}

TEST(UiQuestion, AFailingStepStillReleasesTheWorkerAndIsReported) {
  tk::Interp tk;
  platform::Event cancel;
  std::atomic<bool> closing{false};
  std::optional<int> got;
  std::atomic<bool> answered{false};
  test::CaptureStderr err;
  std::thread worker([&] {
    got = ask_on_interface_thread<int>({tk, cancel, closing}, -1, [](const Slot&) { throw std::runtime_error("boom"); });
    answered = true;
  });
  test::pump_events_until(tk, [&] { return answered.load(); }, 5000);
  worker.join();
  EXPECT_EQ(got, -1);
  EXPECT_NE(err.text().find("boom"), std::string::npos);
}

TEST(UiQuestion, AStepDroppedByTheInterpretersTeardownReleasesTheWorker) {
  auto tk = std::make_unique<tk::Interp>();
  platform::Event cancel;
  std::atomic<bool> closing{false};
  std::optional<int> got;
  bool ran = false;
  tk->update();  // nothing of the start stays queued: the next event is the worker's step
  ASSERT_EQ(queued_events(), 0);
  std::thread worker(
      [&] { got = ask_on_interface_thread<int>({*tk, cancel, closing}, -1, [&](const Slot&) { ran = true; }); });
  // The worker has posted once its step is queued; the interpreter goes only then.
  while (queued_events() == 0) std::this_thread::sleep_for(1ms);
  tk.reset();  // nothing pumped: the queued step is dropped unrun
  worker.join();
  EXPECT_EQ(got, -1);
  EXPECT_FALSE(ran);
}

TEST(UiQuestion, AStepThatHandsTheSlotOnKeepsTheWorkerWaitingUntilCancel) {
  tk::Interp tk;
  platform::Event cancel;
  std::atomic<bool> closing{false};
  Slot kept;
  std::optional<int> got;
  std::atomic<bool> answered{false};
  std::thread worker([&] {
    got = ask_on_interface_thread<int>({tk, cancel, closing}, -1, [&](const Slot& s) { kept = s; });
    answered = true;
  });
  test::pump_events_until(tk, [&] { return kept != nullptr; }, 60000);
  ASSERT_NE(kept, nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  cancel.set();
  test::pump_events_until(tk, [&] { return answered.load(); }, 60000);
  worker.join();
  // Seen at the end of the wait step (0.2 s), given time on a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(got, -1);
  kept->answer(5);  // late: written into the slot, read by nobody
  EXPECT_EQ(kept->value(), 5);
}

TEST(UiQuestion, AskingFromTheInterfaceThreadIsRefused) {
  tk::Interp tk;
  platform::Event cancel;
  std::atomic<bool> closing{false};
  EXPECT_THROW(ask_on_interface_thread<int>({tk, cancel, closing}, -1, [](const Slot&) {}), std::logic_error);
}
