/*
 * Hands out page-aligned heap buffers, keeping one per thread for reuse by later leases. A lease
 * marks the thread's slot as taken and its destructor clears the mark, while the memory stays for
 * the next lease.
 */
#include "kestrix/io_atomic/files/page_buffer.hpp"

#include <unistd.h>

#include <cstdlib>
#include <new>

namespace kestrix {

namespace {

struct ThreadSlot {
  std::unique_ptr<PageBuffer> buffer;
  bool leased = false;
};

ThreadSlot& thread_slot() {
  thread_local ThreadSlot slot;
  return slot;
}

}  // namespace

std::size_t system_page_size() {
  static const std::size_t page = [] {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<std::size_t>(p) : std::size_t{4096};
  }();
  return page;
}

PageBuffer::PageBuffer(std::size_t wanted) {
  const std::size_t page = system_page_size();
  // Rounds up to whole pages, because aligned_alloc gets the page size as alignment: with
  // 4096-byte pages, 5000 becomes 8192.
  size_ = (wanted + page - 1) / page * page;
  if (size_ == 0) size_ = page;
  data_ = static_cast<char*>(std::aligned_alloc(page, size_));
  if (data_ == nullptr) throw std::bad_alloc();
}

PageBuffer::~PageBuffer() { std::free(data_); }

ThreadPageBuffer::ThreadPageBuffer(std::size_t wanted) {
  ThreadSlot& slot = thread_slot();
  if (slot.leased) {
    own_ = std::make_unique<PageBuffer>(wanted);
    buffer_ = own_.get();
    return;
  }
  if (!slot.buffer || slot.buffer->size() < wanted) {
    // Frees the smaller buffer first, so the two do not exist at the same time.
    slot.buffer.reset();
    slot.buffer = std::make_unique<PageBuffer>(wanted);
  }
  slot.leased = true;
  leased_ = true;
  buffer_ = slot.buffer.get();
}

ThreadPageBuffer::~ThreadPageBuffer() {
  if (leased_) thread_slot().leased = false;
}

}  // namespace kestrix
