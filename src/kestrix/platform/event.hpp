#pragma once
// A flag that threads set, clear and wait on (the pause and cancel events of long runs).

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrix::platform {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Sets the flag and wakes every waiting thread.
  void set();
  void clear();
  bool is_set() const;
  // Waits until the flag is set.
  void wait() const;
  // Waits until the flag is set or `timeout` has passed; returns the flag.
  bool wait_for(std::chrono::duration<double> timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool flag_ = false;
};

}  // namespace kestrix::platform
