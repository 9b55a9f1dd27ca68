#pragma once
// The memory of whole-picture buffers. A decoded photo and its full-size copies are tens of
// megabytes each and, above the allocator's mapping bound (image_library.hpp), every one of them
// is a fresh mapping whose pages the system faults in and clears one 4 KiB page at a time: some
// nine thousand faults for one 12-megapixel RGB picture. Asked for huge pages (where the system
// gives them on request), the same buffer takes a few dozen faults. The samples are the same.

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

}  // namespace kestrix
