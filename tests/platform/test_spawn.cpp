/*
 * Starts real shell scripts through platform::run, spawn and the Process handle, and checks
 * output, exit status, priority, process group and cleaning up. write_tool makes the scripts in a
 * temporary folder; scripts print their ids as "label=number", which value_after picks out, and
 * proc_stat_fields then asks /proc whether such a process is still there. Time limits come in two
 * sorts: those under test, and generous ones that merely keep a busy machine from failing a test.
 * The program lookup along a search path is checked as well.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <system_error>
#include <thread>

#include "kestrix/platform/spawn.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace std::chrono_literals;
using kestrix::test::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

// Writes an executable shell script standing in for an external tool.
std::string write_tool(const TempDir& dir, const std::string& name, const std::string& body) {
  // The name may hold a sub-folder, as "b/fpcalc" does further down, but that folder must exist
  // already.
  auto path = dir / name;
  test::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path.string();
}

// The fields of /proc/<pid>/stat after the command name: [0] state, [1] ppid, [2] pgrp,
// [3] session ... [16] nice.
std::vector<std::string> proc_stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // A process that is gone has no stat file, so an empty result means that it has ended and been
  // reaped; a zombie still has fields.
  if (!std::getline(in, line)) return {};
  // The command name stands in parentheses and may itself hold spaces or ")", so the split starts
  // after the last ")" of the line.
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

// True once `pid` no longer exists or is only a zombie that is not ours to reap.
bool is_gone_or_zombie(pid_t pid) {
  auto fields = proc_stat_fields(pid);
  return fields.empty() || fields[0] == "Z" || fields[0] == "X";
}

// Waits for `condition`; the limit only ends a wait that would otherwise last for ever.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30000ms) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more look after the limit, in case the condition came true during the last sleep.
  return condition();
}

std::string value_after(const std::string& text, const std::string& label) {
  std::smatch m;
  // The first match counts, and a minus sign is accepted because nice values can be negative. A
  // missing label gives "", on which std::stoi throws.
  if (std::regex_search(text, m, std::regex(label + "=(-?[0-9]+)"))) return m[1];
  return {};
}

int own_thread_nice() {
  // getpriority can return -1 as a genuine nice value, so errno has to be cleared for a caller to
  // tell that from an error.
  errno = 0;
  // Linux keeps a nice value per thread, hence the thread id and not the process id.
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// Reports the script's own nice value, process group and session, and whether stdin was empty.
const char* kSelfReport =
    "read -r s < /proc/$$/stat\n"
    "set -- ${s##*) }\n"
    "echo \"pgrp=$3 sid=$4\"\n"
    "shift 16\n"
    "echo \"nice=$1 pid=$$\"\n"
    "if read -r line; then echo stdin=data; else echo stdin=empty; fi\n";

}  // namespace

TEST(Spawn, CapturesBothStreamsOfAToolThatFillsThemInTurn) {
  TempDir tmp;
  // 1 MB on stdout, then 1 MB on stderr: reading one pipe to its end before the other would
  // leave the tool blocked on the full second pipe.
  std::string tool = write_tool(tmp, "fake-ffprobe",
                                "head -c 1000000 /dev/zero | tr '\\0' a\n"
                                "head -c 1000000 /dev/zero | tr '\\0' b >&2\n"
                                "echo done\n"
                                "exit 3\n");
  auto result = platform::run({tool, "-v", "quiet"});
  ASSERT_TRUE(result.status.has_value());
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status->returncode(), 3);
  // The extra 5 bytes are "done\n", printed after the tool has got rid of its megabyte on stderr.
  EXPECT_EQ(result.out.size(), 1000000u + 5u);
  EXPECT_EQ(result.out.substr(0, 3), "aaa");
  EXPECT_EQ(result.out.substr(result.out.size() - 5), "done\n");
  EXPECT_EQ(result.err, std::string(1000000, 'b'));
}

TEST(Spawn, ArgumentsArePassedVerbatimWithoutAShell) {
  TempDir tmp;
  std::string tool = write_tool(tmp, "echo-args", "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\n");
  // A shell would run the "$(touch x)" part, split the path at its blank and lose the empty
  // argument; each must arrive as a single unchanged argument.
  auto result = platform::run({tool, "-i", "/media/a b.jpg", "$(touch x)", "[exec rm x].jpg", ""});
  ASSERT_TRUE(result.status && result.status->success());
  EXPECT_EQ(result.out, "<-i>\n</media/a b.jpg>\n<$(touch x)>\n<[exec rm x].jpg>\n<>\n");
}

TEST(Spawn, ChildRunsBelowNormalPriorityInItsOwnGroupWithEmptyStdin) {
  TempDir tmp;
  std::string tool = write_tool(tmp, "report", kSelfReport);
  const int before = own_thread_nice();
  auto result = platform::run({tool});
  ASSERT_TRUE(result.status && result.status->success()) << result.err;
  // The larger value wins: a caller that already runs at a higher nice value passes that on, as
  // the child is not to be raised above it.
  EXPECT_EQ(value_after(result.out, "nice"), std::to_string(std::max(before, platform::BELOW_NORMAL_NICE)));
  EXPECT_EQ(value_after(result.out, "pgrp"), value_after(result.out, "pid"));  // own process group
  EXPECT_EQ(value_after(result.out, "sid"), std::to_string(::getsid(0)));     // same session as us
  EXPECT_NE(result.out.find("stdin=empty"), std::string::npos);
  EXPECT_EQ(own_thread_nice(), before);  // the caller's own priority is untouched
}

TEST(Spawn, PriorityAppliesToChildrenStartedFromAnyThread) {
  TempDir tmp;
  std::string tool = write_tool(tmp, "report", kSelfReport);
  std::vector<std::string> nices(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < nices.size(); ++i) {
    // Each thread writes its own element and the vector is not resized, so no lock is needed; the
    // values are read after the joins.
    threads.emplace_back([&, i] { nices[i] = value_after(platform::run({tool}).out, "nice"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& n : nices) EXPECT_EQ(n, std::to_string(platform::BELOW_NORMAL_NICE));
}

TEST(Spawn, HungToolIsKilledWithItsGroupAndReapedSoonAfterItsTimeout) {
  TempDir tmp;
  std::string tool = write_tool(tmp, "hung-ffmpeg",
                                "sleep 300 &\n"
                                "echo \"child=$! pid=$$\"\n"
                                "sleep 300\n");
  platform::RunOptions options;
  // Long enough for the tool to start its child and print on a busy machine.
  options.timeout = 3000ms;
  auto start = Clock::now();
  auto result = platform::run({tool}, options);
  auto elapsed = Clock::now() - start;

  EXPECT_TRUE(result.timed_out);
  ASSERT_TRUE(result.status.has_value());
  EXPECT_TRUE(result.status->signaled);
  EXPECT_EQ(result.status->signal, SIGKILL);
  // The lower bound shows that the kill waited for the full timeout and that the tool did not end
  // by itself.
  EXPECT_GE(elapsed, 3000ms);
  EXPECT_LT(elapsed, 3000ms + 5s);  // the kill given time on a busy machine
  // The tool is reaped (no zombie of ours) and the process it started is killed with it.
  pid_t pid = std::stoi(value_after(result.out, "pid"));
  // The background sleep was started by the tool, so this test process is not its parent and
  // cannot reap it.
  pid_t child = std::stoi(value_after(result.out, "child"));
  // Checked at once and without waiting: run must have reaped the tool before it returned.
  EXPECT_TRUE(proc_stat_fields(pid).empty()) << "tool process still present";
  // The signal reaches the background sleep too, but another process reaps it at a time of its
  // own, so a zombie is accepted here.
  EXPECT_TRUE(wait_until([&] { return is_gone_or_zombie(child); }));
}

TEST(Spawn, PipesHeldByAProcessOutsideTheGroupDoNotHoldTheCallerBeyondTheGrace) {
  TempDir tmp;
  // The helper leaves the tool's process group and session but keeps its stdout open.
  std::string tool = write_tool(tmp, "leaky-tool",
                                "setsid sleep 300 &\n"
                                "echo \"escaped=$! pid=$$\"\n"
                                "sleep 300\n");
  platform::RunOptions options;
  // Long enough for the tool to start its helper and print on a busy machine.
  options.timeout = 3000ms;
  // Bounds how long run goes on after the kill when a pipe is still held open. Without such a
  // bound the read would last until the escaped sleep ends, 300 seconds later.
  options.kill_grace = 1000ms;
  auto start = Clock::now();
  auto result = platform::run({tool}, options);
  auto elapsed = Clock::now() - start;
  // The group kill cannot reach this process in its own session, so the test ends it itself, ahead
  // of any assertion that could leave the test early.
  pid_t escaped = std::stoi(value_after(result.out, "escaped"));
  ::kill(escaped, SIGKILL);

  EXPECT_TRUE(result.timed_out);
  EXPECT_LT(elapsed, 3000ms + 1000ms + 5s);  // the grace, and time for the kill on a busy machine
  ASSERT_TRUE(result.status.has_value());
  EXPECT_EQ(result.status->signal, SIGKILL);
  EXPECT_TRUE(proc_stat_fields(std::stoi(value_after(result.out, "pid"))).empty());
}

TEST(Spawn, ProcessHandleSupportsBoundedWaitKillAndPipeClosing) {
  TempDir tmp;
  std::string tool = write_tool(tmp, "slow", "echo partial\nsleep 300\n");
  platform::Process proc = platform::spawn({tool});
  ASSERT_TRUE(proc.valid());
  EXPECT_GE(proc.stdout_fd(), 0);
  EXPECT_GE(proc.stderr_fd(), 0);

  // An empty result means that the child is still running; the wait gave up after 50 ms and
  // changed nothing.
  EXPECT_EQ(proc.wait(50ms), std::nullopt);
  EXPECT_EQ(proc.poll(), std::nullopt);
  auto part = proc.communicate(3000ms);  // long enough for the line on a busy machine
  // Unlike run, communicate does not kill on a timeout. It hands over what has arrived so far and
  // leaves the child running, so the caller has to decide what comes next.
  EXPECT_TRUE(part.timed_out);
  EXPECT_EQ(part.out, "partial\n");
  EXPECT_FALSE(proc.reaped());

  EXPECT_TRUE(proc.kill_group());
  // Killing does not reap: the status is collected by this wait, and reaped() turns true with it.
  auto status = proc.wait(30000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_TRUE(proc.reaped());
  EXPECT_FALSE(proc.kill_group());  // nothing left to signal
  proc.close_pipes();
  // The second call must do nothing, since the descriptor numbers may belong to other files by
  // then.
  proc.close_pipes();
  EXPECT_EQ(proc.stdout_fd(), -1);
  EXPECT_EQ(proc.stderr_fd(), -1);
  EXPECT_TRUE(proc_stat_fields(proc.pid()).empty());
}

TEST(Spawn, CommunicateAfterThePipesWereClosedStillReapsTheChild) {
  TempDir tmp;
  std::string tool = write_tool(tmp, "quick", "sleep 0.1\nexit 7\n");
  platform::Process proc = platform::spawn({tool});
  proc.close_pipes();
  // With no pipe left to signal the end of output, communicate has to learn of the exit from the
  // child itself. The tool's short sleep gives the pipes time to be closed while it still runs.
  auto result = proc.communicate(5000ms);
  ASSERT_TRUE(result.status.has_value());
  EXPECT_EQ(result.status->returncode(), 7);
}

TEST(Spawn, DroppingTheHandleOfARunningToolKillsAndReapsIt) {
  TempDir tmp;
  // exec puts sleep in place of the shell, so the pid of the handle is that of the long-running
  // process.
  std::string tool = write_tool(tmp, "forever", "exec sleep 300\n");
  pid_t pid = -1;
  {
    platform::Process proc = platform::spawn({tool});
    pid = proc.pid();
  }
  // Requires an empty stat and not merely a zombie, so the child must be reaped as well as killed
  // once the handle is gone.
  EXPECT_TRUE(wait_until([&] { return proc_stat_fields(pid).empty(); })) << "zombie or live process left";
}

TEST(Spawn, DetachedStartKeepsPriorityGetsItsOwnSessionAndIsReapedInTheBackground) {
  TempDir tmp;
  std::string report = (tmp / "report.txt").string();
  std::string tool = write_tool(tmp, "shutdown-like", kSelfReport);
  // The wrapper writes to a ".part" name and renames it at the end, so the report cannot be seen
  // half written by the wait below.
  std::string wrapper = write_tool(tmp, "detached", "\"" + tool + "\" > \"" + report + ".part\"\nmv \"" + report +
                                                        ".part\" \"" + report + "\"\n");
  const int before = own_thread_nice();
  pid_t pid = -1;
  {
    platform::SpawnOptions options;
    options.detached = true;
    platform::Process proc = platform::spawn({wrapper}, options);
    pid = proc.pid();
    EXPECT_EQ(proc.stdout_fd(), -1);  // no pipes for a detached start
    EXPECT_EQ(proc.stderr_fd(), -1);
  }  // handle dropped at once: not waited for
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(report); }));
  std::string text = test::read_file(report);
  // A detached start keeps the caller's nice value, where an ordinary start is lowered.
  EXPECT_EQ(value_after(text, "nice"), std::to_string(before));
  // The wrapper leads the new session, and the reporting tool it starts inherits that session, so
  // the reported sid is the wrapper's pid.
  EXPECT_EQ(value_after(text, "sid"), std::to_string(pid));  // session of its own
  EXPECT_TRUE(wait_until([&] { return proc_stat_fields(pid).empty(); })) << "detached child left as a zombie";
}

TEST(Spawn, StartFailuresAreReportedAsSystemErrors) {
  TempDir tmp;
  try {
    // The program cannot be executed, and spawn itself reports this by throwing, so a caller does
    // not have to read it from an exit status.
    platform::spawn({(tmp / "missing-tool").string()});
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  try {
    platform::spawn({"kestrix-no-such-tool-on-path"});
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  test::write_file(tmp / "not-executable", "#!/bin/sh\necho hi\n");
  ::chmod((tmp / "not-executable").c_str(), 0644);
  // A file without an execute bit cannot be started even by root.
  EXPECT_THROW(platform::spawn({(tmp / "not-executable").string()}), std::system_error);
  // An empty command is a mistake of the caller and not a system failure, hence the different
  // exception type.
  EXPECT_THROW(platform::spawn({}), std::invalid_argument);
}

TEST(Spawn, WorkingFolderAndEnvironmentCanBeSet) {
  TempDir tmp;
  std::string tool = write_tool(tmp, "where", "pwd\necho \"v=$KESTRIX_V\"\n");
  platform::RunOptions options;
  options.spawn.working_dir = tmp.str();
  options.spawn.environment = std::vector<std::string>{"KESTRIX_V=42", "PATH=/usr/bin:/bin"};
  auto result = platform::run({tool}, options);
  // The temporary folder may be reached through a link, so it is resolved before it is compared
  // with what pwd prints.
  EXPECT_EQ(result.out, std::filesystem::canonical(tmp.path()).string() + "\nv=42\n");
}

TEST(ProgramLookup, OnlyAbsolutePathEntriesAreSearched) {
  // An entry is kept when it starts with "/" once blanks around it are cut. Order is kept and a
  // repeated folder counts once, so "/usr/bin::.:/usr/bin:/bin" gives two folders. Empty entries
  // are dropped because a search path traditionally reads them as the current folder.
  struct Case {
    std::string path;
    std::vector<std::string> kept;
  } cases[] = {
      {"", {}},
      {"::", {}},
      {".", {}},
      {"rel/bin:bin", {}},
      {"C:tools", {}},
      {"\"/usr/bin\"", {}},
      {"  /opt/tools\t:/usr/bin", {"/opt/tools", "/usr/bin"}},
      {"/usr/bin::.:/usr/bin:/bin", {"/usr/bin", "/bin"}},
      {" ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::absolute_search_folders(c.path), c.kept) << "PATH=" << c.path;
}

TEST(ProgramLookup, FindsTheFirstExecutableFileAndNeverTheCurrentFolder) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "a");
  std::filesystem::create_directories(tmp / "b");
  std::filesystem::create_directories(tmp / "c" / "fpcalc");  // a folder of that name is no program
  test::write_file(tmp / "a" / "fpcalc", "plain data");      // not executable
  write_tool(tmp, "b/fpcalc", "exit 0\n");
  write_tool(tmp, "fpcalc", "exit 0\n");  // only in the "current" folder
  const std::string a = (tmp / "a").string(), b = (tmp / "b").string(), c = (tmp / "c").string();

  // The search passes the folder named "fpcalc" in c and the file without an execute bit in a, and
  // goes on to b instead of stopping at the first matching name.
  EXPECT_EQ(platform::find_executable_on_path("fpcalc", c + ":" + a + ":" + b), (tmp / "b" / "fpcalc").string());
  EXPECT_EQ(platform::find_executable_on_path("fpcalc", c + ":" + a), std::nullopt);
  auto old = std::filesystem::current_path();
  // The current folder now holds an executable "fpcalc", so following any of the relative or empty
  // entries below would find it.
  std::filesystem::current_path(tmp.path());
  EXPECT_EQ(platform::find_executable_on_path("fpcalc", ".:fpcalc::" + c), std::nullopt);
  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  std::filesystem::current_path(old);
  // The file exists below tmp, but a name with a slash is a path and not a program name, and is
  // not looked up.
  EXPECT_EQ(platform::find_executable_on_path("b/fpcalc", tmp.str()), std::nullopt);
  EXPECT_EQ(platform::find_executable_on_path("", b), std::nullopt);
}

TEST(ProgramLookup, NiceValueOfAProcess) {
  // Process and thread agree here as long as the test runs on the main thread, whose id is the
  // process id.
  EXPECT_EQ(platform::process_nice_value(::getpid()), own_thread_nice());
  EXPECT_EQ(platform::process_nice_value(-5), std::nullopt);
}

TEST(Spawn, OutputPastTheBoundKillsTheToolAndKeepsOnlyTheBound) {
  TempDir tmp;
  // Pours bytes out until it is stopped.
  std::string tool = write_tool(tmp, "pouring-tool", "exec cat /dev/zero\n");
  platform::RunOptions options;
  options.timeout = 20000ms;
  // The bound is 196615 bytes, not a multiple of 65536, so a block that crosses it must be cut and
  // not kept or dropped whole.
  options.max_output_bytes = 65536 * 3 + 7;
  auto start = Clock::now();
  auto result = platform::run({tool}, options);
  auto elapsed = Clock::now() - start;

  EXPECT_TRUE(result.output_limit_exceeded);
  EXPECT_FALSE(result.timed_out);
  // The bound applies to both streams together, not to each one.
  EXPECT_EQ(result.out.size() + result.err.size(), 65536u * 3 + 7);
  // Far below the 20 second timeout, so the bound and not the timeout ended the tool.
  EXPECT_LT(elapsed, 5000ms);
  ASSERT_TRUE(result.status.has_value());
  EXPECT_TRUE(result.status->signaled);
  EXPECT_EQ(result.status->signal, SIGKILL);
}

TEST(Spawn, OutputOfExactlyTheBoundIsKeptWhole) {
  TempDir tmp;
  std::string tool = write_tool(tmp, "exact-tool", "head -c 1000 /dev/zero; echo warn >&2\n");
  platform::RunOptions options;
  options.timeout = 10000ms;
  options.max_output_bytes = 1005;  // 1000 bytes of output and "warn\n"
  auto result = platform::run({tool}, options);
  EXPECT_FALSE(result.output_limit_exceeded);
  EXPECT_EQ(result.out.size(), 1000u);
  EXPECT_EQ(result.err, "warn\n");
  ASSERT_TRUE(result.status.has_value());
  EXPECT_TRUE(result.status->success());

  // One byte less than the tool prints. Which stream loses the byte depends on the order of
  // reading, so only the sum is checked.
  options.max_output_bytes = 1004;
  result = platform::run({tool}, options);
  EXPECT_TRUE(result.output_limit_exceeded);
  EXPECT_EQ(result.out.size() + result.err.size(), 1004u);
}

TEST(Spawn, WithoutABoundEveryByteIsKept) {
  TempDir tmp;
  std::string tool = write_tool(tmp, "big-tool", "head -c 3000000 /dev/zero\n");
  // Default options set no bound, and the 3000000 bytes are more than a pipe holds, so they must
  // be drained while the tool runs.
  auto result = platform::run({tool});
  EXPECT_FALSE(result.output_limit_exceeded);
  EXPECT_EQ(result.out.size(), 3000000u);
}
