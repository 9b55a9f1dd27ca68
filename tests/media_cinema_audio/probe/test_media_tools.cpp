/*
 * Checks run_media_tool, which starts a program with an argument list and a time limit and hands
 * back its output and exit status, along with the helpers that sort its failures and word the
 * diagnostic lines. A fake tool records its arguments and process ids and plays scripted steps. A
 * non-zero exit comes back as a result, while a time-out or a failed start is thrown and then
 * classified by media_failure_kind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <system_error>

#include "kestrix/media_cinema_audio/probe/media_tools.hpp"
#include "media_fixtures.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;
using namespace std::chrono_literals;

TEST(MediaToolRun, PassesTheArgumentsAsTheyAreAndReturnsOutputAndStatus) {
  test::TempDir dir;
  test::FakeTool tool(dir.path(), "tool");
  tool.then(test::FakeToolStep::prints("report bytes\n", 3));
  // The blank, the empty argument and "$(x)" would be split, dropped or expanded by a shell. They
  // must arrive unchanged. Exit code 3 is returned along with the output, not thrown.
  const MediaToolResult r = run_media_tool({tool.str(), "-i", "a b", "", "$(x)"}, ToolStderr::null_device, 5000ms);
  EXPECT_EQ(r.out, "report bytes\n");
  EXPECT_TRUE(r.status.exited);
  EXPECT_EQ(r.status.code, 3);
  ASSERT_EQ(tool.calls().size(), 1u);
  EXPECT_EQ(tool.calls()[0], (std::vector<std::string>{tool.str(), "-i", "a b", "", "$(x)"}));
}

TEST(MediaToolRun, StandardErrorIsNeverPartOfTheOutput) {
  test::TempDir dir;
  test::FakeTool tool(dir.path(), "tool");
  test::FakeToolStep step = test::FakeToolStep::prints("out");
  step.err = std::string(200000, 'e');  // more than a pipe holds: a captured stream must be drained
  tool.otherwise(step);
  // Both modes must keep the noise out of the output and also out of this process's own standard
  // error.
  for (ToolStderr mode : {ToolStderr::capture_and_drop, ToolStderr::null_device}) {
    test::CaptureStderr err;
    const MediaToolResult r = run_media_tool({tool.str()}, mode, 5000ms);
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(err.text(), "");
  }
}

TEST(MediaToolRun, ATimeOutEndsTheToolAndItsChildrenBeforeItIsReported) {
  test::TempDir dir;
  test::FakeTool tool(dir.path(), "tool");
  tool.then(test::FakeToolStep::hangs());
  const auto start = std::chrono::steady_clock::now();
  try {
    run_media_tool({tool.str()}, ToolStderr::capture_and_drop, 300ms);
    // Reached only if the run returns without throwing; FAIL then ends the test.
    FAIL() << "no time-out";
  } catch (const MediaToolTimeout& e) {
    EXPECT_EQ(media_failure_kind(e), MediaFailureKind::timeout);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms + 5s);  // the kill given time on a busy machine
  const auto pids = tool.pids();
  // One id is the tool's, the other its child's. Both must be gone by the time the exception
  // arrives, since a child left running would outlive the call.
  ASSERT_EQ(pids.size(), 2u);
  for (pid_t pid : pids) EXPECT_TRUE(test::process_gone(pid)) << pid;
}

TEST(MediaToolRun, AToolThatCannotBeStartedIsAnOperatingSystemError) {
  test::TempDir dir;
  try {
    run_media_tool({(dir / "missing-tool").string()}, ToolStderr::null_device, 1000ms);
    FAIL() << "started";
  } catch (const std::system_error& e) {
    EXPECT_EQ(media_failure_kind(e), MediaFailureKind::os_error);
    // The system's error code is kept, so a caller can tell a missing program from other start
    // failures.
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
}

// The kind follows the exception's type, not its text. OSError, built from an errno value, counts
// as an operating system error like std::system_error does.
TEST(MediaToolRun, FailureKinds) {
  EXPECT_EQ(media_failure_kind(MediaToolTimeout("t")), MediaFailureKind::timeout);
  EXPECT_EQ(media_failure_kind(std::system_error(std::make_error_code(std::errc::broken_pipe))), MediaFailureKind::os_error);
  EXPECT_EQ(media_failure_kind(OSError(EACCES, "open")), MediaFailureKind::os_error);
  EXPECT_EQ(media_failure_kind(std::runtime_error("x")), MediaFailureKind::other);
  EXPECT_EQ(media_failure_kind(InvalidArgumentError("x")), MediaFailureKind::other);
}

TEST(MediaToolRun, DiagnosticLinesNameTheLastComponentAndEndWithOneLineFeed) {
  test::CaptureStderr err;
  write_media_line("[X TIMEOUT] Timed out on ", media_line_name("/media/a b/clip.mp4"));
  write_media_line("[X ERROR] ", media_line_name("clip.mp4"), "boom");
  // An empty detail still writes the colon and the blank after it, and the name given here is
  // quoted just as it stands.
  write_media_line("[X ERROR] ", "n", "");
  EXPECT_EQ(err.text(), "[X TIMEOUT] Timed out on 'clip.mp4'\n[X ERROR] 'clip.mp4': boom\n[X ERROR] 'n': \n");
}
