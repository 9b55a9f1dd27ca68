/*
 * Exercises the C++ binding to Tcl/Tk from both sides: values handed to Tcl as words, and C++
 * closures that Tcl or the event loop calls back. Each test builds its own interpreter on the
 * test's thread, which thereby becomes the interface thread. Posts and timers run when that thread
 * turns the loop, so a test queues its work first, then pumps until a flag or counter captured by
 * reference shows the result. The teardown tests end the interpreter at a chosen moment and then
 * look at state that outlives it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "kestrix/platform/exit_request.hpp"
#include "kestrix/tk/interp.hpp"
#include "support/capture_stderr.hpp"
#include "support/event_pump.hpp"
#include "support/screenshot.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;

namespace {
// Runs the event loop until `done` or about 10 s have passed.
template <class Pred>
void pump_until(tk::Interp& tk, Pred done) {
  test::pump_events_until(tk, done);
}
}  // namespace

TEST(TkBinding, DataIsNeverParsedAsScript) {
  test::TempDir tmp;
  // A script that did get executed would create INJECTED in the working directory, so that
  // directory has to be the one checked at the end.
  ASSERT_EQ(chdir(tmp.str().c_str()), 0);
  tk::Interp tk;
  // Each text holds something Tcl would act on if it were evaluated: a command in brackets, a
  // brace that never closes, a variable. The last one holds a literal backslash and n, then a
  // semicolon that would start an exit command and end the test program.
  const std::vector<std::string> texts = {"[exec touch INJECTED]", "{unbalanced", "$HOME", "日本語 ✔", "a\\nb;exit"};
  tk("label", ".l");
  tk("pack", ".l");
  for (const auto& text : texts) {
    tk("wm", "title", ".", text);
    tk(".l", "configure", "-text", text);
    tk("update");
    EXPECT_EQ(tk.eval("wm", "title", "."), text);
    EXPECT_EQ(tk.eval(".l", "cget", "-text"), text);
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "INJECTED"));
  auto shot = test::grab_window(tk, ".l");
  shot.save_png(test::screenshot_dir() + "/tk_binding_label.png");
  EXPECT_GT(shot.width, 10);
}

TEST(TkBinding, ErrorsCarryTclText) {
  tk::Interp tk;
  try {
    tk("no_such_command", "x");
    FAIL() << "expected TclError";
  } catch (const tk::TclError& e) {
    EXPECT_NE(std::string(e.what()).find("invalid command name \"no_such_command\""), std::string::npos);
  }
}

TEST(TkBinding, PostsFromWorkersRunOnTheInterfaceThreadInOrder) {
  tk::Interp tk;
  const auto ui_thread = std::this_thread::get_id();
  std::vector<int> seen;
  std::atomic<bool> wrong_thread{false};
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> workers;
  // The workers post closures that index this, but the pushes happen inside the posted calls, on
  // one thread, so the vectors need no lock. The flag is atomic for the very case it detects, a
  // call running elsewhere.
  std::vector<std::vector<int>> per_thread(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        tk.post([&, t, i] {
          if (std::this_thread::get_id() != ui_thread) wrong_thread = true;
          per_thread[t].push_back(i);
          // Gives each post its own number, for example 2 * 500 + 7 = 1007 for thread 2, step 7.
          seen.push_back(t * kEach + i);
        });
      }
    });
  }
  // The loop does not turn during these joins, so a post that waited for its call to run would
  // hang here. All 2000 calls are made before the pumping starts.
  for (auto& w : workers) w.join();
  pump_until(tk, [&] { return seen.size() == kThreads * kEach; });
  // Stops the test if the pumping timed out, since the loops below index up to kEach - 1 in each
  // vector.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_FALSE(wrong_thread);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(per_thread[t][i], i);  // each producer's order kept
  }
}

TEST(TkBinding, SinglePosterOrderIsGlobalFifo) {
  tk::Interp tk;
  std::vector<int> seen;
  std::thread([&] {
    for (int i = 0; i < 1000; ++i) tk.post([&, i] { seen.push_back(i); });
  }).join();
  pump_until(tk, [&] { return seen.size() == 1000; });
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
}

TEST(TkBinding, ExceptionInCallbackIsReportedAndTheLoopGoesOn) {
  tk::Interp tk;
  test::CaptureStderr err;
  bool later_ran = false;
  std::string cmd = tk.create_command([] { throw std::runtime_error("callback exploded"); });
  tk("button", ".b", "-command", cmd);
  // The callback throws, yet this call has to return normally; an exception passing through would
  // end the test here.
  tk(".b", "invoke");
  tk.after(0, [] { throw std::runtime_error("timer exploded"); });
  tk.after(5, [&] { later_ran = true; });
  pump_until(tk, [&] { return later_ran; });
  EXPECT_TRUE(later_ran);
  std::string text = err.text();
  EXPECT_NE(text.find("callback exploded"), std::string::npos) << text;
  EXPECT_NE(text.find("timer exploded"), std::string::npos) << text;
}

TEST(TkBinding, CommandsReceiveArgumentsAndReturnResults) {
  tk::Interp tk;
  std::string cmd = tk.create_command([](const tk::Args& a) { return a.at(1) + "|" + a.at(2); });
  EXPECT_EQ(tk.eval(cmd, "[x]", "$y"), "[x]|$y");
}

TEST(TkBinding, VariablesAndTraces) {
  tk::Interp tk;
  int writes = 0;
  tk.set_var("var_dst", "/media/a b");
  auto token = tk.trace_var("var_dst", [&] { ++writes; });
  // Writes from C++ and from a script both fire the trace. The first value was set before the
  // trace existed, so the count is 2 and not 3.
  tk.set_var("var_dst", "[x]");
  tk("set", "var_dst", "y");
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(tk.get_var("var_dst"), "y");
  tk.untrace_var(token);
  tk.set_var("var_dst", "z");
  EXPECT_EQ(writes, 2);
  EXPECT_FALSE(tk.var_exists("var_nothing"));
  EXPECT_THROW(tk.get_var("var_nothing"), tk::TclError);
}

TEST(TkBinding, TimersFireOnceAndCanBeCancelled) {
  tk::Interp tk;
  int fired = 0, cancelled = 0;
  auto a = tk.after(1, [&] { ++fired; });
  auto b = tk.after(1, [&] { ++cancelled; });
  tk.after_cancel(b);
  tk.after_cancel(b);  // twice is harmless
  // The 1 ms may have passed already, but the loop has not turned since, so the timer still counts
  // as pending.
  EXPECT_TRUE(tk.after_pending(a));
  pump_until(tk, [&] { return fired == 1; });
  tk.after_cancel(a);  // already fired: harmless
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(cancelled, 0);
  EXPECT_FALSE(tk.after_pending(a));
}

TEST(TkBinding, PhotoFromRgbaPixels) {
  tk::Interp tk;
  // Four bytes a pixel, 3 wide and 2 high: 24 bytes.
  std::vector<std::uint8_t> px(4 * 3 * 2);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = 0x12;
    px[i + 1] = 0x34;
    px[i + 2] = 0x56;
    px[i + 3] = 255;
  }
  tk.put_photo_rgba("img_test", 3, 2, px.data());
  EXPECT_EQ(tk.eval("image", "width", "img_test"), "3");
  EXPECT_EQ(tk.eval("image", "height", "img_test"), "2");
  // Tk answers in decimal, red first: 0x12 is 18, 0x34 is 52 and 0x56 is 86.
  EXPECT_EQ(tk.eval("img_test", "get", "1", "1"), "18 52 86");
}

TEST(TkBinding, WidgetRegistryFindsTheObjectBehindAPath) {
  tk::Interp tk;
  struct Card : tk::Widget {
    using tk::Widget::Widget;
  };
  tk("frame", ".card");
  {
    Card card(tk, ".card");
    EXPECT_EQ(tk.find<Card>(".card"), &card);
    EXPECT_TRUE(card.exists());
  }
  EXPECT_EQ(tk.find<Card>(".card"), nullptr);
}

TEST(TkBinding, CallsOffTheInterfaceThreadAreRefused) {
  tk::Interp tk;
  bool refused = false;
  std::thread([&] {
    // Caught inside the thread, because an exception that leaves a thread's function terminates
    // the program.
    try {
      tk("set", "x", "1");
    } catch (const std::logic_error&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
}

TEST(TkBinding, PostsAfterTheInterpreterIsGoneAreDropped) {
  auto tk = std::make_unique<tk::Interp>();
  int ran = 0;
  tk->post([&] { ++ran; });
  tk.reset();  // the pending post is dropped, not run against a dead interpreter
  EXPECT_EQ(ran, 0);
}

TEST(TkBinding, PostSaysWhetherItQueuedAndADroppedCallIsReleased) {
  auto tk = std::make_unique<tk::Interp>();
  int ran = 0;
  auto released = std::make_shared<int>(0);
  struct Release {
    std::shared_ptr<int> count;
    ~Release() {
      if (count) ++*count;
    }
  };
  auto guard = std::make_shared<Release>();
  guard->count = released;
  EXPECT_TRUE(tk->post([&ran, guard] { ++ran; }));
  // The queued call now holds the last reference to the guard, so the count rises exactly when
  // that call is destroyed.
  guard.reset();
  bool refused_during_teardown = false;
  // unique_ptr::reset clears its pointer before it deletes the object, so the teardown hook would
  // find tk null and needs this copy.
  tk::Interp* raw = tk.get();
  tk->at_teardown([&] { refused_during_teardown = !raw->post([&ran] { ++ran; }); });
  tk.reset();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(*released, 1);  // the queued call was destroyed, its captures freed
  EXPECT_TRUE(refused_during_teardown);
}

TEST(TkBinding, ExitRequestInACallbackLeavesTheEventLoopWithItsCode) {
  tk::Interp tk;
  bool after_exit_ran = false;
  // Unlike the runtime errors thrown from callbacks above, which are reported while the loop goes
  // on, this type has to travel out of mainloop to the caller.
  tk.after(0, [] { throw platform::ExitRequest{3}; });
  tk.after(5000, [&] { after_exit_ran = true; });
  try {
    tk.mainloop();
    FAIL() << "the loop ended without the exit request";
  } catch (const platform::ExitRequest& r) {
    EXPECT_EQ(r.code, 3);
  }
  EXPECT_FALSE(after_exit_ran);
}

TEST(TkBinding, CallbackMayDeleteItsOwnCommand) {
  tk::Interp tk;
  std::string name;
  std::string seen;
  // Captures name by reference because it is assigned after create_command returns; a copy would
  // still be empty.
  name = tk.create_command([&](const tk::Args& a) {
    tk.delete_command(name);
    seen = a.at(1);  // the callback's own state is still usable after the deletion
    return std::string("done");
  });
  EXPECT_EQ(tk.eval(name, "x"), "done");
  EXPECT_EQ(seen, "x");
  EXPECT_THROW(tk(name, "y"), tk::TclError);
}

TEST(TkBinding, NothingScheduledWhileTheInterpreterDiesRunsInTheNextOne) {
  int ran = 0;
  int torn_down = 0;
  {
    auto tk = std::make_unique<tk::Interp>();
    tk::Interp* raw = tk.get();
    tk->call({"frame", ".f"});
    // A Destroy binding that schedules work, as a widget that cleans up later would.
    const std::string cb = tk->create_command([&, raw] {
      EXPECT_TRUE(raw->dying());
      // An id of 0 says that nothing was scheduled.
      EXPECT_EQ(raw->after_idle([&] { ++ran; }), 0u);
      EXPECT_EQ(raw->after(0, [&] { ++ran; }), 0u);
    });
    tk->call({"bind", ".f", "<Destroy>", cb});
    tk->after(0, [&] { ++ran; });  // pending when the interpreter goes: cancelled
    tk->at_teardown([&, raw] {
      // Runs after the last widget is gone, while Tcl still answers.
      EXPECT_EQ(raw->eval("string", "length", "gone"), "4");
      ++torn_down;
    });
    const auto cancelled = tk->at_teardown([&] { ++torn_down; });
    // With this hook withdrawn, the other one alone adds to the count, which therefore ends at 1.
    tk->cancel_at_teardown(cancelled);
    EXPECT_FALSE(tk->dying());
  }
  EXPECT_EQ(torn_down, 1);
  // The next interpreter of this thread turns its loop; nothing of the first one runs.
  tk::Interp next;
  next.update();
  bool woke = false;
  // Ten milliseconds of turning the loop give a leftover timer or idle call of the first
  // interpreter time to show itself in ran.
  next.after(10, [&] { woke = true; });
  pump_until(next, [&] { return woke; });
  EXPECT_TRUE(woke);
  EXPECT_EQ(ran, 0);
}
