/*
 * Wraps system calls in functions that return the error number, and gathers them in one table.
 * file_system_ops() yields the table g_ops points to, or the real calls while that pointer is
 * null. ScopedFileSystemOps publishes its own table there and restores the earlier one at its end,
 * so nested scopes must end in reverse order. The pointer is shared by all threads of the process.
 */
#include "kestrix/io_atomic/paths/file_system_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "kestrix/platform/file_ops.hpp"

namespace kestrix {

namespace {

int real_write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A zero count makes no progress and would repeat the loop forever, so it is reported as EIO.
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int real_fsync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int real_replace(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int real_unlink(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int real_stat(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st) == 0 ? 0 : errno; }

void real_sleep(std::chrono::duration<double> seconds) { std::this_thread::sleep_for(seconds); }

int real_open(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  // 0 is a valid descriptor, so the sign marks a failure: a missing file gives -ENOENT.
  return fd >= 0 ? fd : -errno;
}

ssize_t real_read(int fd, void* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return n;
    if (errno != EINTR) return -errno;
  }
}

int real_rename_no_replace(const std::string& from, const std::string& to) {
  return platform::rename_no_replace(from, to).value();
}

int real_chmod(const std::string& path, mode_t mode) { return ::chmod(path.c_str(), mode) == 0 ? 0 : errno; }

int real_set_times(const std::string& path, const struct timespec times[2]) {
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : errno;
}

int real_mkdir(const std::string& path, mode_t mode) { return ::mkdir(path.c_str(), mode) == 0 ? 0 : errno; }

int real_lstat(const std::string& path, struct stat* st) { return ::lstat(path.c_str(), st) == 0 ? 0 : errno; }

int real_rmdir(const std::string& path) { return ::rmdir(path.c_str()) == 0 ? 0 : errno; }

std::atomic<const FileSystemOps*> g_ops{nullptr};

}  // namespace

const FileSystemOps& real_file_system_ops() {
  // The order must match the members of FileSystemOps: unlink and rmdir, for example, share a
  // signature, so swapping them would still compile.
  static const FileSystemOps ops{real_write_all, real_fsync,    real_replace,           real_unlink,
                                      real_stat,      real_sleep,    real_open,              real_read,
                                      real_rename_no_replace,        real_chmod,             real_set_times,
                                      real_mkdir,     real_lstat,    real_rmdir};
  return ops;
}

const FileSystemOps& file_system_ops() {
  const FileSystemOps* ops = g_ops.load(std::memory_order_acquire);
  return ops != nullptr ? *ops : real_file_system_ops();
}

ScopedFileSystemOps::ScopedFileSystemOps(FileSystemOps ops) : ops_(std::move(ops)) {
  // Publishes the member, not the parameter, so that the table lives as long as the scope.
  previous_ = g_ops.exchange(&ops_, std::memory_order_acq_rel);
}

ScopedFileSystemOps::~ScopedFileSystemOps() { g_ops.store(previous_, std::memory_order_release); }

}  // namespace kestrix
