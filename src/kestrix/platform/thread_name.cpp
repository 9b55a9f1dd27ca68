/*
 * Keeps a name per thread in thread-local storage and numbers unnamed threads from a shared atomic
 * counter.
 */
#include "kestrix/platform/thread_name.hpp"

#include <pthread.h>

#include <atomic>

namespace kestrix::platform {

namespace {
thread_local std::string t_name;
std::atomic<int> g_counter{0};
}  // namespace

void mark_main_thread() { set_current_thread_name("MainThread"); }

void set_current_thread_name(const std::string& name) {
  t_name = name;
  // Linux accepts 15 bytes plus the terminator and rejects longer names instead of cutting them;
  // t_name keeps the full name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

const std::string& current_thread_name() {
  if (t_name.empty()) t_name = "Thread-" + std::to_string(++g_counter);
  return t_name;
}

}  // namespace kestrix::platform
