#pragma once
// The memory of whole-picture buffers. A decoded photo and its full-size copies are tens of
// megabytes each and, above the allocator's mapping bound (image_library.hpp), every one of them
// is a fresh mapping whose pages the system faults in and clears one 4 KiB page at a time: some
// nine thousand faults for one 12-megapixel RGB picture. Asked for huge pages (where the system
// gives them on request), the same buffer takes a few dozen faults. The samples are the same.
//
// A worker that is done with a whole picture can give its buffer back; the next decode of a
// picture that fits in it writes its samples straight into those pages, already in memory (no
// fault, no clearing, no copy out of the decoder's strips). What is kept counts against the
// picture decode budget (decode_budget.hpp), which frees it whenever a reservation needs the room.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrix {

// Buffers from this size on ask for huge pages.
inline constexpr std::size_t HUGE_PAGE_BUFFER_BYTES = std::size_t{4} << 20;

// Reserves room for `bytes` samples in `buffer` (as reserve does) and, for a buffer from
// HUGE_PAGE_BUFFER_BYTES on, asks the system to back the whole 2 MiB pages inside it with huge
// pages. Nothing is written; a system that refuses changes nothing but the speed.
void reserve_picture_buffer(std::vector<std::uint8_t>& buffer, std::size_t bytes);

// Buffers from this size on are kept when given back; smaller ones come cheaply from the heaps.
inline constexpr std::size_t KEPT_PICTURE_BUFFER_BYTES = std::size_t{4} << 20;

// Keeps `buffer` (its samples are no longer wanted) for a later picture, when it is large enough
// to be worth keeping and the picture decode budget has room for it; frees it otherwise.
void give_back_picture_buffer(std::vector<std::uint8_t>&& buffer);

// A kept buffer of at least `bytes` samples (its size() at least `bytes`, every sample already
// written, so that resizing it down to `bytes` writes nothing), taken out of the kept ones; an
// empty vector when none fits. A buffer more than a quarter larger than asked for stays kept.
std::vector<std::uint8_t> take_kept_picture_buffer(std::size_t bytes);

// Frees every kept buffer.
void free_kept_picture_buffers();

// Gives a vector's buffer back when it goes (the pictures of a scope whose samples end with it).
class PictureBufferGiveBack {
 public:
  explicit PictureBufferGiveBack(std::vector<std::uint8_t>& buffer) : buffer_(buffer) {}
  ~PictureBufferGiveBack() { give_back_picture_buffer(std::move(buffer_)); }
  PictureBufferGiveBack(const PictureBufferGiveBack&) = delete;
  PictureBufferGiveBack& operator=(const PictureBufferGiveBack&) = delete;

 private:
  std::vector<std::uint8_t>& buffer_;
};

}  // namespace kestrix
