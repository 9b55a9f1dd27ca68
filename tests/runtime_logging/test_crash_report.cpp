/*
 * Checks how a failure becomes a crash report: its text, the files and log record it leaves, and
 * the process-wide hooks that catch what nobody else does. Small throwing functions supply the
 * failures. These are either captured as an exception_ptr and handed to the report functions, or
 * left to escape from a worker thread or a noexcept call so that the hooks receive them. The
 * hooks, the message box and the log folder are shared by the whole process, so hook tests reset
 * them or run in a child process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "kestrix/platform/exit_request.hpp"
#include "kestrix/platform/native_message_box.hpp"
#include "kestrix/platform/thread.hpp"
#include "kestrix/runtime_logging/crash_report.hpp"
#include "kestrix/runtime_logging/exception_trace.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using kestrix::test::TempDir;
namespace fs = std::filesystem;

// Named, exported functions so that the recorded call path can be checked by name.
[[gnu::noinline]] void crash_test_inner_thrower() { throw std::out_of_range("index 7 past the end"); }
// throw_with_nested stores the out_of_range inside the new runtime_error, which gives the report a
// chain of two failures to print. Inlining is off so that each function keeps its own frame and
// name in the call path.
[[gnu::noinline]] void crash_test_outer_caller() {
  try {
    crash_test_inner_thrower();
  } catch (...) {
    std::throw_with_nested(std::runtime_error("could not read the catalog"));
  }
}

// A failure that no handler catches: it reaches std::terminate as an uncaught one would.
[[gnu::noinline]] void crash_test_main_failure() { throw std::runtime_error("main thread failure"); }
// An exit request is thrown like a failure but only asks the program to end, so it must leave no
// report.
[[gnu::noinline]] void crash_test_main_exit() { throw platform::ExitRequest{0}; }
// The noexcept makes an escaping exception call std::terminate right here. Without it the
// exception would travel on into GoogleTest, which catches it, and the hook would not run.
void crash_test_escape(void (*fn)()) noexcept { fn(); }

namespace {

// The returned pointer keeps the exception alive after the handler ends. It is null if fn returns
// normally. The parameter is a plain function pointer, so a lambda passed here cannot capture
// anything.
std::exception_ptr capture(void (*fn)()) {
  try {
    fn();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// A fixed time makes the header and the file names predictable. The two parts are added, so 500000
// micros means half a second past unix_seconds.
std::chrono::system_clock::time_point at(int64_t unix_seconds, int64_t micros) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds) + std::chrono::microseconds(micros));
}

// Stands in for the real dialog and keeps what would have been shown. The lock is needed because a
// failing worker calls show on its own thread; tests read the list after joining that thread.
struct RecordingBox : platform::NativeMessageBox {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> shown;  // caption, text
  void show(const std::string& text, const std::string& caption, platform::MessageBoxIcon) override {
    std::lock_guard lock(m);
    shown.emplace_back(caption, text);
  }
};

// The hooks of this process as at its start, for the test's life and after it.
struct UninstalledHooks {
  // The first installation wins, so hooks left by an earlier test would keep that test's version
  // and folder. The destructor does the same clean-up even when an ASSERT leaves the test early.
  UninstalledHooks() { _reset_global_exception_hooks(); }
  ~UninstalledHooks() {
    _reset_global_exception_hooks();
    platform::set_native_message_box(nullptr);
  }
};

}  // namespace

TEST(CrashReport, LayoutHeaderAndTraceWithCausesFirst) {
  auto error = capture(crash_test_outer_caller);
  std::string report = build_crash_report(error, "v6.0.2", at(1714567496, 123456));
  std::istringstream lines(report);
  std::string l;
  std::getline(lines, l);
  EXPECT_EQ(l, "=== Kestrix Crash Diagnostic ===");
  std::getline(lines, l);
  EXPECT_EQ(l, "Timestamp (UTC): 2024-05-01T12:44:56.123456+00:00");
  std::getline(lines, l);
  EXPECT_EQ(l, "App Version    : v6.0.2");
  std::getline(lines, l);
  // The platform and compiler lines differ between machines, so only their fixed beginnings are
  // compared exactly.
  EXPECT_TRUE(std::regex_match(l, std::regex("Platform       : Linux-.+"))) << l;
  std::getline(lines, l);
  EXPECT_TRUE(std::regex_match(l, std::regex("C\\+\\+ Runtime    : GCC .+"))) << l;
  std::getline(lines, l);
  EXPECT_EQ(l, "");

  auto inner = report.find("std::out_of_range: index 7 past the end");
  auto joint = report.find("The above exception was the direct cause of the following exception:");
  auto outer = report.find("std::runtime_error: could not read the catalog");
  ASSERT_NE(inner, std::string::npos) << report;
  ASSERT_NE(joint, std::string::npos) << report;
  ASSERT_NE(outer, std::string::npos) << report;
  EXPECT_LT(inner, joint);
  EXPECT_LT(joint, outer);
  // The call path is the one at the throw, most recent call last.
  auto tb = report.find("Traceback (most recent call last):");
  auto thrower = report.find("crash_test_inner_thrower()");
  ASSERT_NE(tb, std::string::npos) << report;
  ASSERT_NE(thrower, std::string::npos) << report;
  // The caller stands above the function that threw. A missing caller fails here as well, because
  // npos is larger than any position.
  EXPECT_LT(report.find("crash_test_outer_caller()"), thrower);
  EXPECT_EQ(report.back(), '\n');
}

TEST(CrashReport, WholeSecondsLeaveOutTheFraction) {
  std::string report = build_crash_report(capture([] { throw std::runtime_error("x"); }), "v1", at(1714567496, 0));
  EXPECT_NE(report.find("Timestamp (UTC): 2024-05-01T12:44:56+00:00\n"), std::string::npos);
  // The file name drops the fraction and does not round: 999999 micros after second 56 still gives
  // 56.
  EXPECT_EQ(crash_report_file_name(at(1714567496, 999999)), "crash_report_20240501_124456.txt");
}

TEST(CrashReport, StoresBothFilesLogsTheRecordAndReturnsTheText) {
  TempDir tmp;
  // The log must be configured before the report is written, because the report's CRITICAL record
  // goes to that log.
  configure_runtime_logging((tmp / "logs").string());
  auto now = at(1714567496, 500000);
  std::string report = write_crash_report(capture([] { throw std::runtime_error("boom"); }),
                                          {(tmp / "crash").string(), "v6.0.2", now});
  EXPECT_EQ(test::read_file(tmp / "crash" / "crash_report_20240501_124456.txt"), report);
  EXPECT_EQ(test::read_file(tmp / "crash" / "crash_report.txt"), report);
  std::string log = test::read_file(tmp / "logs" / "kestrix_runtime.log");
  EXPECT_NE(log.find("[CRITICAL] [") , std::string::npos);
  EXPECT_NE(log.find("kestrix: Unhandled exception captured:\n=== Kestrix Crash Diagnostic ==="), std::string::npos);
  EXPECT_NE(log.find("std::runtime_error: boom"), std::string::npos);

  // A second report in the same second replaces the time-stamped file; the latest file follows.
  std::string second = write_crash_report(capture([] { throw std::logic_error("again"); }),
                                          {(tmp / "crash").string(), "v6.0.2", now});
  EXPECT_EQ(test::read_file(tmp / "crash" / "crash_report_20240501_124456.txt"), second);
  // Two files in total, the time-stamped one and the latest one, also shows that no temporary file
  // stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "crash"), fs::directory_iterator()), 2);
}

TEST(CrashReport, DefaultFolderIsTheRuntimeLogFolder) {
  TempDir tmp;
  configure_runtime_logging(tmp.str());
  write_crash_report(capture([] { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(fs::exists(tmp / "crash_report.txt"));
}

TEST(CrashReport, UnwritableFolderGivesTheWarningFirstAndOneStderrLine) {
  TempDir tmp;
  // A plain file stands where the parent folder would have to be, so creating the crash folder
  // fails whatever rights the test runs with.
  test::write_file(tmp / "file", "x");
  std::string dir = (tmp / "file" / "crash").string();
  test::CaptureStderr err;
  std::string report = write_crash_report(capture([] { throw std::runtime_error("boom"); }), {dir, "v6.0.2", {}});
  std::string text = err.text();
  // rfind with position 0 looks at the very start only, so this is a starts-with test. The failed
  // write does not throw: the caller still gets the full report, with the warning in front of it.
  EXPECT_EQ(text.rfind("[CRASH LOG I/O ERROR] Failed writing crash report: ", 0), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(report.rfind("[Warning: Could not persist crash report: ", 0), 0u);
  EXPECT_NE(report.find("]\n\n=== Kestrix Crash Diagnostic ==="), std::string::npos);
  EXPECT_FALSE(fs::exists(dir));
}

TEST(CrashHooks, WorkerFailureGivesReportFilesAndTheBoxAndTheProgramGoesOn) {
  UninstalledHooks fresh;
  TempDir tmp;
  auto box = std::make_shared<RecordingBox>();
  platform::set_native_message_box(box);
  install_global_exception_hooks("v6.0.2", {true, tmp.str()});
  install_global_exception_hooks("v9.9.9", {false, (tmp / "other").string()});  // ignored

  // The message is longer than the box's limit of 950 characters, so the report file must hold all
  // of it while the box shows a cut text.
  std::string long_message(2000, 'x');
  {
    test::CaptureStderr err;
    // The join comes before any check, so the worker has finished with the files and the box by
    // then.
    platform::Thread("IngestWorker", [&] { throw std::runtime_error(long_message); }).join();
  }
  std::string report = test::read_file(tmp / "crash_report.txt");
  EXPECT_NE(report.find("App Version    : v6.0.2"), std::string::npos);
  EXPECT_NE(report.find(long_message), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp / "other"));
  ASSERT_EQ(box->shown.size(), 1u);
  EXPECT_EQ(box->shown[0].first, "Kestrix — Crash Diagnostic");
  EXPECT_EQ(box->shown[0].second, "Unexpected error detected (v6.0.2):\n\n" + report.substr(0, 950));

  // An exit request on a worker leaves nothing.
  fs::remove(tmp / "crash_report.txt");
  // The report of the first failure was removed just before, so a file found now could only come
  // from this exit request. The box count also has to stay at 1.
  platform::Thread("Quitting", [] { throw platform::ExitRequest{3}; }).join();
  EXPECT_FALSE(fs::exists(tmp / "crash_report.txt"));
  EXPECT_EQ(box->shown.size(), 1u);
  platform::set_native_message_box(nullptr);
}

TEST(CrashHooks, WithoutDialogOnlyTheReport) {
  UninstalledHooks fresh;
  TempDir tmp;
  auto box = std::make_shared<RecordingBox>();
  platform::set_native_message_box(box);
  install_global_exception_hooks("v6.0.2", {false, tmp.str()});
  // With a null exception the handler supplies a runtime_error of its own, so there is still
  // something to report.
  _handle_thread_exception(nullptr, "Worker");  // a failure record without an exception object
  EXPECT_TRUE(box->shown.empty());
  EXPECT_NE(test::read_file(tmp / "crash_report.txt").find("std::runtime_error: Thread failure"), std::string::npos);
  platform::set_native_message_box(nullptr);
}

// Each EXPECT_EXIT body runs in a child process, so the hooks installed there do not reach the
// other tests. The folder is created outside the body so that the parent can read what the child
// left. A failure ends with code 1 instead of an abort signal, and an exit request with its own
// code.
TEST(CrashHooksDeathTest, UncaughtFailureOnTheMainThreadReportsAndEndsWithCodeOne) {
  TempDir tmp;
  std::string dir = tmp.str();
  EXPECT_EXIT(
      {
        install_global_exception_hooks("v6.0.2", {false, dir});
        crash_test_escape(crash_test_main_failure);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_NE(test::read_file(tmp / "crash_report.txt").find("main thread failure"), std::string::npos);
  EXPECT_EXIT(
      {
        install_global_exception_hooks("v6.0.2", {false, (tmp / "exit").string()});
        crash_test_escape(crash_test_main_exit);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(tmp / "exit"));
}
