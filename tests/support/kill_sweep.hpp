#pragma once
// Kill sweeps through the file-system seam: a process that SIGKILLs itself right after the n-th
// change it makes to the disk (a write, a flush, a rename, a removal, a new file or folder, a
// change of mode or times), and the loop that kills a body at every change in turn, each time in
// a child process of its own, until the body runs to its end without reaching the point.
//
// Used in a forked child (killed_in_child) or in a helper process of its own; the counter lives
// in the process, so every child counts from zero.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "kestrix/io_atomic/paths/file_system_ops.hpp"

namespace kestrix::test::kill_sweep {

// `base` with a SIGKILL right after the `n`-th change (1 for the first); no kill for n <= 0.
// `only`, when given, decides which changes count (by the path changed, or "" for a write or a
// flush of a descriptor).
inline FileSystemOps kill_after_change(FileSystemOps base, int n,
                                       std::function<bool(const std::string& path)> only = {}) {
  // Atomic: a pooled run makes changes from several threads at once.
  auto count = std::make_shared<std::atomic<int>>(0);
  auto after = [n, count, only](const std::string& path) {
    if (n <= 0 || (only && !only(path))) return;
    if (++*count == n) ::raise(SIGKILL);
  };
  FileSystemOps ops = base;
  ops.write_all = [b = base.write_all, after](int fd, std::string_view data) {
    const int err = b(fd, data);
    after("");
    return err;
  };
  ops.fsync = [b = base.fsync, after](int fd) {
    const int err = b(fd);
    after("");
    return err;
  };
  ops.replace = [b = base.replace, after](const std::string& from, const std::string& to) {
    const int err = b(from, to);
    after(to);
    return err;
  };
  ops.rename_no_replace = [b = base.rename_no_replace, after](const std::string& from, const std::string& to) {
    const int err = b(from, to);
    after(to);
    return err;
  };
  ops.unlink = [b = base.unlink, after](const std::string& path) {
    const int err = b(path);
    after(path);
    return err;
  };
  ops.chmod = [b = base.chmod, after](const std::string& path, mode_t mode) {
    const int err = b(path, mode);
    after(path);
    return err;
  };
  ops.set_times = [b = base.set_times, after](const std::string& path, const struct timespec times[2]) {
    const int err = b(path, times);
    after(path);
    return err;
  };
  ops.mkdir = [b = base.mkdir, after](const std::string& path, mode_t mode) {
    const int err = b(path, mode);
    after(path);
    return err;
  };
  ops.rmdir = [b = base.rmdir, after](const std::string& path) {
    const int err = b(path);
    after(path);
    return err;
  };
  ops.open = [b = base.open, after](const std::string& path, int flags, mode_t mode) {
    const int fd = b(path, flags, mode);
    if ((flags & O_CREAT) != 0) after(path);
    return fd;
  };
  return ops;
}

// `base` with every rename refused as across devices (EXDEV) but the commit of a staging file
// (a name holding ".staging_"), so that every move goes through a staged copy; no waits.
inline FileSystemOps renames_across_devices(FileSystemOps base = real_file_system_ops()) {
  base.sleep = [](std::chrono::duration<double>) {};
  base.rename_no_replace = [real = base.rename_no_replace](const std::string& from, const std::string& to) {
    if (from.find(".staging_") == std::string::npos) return EXDEV;
    return real(from, to);
  };
  return base;
}

// Runs `body` in a forked child; true when the child was killed by SIGKILL, false when it ran to
// its end (exit code 0 expected).
inline bool killed_in_child(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Calls `point(n)` for n = 1, 2, ... while it reports a kill (`point` makes a fresh fixture, kills
// its body at the n-th change and checks what is left); returns the number of points killed.
// Stops after `limit` points, so that a body that never ends its changes fails the test rather
// than loop.
inline int sweep(const std::function<bool(int n)>& point, int limit = 2000) {
  int n = 1;
  while (n <= limit && point(n)) ++n;
  return n - 1;
}

}  // namespace kestrix::test::kill_sweep
