/*
 * Starts child processes, collects their output and exit status, and reaps them. spawn() resolves
 * the program, prepares pipes and attributes, and returns a Process that owns the descriptors and
 * the duty to reap; run() adds a time-out, an output bound and the killing of the group on top. A
 * child that is not detached leads its own process group, so a signal to the negative pid reaches
 * its descendants in that group. Signals go to a pid only while the child is unreaped, because
 * until then the system cannot give the number to another process.
 */
#include "kestrix/platform/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "kestrix/platform/ascii_text.hpp"

extern char** environ;

namespace kestrix::platform {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

void close_fd(int& fd) noexcept {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Nice values are per thread on Linux, and a child inherits the nice value of the thread that
// starts it. Children that must run below normal priority are therefore started from this one
// thread, which lowers its own priority once: the child runs at the lowered priority from its
// first instruction, before it can start threads or processes of its own.
class LowPriorityLauncher {
 public:
  static LowPriorityLauncher& instance() {
    static LowPriorityLauncher launcher;
    return launcher;
  }

  // Runs `job` on the launcher thread and waits for it. Returns false (job not run) when the
  // launcher thread cannot be started.
  bool run(const std::function<void()>& job) {
    std::packaged_task<void()> task(job);
    std::future<void> done = task.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!ensure_thread()) return false;
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    // The lock is dropped before this wait, since the launcher thread needs it to take the job.
    // Because run() returns true only after the job has finished, the job may capture the caller's
    // locals by reference, as spawn() does. An exception thrown by the job is rethrown here.
    done.get();
    return true;
  }

  ~LowPriorityLauncher() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  LowPriorityLauncher() = default;

  // Called with the mutex held. One failed start is remembered, so later calls return false at
  // once and spawn() uses its fallback.
  bool ensure_thread() {
    if (thread_.joinable()) return true;
    if (failed_) return false;
    try {
      thread_ = std::thread([this] { loop(); });
      return true;
    } catch (const std::system_error&) {
      failed_ = true;
      return false;
    }
  }

  void loop() {
    const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    // -1 is a valid priority as well as the error result, so errno is cleared first and tested
    // afterwards. The larger of the two nice values is then set, so a thread that already runs at
    // a lower priority is not raised.
    errno = 0;
    int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno != 0) current = 0;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::max(current, BELOW_NORMAL_NICE));
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping with nothing left to do
      std::packaged_task<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> queue_;
  std::thread thread_;
  bool stop_ = false;
  bool failed_ = false;
};

// Reaps children whose handles were given up before they ended, so that no zombie remains.
class BackgroundReaper {
 public:
  static BackgroundReaper& instance() {
    static BackgroundReaper reaper;
    return reaper;
  }

  // Takes over a child that the caller will not wait for again. The thread starts with the first
  // pid; push_back may throw, which reset() catches.
  void add(pid_t pid) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.push_back(pid);
      if (!thread_.joinable() && !failed_) {
        try {
          thread_ = std::thread([this] { loop(); });
        } catch (const std::system_error&) {
          failed_ = true;  // the children are reaped by init once this program ends
        }
      }
    }
    wake_.notify_one();
  }

  ~BackgroundReaper() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  BackgroundReaper() = default;

  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      std::erase_if(pending_, [](pid_t pid) {
        int status = 0;
        // Asks for this pid alone: waiting for any child would take the status of children that
        // still have a Process handle.
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means that the pid is no longer a child to wait for, so it is dropped too; other
        // failures keep it for the next round.
        return r == pid || (r < 0 && errno == ECHILD);
      });
      if (pending_.empty()) {
        wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
      } else {
        // The end of a child gives no wake-up here, so a non-empty list is checked again every 100
        // ms; only stopping cuts the pause short.
        wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<pid_t> pending_;
  std::thread thread_;
  bool stop_ = false;
  bool failed_ = false;
};

// stat() follows symbolic links, and the regular-file test is needed because a folder can also
// pass X_OK.
bool is_executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// RAII holders for the posix_spawn attribute objects.
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() {
    if (int rc = posix_spawn_file_actions_init(&fa); rc != 0) throw_errno(rc, "posix_spawn_file_actions_init");
  }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() {
    if (int rc = posix_spawnattr_init(&attr); rc != 0) throw_errno(rc, "posix_spawnattr_init");
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

void check_rc(int rc, const char* what) {
  if (rc != 0) throw_errno(rc, what);
}

// Gives poll() its time-out: -1 without a deadline, 0 once it has passed. Fractions are cut off,
// so 0.6 ms left counts as passed. The cap of 1 << 30 ms (about 12 days) keeps the value within
// int; callers loop and ask again.
int remaining_ms(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, 1 << 30));
}

}  // namespace

// For example, a child calling exit(3) gives exited with code 3, and one ended by SIGKILL gives
// signaled with signal 9. Any other status sets neither flag.
ExitStatus ExitStatus::from_wait_status(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.exited = true;
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signaled = true;
    s.signal = WTERMSIG(status);
  }
  return s;
}

// ---- Process -------------------------------------------------------------------------------

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      pid_fd_(std::exchange(other.pid_fd_, -1)),
      detached_(other.detached_),
      reaped_(other.reaped_),
      status_(other.status_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    reset();
    pid_ = std::exchange(other.pid_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    pid_fd_ = std::exchange(other.pid_fd_, -1);
    detached_ = other.detached_;
    reaped_ = other.reaped_;
    status_ = other.status_;
  }
  return *this;
}

Process::~Process() { reset(); }

// Gives up the child without blocking. A child that is not detached is killed with its group; the
// kill takes effect a little later, so the WNOHANG check may find it still there, and then the
// reaper takes the pid. A detached child keeps running and is handed over in the same way.
void Process::reset() noexcept {
  close_pipes();
  close_fd(pid_fd_);
  if (pid_ > 0 && !reaped_) {
    if (!detached_) ::kill(-pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) {
      try {
        BackgroundReaper::instance().add(pid_);
      } catch (...) {
        // Out of memory: the child is reaped by init once this program ends.
      }
    }
  }
  pid_ = -1;
  reaped_ = false;
  status_.reset();
}

void Process::close_pipes() noexcept {
  close_fd(out_fd_);
  close_fd(err_fd_);
}

// Never blocks; nullopt means still running or no child. The status can be fetched from the system
// just once, so it is stored and later calls return the stored copy.
std::optional<ExitStatus> Process::poll() {
  if (pid_ <= 0) return std::nullopt;
  if (reaped_) return status_;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = ExitStatus::from_wait_status(status);
      close_fd(pid_fd_);
      return status_;
    }
    if (r == 0) return std::nullopt;
    if (errno == EINTR) continue;
    throw_errno(errno, "waitpid");
  }
}

// WNOWAIT looks at the end of the child without reaping it: the pid stays reserved, so
// kill_group() can still signal the group while descendants hold the pipes. With WNOHANG the call
// also succeeds when nothing has ended, and then si_pid keeps the zero from memset.
bool Process::has_ended() {
  if (reaped_) return true;
  for (;;) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid != 0;
    if (errno == EINTR) continue;
    throw_errno(errno, "waitid");
  }
}

void Process::reap_blocking_if_ended() {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) {
      reaped_ = true;
      status_ = ExitStatus::from_wait_status(status);
      close_fd(pid_fd_);
      return;
    }
    if (r < 0 && errno == EINTR) continue;
    throw_errno(errno, "waitpid");
  }
}

// poll() comes before the deadline test, so a time-out of 0 still reports a child that has ended.
// The pipes are not read here, and a child blocked on a full pipe does not end by itself; run()
// closes them before it waits.
std::optional<ExitStatus> Process::wait(std::optional<std::chrono::milliseconds> timeout) {
  if (pid_ <= 0) return std::nullopt;
  if (reaped_) return status_;
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = Clock::now() + *timeout;
  for (;;) {
    if (auto s = poll()) return s;
    int left = remaining_ms(deadline);
    if (left == 0) return std::nullopt;
    if (pid_fd_ >= 0) {
      pollfd p{pid_fd_, POLLIN, 0};
      int n = ::poll(&p, 1, left);
      if (n < 0 && errno != EINTR) throw_errno(errno, "poll");
    } else {
      int step = left < 0 ? 10 : std::min(left, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(step));
    }
  }
}

// Finishes only when the child has ended and both pipes are at end of file, which a descendant
// holding a write end can delay. On a time-out or at the output bound it returns early with no
// status and the child unreaped. Pipes not yet at their end stay open, so a second call can go on
// reading, as run() does after killing the group.
CommunicateResult Process::communicate(std::optional<std::chrono::milliseconds> timeout,
                                       std::optional<std::size_t> max_bytes) {
  CommunicateResult result;
  if (pid_ <= 0) return result;
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = Clock::now() + *timeout;
  bool ended = has_ended();
  char buffer[65536];

  // Bytes that may still be kept under the bound; one byte more is read to tell "exactly the
  // bound" from "past it", and that byte is dropped.
  auto room = [&]() -> std::size_t {
    if (!max_bytes) return sizeof buffer;
    const std::size_t held = result.out.size() + result.err.size();
    // With a bound of 100 and 60 bytes held, left is 40 and up to 41 are read; if 41 arrive, 40
    // are kept and limit_reached is set. The bound covers both streams together.
    const std::size_t left = held >= *max_bytes ? 0 : *max_bytes - held;
    return std::min(sizeof buffer, left + 1);
  };
  auto drain = [&](int& fd, std::string& sink) {
    for (;;) {
      const std::size_t want = room();
      ssize_t n = ::read(fd, buffer, want);
      if (n > 0) {
        std::size_t got = static_cast<std::size_t>(n);
        if (max_bytes && result.out.size() + result.err.size() + got > *max_bytes) {
          sink.append(buffer, *max_bytes - (result.out.size() + result.err.size()));
          result.limit_reached = true;
          return;
        }
        sink.append(buffer, got);
        continue;
      }
      if (n == 0) {
        close_fd(fd);
        return;
      }
      if (errno == EINTR) continue;
      // The pipe is empty for now; without O_NONBLOCK, set in spawn(), read() would block here and
      // the deadline could be missed.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      throw_errno(errno, "read from child pipe");
    }
  };

  for (;;) {
    if (ended && out_fd_ < 0 && err_fd_ < 0) break;
    pollfd fds[3];
    int count = 0;
    int out_index = -1, err_index = -1, pid_index = -1;
    if (out_fd_ >= 0) {
      out_index = count;
      fds[count++] = pollfd{out_fd_, POLLIN, 0};
    }
    if (err_fd_ >= 0) {
      err_index = count;
      fds[count++] = pollfd{err_fd_, POLLIN, 0};
    }
    if (!ended && pid_fd_ >= 0) {
      pid_index = count;
      fds[count++] = pollfd{pid_fd_, POLLIN, 0};
    }
    int left = remaining_ms(deadline);
    // Without a process descriptor the end of the child is checked every few milliseconds.
    if (!ended && pid_fd_ < 0) left = left < 0 ? 10 : std::min(left, 10);
    int n = ::poll(fds, static_cast<nfds_t>(count), left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "poll");
    }
    // POLLHUP can come without POLLIN once the writers are gone; drain() must still run to see end
    // of file and close the descriptor, or the loop would not finish.
    if (out_index >= 0 && (fds[out_index].revents & (POLLIN | POLLHUP | POLLERR)) != 0) drain(out_fd_, result.out);
    if (!result.limit_reached && err_index >= 0 && (fds[err_index].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      drain(err_fd_, result.err);
    }
    if (result.limit_reached) return result;
    if (!ended && (pid_index < 0 || (fds[pid_index].revents != 0))) ended = has_ended();
    if (ended && out_fd_ < 0 && err_fd_ < 0) break;
    // Tested after draining, so output already waiting is collected even when the deadline has
    // passed.
    if (deadline && Clock::now() >= *deadline) {
      result.timed_out = true;
      return result;
    }
  }
  if (!reaped_) reap_blocking_if_ended();
  close_pipes();
  result.status = status_;
  return result;
}

bool Process::kill_group() {
  if (pid_ <= 0 || reaped_) return false;
  if (::kill(-pid_, SIGKILL) == 0) return true;
  if (errno == ESRCH) return false;
  throw_errno(errno, "kill");
}

// ---- spawn ---------------------------------------------------------------------------------

Process spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) throw std::invalid_argument("spawn: empty program name");

  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    const char* path_env = std::getenv("PATH");
    auto found = find_executable_on_path(program, path_env != nullptr ? path_env : "");
    if (!found) throw_errno(ENOENT, "program '" + program + "' not found on PATH");
    program = *found;
  }

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::vector<char*> envp;
  char** env = environ;
  if (options.environment) {
    for (const auto& e : *options.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  const bool detached = options.detached;
  // A detached child gets no pipes even when capture is asked for; its output goes to /dev/null.
  const bool capture_out = !detached && options.capture_stdout;
  const bool capture_err = !detached && options.capture_stderr;

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_pipe_ends = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
  };
  if (capture_out && ::pipe2(out_pipe, O_CLOEXEC) != 0) throw_errno(errno, "pipe2");
  if (capture_err && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int err = errno;
    close_pipe_ends();
    throw_errno(err, "pipe2");
  }

  pid_t pid = -1;
  int spawn_rc = 0;
  try {
    FileActions fa;
    // The actions run in the child in the order added. The dup2 calls must come before the step
    // that closes everything from 3 up, since that closes the original pipe ends. The folder
    // change comes last, and a relative program path with a slash is looked up after it, from the
    // new folder.
    check_rc(posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0), "spawn file action");
    if (capture_out) {
      check_rc(posix_spawn_file_actions_adddup2(&fa.fa, out_pipe[1], 1), "spawn file action");
    } else {
      check_rc(posix_spawn_file_actions_addopen(&fa.fa, 1, "/dev/null", O_WRONLY, 0), "spawn file action");
    }
    if (capture_err) {
      check_rc(posix_spawn_file_actions_adddup2(&fa.fa, err_pipe[1], 2), "spawn file action");
    } else {
      check_rc(posix_spawn_file_actions_addopen(&fa.fa, 2, "/dev/null", O_WRONLY, 0), "spawn file action");
    }
    // Nothing else of this program's open files reaches the child (no leaked descriptors that
    // would keep another tool's pipe open).
    check_rc(posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3), "spawn file action");
    if (!options.working_dir.empty()) {
      check_rc(posix_spawn_file_actions_addchdir_np(&fa.fa, options.working_dir.c_str()), "spawn file action");
    }

    SpawnAttr attr;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals would otherwise pass through exec, so the child starts with
    // nothing blocked and default handling.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // SETSID puts a detached child in its own session; SETPGROUP with group 0 below makes the
    // group id equal to the child's pid, which kill_group() and reset() depend on.
    flags |= detached ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    check_rc(posix_spawnattr_setsigmask(&attr.attr, &none), "spawn attribute");
    check_rc(posix_spawnattr_setsigdefault(&attr.attr, &all), "spawn attribute");
    if (!detached) check_rc(posix_spawnattr_setpgroup(&attr.attr, 0), "spawn attribute");
    check_rc(posix_spawnattr_setflags(&attr.attr, flags), "spawn attribute");

    auto start = [&] { spawn_rc = ::posix_spawn(&pid, program.c_str(), &fa.fa, &attr.attr, args.data(), env); };
    if (detached) {
      // A detached child starts from the calling thread and so inherits that thread's priority.
      start();
    } else if (!LowPriorityLauncher::instance().run(start)) {
      // No launcher thread: start here and lower the child's priority right after.
      start();
      if (spawn_rc == 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), BELOW_NORMAL_NICE);
    }
  } catch (...) {
    close_pipe_ends();
    throw;
  }
  // The parent's copies of the write ends must go, or reads would not reach end of file after the
  // child exits.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (spawn_rc != 0) {
    close_pipe_ends();
    throw_errno(spawn_rc, "cannot start '" + program + "'");
  }

  Process proc;
  proc.pid_ = pid;
  proc.detached_ = detached;
  proc.out_fd_ = out_pipe[0];
  proc.err_fd_ = err_pipe[0];
  for (int fd : {proc.out_fd_, proc.err_fd_}) {
    // Only the read end becomes non-blocking; the child's write end is a separate open file and
    // still blocks when the pipe is full.
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  // A process descriptor lets waits with a time-out sleep until the child ends; -1 (polling
  // instead) on kernels without them. Called directly: the C library's wrapper is not usable
  // from C++ in this release.
  proc.pid_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (proc.pid_fd_ >= 0) ::fcntl(proc.pid_fd_, F_SETFD, FD_CLOEXEC);
  return proc;
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  SpawnOptions spawn_options = options.spawn;
  spawn_options.detached = false;
  Process proc = spawn(argv, spawn_options);
  CommunicateResult first = proc.communicate(options.timeout, options.max_output_bytes);
  RunResult result;
  result.out = std::move(first.out);
  result.err = std::move(first.err);
  result.status = first.status;
  if (!first.timed_out && !first.limit_reached) return result;

  result.timed_out = first.timed_out;
  result.output_limit_exceeded = first.limit_reached;
  try {
    proc.kill_group();
  } catch (const std::system_error&) {
    // The child could not be signalled; the drain below is still bounded.
  }
  if (first.limit_reached) {
    // Nothing more is read: the pipes go, and the killed child is reaped within the grace.
    proc.close_pipes();
    result.status = proc.wait(options.kill_grace);
    return result;
  }
  // Collects what is still in the pipes after the kill and reaps the child; status stays empty if
  // the grace runs out too.
  CommunicateResult rest = proc.communicate(options.kill_grace);
  result.out += rest.out;
  result.err += rest.err;
  result.status = rest.status;
  if (!rest.status) {
    // A process outside the group still holds the pipes: give them up and take the status if
    // the killed child is gone; otherwise the handle's destructor leaves it to the reaper.
    proc.close_pipes();
    result.status = proc.poll();
  }
  return result;
}

// ---- program lookup ------------------------------------------------------------------------

std::vector<std::string> absolute_search_folders(std::string_view path_value) {
  std::vector<std::string> kept;
  std::size_t start = 0;
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    std::string entry(trim_ascii(path_value.substr(start, end - start)));
    // Relative and empty entries are dropped, so the current folder is not searched by accident,
    // and the first of equal entries keeps its place: "/usr/bin::tools:/opt:/usr/bin" gives
    // /usr/bin and /opt.
    if (!entry.empty() && entry[0] == '/' && std::find(kept.begin(), kept.end(), entry) == kept.end()) {
      kept.push_back(std::move(entry));
    }
    start = end + 1;
  }
  return kept;
}

std::optional<std::string> find_executable_on_path(std::string_view name, std::string_view path_value) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  for (const auto& folder : absolute_search_folders(path_value)) {
    std::string candidate = folder;
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<int> process_nice_value(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  // The command name may itself hold spaces and parentheses, as in "7 (a) b) S 1", so fields are
  // counted from the last closing one. Reading 17 fields from there leaves the nice value in
  // field.
  auto close_paren = line.rfind(')');
  if (close_paren == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close_paren + 1));
  std::string field;
  // After the command name: state (field 3) ... nice (field 19).
  for (int index = 3; index <= 19; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  try {
    return std::stoi(field);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kestrix::platform
