#include "kestrix/io_atomic/image/picture_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "kestrix/io_atomic/image/decode_budget.hpp"

namespace kestrix {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// The kept buffers this thread's reservation took over to make room for its decode: no longer
// counted on their own, since the decode that follows writes into one of them. Those it does not
// take are freed before it allocates a picture of its own, and all when the reservation ends.
thread_local std::vector<std::vector<std::uint8_t>> t_taken_over;

void free_taken_over() {
  std::vector<std::vector<std::uint8_t>> freed;
  freed.swap(t_taken_over);
}

// The buffers given back and not yet taken, each counted in the picture decode budget by its
// capacity() (every page of it was written once, so all of it is resident).
class KeptBuffers {
 public:
  static KeptBuffers& instance() {
    static KeptBuffers* kept = [] {
      auto* k = new KeptBuffers();  // never destroyed: worker threads may give back at exit
      picture_decode_budget().set_reclaim([k] { k->take_over_oldest(); });
      picture_decode_budget().set_release([] { free_taken_over(); });
      return k;
    }();
    return *kept;
  }

  void give_back(std::vector<std::uint8_t>&& buffer) {
    std::vector<std::uint8_t> freed;
    {
      std::lock_guard lock(mutex_);
      DecodeMemoryBudget& budget = picture_decode_budget();
      // The buffer of a picture this thread's reservation still counts is counted once.
      const std::size_t others = budget.held() - std::min(budget.held(), budget.held_by_this_thread());
      if (others + buffer.capacity() > budget.capacity()) {
        freed = std::move(buffer);  // no room: freed below, outside the lock
      } else {
        budget.count_kept(buffer.capacity());
        buffers_.push_back(std::move(buffer));
      }
    }
  }

  std::vector<std::uint8_t> take(std::size_t bytes) {
    if (!t_taken_over.empty()) {
      auto fit = std::find_if(t_taken_over.begin(), t_taken_over.end(), [bytes](const auto& b) {
        return b.size() >= bytes && b.capacity() - bytes <= bytes / 4;
      });
      std::vector<std::uint8_t> out;
      if (fit != t_taken_over.end()) out = std::move(*fit);
      free_taken_over();
      if (!out.empty()) return out;
    }
    std::lock_guard lock(mutex_);
    // The smallest that holds `bytes`, and no more than a quarter larger.
    auto best = buffers_.end();
    for (auto it = buffers_.begin(); it != buffers_.end(); ++it) {
      if (it->size() < bytes || it->capacity() - bytes > bytes / 4) continue;
      if (best == buffers_.end() || it->capacity() < best->capacity()) best = it;
    }
    if (best == buffers_.end()) return {};
    std::vector<std::uint8_t> out = std::move(*best);
    buffers_.erase(best);
    picture_decode_budget().uncount_kept(out.capacity());
    return out;
  }

  // Hands the buffer kept longest to the calling thread's reservation (the budget asks again
  // while it still does not fit).
  void take_over_oldest() {
    std::lock_guard lock(mutex_);
    if (buffers_.empty()) return;
    t_taken_over.push_back(std::move(buffers_.front()));
    buffers_.erase(buffers_.begin());
    picture_decode_budget().uncount_kept(t_taken_over.back().capacity());
  }

  void free_all() {
    std::vector<std::vector<std::uint8_t>> freed;
    {
      std::lock_guard lock(mutex_);
      std::size_t bytes = 0;
      for (const auto& b : buffers_) bytes += b.capacity();
      freed.swap(buffers_);
      if (bytes > 0) picture_decode_budget().uncount_kept(bytes);
    }
  }

 private:
  KeptBuffers() = default;
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> buffers_;
};

}  // namespace

void reserve_picture_buffer(std::vector<std::uint8_t>& buffer, std::size_t bytes) {
  // A picture of its own: what this thread's reservation took over and did not use goes first.
  if (bytes >= KEPT_PICTURE_BUFFER_BYTES) free_taken_over();
  buffer.reserve(bytes);
  if (bytes < HUGE_PAGE_BUFFER_BYTES) return;
  // Only the samples still to be written lie in the advised range: a buffer that already holds
  // some keeps them where they are (advice never moves or clears pages already present).
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t end = begin + buffer.capacity();
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = end & ~(kHugePage - 1);
#ifdef MADV_HUGEPAGE
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

void give_back_picture_buffer(std::vector<std::uint8_t>&& buffer) {
  std::vector<std::uint8_t> mine = std::move(buffer);
  buffer = {};
  if (mine.size() < KEPT_PICTURE_BUFFER_BYTES) return;
  KeptBuffers::instance().give_back(std::move(mine));
}

std::vector<std::uint8_t> take_kept_picture_buffer(std::size_t bytes) {
  if (bytes < KEPT_PICTURE_BUFFER_BYTES) return {};
  return KeptBuffers::instance().take(bytes);
}

void free_kept_picture_buffers() {
  KeptBuffers::instance().free_all();
  free_taken_over();
}

}  // namespace kestrix
