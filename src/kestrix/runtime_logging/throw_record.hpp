#pragma once
// The call paths recorded at each throw on the calling thread (the newest throws only).

namespace kestrix::detail {

inline constexpr int THROW_RECORD_MAX_FRAMES = 48;

struct ThrowRecord {
  const void* object = nullptr;  // the thrown object
  int frames = 0;
  void* pcs[THROW_RECORD_MAX_FRAMES] = {};
};

// The record of the exception object `object` thrown on this thread, or null when it has been
// pushed out by newer throws (or was thrown on another thread).
const ThrowRecord* find_throw_record(const void* object);

}  // namespace kestrix::detail
