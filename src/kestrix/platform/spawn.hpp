#pragma once
// The one way this program starts child processes.
//
// Every child starts quietly: standard input from /dev/null, standard output and standard error
// captured through pipes (or sent to /dev/null), in a process group of its own so that the tool
// and everything it started can be ended together, and at below-normal priority (nice 10, or the
// program's own nice value when that is already higher). Only a caller's request for a detached
// start switches the priority rule off: a detached child gets a session of its own, no pipes and
// its normal priority, and is never waited for (it is reaped in the background when it ends).
//
// Programs are started by argument vector (posix_spawn), never through a shell, so file names are
// plain arguments. A bare program name is looked up on the absolute entries of PATH only.
//
// A Process is owned by one caller at a time; its methods are not meant to be used from two
// threads at once. Any number of threads may start processes concurrently.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::platform {

// Nice value of children started without the detached request.
inline constexpr int BELOW_NORMAL_NICE = 10;

// How a child process ended.
struct ExitStatus {
  bool exited = false;  // ended by itself (then `code` holds its exit code)
  int code = 0;
  bool signaled = false;  // ended by a signal (then `signal` holds it)
  int signal = 0;

  // The exit code, or minus the signal number for a child ended by a signal.
  int returncode() const { return signaled ? -signal : code; }
  bool success() const { return exited && code == 0; }
  static ExitStatus from_wait_status(int status);
};

struct SpawnOptions {
  // Own session, unchanged priority, all three standard streams on /dev/null, not waited for.
  bool detached = false;
  // Capture standard output / standard error through pipes; otherwise they go to /dev/null.
  // Ignored for a detached start.
  bool capture_stdout = true;
  bool capture_stderr = true;
  // Working folder of the child; empty keeps the program's own.
  std::string working_dir;
  // Full environment ("NAME=value" entries) of the child; unset keeps the program's own.
  std::optional<std::vector<std::string>> environment;
};

// What communicate() gathered.
struct CommunicateResult {
  std::string out;
  std::string err;
  // Set once the child has ended and both pipes reached their end; unset on a time-out.
  std::optional<ExitStatus> status;
  bool timed_out = false;
  // Set when reading stopped because the output reached the caller's bound.
  bool limit_reached = false;
};

class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // A child still running when its handle goes away is killed with its group (a detached child
  // is left running); either way it is reaped in the background, so no zombie remains.
  ~Process();

  bool valid() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool detached() const { return detached_; }
  // Read ends of the captured pipes; -1 when not captured or already closed. The child's
  // standard input is /dev/null, so there is never a pipe to it.
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }

  // Non-blocking: the exit status once the child has ended (reaping it), else nullopt.
  // Throws std::system_error when the status cannot be asked.
  std::optional<ExitStatus> poll();
  // Waits for the child to end, at most `timeout` when given; nullopt when it is still running.
  // Does not read the pipes: a child that fills a captured pipe blocks; use communicate() for
  // children whose output is captured. Throws std::system_error when the status cannot be asked.
  std::optional<ExitStatus> wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // Reads both pipes (without deadlock, whichever the child writes) until both reach their end
  // and the child has ended, at most `timeout` when given, then reaps the child and closes the
  // pipes. On a time-out returns what was read so far with `timed_out` set; the child is neither
  // killed nor reaped and the pipes stay open, so a later call goes on reading.
  // With `max_bytes`, reading stops once standard output and standard error together would pass
  // that many bytes (no more than `max_bytes` are kept): the result then has `limit_reached` set
  // and, as after a time-out, the child is neither killed nor reaped.
  // Throws std::system_error for a failing read or status query.
  CommunicateResult communicate(std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                std::optional<std::size_t> max_bytes = std::nullopt);
  // Sends SIGKILL to the child's whole process group (the child and the processes it started).
  // Returns false when the child has already been reaped or no longer exists (nothing sent).
  // Throws std::system_error for any other failure.
  bool kill_group();
  // Closes the captured pipes (standard output, then standard error). Closing twice does nothing.
  void close_pipes() noexcept;
  bool reaped() const { return reaped_; }
  // The status recorded when the child was reaped.
  const std::optional<ExitStatus>& exit_status() const { return status_; }

 private:
  friend Process spawn(const std::vector<std::string>& argv, const SpawnOptions& options);
  void reset() noexcept;
  // Checks for an ended child without reaping it.
  bool has_ended();
  void reap_blocking_if_ended();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int pid_fd_ = -1;  // Linux process descriptor for waiting with a time-out; -1 when unavailable
  bool detached_ = false;
  bool reaped_ = false;
  std::optional<ExitStatus> status_;
};

// Starts argv[0] with the arguments argv[1..]. argv[0] containing a '/' is used as given; a bare
// name is looked up with find_executable_on_path over the PATH variable. Throws
// std::invalid_argument for an empty argv and std::system_error when the program cannot be started
// (e.g. errc::no_such_file_or_directory for a missing program).
Process spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

struct RunOptions {
  SpawnOptions spawn;
  // Longest wait for the tool; unset waits as long as it takes.
  std::optional<std::chrono::milliseconds> timeout;
  // After a time-out the tool's group is killed and its remaining output drained for at most
  // this long; pipes still held open then (by a process that left the group) are closed.
  std::chrono::milliseconds kill_grace{2000};
  // Most bytes of captured output (standard output and standard error together) kept in memory;
  // unset keeps everything. A tool whose output passes the bound is killed like one that ran out
  // of time, and its further output is not read.
  std::optional<std::size_t> max_output_bytes;
};

struct RunResult {
  std::string out;
  std::string err;
  // Unset only when the killed child could not be reaped within the grace (it is reaped later).
  std::optional<ExitStatus> status;
  bool timed_out = false;
  // The tool was killed because its output passed options.max_output_bytes; `out` and `err`
  // hold what was read up to the bound.
  bool output_limit_exceeded = false;
};

// Starts a tool, captures its output and waits for it, bounded by options.timeout and, when set,
// options.max_output_bytes. A tool that runs out of time or passes the output bound is killed with
// its whole group and reaped; the call then returns within about options.kill_grace. Throws like
// spawn() when the tool cannot be started.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// The folders of a PATH value that a program lookup may use: split at ':', each entry trimmed of
// surrounding white space, kept only when it is absolute (so ".", relative and quoted entries and
// empty ones are dropped), in order, without repeats.
std::vector<std::string> absolute_search_folders(std::string_view path_value);
// The first `folder/name` over absolute_search_folders(path_value) that is a regular file the
// program may execute; nullopt when there is none. The current folder is never searched unless
// PATH names it absolutely.
std::optional<std::string> find_executable_on_path(std::string_view name, std::string_view path_value);

// The nice value of a running process, read from the process table; nullopt when unknown.
std::optional<int> process_nice_value(pid_t pid);

}  // namespace kestrix::platform
