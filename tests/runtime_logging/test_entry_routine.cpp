/*
 * Runs the program's entry routine from start to end with a replaceable window step and checks the
 * exit code, the log, the instance lock and what reaches stderr. Each test fills in an EntrySteps,
 * calls run_entry_routine and then looks at the files in a temporary home folder. The window step
 * decides the course: it returns, throws a failure, or throws an exit request. Whichever it is,
 * the lock file must be gone afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "kestrix/platform/exit_request.hpp"
#include "kestrix/runtime_logging/entry_routine.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/runtime_logging/single_instance.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {
class EntryRoutineTest : public ::testing::Test {
 protected:
  // The log and lock folder is found through HOME, so it has to be redirected before a test calls
  // the routine. home is declared last but is already built when this body runs. The other
  // variable is cleared so that a value from the developer's shell cannot change the results.
  EntryRoutineTest() {
    ::setenv("HOME", home.str().c_str(), 1);
    ::unsetenv("KESTRIX_ALLOW_MULTI_INSTANCE");
  }
  fs::path logs() const { return home.path() / ".kestrix_logs"; }
  std::string log_text() const { return test::read_file(logs() / "kestrix_runtime.log"); }
  test::TempDir home;
};
}  // namespace

TEST_F(EntryRoutineTest, NormalEndReturnsZeroAndReleasesTheGuard) {
  bool ran = false, identity_first = false;
  bool identity = false;
  EntrySteps steps;
  steps.set_program_identity = [&] { identity = true; };
  // The step records whether the identity had been set by the time it ran, which proves the order
  // and not just that both happened.
  steps.run_app = [&] {
    identity_first = identity;
    ran = true;
    EXPECT_TRUE(fs::exists(logs() / "Kestrix_v6_InstanceMutex.lock"));  // held while the window runs
  };
  EXPECT_EQ(run_entry_routine(steps), 0);
  EXPECT_TRUE(ran && identity_first);
  EXPECT_FALSE(fs::exists(logs() / "Kestrix_v6_InstanceMutex.lock"));
  EXPECT_NE(log_text().find("[INFO] [") , std::string::npos);
  EXPECT_NE(log_text().find("kestrix: Starting Kestrix v6.0.2"), std::string::npos);
}

TEST_F(EntryRoutineTest, RefusedSecondInstanceNeverReachesTheWindow) {
  // This guard plays the instance that is already running and must live until the end of the test.
  SingleInstanceGuard running;
  ASSERT_TRUE(running.acquire());
  bool ran = false;
  EntrySteps steps;
  steps.run_app = [&] { ran = true; };
  test::CaptureStderr err;
  // A refused start counts as a normal end, so the code is 0. The log has the refusal but no
  // "Starting" record, because the guard is asked before that record is written.
  EXPECT_EQ(run_entry_routine(steps), 0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(err.text(), "[MESSAGE BOX WARNING] Kestrix: " + duplicate_launch_text() + "\n");
  const std::string log = log_text();
  EXPECT_NE(log.find("Duplicate launch blocked by SingleInstanceGuard (Kestrix_v6_InstanceMutex)."), std::string::npos);
  EXPECT_EQ(log.find("Starting"), std::string::npos);
  EXPECT_FALSE(fs::exists(logs() / "crash_report.txt"));
  EXPECT_TRUE(fs::exists(running.lock_file_path()));  // the running instance's lock is untouched
}

TEST_F(EntryRoutineTest, StartupFailureReportsShowsTheFirst900CharactersAndEndsWithOne) {
  EntrySteps steps;
  steps.run_app = [] { throw std::runtime_error("window failed: " + std::string(3000, 'x')); };
  test::CaptureStderr err;
  EXPECT_EQ(run_entry_routine(steps), 1);
  const std::string report = test::read_file(logs() / "crash_report.txt");
  EXPECT_NE(report.find(std::string(3000, 'x')), std::string::npos);  // the file holds all of it
  const std::string prefix = "[MESSAGE BOX ERROR] Kestrix — Startup Diagnostic: Startup error detected (v6.0.2):\n\n";
  const std::string text = err.text();
  auto at = text.find(prefix);
  ASSERT_NE(at, std::string::npos) << text;
  // The comparison runs to the end of stderr, so the box shows exactly the first 900 characters of
  // the report and nothing is printed after it.
  EXPECT_EQ(text.substr(at + prefix.size()), report.substr(0, 900) + "\n");
  EXPECT_FALSE(fs::exists(logs() / "Kestrix_v6_InstanceMutex.lock"));  // a start right afterwards gets the lock
  SingleInstanceGuard next;
  EXPECT_TRUE(next.acquire());
}

TEST_F(EntryRoutineTest, ExitRequestEndsWithItsCodeWithoutReportOrBox) {
  EntrySteps steps;
  // Without the second field the request is an ordinary return: the routine hands back the code
  // and prints nothing.
  steps.run_app = [] { throw platform::ExitRequest{0}; };
  test::CaptureStderr err;
  EXPECT_EQ(run_entry_routine(steps), 0);
  EXPECT_EQ(err.text(), "");
  EXPECT_FALSE(fs::exists(logs() / "crash_report.txt"));
  EXPECT_FALSE(fs::exists(logs() / "Kestrix_v6_InstanceMutex.lock"));
}

namespace {

// The program's course with a worker that did not stop: the window step leaves the process to it.
[[noreturn]] void run_with_stuck_worker() {
  // The thread object is left on the heap on purpose, since destroying a std::thread that is still
  // joinable calls std::terminate.
  EntrySteps steps;
  steps.run_app = [] {
    // A thread that never ends, in objects nobody may destroy while it runs.
    auto* stuck = new std::thread([] {
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    (void)stuck;
    // Written just before the end, this record reaches the file only if the log is flushed before
    // the process stops.
    get_app_logger()->warn("worker still running at the end");
    // The second field asks the routine to end the process itself instead of returning.
    throw platform::ExitRequest{0, true};
  };
  run_entry_routine(steps);
  // Code 7 differs from the expected 0, so a routine that returned after all would fail the test.
  std::_Exit(7);  // never reached
}

}  // namespace

// The child process inherits HOME, so the parent can check the lock and the log in the same folder
// after the child has ended.
TEST_F(EntryRoutineTest, AnExitThatLeavesNowReleasesTheGuardFlushesTheLogAndEndsAtOnce) {
  EXPECT_EXIT(run_with_stuck_worker(), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(logs() / "Kestrix_v6_InstanceMutex.lock"));
  EXPECT_NE(log_text().find("worker still running at the end"), std::string::npos) << log_text();
}
