/*
 * Wraps std::thread so that a body's failure is reported on its own thread and its owner can wait
 * with a time limit. The new thread names itself, runs the body, reports what escaped, then sets a
 * flag in a State it shares with the handle; is_alive and join_for read that flag. The failure
 * handler is one global, replaceable at any moment under its mutex.
 */
#include "kestrix/platform/thread.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "kestrix/platform/exit_request.hpp"
#include "kestrix/platform/thread_name.hpp"

namespace kestrix::platform {

namespace {

std::mutex g_handler_mutex;
std::shared_ptr<const ThreadFailureHandler> g_handler;

std::string describe(std::exception_ptr error) {
  // Null is handled first because std::rethrow_exception must not be given a null pointer.
  if (!error) return "Thread failure";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

void set_thread_failure_handler(ThreadFailureHandler handler) {
  // An empty function is stored as null, which brings back the plain report.
  auto h = handler ? std::make_shared<const ThreadFailureHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(g_handler_mutex);
  g_handler = std::move(h);
}

void report_thread_failure(std::exception_ptr error, const std::string& thread_name) {
  std::shared_ptr<const ThreadFailureHandler> h;
  {
    // Only the pointer is copied under the lock. The handler runs unlocked, so it may install
    // another handler without deadlock, and the copy keeps it alive if it is replaced meanwhile.
    std::lock_guard lock(g_handler_mutex);
    h = g_handler;
  }
  if (h) {
    try {
      (*h)(error, thread_name);
      return;
    } catch (...) {
      // A handler that fails itself falls back to the plain report below.
    }
  }
  std::fprintf(stderr, "Exception in thread %s: %s\n", thread_name.c_str(), describe(error).c_str());
  std::fflush(stderr);
}

// Held by both the handle and the running thread, so its address stays valid when the Thread
// object is moved. The flag exists because std::thread has no timed join.
struct Thread::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

Thread::Thread(std::string name, std::function<void()> body)
    : name_(std::move(name)), state_(std::make_shared<State>()) {
  // Captures copies and never `this`, since the Thread may be moved while the body runs.
  thread_ = std::thread([state = state_, name = name_, body = std::move(body)] {
    set_current_thread_name(name);
    try {
      body();
    } catch (const ExitRequest&) {
      // An orderly end of the thread: nothing to report.
    } catch (...) {
      report_thread_failure(std::current_exception(), name);
    }
    {
      std::lock_guard lock(state->mutex);
      // Set after any report, so the thread still counts as alive while the failure handler runs.
      state->done = true;
    }
    state->cv.notify_all();
  });
}

Thread::~Thread() {
  if (thread_.joinable()) thread_.join();
}

Thread::Thread(Thread&& other) noexcept
    : name_(std::move(other.name_)), state_(std::move(other.state_)), thread_(std::move(other.thread_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread would call std::terminate, so the old thread is waited
    // for first; this can block.
    if (thread_.joinable()) thread_.join();
    name_ = std::move(other.name_);
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

bool Thread::is_alive() const {
  if (!state_ || !thread_.joinable()) return false;
  std::lock_guard lock(state_->mutex);
  return !state_->done;
}

void Thread::join() {
  if (thread_.joinable()) thread_.join();
}

bool Thread::join_for(std::chrono::duration<double> timeout) {
  // Covers default-built, moved-from and already joined objects; past this point state_ is set.
  if (!thread_.joinable()) return true;
  {
    std::unique_lock lock(state_->mutex);
    auto d = std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    if (!state_->cv.wait_for(lock, d, [this] { return state_->done; })) return false;
  }
  // The body is over, so this waits only for the thread's last steps.
  thread_.join();
  return true;
}

}  // namespace kestrix::platform
