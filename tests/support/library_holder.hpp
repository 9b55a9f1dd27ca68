#pragma once
// Another run's hold of a library: a process of its own (forked) that takes the library's lock and
// keeps it until it is killed, as a run of another user or another log folder would. The
// constructor returns once the child has taken the lock (or failed to), told through a pipe. Made
// from a process that holds no library lock itself (a forked child shares its parent's locks).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "kestrix/io_atomic/files/library_lock.hpp"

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
