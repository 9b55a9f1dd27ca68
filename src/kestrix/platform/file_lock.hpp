#pragma once
// An exclusive, non-blocking lock on a lock file, held for the life of the object.

#include <sys/types.h>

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
};

class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;

  // Opens (creating, mode 0600) and locks `path`. Returns true when this object now holds the
  // lock; false when another holder has it or the file cannot be opened (see error()).
  // A lock taken on a file that its holder removed meanwhile is not kept: the lock always belongs
  // to the file that `path` names, so removing the lock file on release is safe.
  bool try_acquire(const std::string& path) { return try_acquire(path, FileLockOptions{}); }
  bool try_acquire(const std::string& path, const FileLockOptions& options);
  // Replaces the locked file's content with `text` (for example the holder's process id).
  // Returns false and sets error() when the file cannot be truncated or written.
  bool replace_content(const std::string& text);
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
};

}  // namespace kestrix::platform
