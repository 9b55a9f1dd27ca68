#pragma once
// The handful of file-system calls whose failures the writers and hashers must handle but which
// cannot be made to fail on demand on a healthy disk (a refused flush, a rename blocked by
// another program, a full disk). Every routine of this module makes these calls through
// file_system_ops(), so tests can inject those failures. Outside tests the real calls are used.

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kestrix {

struct FileSystemOps {
  // Writes all of `data` to `fd` (repeating short writes); 0 or the error number.
  std::function<int(int fd, std::string_view data)> write_all;
  // fsync(2); 0 or the error number.
  std::function<int(int fd)> fsync;
  // rename(2), replacing an existing `to`; 0 or the error number.
  std::function<int(const std::string& from, const std::string& to)> replace;
  // unlink(2); 0 or the error number.
  std::function<int(const std::string& path)> unlink;
  // stat(2), following links; 0 or the error number.
  std::function<int(const std::string& path, struct stat* st)> stat;
  // Blocks the calling thread.
  std::function<void(std::chrono::duration<double> seconds)> sleep;
  // open(2) with `flags` and `mode`; the new descriptor, or minus the error number.
  std::function<int(const std::string& path, int flags, mode_t mode)> open;
  // One read(2) of up to `size` bytes at the file position (EINTR repeated); the count (0 at the
  // end of the file) or minus the error number.
  std::function<ssize_t(int fd, void* buf, std::size_t size)> read;
  // platform::rename_no_replace: never replaces `to`; 0 or the error number (EEXIST when taken).
  std::function<int(const std::string& from, const std::string& to)> rename_no_replace;
  // chmod(2); 0 or the error number.
  std::function<int(const std::string& path, mode_t mode)> chmod;
  // utimensat(2) of the access and modification times (times[0], times[1]), following links; 0
  // or the error number.
  std::function<int(const std::string& path, const struct timespec times[2])> set_times;
  // mkdir(2) of one folder; 0 or the error number (EEXIST when something is there).
  std::function<int(const std::string& path, mode_t mode)> mkdir;
  // lstat(2), not following links; 0 or the error number.
  std::function<int(const std::string& path, struct stat* st)> lstat;
  // rmdir(2); 0 or the error number.
  std::function<int(const std::string& path)> rmdir;
};

// The real calls.
const FileSystemOps& real_file_system_ops();
// The calls in effect (the real ones unless a test replaced them).
const FileSystemOps& file_system_ops();

// Test seam: replaces the calls in effect while the object lives. Start from
// real_file_system_ops() and change the members of interest. Not for concurrent installation.
class ScopedFileSystemOps {
 public:
  explicit ScopedFileSystemOps(FileSystemOps ops);
  ~ScopedFileSystemOps();
  ScopedFileSystemOps(const ScopedFileSystemOps&) = delete;
  ScopedFileSystemOps& operator=(const ScopedFileSystemOps&) = delete;

 private:
  FileSystemOps ops_;
  const FileSystemOps* previous_;
};

}  // namespace kestrix
