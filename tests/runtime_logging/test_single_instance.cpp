/*
 * Checks that one guard at a time holds the lock file of a folder, and what happens when the guard
 * is switched off, its folder is unusable or the process ends early. Two guards in one process
 * stand for two instances, so the lock has to work between objects and not just between processes.
 * The switch is an environment variable shared by the whole process, which is why the tests settle
 * it with an EnvSwitch before they acquire a guard.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/runtime_logging/single_instance.hpp"
#include "support/temp_dir.hpp"

// Last: its macros (None, Bool, ...) would clash with the headers above.
#include <X11/Xlib.h>

using namespace kestrix;
using kestrix::test::TempDir;

namespace {
// Null removes the variable, so a value inherited from the shell cannot switch the guard off
// during a test. The destructor removes it too and does not bring an earlier value back.
struct EnvSwitch {
  explicit EnvSwitch(const char* value) {
    if (value != nullptr) {
      ::setenv("KESTRIX_ALLOW_MULTI_INSTANCE", value, 1);
    } else {
      ::unsetenv("KESTRIX_ALLOW_MULTI_INSTANCE");
    }
  }
  ~EnvSwitch() { ::unsetenv("KESTRIX_ALLOW_MULTI_INSTANCE"); }
};
}  // namespace

TEST(SingleInstance, OnlyTheDigitOneSwitchesTheGuardOff) {
  // White space around the digit is ignored, but the rest must be exactly "1": "01" and "true" do
  // not count.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"1", true},      {" 1 ", true},  {"\t1\n", true}, {"true", false}, {"yes", false},
      {"01", false},    {"2", false},   {"", false},     {std::nullopt, false}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(multi_instance_allowed(value), expected) << value.value_or("<unset>");
}

TEST(SingleInstance, SecondGuardIsRefusedAndTheFileHoldsTheHolderPid) {
  EnvSwitch off(nullptr);
  TempDir tmp;
  SingleInstanceGuard first(std::string(APP_MUTEX_NAME), tmp.str());
  EXPECT_EQ(first.lock_file_path(), tmp.str() + "/Kestrix_v6_InstanceMutex.lock");
  ASSERT_TRUE(first.acquire());
  EXPECT_TRUE(first.acquire());  // held already: nothing changes
  EXPECT_EQ(test::read_file(first.lock_file_path()), std::to_string(::getpid()));

  SingleInstanceGuard second(std::string(APP_MUTEX_NAME), tmp.str());
  EXPECT_FALSE(second.acquire());
  EXPECT_FALSE(second.acquired());
  EXPECT_EQ(test::read_file(first.lock_file_path()), std::to_string(::getpid()));  // untouched

  first.release();
  EXPECT_FALSE(std::filesystem::exists(first.lock_file_path()));
  first.release();  // twice: nothing
  EXPECT_TRUE(second.acquire());
  // The roles have changed: the released guard is now the one refused.
  EXPECT_FALSE(first.acquire());
}

TEST(SingleInstance, LockFileLeftByAnEndedInstanceIsTakenOver) {
  EnvSwitch off(nullptr);
  TempDir tmp;
  SingleInstanceGuard guard("G", tmp.str());
  // The file is there but nobody holds its lock, so its presence alone must not refuse. Nine
  // digits are longer than a Linux pid, so leftovers of the old text would show.
  test::write_file(guard.lock_file_path(), "123456789");
  ASSERT_TRUE(guard.acquire());
  EXPECT_EQ(test::read_file(guard.lock_file_path()), std::to_string(::getpid()));
}

TEST(SingleInstance, SwitchedOffGuardTakesNothing) {
  TempDir tmp;
  SingleInstanceGuard holder("G", tmp.str());
  {
    EnvSwitch off(nullptr);
    ASSERT_TRUE(holder.acquire());
  }
  EnvSwitch on(" 1");
  SingleInstanceGuard other("G", tmp.str());
  EXPECT_TRUE(other.acquire());
  EXPECT_TRUE(other.acquired());
  // A switched-off guard counts as acquired without owning a file, so its release() must not
  // remove the holder's.
  EXPECT_FALSE(other.holds_lock_file());
  other.release();
  EXPECT_FALSE(other.acquired());
  EXPECT_TRUE(std::filesystem::exists(holder.lock_file_path()));  // the holder's file is left alone
}

TEST(SingleInstance, UnusableLockFolderLetsTheProgramRunWithAWarning) {
  EnvSwitch off(nullptr);
  TempDir tmp;
  configure_runtime_logging((tmp / "logs").string());
  test::write_file(tmp / "not_a_folder", "x");
  SingleInstanceGuard guard("G", (tmp / "not_a_folder" / "sub").string());
  // True means that the program may go on, not that a lock is held; acquired() tells the
  // difference.
  EXPECT_TRUE(guard.acquire());
  EXPECT_FALSE(guard.acquired());
  guard.release();  // nothing to do
  std::string log = test::read_file(tmp / "logs" / "kestrix_runtime.log");
  EXPECT_NE(log.find("[WARNING] [") , std::string::npos);
  EXPECT_NE(log.find("Lockfile guard unavailable ("), std::string::npos);
  EXPECT_NE(log.find("); continuing."), std::string::npos);
}

TEST(SingleInstance, DefaultFolderIsThePerUserFolder) {
  SingleInstanceGuard guard;
  EXPECT_EQ(guard.mutex_name(), "Kestrix_v6_InstanceMutex");
  EXPECT_EQ(guard.lock_dir(), get_log_dir());
}

TEST(SingleInstance, ScopedUseFailsWhileAnotherInstanceRuns) {
  EnvSwitch off(nullptr);
  TempDir tmp;
  SingleInstanceGuard running("G", tmp.str());
  ASSERT_TRUE(running.acquire());
  SingleInstanceGuard mine("G", tmp.str());
  try {
    ScopedSingleInstance scope(mine);
    // Reached only if the constructor did not throw.
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Another Kestrix instance is already running.");
  }
  // The refusal leaves the guard unheld, so it can be used again below.
  EXPECT_FALSE(mine.acquired());
  running.release();
  {
    ScopedSingleInstance scope(mine);
    EXPECT_TRUE(mine.acquired());
  }
  EXPECT_FALSE(mine.acquired());
  EXPECT_FALSE(std::filesystem::exists(mine.lock_file_path()));
}

// The connection to the display breaks while the guard is held: Xlib's I/O error handler ends
// the process with exit(1). The guard's exit handler must release the lock and the status must
// stay 1 (not a crash in the exit handler).
TEST(SingleInstanceDeathTest, DisplayLossWhileTheGuardIsHeldEndsWithOneAndReleasesTheLock) {
  // Set before the child process starts, which inherits it.
  EnvSwitch off(nullptr);
  TempDir tmp;
  const std::string dir = tmp.str();
  const std::string lock = dir + "/G.lock";
  // The block runs in a child process. The codes 7, 8 and 9 tell a failed lock, a missing display
  // and a survived loss apart from the expected 1.
  EXPECT_EXIT(
      {
        // Leaked on purpose: exit() runs no destructor of a local, as when Xlib ends the program.
        auto* guard = new SingleInstanceGuard("G", dir);
        if (!guard->acquire() || !std::filesystem::exists(lock)) std::_Exit(7);
        Display* dpy = XOpenDisplay(nullptr);
        if (dpy == nullptr) std::_Exit(8);
        ::close(ConnectionNumber(dpy));  // the display is gone
        for (int i = 0; i < 100; ++i) {
          // XNoOp() queues a request, and XSync() has to send it and wait for an answer, which
          // hits the closed connection.
          XNoOp(dpy);
          XSync(dpy, False);
        }
        std::_Exit(9);  // never reached: Xlib ends the process
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_FALSE(std::filesystem::exists(lock));
}
