/*
 * Supplies the table of file operations that file_system_ops() hands out: the real system calls,
 * or a replacement for as long as a ScopedFileSystemOps lives. The real operations that can fail
 * return 0 or an error number, so callers need not read errno afterwards.
 */
#include "kestrix/io_atomic/file_system_ops.hpp"

#include "kestrix/platform/file_ops.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

namespace kestrix {

namespace {

int real_write_all(int fd, std::string_view data) {
  // A write may take only part of the data, so the rest is offered again; a write of zero bytes
  // becomes EIO, since retrying it could loop forever.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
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

int real_rename_no_replace(const std::string& from, const std::string& to) {
  return platform::rename_no_replace(from, to).value();
}

int real_rmdir(const std::string& path) { return ::rmdir(path.c_str()) == 0 ? 0 : errno; }

std::atomic<const FileSystemOps*> g_ops{nullptr};

}  // namespace

const FileSystemOps& real_file_system_ops() {
  // The entries are matched by position. Unlink and rmdir share a signature, as do replace and
  // rename_no_replace, so a swap would still compile.
  static const FileSystemOps ops{real_write_all, real_fsync, real_replace, real_unlink, real_stat, real_sleep,
                                      real_rename_no_replace, real_rmdir};
  return ops;
}

const FileSystemOps& file_system_ops() {
  const FileSystemOps* ops = g_ops.load(std::memory_order_acquire);
  return ops != nullptr ? *ops : real_file_system_ops();
}

ScopedFileSystemOps::ScopedFileSystemOps(FileSystemOps ops) : ops_(std::move(ops)) {
  // The table must be complete before its address is published, and nested replacements must end
  // in reverse order.
  previous_ = g_ops.exchange(&ops_, std::memory_order_acq_rel);
}

ScopedFileSystemOps::~ScopedFileSystemOps() { g_ops.store(previous_, std::memory_order_release); }

}  // namespace kestrix
