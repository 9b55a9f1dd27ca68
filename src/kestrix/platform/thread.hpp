#pragma once
// The project's thread: named (the name shows in log lines and crash reports), owned (joined by its
// owner, at the latest when the object is destroyed) and guarded: a failure that escapes the body
// never reaches std::terminate but goes to the thread-failure handler, which the crash-report
// hooks install. An ExitRequest that ends a body is an orderly end and is not reported.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kestrix::platform {

// Receives a failure that escaped a thread body, on that thread. `error` may be null when the
// failure carried no exception object.
using ThreadFailureHandler = std::function<void(std::exception_ptr error, const std::string& thread_name)>;

// Installs the handler for every thread started afterwards and for threads still running. Without
// one, the failure's description goes to standard error ("Exception in thread NAME: ...").
void set_thread_failure_handler(ThreadFailureHandler handler);
// Runs the installed handler (or the default report) for `error` on the calling thread.
void report_thread_failure(std::exception_ptr error, const std::string& thread_name);

class Thread {
 public:
  Thread() = default;
  // Starts `body` on a new thread named `name`.
  Thread(std::string name, std::function<void()> body);
  // Joins a thread still running: no thread outlives its owner.
  ~Thread();
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  const std::string& name() const { return name_; }
  // True from the start until the body has returned (or failed).
  bool is_alive() const;
  bool joinable() const { return thread_.joinable(); }
  // Waits for the end of the body.
  void join();
  // Waits at most `timeout` for the end of the body; joins and returns true when it ended.
  bool join_for(std::chrono::duration<double> timeout);
  std::thread::id get_id() const { return thread_.get_id(); }

 private:
  struct State;
  std::string name_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace kestrix::platform
