#pragma once
// An advisory, non-blocking `flock` on a lock file (or a folder), held for the life of the object.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "kestrix/platform/file_info.hpp"

namespace kestrix::platform {

// How a lock file is opened and locked.
struct FileLockOptions {
  // False: a link in the lock file's place is never opened (the take fails, error() says so).
  bool follow_links = true;
  // The permission bits of a lock file the take makes.
  mode_t mode = 0600;
  // A lock file this process may not write (another user's) is opened for reading: a lock needs
  // no write access.
  bool read_only_when_not_writable = false;
  // On a file system that has no locks at all, the lock counts as taken.
  bool unsupported_counts_as_held = false;
  // The path is a folder to lock: opened for reading as it stands, never made, never removed.
  bool folder = false;
  // A shared lock (any number of shared holders, no exclusive one) instead of an exclusive one.
  bool shared = false;
  // The call that opens the file (open(2)'s arguments; the new descriptor, or minus the error
  // number), so that a caller can pass its own file-system seam; none: open(2) itself.
  std::function<int(const std::string& path, int flags, mode_t mode)> open;
};

class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;

  // Opens (creating, mode 0600, unless it is a folder) and locks `path`. Returns true when this
  // object now holds the lock; false when another holder has it or the file cannot be opened (see
  // error()).
  // A lock taken on a file that its holder removed meanwhile is not kept: the lock always belongs
  // to the file that `path` names, so removing the lock file on release is safe.
  bool try_acquire(const std::string& path) { return try_acquire(path, FileLockOptions{}); }
  bool try_acquire(const std::string& path, const FileLockOptions& options);
  // Replaces the locked file's content with `text` (for example the holder's process id).
  // Returns false and sets error() when the file cannot be truncated or written.
  bool replace_content(const std::string& text);
  // Turns the exclusive lock held into a shared one on the same descriptor (a file system without
  // locks: kept as it is). False when none is held or the system refused.
  bool make_shared();
  // Releases the lock and closes the file; the lock file itself stays.
  void release();
  // Removes the lock file while the lock is still held, then releases it, so that no other
  // process can take the lock of the old file while this one is leaving.
  void release_and_remove();
  bool held() const { return fd_ >= 0; }
  // Which file the held lock is on (from its descriptor); nullopt when none is held.
  std::optional<FileIdentity> identity() const;
  const std::string& path() const { return path_; }
  // Set when try_acquire or replace_content failed for a reason other than another holder.
  const std::string& error() const { return error_; }
  // The system's error number of that failure (0 when none was given).
  int error_number() const { return errno_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::string error_;
  int errno_ = 0;
  bool unsupported_counts_as_held_ = false;
};

}  // namespace kestrix::platform
