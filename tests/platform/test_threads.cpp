/*
 * Checks the event, thread, failure handler, message box and file lock wrappers through their
 * visible effects: flags, captured stderr text and files in a temporary folder. Worker bodies
 * write to locals of the test, and the test reads them after the join. The failure handler and the
 * message box backend are settings shared by the whole process, so a test that installs one sets
 * it back to nullptr before its own locals go away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "kestrix/platform/event.hpp"
#include "kestrix/platform/exit_request.hpp"
#include "kestrix/platform/file_lock.hpp"
#include "kestrix/platform/native_message_box.hpp"
#include "kestrix/platform/thread.hpp"
#include "kestrix/platform/thread_name.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace std::chrono_literals;

TEST(Event, SetWakesWaitersAndClearResets) {
  platform::Event ev;
  EXPECT_FALSE(ev.is_set());
  EXPECT_FALSE(ev.wait_for(0s));
  std::atomic<bool> woke{false};
  platform::Thread waiter("waiter", [&] {
    ev.wait();
    woke = true;
  });
  // The waiter may not have reached wait() yet. That does not matter, because the event stays set
  // until clear(), so a late wait() returns at once.
  ev.set();
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_TRUE(ev.wait_for(0s));
  ev.clear();
  EXPECT_FALSE(ev.is_set());
}

TEST(Thread, RunsUnderItsNameAndIsJoinedByItsOwner) {
  std::string seen;
  {
    platform::Thread t("ScanWorker", [&] { seen = platform::current_thread_name(); });
  }  // the destructor joins
  EXPECT_EQ(seen, "ScanWorker");
}

TEST(Thread, JoinForWaitsForTheEndOfTheBody) {
  platform::Event release;
  platform::Thread t("slow", [&] { release.wait(); });
  EXPECT_TRUE(t.is_alive());
  // The body is blocked on release, so this times out; a timed-out join_for must leave the thread
  // joinable for the later call.
  EXPECT_FALSE(t.join_for(0.01s));
  EXPECT_TRUE(t.joinable());
  release.set();
  // The 30 s is only an upper limit for a slow machine; the call returns once the body has ended.
  EXPECT_TRUE(t.join_for(30s));
  EXPECT_FALSE(t.is_alive());
  EXPECT_FALSE(t.joinable());
}

TEST(Thread, EscapingFailureGoesToTheHandlerOnThatThread) {
  std::string name, what, handler_thread;
  platform::set_thread_failure_handler([&](std::exception_ptr e, const std::string& thread_name) {
    name = thread_name;
    handler_thread = platform::current_thread_name();
    try {
      // An exception_ptr gives access to its exception only by rethrowing it.
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    }
  });
  platform::Thread("Failing", [] { throw std::runtime_error("disk vanished"); }).join();
  platform::set_thread_failure_handler(nullptr);
  EXPECT_EQ(name, "Failing");
  EXPECT_EQ(handler_thread, "Failing");
  EXPECT_EQ(what, "disk vanished");
}

TEST(Thread, ExitRequestIsAnOrderlyEndAndWithoutHandlerFailuresGoToStderr) {
  int calls = 0;
  platform::set_thread_failure_handler([&](std::exception_ptr, const std::string&) { ++calls; });
  platform::Thread("Quitting", [] { throw platform::ExitRequest{0}; }).join();
  EXPECT_EQ(calls, 0);
  platform::set_thread_failure_handler(nullptr);
  test::CaptureStderr err;
  platform::Thread("Plain", [] { throw std::logic_error("bad state"); }).join();
  EXPECT_EQ(err.text(), "Exception in thread Plain: bad state\n");
}

namespace {
struct RecordingBox : platform::NativeMessageBox {
  std::vector<std::string> shown;
  bool fail = false;
  void show(const std::string& text, const std::string& caption, platform::MessageBoxIcon) override {
    if (fail) throw std::runtime_error("no display");
    shown.push_back(caption + "|" + text);
  }
};
}  // namespace

TEST(NativeMessageBox, AlwaysWritesTheStderrLineThenShowsThroughTheBackend) {
  // The test keeps its own pointer to the box so that it can read shown and switch fail on after
  // installing it.
  auto box = std::make_shared<RecordingBox>();
  platform::set_native_message_box(box);
  {
    test::CaptureStderr err;
    EXPECT_TRUE(platform::show_native_message_box("Kestrix (v6.0.2) is already running.", "Kestrix",
                                                  platform::MessageBoxIcon::Warning));
    EXPECT_EQ(err.text(), "[MESSAGE BOX WARNING] Kestrix: Kestrix (v6.0.2) is already running.\n");
  }
  ASSERT_EQ(box->shown.size(), 1u);
  EXPECT_EQ(box->shown[0], "Kestrix|Kestrix (v6.0.2) is already running.");

  box->fail = true;
  std::string why;
  {
    test::CaptureStderr err;
    // An exception from the backend turns into a false return with its text in why; the stderr
    // line is still written.
    EXPECT_FALSE(platform::show_native_message_box("x", "Cap", platform::MessageBoxIcon::Error, &why));
    EXPECT_EQ(err.text(), "[MESSAGE BOX ERROR] Cap: x\n");
  }
  EXPECT_EQ(why, "no display");
  platform::set_native_message_box(nullptr);
  test::CaptureStderr err;
  EXPECT_TRUE(platform::show_native_message_box("only stderr", "Cap", platform::MessageBoxIcon::Info));
  EXPECT_EQ(err.text(), "[MESSAGE BOX INFO] Cap: only stderr\n");
}

TEST(FileLock, ContentIsReplacedAndTheFileRemovedWhileStillHeld) {
  test::TempDir tmp;
  std::string path = (tmp / "x.lock").string();
  // Longer than the new content, so a replacement that failed to cut the file short would leave a
  // tail behind 4242.
  test::write_file(path, "99999 old holder");
  platform::FileLock a;
  ASSERT_TRUE(a.try_acquire(path));
  ASSERT_TRUE(a.replace_content("4242"));
  EXPECT_EQ(test::read_file(path), "4242");
  a.release_and_remove();
  EXPECT_FALSE(a.held());
  EXPECT_FALSE(std::filesystem::exists(path));
  platform::FileLock b;
  EXPECT_TRUE(b.try_acquire(path));  // a new file under the same name
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(FileLock, RemovingNeverDeletesAFileAnotherHolderMade) {
  test::TempDir tmp;
  std::string path = (tmp / "x.lock").string();
  platform::FileLock a;
  ASSERT_TRUE(a.try_acquire(path));
  // Someone removed the file and a new holder locked a new one under the same name.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  platform::FileLock b;
  ASSERT_TRUE(b.try_acquire(path));
  // The lock of a belongs to the unlinked file while the path now leads to b's file, so the
  // removal has to tell the two apart and leave the path alone.
  a.release_and_remove();
  EXPECT_TRUE(std::filesystem::exists(path));
  platform::FileLock c;
  EXPECT_FALSE(c.try_acquire(path));  // b still holds the file that the name gives
}
