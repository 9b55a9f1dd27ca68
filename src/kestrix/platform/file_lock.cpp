/*
 * Takes a flock on a descriptor and keeps that descriptor open for as long as the lock is held, so
 * an fd_ of -1 means no lock. try_acquire drops any earlier lock, opens and locks the path, then
 * checks that the path still names the locked file. replace_content and make_shared work on the
 * held descriptor. A move hands the descriptor to one new owner, and the destructor closes it if
 * it is still held.
 */
#include "kestrix/platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kestrix::platform {

FileLock::~FileLock() { release(); }

// Leaves -1 in the source, so its destructor cannot close the descriptor that now belongs here.
FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)),
      errno_(std::exchange(other.errno_, 0)),
      unsupported_counts_as_held_(other.unsupported_counts_as_held_) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
    errno_ = std::exchange(other.errno_, 0);
    unsupported_counts_as_held_ = other.unsupported_counts_as_held_;
  }
  return *this;
}

namespace {

// A lock call that the file system does not provide at all.
bool locks_unsupported(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL; }

int open_with(const FileLockOptions& options, const std::string& path, int flags, mode_t mode) {
  if (options.open) {
    const int fd = options.open(path, flags, mode);
    // Turns the callback's negative error number into errno, so try_acquire handles both ways of
    // opening alike.
    if (fd < 0) errno = -fd;
    return fd < 0 ? -1 : fd;
  }
  return ::open(path.c_str(), flags, mode);
}

}  // namespace

bool FileLock::try_acquire(const std::string& path, const FileLockOptions& options) {
  release();
  // Cleared first, so that false with an empty error() afterwards means another holder has the
  // lock.
  error_.clear();
  errno_ = 0;
  unsupported_counts_as_held_ = options.unsupported_counts_as_held;
  const int no_follow = options.follow_links ? 0 : O_NOFOLLOW;
  const int how = options.shared ? LOCK_SH : LOCK_EX;
  // A holder that leaves removes the file before it unlocks; a lock won on such a removed file
  // would exclude nobody, so it is dropped and the file that the path names now is tried again.
  for (int attempt = 0; attempt < 16; ++attempt) {
    int fd = options.folder ? open_with(options, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | no_follow, 0)
                            : open_with(options, path, O_RDWR | O_CREAT | O_CLOEXEC | no_follow, options.mode);
    if (fd < 0 && errno == EACCES && options.read_only_when_not_writable && !options.folder) {
      fd = open_with(options, path, O_RDONLY | O_CLOEXEC | no_follow, 0);
      // No lock file to open for reading: the cause is that none may be made here.
      if (fd < 0 && errno == ENOENT) errno = EACCES;
    }
    if (fd < 0) {
      errno_ = errno;
      error_ = errno_ == ELOOP && !options.follow_links ? std::string("it is a link, not a lock file")
                                                        : std::string(std::strerror(errno_));
      return false;
    }
    if (::flock(fd, how | LOCK_NB) != 0) {
      const int err = errno;
      // Where the file system has no locks and the option allows it, the code goes on with an
      // unlocked descriptor, and held() will be true.
      if (!(locks_unsupported(err) && options.unsupported_counts_as_held)) {
        if (err != EWOULDBLOCK) {
          errno_ = err;
          error_ = std::strerror(err);
        }
        ::close(fd);
        return false;
      }
    }
    struct stat held {}, named {};
    const int named_rc = options.follow_links ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named);
    // If inode 10 was opened and the path names inode 11 by now, the lock on 10 is dropped and the
    // next attempt opens 11.
    if (::fstat(fd, &held) == 0 && named_rc == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      fd_ = fd;
      path_ = path;
      return true;
    }
    ::close(fd);
  }
  error_ = "lock file keeps being replaced";
  return false;
}

std::optional<FileIdentity> FileLock::identity() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool FileLock::replace_content(const std::string& text) {
  if (fd_ < 0) {
    error_ = "lock not held";
    return false;
  }
  // Truncating does not move the file offset: without the seek, a second write after "123" would
  // start at byte 3 and leave three zero bytes in front.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part: 4 of 10 bytes leaves 6 to offer from offset 4. An interrupted
    // call is repeated with done unchanged.
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = std::strerror(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool FileLock::make_shared() {
  if (fd_ < 0) return false;
  if (::flock(fd_, LOCK_SH | LOCK_NB) == 0) return true;
  return locks_unsupported(errno) && unsupported_counts_as_held_;
}

// Does nothing without a lock, so it may be called twice; path_ and error_ keep their values.
void FileLock::release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

void FileLock::release_and_remove() {
  if (fd_ >= 0) {
    struct stat held {}, named {};
    // Remove only the file this lock holds, never one a later holder made under the same name.
    if (::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      ::unlink(path_.c_str());
    }
  }
  release();
}

}  // namespace kestrix::platform
