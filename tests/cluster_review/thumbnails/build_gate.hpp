#pragma once
// A gate the card picture builds of a test wait at while it is closed: it keeps the paths of the
// builds that reached it, and how many wait there now.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace kestrix::test {

class BuildGate {
 public:
  void close() {
    std::lock_guard g(m_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard g(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Called by a build of `path` at its start: returns once the gate is open.
  void pass(const std::string& path) {
    std::unique_lock l(m_);
    started_.push_back(path);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(l, [&] { return open_; });
    --waiting_;
  }
  // The paths of the builds that reached the gate, in the order they came.
  std::vector<std::string> started() {
    std::lock_guard g(m_);
    return started_;
  }
  // Waits for `n` builds to wait at the gate at once (at most a minute, time enough on a busy
  // machine).
  bool wait_for_waiting(int n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(60), [&] { return waiting_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = true;
  int waiting_ = 0;
  std::vector<std::string> started_;
};

}  // namespace kestrix::test
