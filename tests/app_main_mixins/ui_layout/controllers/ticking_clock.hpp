#pragma once
// A clock for the controller tests that moves forward by a fixed step at every reading, from any
// thread, and never sleeps.

#include <atomic>

#include "kestrix/platform/clock.hpp"

namespace kestrix::test {

class TickingClock final : public platform::Clock {
 public:
  explicit TickingClock(double step) : step_(step) {}
  double now() const override { return step_ * static_cast<double>(ticks_.fetch_add(1) + 1); }
  void sleep_for(double) const override {}

 private:
  double step_;
  mutable std::atomic<long long> ticks_{0};
};

}  // namespace kestrix::test
