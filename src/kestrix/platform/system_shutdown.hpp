#pragma once
// Powering the computer off a few minutes after a run, and calling that off again, through the
// system's `shutdown` program (run through the spawn API, never a shell). Powering off needs the
// user's right to it (root, or a polkit rule); a refusal is a failure the caller sees.
//
// The application holds a SystemShutdown; tests give it a fake. The command form takes the
// program's path, so its own tests run a recording script. While KESTRIX_TESTING is set (every
// test process has it) the system's own program is never run.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::platform {

// The comment the scheduled shutdown carries.
inline constexpr std::string_view SHUTDOWN_COMMENT =
    "Kestrix: Processing completed. PC will shutdown in 5 minutes (300s).";
// Longest wait for the program: the interface thread waits for it.
inline constexpr std::chrono::milliseconds SHUTDOWN_COMMAND_TIMEOUT{15000};
// Most bytes of its output kept.
inline constexpr std::size_t SHUTDOWN_OUTPUT_BOUND = 64 * 1024;

struct ShutdownCommandResult {
  bool ok = false;
  // Why it failed: the program could not be started, ran out of time, or ended with a failure
  // (its exit status and what it wrote on standard error).
  std::string error;
};

class SystemShutdown {
 public:
  virtual ~SystemShutdown() = default;
  // Asks the system to power off in five minutes.
  virtual ShutdownCommandResult schedule() = 0;
  // Calls a pending shutdown off.
  virtual ShutdownCommandResult cancel() = 0;
};

// The argument vectors of the two calls.
std::vector<std::string> shutdown_schedule_argv(const std::string& program);
std::vector<std::string> shutdown_cancel_argv(const std::string& program);

// The `shutdown` program: the first on `path_value`, else /usr/sbin/shutdown, else
// /sbin/shutdown (system folders that are not on an ordinary user's PATH on Debian).
std::optional<std::string> find_shutdown_program(std::string_view path_value);

// True while KESTRIX_TESTING is set (to anything).
bool shutdown_refused_for_testing();

// Runs the program at `program_path`, bounded by SHUTDOWN_COMMAND_TIMEOUT. A program that does
// not start, runs out of time or ends with a non-zero status is a failure. While KESTRIX_TESTING
// is set it refuses to run a program found in the system folders (/usr/sbin, /sbin, /usr/bin,
// /bin), so a test can never power the machine off.
class CommandSystemShutdown : public SystemShutdown {
 public:
  explicit CommandSystemShutdown(std::string program_path,
                                 std::chrono::milliseconds timeout = SHUTDOWN_COMMAND_TIMEOUT);
  ShutdownCommandResult schedule() override;
  ShutdownCommandResult cancel() override;
  const std::string& program_path() const { return program_path_; }

 private:
  ShutdownCommandResult run_command(const std::vector<std::string>& argv);
  std::string program_path_;
  std::chrono::milliseconds timeout_;
};

// The application's shutdown: the system's program found on PATH at each call; refuses while
// KESTRIX_TESTING is set, and fails when no program is found.
std::unique_ptr<SystemShutdown> make_system_shutdown();

}  // namespace kestrix::platform
