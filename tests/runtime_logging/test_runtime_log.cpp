/*
 * Drives the process-wide logger through real files in temporary folders and checks what lands in
 * kestrix_runtime.log, in its rotated copies and on the error stream. The logger and its
 * configured folder outlive a test, so a new TempDir makes configure_runtime_logging() move the
 * log, and the two tests that need an unconfigured start call _reset_runtime_logging() first.
 * Records are read back right after logging, which holds the sink to writing them out at once.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "kestrix/platform/thread_name.hpp"
#include "kestrix/runtime_logging/rotating_log_sink.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using kestrix::test::TempDir;
namespace fs = std::filesystem;

TEST(RuntimeLog, RecordsBeforeConfigurationGoNowhere) {
  _reset_runtime_logging();  // as at the start of the process, whatever ran before in it
  TempDir tmp;
  test::CaptureStderr err;
  for (int i = 0; i < 3; ++i) get_app_logger()->warn("early {}", i);
  EXPECT_EQ(get_app_logger().get(), get_app_logger().get());
  // Repeated calls must not pile up sinks: after four or more calls there is still one.
  EXPECT_EQ(get_app_logger()->sinks().size(), 1u);
  // Configured after the early records, so a sink that had kept them back would now write "early"
  // into the file.
  configure_runtime_logging(tmp.str());
  get_app_logger()->warn("late");
  EXPECT_EQ(err.text(), "");
  std::string log = test::read_file(tmp / "kestrix_runtime.log");
  EXPECT_EQ(log.find("early"), std::string::npos);
  EXPECT_NE(log.find("late"), std::string::npos);
}

TEST(RuntimeLog, LineFormatLevelsAndThreadNames) {
  TempDir tmp;
  platform::mark_main_thread();
  auto log = configure_runtime_logging(tmp.str());
  log->debug("hidden {}", 1);
  log->info("Starting {} {}", "Kestrix", "v6.0.2");
  std::thread([&] {
    // Set inside the new thread, because the name belongs to the thread that logs. The join()
    // makes sure this record is written before the file is read.
    platform::set_current_thread_name("IngestWorker");
    log->warn("first line\nsecond line");
  }).join();
  log->critical("boom");
  std::string text = test::read_file(tmp / "kestrix_runtime.log");
  const std::regex line1(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[INFO\] \[MainThread\] kestrix: Starting Kestrix v6\.0\.2\n)");
  EXPECT_TRUE(std::regex_search(text, line1)) << text;
  // A line break inside a record is kept as it is, and the second line gets no prefix of its own.
  EXPECT_NE(text.find("[WARNING] [IngestWorker] kestrix: first line\nsecond line\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[CRITICAL] [MainThread] kestrix: boom\n"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(RuntimeLog, FileIsOpenedOnTheFirstRecordOnly) {
  TempDir tmp;
  configure_runtime_logging(tmp.str());
  EXPECT_TRUE(fs::is_directory(tmp.path()));
  EXPECT_FALSE(fs::exists(tmp / "kestrix_runtime.log"));
  get_app_logger()->info("x");
  EXPECT_TRUE(fs::exists(tmp / "kestrix_runtime.log"));
}

TEST(RuntimeLog, RotatesBeforeReachingTheLimitAndKeepsThreeBackups) {
  TempDir tmp;
  auto log = configure_runtime_logging(tmp.str());  // defaults: 2 MiB, 3 backups
  const std::string payload(1000, 'x');
  // A line takes roughly 1,055 bytes, so the total exceeds four files of 2 MiB (8,388,608 bytes).
  // The oldest records must drop out, and a ".4" would appear if the backup limit failed.
  for (int i = 0; i < 9000; ++i) log->info("{} {}", i, payload);  // about 9.5 MB in all
  const fs::path base = tmp / "kestrix_runtime.log";
  for (const char* suffix : {"", ".1", ".2", ".3"}) {
    fs::path p = base.string() + suffix;
    ASSERT_TRUE(fs::exists(p)) << p;
    EXPECT_LT(fs::file_size(p), 2097152u) << p;
  }
  EXPECT_FALSE(fs::exists(base.string() + ".4"));
  // The newest record is in the live file, its predecessors in ".1" onwards.
  EXPECT_NE(test::read_file(base).find("8999 x"), std::string::npos);
  std::string b1 = test::read_file(base.string() + ".1");
  // The 9 skips "kestrix: ", and five characters cover a four-digit number and its space, where
  // stoul() stops.
  std::size_t last_in_b1 = std::stoul(b1.substr(b1.rfind("kestrix: ") + 9, 5));
  std::string live = test::read_file(base);
  std::size_t first_in_live = std::stoul(live.substr(live.find("kestrix: ") + 9, 5));
  // Consecutive numbers show that the rotation neither lost nor repeated a record.
  EXPECT_EQ(last_in_b1 + 1, first_in_live);
}

TEST(RuntimeLog, SingleRecordLongerThanTheLimitGoesIntoAnEmptyFile) {
  TempDir tmp;
  auto log = configure_runtime_logging(tmp.str(), LogConfig{spdlog::level::info, 100, 3});
  // 500 characters exceed the limit of 100, but the file is still empty, so rotating first would
  // gain nothing. The record is written whole and moves to ".1" with the next one.
  log->info("{}", std::string(500, 'y'));
  EXPECT_FALSE(fs::exists(tmp.str() + "/kestrix_runtime.log.1"));
  log->info("next");
  EXPECT_TRUE(fs::exists(tmp.str() + "/kestrix_runtime.log.1"));
  EXPECT_GT(fs::file_size(tmp.str() + "/kestrix_runtime.log.1"), 500u);
}

TEST(RuntimeLog, SameFolderTwiceKeepsTheFirstConfiguration) {
  TempDir tmp;
  auto a = configure_runtime_logging(tmp.str(), LogConfig{spdlog::level::info, 1000, 3});
  // The trailing slash still means the same folder, so the new level and the limit of 5 are both
  // ignored.
  auto b = configure_runtime_logging(tmp.str() + "/", LogConfig{spdlog::level::debug, 5, 1});
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(b->level(), spdlog::level::info);
  ASSERT_EQ(b->sinks().size(), 1u);
  auto* sink = dynamic_cast<RotatingLogSink*>(b->sinks()[0].get());
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->max_bytes(), 1000u);
  // Detached by other code: a new configuration for the same folder attaches a new one.
  b->sinks().clear();
  configure_runtime_logging(tmp.str());
  EXPECT_EQ(b->sinks().size(), 1u);
}

TEST(RuntimeLog, AnotherFolderMovesTheLogAndCaseMatters) {
  TempDir tmp;
  fs::create_directories(tmp / "One");
  configure_runtime_logging((tmp / "One").string());
  get_app_logger()->info("in one");
  // This folder does not exist yet, unlike "One", so configuring has to create it.
  configure_runtime_logging((tmp / "one").string());
  get_app_logger()->info("in lower");
  EXPECT_EQ(configured_log_dir(), (tmp / "one").string());
  EXPECT_EQ(test::read_file(tmp / "One" / "kestrix_runtime.log").find("in lower"), std::string::npos);
  EXPECT_NE(test::read_file(tmp / "one" / "kestrix_runtime.log").find("in lower"), std::string::npos);
}

TEST(RuntimeLog, RelativeFolderIsMadeAbsolute) {
  TempDir tmp;
  fs::path old = fs::current_path();
  fs::current_path(tmp.path());
  configure_runtime_logging("logs");
  // Restored before the check: the path must have been resolved while configuring, not when it is
  // asked for.
  fs::current_path(old);
  EXPECT_EQ(configured_log_dir(), (tmp / "logs").string());
}

TEST(RuntimeLog, FailedConfigurationWarnsAndRetriesLater) {
  _reset_runtime_logging();  // no earlier configuration of this process counts
  TempDir tmp;
  test::write_file(tmp / "blocker", "file, not a folder");
  std::string target = (tmp / "blocker").string();
  test::CaptureStderr err;
  auto log = configure_runtime_logging(target);
  // The logger must stay usable after the failure.
  log->warn("dropped");
  std::string text = err.text();
  EXPECT_EQ(text.rfind("[LOGGING INIT WARNING] Cannot open log dir '" + target + "': ", 0), 0u) << text;
  EXPECT_EQ(configured_log_dir(), std::nullopt);
  fs::remove(tmp / "blocker");
  // The failed try must not count as "already configured" for this path.
  configure_runtime_logging(target);
  EXPECT_EQ(configured_log_dir(), target);
}

TEST(RuntimeLog, LogDirIsBelowTheHomeFolder) {
  std::string dir = get_log_dir();
  EXPECT_TRUE(dir.ends_with("/.kestrix_logs"));
  EXPECT_EQ(dir[0], '/');
}

TEST(RuntimeLog, SafeStdioLeavesPresentStreamsAndBindsMissingOnes) {
  bind_safe_stdio();
  bind_safe_stdio();
  EXPECT_NE(fcntl(1, F_GETFD), -1);
  // Keeps the real error stream, which dup2() puts back at the end for the tests that follow.
  int saved = dup(2);
  close(2);
  bind_safe_stdio();
  EXPECT_NE(fcntl(2, F_GETFD), -1);
  EXPECT_GE(write(2, "x", 1), 0);
  dup2(saved, 2);
  close(saved);
}
