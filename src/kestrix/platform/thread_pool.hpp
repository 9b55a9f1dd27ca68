#pragma once
// The project's thread pool: a fixed upper number of named worker threads that take submitted
// tasks first in, first out. Each task gives back a `TaskResult`: its value, or the exception the
// task raised (carried to whoever takes the result), or `TaskCancelled` when the task was dropped
// before it started. A `TaskBatch` groups the tasks of one piece of work so that their results
// can be taken in input order or in completion order, and waits for all of them before it goes.
//
// Threads are started as tasks need them, up to the limit, and are joined at the latest when the
// pool is closed or destroyed. `cancel` drops every task still queued; tasks already running
// finish (they may poll `cancel_requested` to stop early). Closing lets the queued tasks run
// first, unless asked to drop them. A task must not close or destroy its own pool.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestrix/platform/thread.hpp"

namespace kestrix::platform {

// What taking the result of a task dropped before it started throws.
class TaskCancelled : public std::runtime_error {
 public:
  TaskCancelled() : std::runtime_error("task cancelled before it started") {}
};

namespace pool_detail {

// Tells a batch that one of its tasks has finished.
class CompletionSink {
 public:
  void push(std::size_t index);
  // Waits for the next finished index.
  std::size_t pop();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::size_t> done_;
};

// The shared state of one task: its status and, once finished, its error.
class TaskState {
 public:
  enum class Status { queued, running, succeeded, failed, cancelled };

  virtual ~TaskState() = default;

  // queued -> running; false when the task was cancelled meanwhile.
  bool try_start();
  // queued -> cancelled; false when the task has started or finished already.
  bool try_cancel();
  // Runs the task (after try_start) and records how it ended.
  void run();

  Status status() const;
  bool finished() const;
  void wait() const;
  bool wait_for(std::chrono::duration<double> timeout) const;
  // Rethrows the task's exception, or throws TaskCancelled; returns when it succeeded. Waits first.
  void rethrow_if_unsuccessful() const;

  // Set before the task is queued: the batch to tell and the task's index in it.
  void set_sink(std::shared_ptr<CompletionSink> sink, std::size_t index);

 protected:
  virtual void invoke() = 0;

 private:
  void finish(Status status, std::exception_ptr error);

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  Status status_ = Status::queued;
  std::exception_ptr error_;
  std::shared_ptr<CompletionSink> sink_;
  std::size_t index_ = 0;
};

template <class T>
class ValueState : public TaskState {
 public:
  std::optional<T> value;
};

template <>
class ValueState<void> : public TaskState {};

template <class T, class F>
class CallableState final : public ValueState<T> {
 public:
  explicit CallableState(F fn) : fn_(std::move(fn)) {}

 protected:
  void invoke() override {
    if constexpr (std::is_void_v<T>) {
      fn_();
    } else {
      this->value.emplace(fn_());
    }
    // The callable and what it captured go with the run, not with the result.
    F drop(std::move(fn_));
    (void)drop;
  }

 private:
  F fn_;
};

}  // namespace pool_detail

// The result of one task.
template <class T>
class TaskResult {
 public:
  TaskResult() = default;

  bool valid() const { return state_ != nullptr; }
  // True once the task has succeeded, failed or been cancelled.
  bool ready() const { return state_->finished(); }
  bool cancelled() const { return state_->status() == pool_detail::TaskState::Status::cancelled; }
  void wait() const { state_->wait(); }
  bool wait_for(std::chrono::duration<double> timeout) const { return state_->wait_for(timeout); }
  // Drops the task when it has not started yet; true when it was dropped.
  bool cancel() { return state_->try_cancel(); }

  // Waits for the task and gives its value (moved out: take it once), or rethrows the task's
  // exception, or throws TaskCancelled.
  T get() {
    state_->rethrow_if_unsuccessful();
    if constexpr (!std::is_void_v<T>) {
      if (!state_->value) throw std::logic_error("task result already taken");
      T out = std::move(*state_->value);
      state_->value.reset();
      return out;
    }
  }

 private:
  friend class ThreadPool;
  explicit TaskResult(std::shared_ptr<pool_detail::ValueState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<pool_detail::ValueState<T>> state_;
};

class ThreadPool {
 public:
  // At most `max_threads` (at least 1) threads, named `name` + "_" + their number.
  explicit ThreadPool(std::size_t max_threads, std::string name = "ThreadPool");
  // Closes the pool, letting queued tasks run first (see `close`).
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  std::size_t max_threads() const { return max_threads_; }
  // Threads started so far.
  std::size_t thread_count() const;

  // Queues `fn` behind the tasks submitted before it. Once the pool is closed the task is not
  // run: its result is cancelled.
  template <class F>
  auto submit(F&& fn) -> TaskResult<std::invoke_result_t<std::decay_t<F>&>> {
    return submit_indexed(std::forward<F>(fn), nullptr, 0);
  }

  // Drops every queued task (their results throw TaskCancelled) and raises the cancel request
  // that running tasks may poll. The pool stays usable: tasks submitted later run, and the
  // request is lowered again by `reset_cancel`.
  void cancel();
  bool cancel_requested() const;
  void reset_cancel();

  // Refuses new tasks, runs what is queued (or drops it when `drop_queued`), then joins every
  // thread. Safe to call more than once; must not be called from a task of this pool.
  void close(bool drop_queued = false);

 private:
  template <class T>
  friend class TaskBatch;

  template <class F>
  auto submit_indexed(F&& fn, std::shared_ptr<pool_detail::CompletionSink> sink, std::size_t index)
      -> TaskResult<std::invoke_result_t<std::decay_t<F>&>> {
    using T = std::invoke_result_t<std::decay_t<F>&>;
    auto state = std::make_shared<pool_detail::CallableState<T, std::decay_t<F>>>(std::forward<F>(fn));
    if (sink) state->set_sink(std::move(sink), index);
    enqueue(state);
    return TaskResult<T>(std::move(state));
  }

  void enqueue(std::shared_ptr<pool_detail::TaskState> state);
  void worker_loop();

  const std::size_t max_threads_;
  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<pool_detail::TaskState>> queue_;
  std::vector<Thread> threads_;
  std::size_t idle_ = 0;
  bool closed_ = false;
  bool cancel_requested_ = false;
};

// The tasks of one piece of work on a pool. Results are taken in input order (`at`, `get`) or in
// completion order (`next_completed`). The batch waits for all its tasks when it is destroyed, so
// a task may use what the batch's owner holds on its stack.
template <class T>
class TaskBatch {
 public:
  explicit TaskBatch(ThreadPool& pool) : pool_(pool), sink_(std::make_shared<pool_detail::CompletionSink>()) {}
  ~TaskBatch() { wait_all(); }
  TaskBatch(const TaskBatch&) = delete;
  TaskBatch& operator=(const TaskBatch&) = delete;

  // Submits `fn` as the next task of the batch; returns its index (0, 1, ...).
  template <class F>
  std::size_t submit(F&& fn) {
    const std::size_t index = results_.size();
    results_.push_back(pool_.submit_indexed(std::forward<F>(fn), sink_, index));
    return index;
  }
  // Submits `fn` as the next task of the batch, to run on `other` instead of the batch's pool (the
  // tasks of one kind kept off the threads of the others); its result comes in the batch's
  // orders like any other. `other` must outlive the batch.
  template <class F>
  std::size_t submit_on(ThreadPool& other, F&& fn) {
    const std::size_t index = results_.size();
    results_.push_back(other.submit_indexed(std::forward<F>(fn), sink_, index));
    return index;
  }

  std::size_t size() const { return results_.size(); }
  // The result of task `index` (input order).
  TaskResult<T>& at(std::size_t index) { return results_.at(index); }
  // The value of task `index`: waits; rethrows its exception or throws TaskCancelled.
  T get(std::size_t index) { return results_.at(index).get(); }

  // The index of the next task to finish (succeeded, failed or cancelled), each index once, in
  // the order they finished; nothing when every task of the batch has been handed out.
  std::optional<std::size_t> next_completed() {
    if (handed_out_ == results_.size()) return std::nullopt;
    ++handed_out_;
    return sink_->pop();
  }

  // Waits until every task of the batch has finished or been cancelled.
  void wait_all() const {
    for (const auto& r : results_) r.wait();
  }
  // Drops the batch's tasks that have not started.
  void cancel() {
    for (auto& r : results_) r.cancel();
  }

 private:
  ThreadPool& pool_;
  std::shared_ptr<pool_detail::CompletionSink> sink_;
  std::vector<TaskResult<T>> results_;
  std::size_t handed_out_ = 0;
};

// The threads of a phase's pool: max(2, min(C, cap)), C the reported processor count or 4 when
// none is reported.
unsigned phase_worker_count(unsigned hardware_concurrency, unsigned cap);

// Whether the calling thread is a worker of a ThreadPool.
bool on_pool_thread();

// Runs `fn` on every input on the pool and gives the results in input order, waiting for every
// task first; the first failure in input order is rethrown then, after all the others finished.
template <class T, class In, class F>
std::vector<T> map_in_order(ThreadPool& pool, const std::vector<In>& inputs, F fn) {
  TaskBatch<T> batch(pool);
  for (const auto& in : inputs) batch.submit([&fn, &in] { return fn(in); });
  batch.wait_all();
  std::vector<T> out;
  out.reserve(inputs.size());
  for (std::size_t i = 0; i < batch.size(); ++i) out.push_back(batch.get(i));
  return out;
}

}  // namespace kestrix::platform
