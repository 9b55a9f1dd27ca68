#pragma once
// Live progress of one long loop: percentage done, items per second of active time and the time
// left as text. Paused seconds are taken out through a getter of the run's paused-seconds total,
// so a pause neither lowers the speed nor lengthens the estimate.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kestrix/platform/clock.hpp"

namespace kestrix {

// Returns the run's paused-seconds total.
using PauseSecondsGetter = std::function<double()>;

// One reading of the tracker.
struct EtaUpdate {
  double percent = 0.0;  // 0.0 ... 100.0, unrounded
  double rate = 0.0;     // items per second of active time, unrounded
  std::string eta;       // "..." while warming up, else a duration text
};

class LiveEtaTracker {
 public:
  // A negative total counts as 0; warmup_items below 1 counts as 1. The clock is read once here;
  // `clock` must outlive the tracker.
  explicit LiveEtaTracker(std::int64_t total, PauseSecondsGetter pause_sec_getter = {}, double warmup_sec = 1.5,
                          std::int64_t warmup_items = 3, const platform::Clock& clock = platform::steady_clock());

  // Items of the loop; owners compare it with their loop's total to see whether to start anew.
  std::int64_t total() const { return total_; }
  // Clock reading at construction. An owner may move it earlier so that time already spent on
  // the loop counts as active time.
  double start_mono() const { return _start_mono; }
  void set_start_mono(double seconds) { _start_mono = seconds; }
  // The smoothed recent rate; empty until the first rate sample.
  std::optional<double> ema_rate() const { return _ema_rate; }

  // Active seconds since start_mono(): elapsed time less the pause time added since construction.
  double active_elapsed() const;

  // Figures for `done` items finished so far (clamped to 0 ... total).
  EtaUpdate update(std::int64_t done);

 private:
  const platform::Clock* clock_;
  std::int64_t total_;
  PauseSecondsGetter _pause_getter;
  double _start_mono;
  double _pause_base;
  double _last_active = 0.0;
  std::int64_t _last_done = 0;
  std::optional<double> _ema_rate;
  double _warmup_sec;
  std::int64_t _warmup_items;
};

// Duration text: "H:MM:SS" under a day, "Nd HH:MM:SS" from a day on. Rounds to the nearest whole
// second (an exact half to the even neighbour); negative input gives "0:00:00". Throws
// InvalidArgumentError for NaN or an infinite input.
std::string format_eta_duration(double seconds);

}  // namespace kestrix
