/*
 * Runs submitted tasks on worker threads started on demand, and records how each one ended. A task
 * goes from enqueue through the queue to worker_loop, where try_start claims it and run leads to
 * finish, which wakes waiters and tells the batch's sink. Pool and task each have their own mutex,
 * and tasks are cancelled only after the pool's is released. close marks the pool closed before it
 * takes the thread handles and joins them.
 */
#include "kestrix/platform/thread_pool.hpp"

#include <algorithm>


namespace kestrix::platform {

namespace pool_detail {

void CompletionSink::push(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    done_.push_back(index);
  }
  cv_.notify_all();
}

// Blocks until an index arrives, so it may be called only while one is still due; TaskBatch
// ensures this by counting the indices it has handed out.
std::size_t CompletionSink::pop() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return !done_.empty(); });
  const std::size_t index = done_.front();
  done_.pop_front();
  return index;
}

bool TaskState::try_start() {
  std::lock_guard lock(mutex_);
  if (status_ != Status::queued) return false;
  status_ = Status::running;
  return true;
}

bool TaskState::try_cancel() {
  {
    std::lock_guard lock(mutex_);
    if (status_ != Status::queued) return false;
  }
  // finish locks the same non-recursive mutex, so the lock above has to end first; finish
  // therefore checks the status again.
  finish(Status::cancelled, nullptr);
  return true;
}

void TaskState::run() {
  try {
    invoke();
  } catch (...) {
    finish(Status::failed, std::current_exception());
    return;
  }
  finish(Status::succeeded, nullptr);
}

void TaskState::finish(Status status, std::exception_ptr error) {
  std::shared_ptr<CompletionSink> sink;
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    // A cancel racing with the start loses: only the first end counts.
    if (status_ != Status::queued && status_ != Status::running) return;
    if (status == Status::cancelled && status_ != Status::queued) return;
    status_ = status;
    error_ = std::move(error);
    // Moving the sink out means the index is pushed at most once and the finished task no longer
    // keeps the sink alive.
    sink = std::move(sink_);
    index = index_;
  }
  cv_.notify_all();
  if (sink) sink->push(index);
}

TaskState::Status TaskState::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

bool TaskState::finished() const {
  const Status s = status();
  return s == Status::succeeded || s == Status::failed || s == Status::cancelled;
}

void TaskState::wait() const {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return status_ != Status::queued && status_ != Status::running; });
}

bool TaskState::wait_for(std::chrono::duration<double> timeout) const {
  std::unique_lock lock(mutex_);
  const auto d = std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  return cv_.wait_for(lock, d, [this] { return status_ != Status::queued && status_ != Status::running; });
}

void TaskState::rethrow_if_unsuccessful() const {
  // Waits before locking, as wait() takes the mutex itself. The status is final afterwards.
  wait();
  std::lock_guard lock(mutex_);
  if (status_ == Status::cancelled) throw TaskCancelled();
  if (status_ == Status::failed && error_) std::rethrow_exception(error_);
}

void TaskState::set_sink(std::shared_ptr<CompletionSink> sink, std::size_t index) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
  index_ = index;
}

}  // namespace pool_detail

ThreadPool::ThreadPool(std::size_t max_threads, std::string name) : max_threads_(max_threads), name_(std::move(name)) {
  if (max_threads_ == 0) throw std::invalid_argument("a thread pool needs at least one thread");
}

ThreadPool::~ThreadPool() { close(false); }

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void ThreadPool::enqueue(std::shared_ptr<pool_detail::TaskState> state) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      queue_.push_back(state);
      // One more thread when every started thread is busy with earlier tasks.
      if (idle_ < queue_.size() && threads_.size() < max_threads_) {
        threads_.emplace_back(name_ + "_" + std::to_string(threads_.size()), [this] { worker_loop(); });
      }
      cv_.notify_one();
      return;
    }
  }
  // Reached only when the pool is closed: the task ends as cancelled, so nobody waits for it
  // forever.
  state->try_cancel();
}

namespace {
thread_local bool t_pool_worker = false;
}  // namespace

bool on_pool_thread() { return t_pool_worker; }

void ThreadPool::worker_loop() {
  t_pool_worker = true;
  for (;;) {
    std::shared_ptr<pool_detail::TaskState> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      cv_.wait(lock, [this] { return !queue_.empty() || closed_; });
      --idle_;
      // The queue is tested rather than closed_, so a closed pool still works off its remaining
      // tasks.
      if (queue_.empty()) return;  // closed and nothing left
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A task cancelled through its result stays in the queue; try_start then fails and it is
    // skipped.
    if (task->try_start()) task->run();
  }
}

void ThreadPool::cancel() {
  std::deque<std::shared_ptr<pool_detail::TaskState>> dropped;
  {
    std::lock_guard lock(mutex_);
    cancel_requested_ = true;
    dropped.swap(queue_);
  }
  // The tasks were taken out under the lock but are cancelled outside it, since each cancel wakes
  // waiters and may notify a batch.
  for (auto& task : dropped) task->try_cancel();
}

bool ThreadPool::cancel_requested() const {
  std::lock_guard lock(mutex_);
  return cancel_requested_;
}

void ThreadPool::reset_cancel() {
  std::lock_guard lock(mutex_);
  cancel_requested_ = false;
}

void ThreadPool::close(bool drop_queued) {
  std::vector<Thread> threads;
  std::deque<std::shared_ptr<pool_detail::TaskState>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (drop_queued) {
      cancel_requested_ = true;
      dropped.swap(queue_);
    }
  }
  for (auto& task : dropped) task->try_cancel();
  cv_.notify_all();
  // Threads run the rest of the queue, then see the pool closed and end. The handles are taken
  // out under the lock only after no new thread can be started (closed_ is set).
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  // Joined without the lock, which the workers need to take their remaining tasks and to end.
  for (auto& t : threads) t.join();
}

// With a cap of 8, 16 processors give 8 and an unreported count (0) gives 4. The minimum wins over
// the cap: a cap of 1 still gives 2.
unsigned phase_worker_count(unsigned hardware_concurrency, unsigned cap) {
  const unsigned c = hardware_concurrency == 0 ? 4u : hardware_concurrency;
  return std::max(2u, std::min(c, cap));
}

}  // namespace kestrix::platform
