/*
 * Caps the memory that concurrent picture decodes reserve, by making threads wait until earlier
 * reservations end. A reservation adds to a mutex-guarded total and returns a Hold, whose release
 * subtracts the same bytes and wakes the waiters. A thread-local pointer marks the covered thread,
 * so a nested reservation gets an empty Hold instead of waiting on its own bytes.
 */
#include "kestrix/picture/decode_budget.hpp"

#include <malloc.h>

#include <algorithm>
#include <utility>

#include "kestrix/platform/thread_pool.hpp"

namespace kestrix {

namespace {

// The budget whose reservation this thread holds (its outermost one), if any.
thread_local const DecodeMemoryBudget* t_covering = nullptr;

}  // namespace

DecodeMemoryBudget::DecodeMemoryBudget(std::size_t capacity_bytes, std::function<bool()> waits)
    : capacity_(capacity_bytes), waits_(waits ? std::move(waits) : std::function<bool()>(platform::on_pool_thread)) {}

DecodeMemoryBudget::Hold DecodeMemoryBudget::reserve(std::size_t bytes) {
  if (t_covering == this) return Hold{};
  {
    const bool may_wait = waits_();
    std::unique_lock lock(mutex_);
    // With nothing held, even a request above the capacity is admitted, or it would wait forever.
    // Callers that may not wait can push held_ past the capacity, so the min keeps the unsigned
    // subtraction from wrapping: capacity 100 with 120 held leaves 0 free.
    if (may_wait) freed_.wait(lock, [&] { return held_ == 0 || bytes <= capacity_ - std::min(capacity_, held_); });
    held_ += bytes;
    most_held_ = std::max(most_held_, held_);
  }
  t_covering = this;
  // What the heaps keep of freed memory goes back to the system before a big decode lands on it.
  if (bytes >= capacity_ / 4) ::malloc_trim(0);
  return Hold(this, bytes);
}

std::size_t DecodeMemoryBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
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
  // Wakes all waiters, as their sizes differ and one release may admit several.
  freed_.notify_all();
}

DecodeMemoryBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

DecodeMemoryBudget::Hold& DecodeMemoryBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    // Gives back the current bytes first; overwritten, they would stay counted.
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
  if (t_covering == budget) t_covering = nullptr;
  budget->give_back(std::exchange(bytes_, 0));
}

DecodeMemoryBudget& picture_decode_budget() {
  static DecodeMemoryBudget budget(PICTURE_DECODE_BUDGET_BYTES);
  return budget;
}

}  // namespace kestrix
