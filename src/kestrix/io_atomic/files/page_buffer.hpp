#pragma once
// Page-aligned read buffers, one kept per thread for its next file.
//
// A fresh buffer of a few MiB per file is a fresh mapping: its page faults and its unmapping cost
// more than reading and hashing a small photo. The copy, the device read-back and the hashing
// each take the calling thread's buffer for the length of one call and hand it back.

#include <cstddef>
#include <memory>

namespace kestrix {

// A page-aligned buffer of whole pages.
class PageBuffer {
 public:
  explicit PageBuffer(std::size_t wanted);
  ~PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The calling thread's buffer of at least `wanted` bytes while the lease lives. A second lease
// taken on the same thread while the first lives (a nested read) gets a buffer of its own.
class ThreadPageBuffer {
 public:
  explicit ThreadPageBuffer(std::size_t wanted);
  ~ThreadPageBuffer();
  ThreadPageBuffer(const ThreadPageBuffer&) = delete;
  ThreadPageBuffer& operator=(const ThreadPageBuffer&) = delete;
  char* data() const { return buffer_->data(); }
  std::size_t size() const { return buffer_->size(); }

 private:
  std::unique_ptr<PageBuffer> own_;
  PageBuffer* buffer_ = nullptr;
  bool leased_ = false;
};

std::size_t system_page_size();

}  // namespace kestrix
