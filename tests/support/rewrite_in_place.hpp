#pragma once
// Rewrites of a file in place, as the programs that save over a file do, for the tests of the
// code that must notice them.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace kestrix::test {

// Waits until the coarse clock the file system stamps files with has passed the status-change
// time of `fd`, so that the next change of the file gets another stamp whatever the clock's grain.
inline void wait_past_change_time(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw std::runtime_error("fstat failed");
  for (;;) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) {
      return;
    }
    std::this_thread::yield();
  }
}

// Writes `bytes` over the start of the file at `path` through a descriptor of its own. With
// `keep_times`, the file's access and modification times are then put back to the nanosecond,
// as some editors and sync tools do: only its status-change time tells it was written. Without,
// the modification time is set 5 s later than it was.
inline void rewrite_in_place(const std::string& path, std::string_view bytes, bool keep_times) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  struct stat before {};
  ::fstat(fd, &before);
  wait_past_change_time(fd);
  if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    ::close(fd);
    throw std::runtime_error("cannot write " + path);
  }
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  if (!keep_times) times[1].tv_sec += 5;
  ::futimens(fd, times);
  ::close(fd);
}

}  // namespace kestrix::test
