/*
 * Keeps one flag under a mutex and lets threads sleep on a condition variable until it is set; it
 * stays set until cleared, so later waits return at once.
 */
#include "kestrix/platform/event.hpp"

namespace kestrix::platform {

void Event::set() {
  {
    std::lock_guard lock(mutex_);
    flag_ = true;
  }
  cv_.notify_all();
}

void Event::clear() {
  std::lock_guard lock(mutex_);
  flag_ = false;
}

bool Event::is_set() const {
  std::lock_guard lock(mutex_);
  return flag_;
}

void Event::wait() const {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return flag_; });
}

bool Event::wait_for(std::chrono::duration<double> timeout) const {
  std::unique_lock lock(mutex_);
  // Zero or less polls the flag without sleeping.
  if (timeout.count() <= 0) return flag_;
  auto d = std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  return cv_.wait_for(lock, d, [this] { return flag_; });
}

}  // namespace kestrix::platform
