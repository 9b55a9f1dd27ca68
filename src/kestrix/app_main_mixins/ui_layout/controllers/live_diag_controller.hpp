#pragma once
// The live diagnostics tiles of the main window: recording from any thread with at most one
// repaint request per quarter second, and the repaint and reset on the interface thread.

#include <functional>
#include <string_view>

#include "kestrix/app_main_mixins/shared/controller_env.hpp"
#include "kestrix/app_main_mixins/shared/live_diagnostics.hpp"

namespace kestrix::controllers {

// Any thread: adds the report to the counters of `state` and, when a repaint is due, calls
// `request_repaint` after the lock is released (it hands the repaint to the interface thread).
template <class State>
void record_live_diag(State& state, const platform::Clock& clock, const std::function<void()>& request_repaint,
                      std::string_view category, std::int64_t file_bytes, std::int64_t count_delta = 1,
                      bool also_total = false, bool force_ui = false) {
  if (kestrix::record_live_diag(state, clock, category, file_bytes, count_delta, also_total, force_ui) &&
      request_repaint) {
    request_repaint();
  }
}

// Interface thread: paints the figures of `state` into the tiles of `env`.
template <class State>
void render_live_diag_ui(ControllerEnv& env, State& state) {
  if (!env.diag_tile) return;
  paint_live_diag_tiles(env.tk, live_diag_snapshot(state), env.diag_tile);
}

// Interface thread: every counter to zero, then an immediate repaint.
template <class State>
void reset_live_diag(ControllerEnv& env, State& state) {
  reset_live_diag_counters(state, env.monotonic());
  render_live_diag_ui(env, state);
}

}  // namespace kestrix::controllers
