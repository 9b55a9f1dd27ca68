#include "kestrix/io_atomic/image/decode_budget.hpp"

#include <malloc.h>

#include <algorithm>
#include <utility>

#include "kestrix/platform/thread_pool.hpp"

namespace kestrix {

namespace {

// The budget whose reservation this thread holds (its outermost one), if any.
thread_local const DecodeMemoryBudget* t_covering = nullptr;
// The bytes of that reservation.
thread_local std::size_t t_covering_bytes = 0;

}  // namespace

DecodeMemoryBudget::DecodeMemoryBudget(std::size_t capacity_bytes, std::function<bool()> waits)
    : capacity_(capacity_bytes), waits_(waits ? std::move(waits) : std::function<bool()>(platform::on_pool_thread)) {}

DecodeMemoryBudget::Hold DecodeMemoryBudget::reserve(std::size_t bytes) {
  if (t_covering == this) return Hold{};
  {
    const bool may_wait = waits_();
    std::unique_lock lock(mutex_);
    const auto fits = [&](std::size_t others) { return others == 0 || bytes <= capacity_ - std::min(capacity_, others); };
    // Kept buffers never make a reservation wait: they are freed, oldest first, once freeing them
    // makes it fit; while the running decodes alone leave no room they stay for their workers.
    for (;;) {
      if (fits(held_)) break;
      if (kept_ > 0 && reclaim_ && fits(held_ - kept_)) {
        const std::function<void()> reclaim = reclaim_;
        lock.unlock();
        reclaim();
        lock.lock();
        continue;
      }
      if (!may_wait) break;
      freed_.wait(lock, [&] { return fits(held_) || (kept_ > 0 && fits(held_ - kept_)); });
    }
    held_ += bytes;
    most_held_ = std::max(most_held_, held_);
  }
  t_covering = this;
  t_covering_bytes = bytes;
  // What the heaps keep of freed memory goes back to the system before a big decode lands on it.
  if (bytes >= capacity_ / 4) ::malloc_trim(0);
  return Hold(this, bytes);
}

std::size_t DecodeMemoryBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t DecodeMemoryBudget::held_by_this_thread() const { return t_covering == this ? t_covering_bytes : 0; }

std::size_t DecodeMemoryBudget::kept() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

void DecodeMemoryBudget::count_kept(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    held_ += bytes;
    kept_ += bytes;
    most_held_ = std::max(most_held_, held_);
  }
  // A waiting reservation may now free what is kept instead of waiting for the running decodes.
  freed_.notify_all();
}

void DecodeMemoryBudget::uncount_kept(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
    kept_ -= bytes;
  }
  freed_.notify_all();
}

void DecodeMemoryBudget::set_reclaim(std::function<void()> reclaim) {
  std::lock_guard lock(mutex_);
  reclaim_ = std::move(reclaim);
}

void DecodeMemoryBudget::set_release(std::function<void()> release) {
  std::lock_guard lock(mutex_);
  release_ = std::move(release);
}

std::size_t DecodeMemoryBudget::most_held() const {
  std::lock_guard lock(mutex_);
  return most_held_;
}

void DecodeMemoryBudget::give_back(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
  }
  freed_.notify_all();
}

DecodeMemoryBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

DecodeMemoryBudget::Hold& DecodeMemoryBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

DecodeMemoryBudget::Hold::~Hold() { release(); }

void DecodeMemoryBudget::Hold::release() {
  if (budget_ == nullptr) return;
  DecodeMemoryBudget* budget = std::exchange(budget_, nullptr);
  const bool outermost = t_covering == budget;
  if (outermost) {
    t_covering = nullptr;
    t_covering_bytes = 0;
  }
  budget->give_back(std::exchange(bytes_, 0));
  if (outermost) {
    std::function<void()> release;
    {
      std::lock_guard lock(budget->mutex_);
      release = budget->release_;
    }
    if (release) release();
  }
}

DecodeMemoryBudget& picture_decode_budget() {
  static DecodeMemoryBudget budget(PICTURE_DECODE_BUDGET_BYTES);
  return budget;
}

}  // namespace kestrix
