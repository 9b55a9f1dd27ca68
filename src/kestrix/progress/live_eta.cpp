#include "kestrix/progress/live_eta.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix {

namespace {
// Least active interval, and weight of the newest interval, of a rate sample.
constexpr double kSampleMinSec = 0.35;
constexpr double kEmaWeight = 0.35;
constexpr double kEmaKeep = 0.65;
// Weight of the whole-loop average in the blended rate.
constexpr double kAverageWeight = 0.6;
constexpr double kEmaShare = 0.4;
// Active time below which no rate is computed (avoids dividing by almost nothing).
constexpr double kMinActiveSec = 0.05;
constexpr double kRateFloor = 0.01;
}  // namespace

LiveEtaTracker::LiveEtaTracker(std::int64_t total, PauseSecondsGetter pause_sec_getter, double warmup_sec,
                               std::int64_t warmup_items, const platform::Clock& clock)
    : clock_(&clock),
      total_(std::max<std::int64_t>(0, total)),
      _pause_getter(std::move(pause_sec_getter)),
      _start_mono(clock.now()),
      _pause_base(_pause_getter ? _pause_getter() : 0.0),
      _warmup_sec(warmup_sec),
      _warmup_items(std::max<std::int64_t>(1, warmup_items)) {}

double LiveEtaTracker::active_elapsed() const {
  const double now = clock_->now();
  const double paused_now = _pause_getter ? _pause_getter() : 0.0;
  const double paused_delta = std::max(0.0, paused_now - _pause_base);
  return std::max(0.0, (now - _start_mono) - paused_delta);
}

EtaUpdate LiveEtaTracker::update(std::int64_t done) {
  const std::int64_t count = total_ > 0 ? std::clamp<std::int64_t>(done, 0, total_) : std::max<std::int64_t>(0, done);
  const double percent =
      total_ > 0 ? static_cast<double>(count) / static_cast<double>(total_) * 100.0 : 100.0;

  if (total_ == 0 || count >= total_) {
    const double active = active_elapsed();
    const double rate = active > kMinActiveSec ? static_cast<double>(count) / active : 0.0;
    return {100.0, rate, "0:00:00"};
  }

  const double active = active_elapsed();
  const double dt = active - _last_active;
  const std::int64_t dd = count - _last_done;
  if (dt >= kSampleMinSec && dd > 0) {
    const double instant = static_cast<double>(dd) / dt;
    _ema_rate = _ema_rate ? kEmaWeight * instant + kEmaKeep * *_ema_rate : instant;
    _last_active = active;
    _last_done = count;
  }

  if (active < _warmup_sec || count < _warmup_items) return {percent, 0.0, "..."};

  const double average = static_cast<double>(count) / std::max(kMinActiveSec, active);
  double rate = (_ema_rate && *_ema_rate > 0.0) ? kAverageWeight * average + kEmaShare * *_ema_rate
                                                : average;
  rate = std::max(kRateFloor, rate);
  const double remaining = static_cast<double>(total_ - count) / rate;
  return {percent, rate, format_eta_duration(remaining)};
}

std::string format_eta_duration(double seconds) {
  if (!std::isfinite(seconds)) {
    throw InvalidArgumentError(fmt::format("duration must be a finite number of seconds, got {}", seconds));
  }
  // nearbyint rounds an exact half to the even neighbour in the default rounding mode.
  const double whole = std::max(0.0, std::nearbyint(seconds));
  const double clock_part = std::fmod(whole, 86400.0);  // exact for every finite value
  const double days = std::floor((whole - clock_part) / 86400.0 + 0.5);
  const auto rest = static_cast<long long>(clock_part);
  const long long hours = rest / 3600;
  const long long minutes = (rest % 3600) / 60;
  const long long secs = rest % 60;
  if (days > 0.0) return fmt::format("{:.0f}d {:02d}:{:02d}:{:02d}", days, hours, minutes, secs);
  return fmt::format("{}:{:02d}:{:02d}", hours, minutes, secs);
}

}  // namespace kestrix
