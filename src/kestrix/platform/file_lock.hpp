#pragma once
// An exclusive, non-blocking lock on a lock file, held for the life of the object.

#include <string>

namespace kestrix::platform {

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
  bool try_acquire(const std::string& path);
  // Releases the lock and closes the file; the lock file itself stays.
  void release();
  bool held() const { return fd_ >= 0; }
  // Set when try_acquire failed for a reason other than another holder.
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace kestrix::platform
