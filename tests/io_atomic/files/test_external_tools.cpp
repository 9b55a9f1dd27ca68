/*
 * Exercises two helpers for running outside programs: one turns a name into an absolute path for a
 * command line, the other ends a child process and closes its pipes. Apart from the null case, the
 * process tests start a real shell child, bring it into some state (running, ended, pipes held
 * elsewhere, pipes closed), end it, and then read status and descriptors from the same Process
 * object.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "kestrix/io_atomic/files/external_tools.hpp"
#include "kestrix/platform/spawn.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

TEST(ExternalBinPath, AlwaysAbsoluteSoNoNameIsReadAsOptionOrProtocol) {
  test::TempDir tmp;
  const fs::path old_cwd = fs::current_path();
  // The working directory belongs to the whole process; it is read back below because
  // current_path() may spell the folder differently if it is reached through a link.
  fs::current_path(tmp.path());
  const std::string cwd = fs::current_path().string();
  // Empty stays empty; joined to the working directory it would wrongly name that folder.
  EXPECT_EQ(win_external_bin_path(""), "");
  EXPECT_EQ(win_external_bin_path("-i"), cwd + "/-i");
  EXPECT_EQ(win_external_bin_path("concat:a.mp4|b.mp4"), cwd + "/concat:a.mp4|b.mp4");
  EXPECT_EQ(win_external_bin_path("http://x/y.mp3"), cwd + "/http:/x/y.mp3");
  // sub does not exist here, so the ".." has to be resolved without finding it on disk.
  EXPECT_EQ(win_external_bin_path("sub/../clip.mkv"), cwd + "/clip.mkv");
  EXPECT_EQ(win_external_bin_path("/media/a//b/./c.flac"), "/media/a/b/c.flac");
  // A 304-byte name exceeds the 255 bytes Linux file systems usually allow, so a failing lookup
  // must not alter the result.
  const std::string long_name = "/media/" + std::string(300, 'x') + ".mp4";
  EXPECT_EQ(win_external_bin_path(long_name), long_name);
  fs::current_path(old_cwd);
}

namespace {

platform::Process start(const std::string& script) { return platform::spawn({"/bin/sh", "-c", script}); }

}  // namespace

TEST(TerminateSubprocess, NullDoesNothing) { _terminate_subprocess_safely(nullptr); }

TEST(TerminateSubprocess, HungToolIsKilledReapedAndItsPipesClosed) {
  // exec puts sleep in the shell's place, so the signal recorded below is the one that ended the
  // tool itself.
  platform::Process p = start("echo started; exec sleep 60");
  _terminate_subprocess_safely(&p);
  EXPECT_TRUE(p.reaped());
  ASSERT_TRUE(p.exit_status().has_value());
  EXPECT_TRUE(p.exit_status()->signaled);
  EXPECT_EQ(p.exit_status()->signal, SIGKILL);
  EXPECT_EQ(p.stdout_fd(), -1);
  EXPECT_EQ(p.stderr_fd(), -1);
}

TEST(TerminateSubprocess, EndedToolIsNotKilledAndItsOutputIsDropped) {
  platform::Process p = start("echo some output; echo more >&2; exit 3");
  // Wait for the tool to end by itself (its output fits the pipes).
  while (!p.wait(std::chrono::milliseconds(100))) {
  }
  // The status was already collected by wait(); the call must keep code 3 and still close both
  // pipes.
  _terminate_subprocess_safely(&p);
  ASSERT_TRUE(p.exit_status().has_value());
  EXPECT_TRUE(p.exit_status()->exited);
  EXPECT_EQ(p.exit_status()->code, 3);
  EXPECT_EQ(p.stdout_fd(), -1);
  EXPECT_EQ(p.stderr_fd(), -1);
}

TEST(TerminateSubprocess, PipesHeldByAnEscapedGrandchildStillEndTheCall) {
  test::TempDir tmp;
  const std::string pid_file = (tmp / "grandchild.pid").string();
  // The grandchild leaves the tool's process group (own session) and keeps standard output open.
  platform::Process p = start("setsid sh -c 'echo $$ > \"" + pid_file + "\"; exec sleep 30' & exec sleep 30");
  while (!fs::exists(pid_file) || fs::file_size(pid_file) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Reading to end of file here would last as long as the grandchild's sleep, since its copy of
  // the write end outlives the tool.
  _terminate_subprocess_safely(&p);
  EXPECT_EQ(p.stdout_fd(), -1);
  EXPECT_EQ(p.stderr_fd(), -1);
  // exec keeps the process id, so the number the inner shell wrote is now that of its sleep.
  const pid_t grandchild = static_cast<pid_t>(std::stol(std::string(test::read_file(pid_file))));
  ::kill(grandchild, SIGKILL);  // the test's own stray process
}

TEST(TerminateSubprocess, PipesAlreadyClosedByTheCallerCauseNoError) {
  platform::Process p = start("exec sleep 60");
  p.close_pipes();
  _terminate_subprocess_safely(&p);
  EXPECT_TRUE(p.reaped());
}
