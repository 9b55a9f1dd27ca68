#pragma once
// The application's thread registry: every long-lived thread of the application runs in a named
// slot ("the active worker", "the report refresh", ...). Starting a thread in a slot that still
// holds one retires the old handle instead of joining it, so a thread may hand its own slot to its
// follow-up (a thread never joins itself). Retired threads are joined by the interface thread
// (`join_retired`), and `close` joins every thread at the orderly close. Each entry carries an
// optional stop request its body can poll or wait on.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrix/platform/event.hpp"
#include "kestrix/platform/thread.hpp"

namespace kestrix::platform {

class ThreadRegistry {
 public:
  // The body of a registered thread; `stop` is set when a stop is requested for its entry.
  using Body = std::function<void(const Event& stop)>;

  ThreadRegistry() = default;
  // Closes the registry (see `close`).
  ~ThreadRegistry();
  ThreadRegistry(const ThreadRegistry&) = delete;
  ThreadRegistry& operator=(const ThreadRegistry&) = delete;

  // Starts `body` on a thread named `name` in `slot`. A thread still held by the slot is retired:
  // it keeps running and is joined later by `join_retired` or `close`. Any thread may call this,
  // also the thread the slot holds. Returns false (and starts nothing) once the registry is closed.
  bool start(const std::string& slot, std::string name, Body body);
  // As above; `on_stop` runs (on the requesting thread) each time a stop is requested for the
  // entry, right after its stop event is set: a body blocked in a call that cannot wait on the
  // event (a transfer that polls a flag of its own) is told through it.
  bool start(const std::string& slot, std::string name, Body body, std::function<void()> on_stop);
  // Starts a thread in a slot of its own (a one-off helper thread).
  bool start_unslotted(std::string name, Body body);

  // True while the slot's current thread has not finished its body.
  bool is_alive(const std::string& slot) const;
  // True when the calling thread is the slot's current thread.
  bool is_current_thread(const std::string& slot) const;
  // Sets the stop request of the slot's current thread (no effect on an empty slot).
  void request_stop(const std::string& slot);
  // Waits at most `timeout` for the slot's current thread to finish its body; true when it has
  // (or the slot is empty). The handle stays registered until it is joined.
  bool wait_for(const std::string& slot, std::chrono::duration<double> timeout) const;

  // Joins the retired threads that have finished, on the calling thread (the interface thread).
  // Threads still running stay retired. Returns how many were joined.
  std::size_t join_retired();
  // The orderly close: requests every thread to stop, then joins them all (retired and current).
  // Threads started afterwards are refused. The calling thread must not be one of the registry's.
  void close();

  // True while any registered thread, current or retired, has not finished its body.
  bool any_alive() const;

  // Threads started and not yet joined (current and retired).
  std::size_t unjoined_count() const;

 private:
  struct Entry {
    Event stop;
    std::function<void()> on_stop;
    Event finished;
    Thread thread;
  };
  using EntryPtr = std::shared_ptr<Entry>;

  EntryPtr launch(std::string name, Body body);
  static void signal_stop(Entry& e);
  EntryPtr current(const std::string& slot) const;

  mutable std::mutex mutex_;
  bool closed_ = false;
  std::map<std::string, EntryPtr> slots_;
  std::vector<EntryPtr> retired_;
};

}  // namespace kestrix::platform
