#pragma once
// Runs a test's Tk event loop until a condition holds, bounded so that a test that waits for
// something that never comes ends instead of hanging.

#include <unistd.h>

#include <chrono>

namespace kestrix::test {

// Handles pending events of `tk` (tk::Interp or an object built on it) until `done()` holds,
// sleeping a millisecond whenever none is pending. It gives up only once it has run `rounds`
// rounds and `rounds` milliseconds have passed: a slow machine (or a sanitizer build) that turns
// many events quickly still gets the whole time.
template <class Interp, class Pred>
void pump_events_until(Interp& tk, Pred done, int rounds = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(rounds);
  for (int i = 0; !done(); ++i) {
    if (i >= rounds && std::chrono::steady_clock::now() >= until) return;
    if (!tk.do_one_event(false)) ::usleep(1000);
  }
}

// Handles the events of `tk` for `ms` milliseconds, then brings its windows up to date: time for
// timers, idle redraws and posted work to run out.
template <class Interp>
void settle_events(Interp& tk, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (!tk.do_one_event(false)) ::usleep(500);
  }
  tk.update();
}

}  // namespace kestrix::test
