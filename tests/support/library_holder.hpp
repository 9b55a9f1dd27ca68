#pragma once
// Another run's hold of a library: a process of its own (forked) that takes the library's lock and
// keeps it until it is killed, as a run of another user or another log folder would. The
// constructor returns once the child has taken the lock (or failed to), told through a pipe. Made
// from a process that holds no library lock itself (a forked child shares its parent's locks).
// free_for_another_process asks, from a child of its own that opens the lock file anew, whether
// another process could take the library's lock now (the caller may hold it).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "kestrix/io_atomic/files/library_lock.hpp"
#include "kestrix/platform/file_lock.hpp"

namespace kestrix::test {

class LibraryHolder {
 public:
  explicit LibraryHolder(const std::string& library) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const LibraryLock lock = LibraryLock::take(library);
      const char said = lock.held() ? 'y' : 'n';
      static_cast<void>(::write(ready[1], &said, 1));
      for (;;) ::pause();  // until it is killed
    }
    ::close(ready[1]);
    char said = 0;
    if (pid_ > 0 && ::read(ready[0], &said, 1) == 1) held_ = said == 'y';
    ::close(ready[0]);
  }
  ~LibraryHolder() { kill(); }
  LibraryHolder(const LibraryHolder&) = delete;
  LibraryHolder& operator=(const LibraryHolder&) = delete;

  bool held() const { return held_; }

  // True when a process other than this one would get the lock of `library` now: a child opens
  // its lock file as a run of its own would (never sharing a lock of this process's) and tries it.
  static bool free_for_another_process(const std::string& library) {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      platform::FileLock lock;
      platform::FileLockOptions options;
      options.follow_links = false;
      options.mode = 0644;
      const char said = lock.try_acquire(library_lock_path(library), options) ? 'y' : 'n';
      if (said == 'y') lock.release_and_remove();
      static_cast<void>(::write(ready[1], &said, 1));
      ::_exit(0);
    }
    ::close(ready[1]);
    char said = 0;
    const bool answered = pid > 0 && ::read(ready[0], &said, 1) == 1;
    ::close(ready[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return answered && said == 'y';
  }
  // SIGKILL, as a holder that is killed mid-run; its lock goes with it.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    held_ = false;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace kestrix::test
