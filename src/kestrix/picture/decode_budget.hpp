#pragma once
// The memory the picture decodes of the whole program may hold at once. A decode reserves what
// it will hold (its estimate from the header, ImageFile::decode_memory) before it starts and gives
// it back when it ends; a decode that does not fit waits until the running ones have given back
// enough, and a decode always runs when nothing else is held, however large it is. So the pool
// threads of a phase that meet a folder of big pictures side by side (12-bit HEIF photos hold
// some 170 MB each while they decode) stay within one bound, whatever the number of threads,
// while the small reduced decodes of the other files go on beside them.
//
// Only the workers of the program's thread pools wait; any other thread (the interface thread
// above all, whose tooltip or preview must never stall behind a worker's photo) is granted at
// once, its reservation counted so that the workers leave it room.
//
// A reservation of a quarter of the capacity or more first gives back to the system what the
// allocator's heaps keep of freed memory, so that the big decode lands on what is really in use.
//
// A thread that already holds a reservation of a budget is covered by it: its nested reservations
// of that budget (the frame inside an icon file, the decode of a caller that reserved for its
// whole work with the picture) neither wait nor count again. A reservation ends on the thread
// that took it.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace kestrix {

class DecodeMemoryBudget {
 public:
  // `waits`: whether the calling thread waits for room (default: on a pool's worker thread).
  explicit DecodeMemoryBudget(std::size_t capacity_bytes, std::function<bool()> waits = {});
  DecodeMemoryBudget(const DecodeMemoryBudget&) = delete;
  DecodeMemoryBudget& operator=(const DecodeMemoryBudget&) = delete;

  // What one reservation holds until it is destroyed or released.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();
    // Gives the bytes back now.
    void release();
    // The bytes counted against the budget (0 for a covered or empty reservation).
    std::size_t bytes() const { return bytes_; }

   private:
    friend class DecodeMemoryBudget;
    Hold(DecodeMemoryBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    DecodeMemoryBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  // Waits until `bytes` fit beside what is held (or nothing is held), then holds them; a thread
  // that does not wait holds them at once.
  Hold reserve(std::size_t bytes);

  std::size_t capacity() const { return capacity_; }
  std::size_t held() const;
  // The most that was ever held at once.
  std::size_t most_held() const;

 private:
  void give_back(std::size_t bytes);

  const std::size_t capacity_;
  const std::function<bool()> waits_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t held_ = 0;
  std::size_t most_held_ = 0;
};

// The bound of the program's own picture decodes: one big decode (a 12-bit HEIF photo holds some
// 170 MB while it decodes) with room beside it for the reduced decodes of the other threads. Its
// decoder works on the picture with threads of its own (hevc_decoder.hpp), so the big photos of a
// phase pass one at a time without holding the other workers up for long. The hygiene measures
// read an upright RGB photo in rows, decoded again for each of their passes (about 6 MB for 12
// megapixels), so that eight of them run side by side, and four beside a big HEIF decode; a photo
// they read whole (turned, grey, with alpha) holds some 45 MB. The reservations are what the
// decodes and measures hold, so the bound itself is what they add to the program's own memory:
// it keeps a whole photo run within 400 MB of resident memory.
inline constexpr std::size_t PICTURE_DECODE_BUDGET_BYTES = std::size_t{192} << 20;

// The budget every ImageFile decode reserves from.
DecodeMemoryBudget& picture_decode_budget();

}  // namespace kestrix
