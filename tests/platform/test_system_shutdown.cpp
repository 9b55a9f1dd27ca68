// The shutdown after a run through a recording script in place of the system's program: the
// exact argument vectors, a failing exit status with its message, a program that hangs, one that
// is missing, and the refusal to run the system's own program under test.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "kestrix/platform/system_shutdown.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::platform {
namespace {

using namespace std::chrono_literals;
using test::FakeTool;
using test::FakeToolStep;

// Each test gets a new fixture, so a new temporary folder. The variable is set before the test
// body builds any shutdown object; the last argument, 1, makes setenv overwrite an inherited
// value.
struct ShutdownTest : ::testing::Test {
  ShutdownTest() { ::setenv("KESTRIX_TESTING", "1", 1); }
  test::TempDir tmp;
};

TEST_F(ShutdownTest, ScheduleAndCancelRunTheirExactArguments) {
  FakeTool tool(tmp.path(), "shutdown");
  CommandSystemShutdown shutdown(tool.str());
  EXPECT_TRUE(shutdown.schedule().ok);
  EXPECT_TRUE(shutdown.cancel().ok);
  const auto calls = tool.calls();
  ASSERT_EQ(calls.size(), 2u);
  // Comparing whole vectors proves that the message arrives as one argument, not split at its
  // spaces. The delay appears twice and must agree: +5 minutes is the 300 s in the text.
  EXPECT_EQ(calls[0], (std::vector<std::string>{tool.str(), "-h", "+5",
                                                "Kestrix: Processing completed. PC will shutdown in 5 minutes (300s)."}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{tool.str(), "-c"}));
}

TEST_F(ShutdownTest, AFailingStatusIsAFailureWithItsMessage) {
  FakeTool tool(tmp.path(), "shutdown");
  FakeToolStep refused = FakeToolStep::exits(1);
  refused.err = "Failed to set wall message, ignoring: Interactive authentication required.\n";
  tool.then(refused);
  CommandSystemShutdown shutdown(tool.str());
  const ShutdownCommandResult r = shutdown.schedule();
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("exited with status 1"), std::string::npos) << r.error;
  // The program's own stderr text has to reach the caller along with the status, since the status
  // alone does not say why the request was refused.
  EXPECT_NE(r.error.find("Interactive authentication required."), std::string::npos) << r.error;
}

TEST_F(ShutdownTest, AProgramThatHangsRunsOutOfTime) {
  FakeTool tool(tmp.path(), "shutdown");
  tool.then(FakeToolStep::hangs(30));
  CommandSystemShutdown shutdown(tool.str(), 300ms);
  const auto started = std::chrono::steady_clock::now();
  const ShutdownCommandResult r = shutdown.schedule();
  // The bound is far above the 300 ms limit to leave room for a slow machine, yet still fails if
  // schedule() waits for the hanging program to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("did not finish"), std::string::npos) << r.error;
  EXPECT_EQ(SHUTDOWN_COMMAND_TIMEOUT, 15000ms);
}

TEST_F(ShutdownTest, AMissingProgramIsAFailure) {
  CommandSystemShutdown shutdown((tmp / "no-such-shutdown").string());
  const ShutdownCommandResult r = shutdown.schedule();
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
}

TEST_F(ShutdownTest, TheSystemsProgramIsNeverRunUnderTest) {
  for (const char* program : {"/usr/sbin/shutdown", "/sbin/shutdown", "/bin/systemctl", "/usr/bin/systemctl"}) {
    SCOPED_TRACE(program);
    CommandSystemShutdown shutdown(program);
    const ShutdownCommandResult r = shutdown.schedule();
    EXPECT_FALSE(r.ok);
    // A program missing on this machine would also give ok == false; only the variable's name in
    // the error proves that the call was refused.
    EXPECT_NE(r.error.find("KESTRIX_TESTING"), std::string::npos) << r.error;
  }
  // The factory takes no path, so its object must refuse too: otherwise running the tests could
  // schedule a real shutdown.
  const auto app_shutdown = make_system_shutdown();
  EXPECT_FALSE(app_shutdown->schedule().ok);
  EXPECT_FALSE(app_shutdown->cancel().ok);
  EXPECT_TRUE(shutdown_refused_for_testing());
}

TEST_F(ShutdownTest, TheProgramIsLookedUpOnPathThenInTheSystemFolders) {
  FakeTool tool(tmp.path(), "shutdown");
  EXPECT_EQ(find_shutdown_program("/nonexistent:" + tmp.str()), tool.str());
  const auto fallback = find_shutdown_program("/nonexistent");
  // What this finds depends on the machine, so an empty result passes as well.
  if (fallback) {
    EXPECT_TRUE(*fallback == "/usr/sbin/shutdown" || *fallback == "/sbin/shutdown") << *fallback;
  }
}

}  // namespace
}  // namespace kestrix::platform
