#pragma once
// Stand-ins for external command-line tools: a shell script in a test's folder that records the
// argument vector of every call and then, call by call, writes canned bytes to standard output
// and standard error, optionally leaves a child process running, sleeps and exits with a chosen
// code. Point the program at it through the tool-path seam (support/scoped_tool_paths.hpp) or
// pass its path directly. Calls may run at the same time (each records its arguments in one
// write); steps given call by call assume the calls come one after the other.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrix::test {

// What one call of the fake tool does, in this order.
struct FakeToolStep {
  std::string out;            // bytes written to standard output
  std::string err;            // bytes written to standard error
  bool leave_child = false;   // starts a `sleep` child in the tool's process group first
  double sleep_seconds = 0.0;  // then sleeps (beyond a caller's time-out: the tool hangs)
  int exit_code = 0;           // then exits with this code

  static FakeToolStep prints(std::string bytes, int code = 0) {
    FakeToolStep s;
    s.out = std::move(bytes);
    s.exit_code = code;
    return s;
  }
  static FakeToolStep exits(int code) {
    FakeToolStep s;
    s.exit_code = code;
    return s;
  }
  static FakeToolStep hangs(double seconds = 60.0) {
    FakeToolStep s;
    s.leave_child = true;
    s.sleep_seconds = seconds;
    return s;
  }
};

class FakeTool {
 public:
  // Creates the script `name` in `folder` (which must exist); every call prints nothing and
  // exits with 0 until steps are given.
  FakeTool(const std::filesystem::path& folder, const std::string& name);

  // The step of the next call not yet given a step (the first `then` is the first call's).
  FakeTool& then(FakeToolStep step);
  // The step of every call beyond those given with `then`.
  FakeTool& otherwise(FakeToolStep step);

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  // The argument vector of every call so far, argv[0] included, in call order.
  std::vector<std::vector<std::string>> calls() const;
  // The process ids of the tool and of the children it left, of every call that left a child.
  std::vector<pid_t> pids() const;

 private:
  void write_script() const;
  std::filesystem::path folder_;
  std::filesystem::path path_;
  std::vector<FakeToolStep> steps_;
  FakeToolStep otherwise_;
};

// True once the process no longer exists (or is a zombie waiting for its parent), checked until
// `wait` has passed (long enough for a killed process to end on a busy machine).
bool process_gone(pid_t pid, std::chrono::milliseconds wait = std::chrono::milliseconds(30000));

}  // namespace kestrix::test
