/*
 * Reads and waits on the real monotonic clock, or keeps a made-up time behind a mutex that
 * sleeping moves forward at once.
 */
#include "kestrix/platform/clock.hpp"

#include <chrono>
#include <thread>

namespace kestrix::platform {

double SteadyClock::now() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SteadyClock::sleep_for(double seconds) const {
  if (seconds > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

const Clock& steady_clock() {
  // Built on the first call, which the language makes thread-safe; later calls share the object.
  static const SteadyClock clock;
  return clock;
}

double FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeClock::sleep_for(double seconds) const {
  std::lock_guard lock(mutex_);
  if (seconds > 0.0) now_ += seconds;
}

void FakeClock::set(double seconds) {
  std::lock_guard lock(mutex_);
  now_ = seconds;
}

void FakeClock::advance(double seconds) {
  std::lock_guard lock(mutex_);
  now_ += seconds;
}

}  // namespace kestrix::platform
