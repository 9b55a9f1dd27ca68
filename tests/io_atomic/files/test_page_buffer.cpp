// The per-thread read buffer: kept for the thread's next file, never shared by two reads at once.

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "kestrix/io_atomic/files/page_buffer.hpp"

using namespace kestrix;

TEST(ThreadPageBuffer, IsKeptForTheNextReadAndNeverLentTwiceAtOnce) {
  char* first = nullptr;
  {
    ThreadPageBuffer a(1 << 20);
    first = a.data();
    EXPECT_GE(a.size(), std::size_t{1} << 20);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % system_page_size(), 0u);
    // A nested read while the first holds the buffer gets one of its own.
    ThreadPageBuffer nested(4096);
    EXPECT_NE(nested.data(), first);
  }
  {
    // A smaller read after it takes the same buffer; a larger one replaces it.
    ThreadPageBuffer again(8192);
    EXPECT_EQ(again.data(), first);
  }
  {
    ThreadPageBuffer larger(4 << 20);
    EXPECT_GE(larger.size(), std::size_t{4} << 20);
  }
  // Another thread has its own.
  char* other = nullptr;
  std::thread([&] {
    ThreadPageBuffer b(1 << 20);
    other = b.data();
    ThreadPageBuffer mine(1 << 20);
    EXPECT_NE(mine.data(), other);
  }).join();
  ThreadPageBuffer here(1 << 20);
  EXPECT_NE(here.data(), nullptr);
}
