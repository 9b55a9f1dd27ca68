#pragma once
// The hand-off of calls to the interface thread. Any thread appends a call to one first-in-
// first-out queue and schedules a drain; the interface thread runs the queue in passes of at most
// 256 calls from its event loop, and a pass that leaves calls behind runs again after 10 ms. Once
// the window has begun to close, new calls are dropped and queued ones never run.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace kestrix::tk {
class Interp;
}

namespace kestrix {

inline constexpr int UI_DRAIN_DELAY_MS = 0;
inline constexpr std::size_t UI_DRAIN_MAX_CALLS = 256;
inline constexpr int UI_DRAIN_REARM_MS = 10;

class UiCallQueue {
 public:
  // `interp` is the interface thread's interpreter; `closing` is the window's closing flag, set
  // once on the interface thread and read by producers without a lock.
  UiCallQueue(tk::Interp& interp, const std::atomic<bool>& closing);
  // Stops the queue: calls handed off later are dropped, queued ones never run.
  ~UiCallQueue();
  UiCallQueue(const UiCallQueue&) = delete;
  UiCallQueue& operator=(const UiCallQueue&) = delete;

  // Any thread: queues `call` and schedules a drain pass; never runs `call` itself. Does nothing
  // once closing has begun or the queue has been shut down.
  void push(std::function<void()> call);

  // Stops the queue for good (before the interpreter goes away).
  void shut_down();

  // Calls waiting to run.
  std::size_t pending() const;

  // Called after each pass with the number of calls that pass ran (for diagnostics and tests).
  void set_pass_observer(std::function<void(std::size_t)> observer);

 private:
  struct Shared;
  static void drain(const std::shared_ptr<Shared>& shared);
  std::shared_ptr<Shared> shared_;
};

// A call for the window `window_path` that does nothing once the window is gone: modal windows
// hand their background results over with it. Run it on the interface thread (through the queue).
std::function<void()> guarded_window_call(tk::Interp& interp, std::string window_path, std::function<void()> fn);

}  // namespace kestrix
