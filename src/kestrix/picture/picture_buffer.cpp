#include "kestrix/picture/picture_buffer.hpp"

#include <sys/mman.h>

namespace kestrix {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

}  // namespace

void reserve_picture_buffer(std::vector<std::uint8_t>& buffer, std::size_t bytes) {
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

}  // namespace kestrix
