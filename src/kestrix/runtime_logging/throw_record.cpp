// Records the call path of every throw. The C++ run time's throw entry point is wrapped: the
// wrapper notes the thrown object and the return addresses of the stack, then hands over to the
// real entry point. This file includes no header that declares the entry point itself.

#include "kestrix/runtime_logging/throw_record.hpp"

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>

namespace {

constexpr unsigned kRingSize = 16;

struct ThrowRing {
  kestrix::detail::ThrowRecord records[kRingSize];
  unsigned next = 0;
};

thread_local ThrowRing t_ring;
thread_local bool t_recording = false;

using CxaThrowFn = void (*)(void*, void*, void (*)(void*));
std::atomic<CxaThrowFn> g_real_throw{nullptr};

void record_throw(void* object) {
  if (t_recording) return;  // backtrace() itself may throw inside the unwinder's set-up
  t_recording = true;
  auto& r = t_ring.records[t_ring.next++ % kRingSize];
  r.object = object;
  r.frames = ::backtrace(r.pcs, kestrix::detail::THROW_RECORD_MAX_FRAMES);
  t_recording = false;
}

}  // namespace

extern "C" [[noreturn]] void __cxa_throw(void* object, void* tinfo, void (*dest)(void*)) {
  record_throw(object);
  CxaThrowFn real = g_real_throw.load(std::memory_order_acquire);
  if (real == nullptr) {
    real = reinterpret_cast<CxaThrowFn>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    if (real == nullptr) std::abort();
    g_real_throw.store(real, std::memory_order_release);
  }
  real(object, tinfo, dest);
  __builtin_unreachable();
}

namespace kestrix::detail {

const ThrowRecord* find_throw_record(const void* object) {
  for (unsigned i = 0; i < kRingSize; ++i) {
    // Newest first: a later exception may reuse the address of an earlier one.
    const ThrowRecord& r = t_ring.records[(t_ring.next + kRingSize - 1 - i) % kRingSize];
    if (r.object == object && r.frames > 0) return &r;
  }
  return nullptr;
}

}  // namespace kestrix::detail
