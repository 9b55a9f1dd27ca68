#pragma once
// A monotonic clock behind a small interface, so that code which measures or waits can be driven
// by a fake clock in tests. Readings are seconds (double precision) since an arbitrary origin.

#include <mutex>

namespace kestrix::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds on a monotonic scale; never goes back.
  virtual double now() const = 0;
  // Waits about `seconds` (nothing for zero or less).
  virtual void sleep_for(double seconds) const = 0;
};

// The process's steady clock (std::chrono::steady_clock, nanosecond resolution).
class SteadyClock final : public Clock {
 public:
  double now() const override;
  void sleep_for(double seconds) const override;
};

// The shared steady clock used when no clock is passed.
const Clock& steady_clock();

// A clock that moves only when told to. sleep_for advances it at once instead of waiting.
// Thread-safe, so a test can drive it while a worker reads it.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(double start = 1000.0) : now_(start) {}
  double now() const override;
  void sleep_for(double seconds) const override;
  void set(double seconds);
  void advance(double seconds);

 private:
  mutable std::mutex mutex_;
  mutable double now_;
};

}  // namespace kestrix::platform
