#include "kestrix/runtime_logging/single_instance.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/platform/home.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix {

namespace {

// Guards whose release runs at the normal end of the process. A guard leaves the list when it is
// destroyed, so the exit handler never touches a dead object. The list and its lock are never
// destroyed: exit() may come at any moment (Xlib ends the process with exit(1) when the display
// goes), and the handler must find them whole whatever static objects are already gone.
std::mutex& exit_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::vector<SingleInstanceGuard*>& exit_guards() {
  static auto* guards = new std::vector<SingleInstanceGuard*>;
  return *guards;
}

void release_guards_at_exit() {
  std::vector<SingleInstanceGuard*> guards;
  {
    std::lock_guard lock(exit_mutex());
    guards = exit_guards();
  }
  for (auto* g : guards) g->release();
}

}  // namespace

bool multi_instance_allowed(const std::optional<std::string>& env_value) {
  return trim_ascii(env_value.value_or("")) == "1";
}

SingleInstanceGuard::SingleInstanceGuard(std::string mutex_name, std::optional<std::string> lock_dir)
    : mutex_name_(std::move(mutex_name)),
      lock_dir_(lock_dir && !lock_dir->empty() ? *lock_dir : get_log_dir()) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  release();
  std::lock_guard lock(exit_mutex());
  auto& guards = exit_guards();
  guards.erase(std::remove(guards.begin(), guards.end(), this), guards.end());
}

std::string SingleInstanceGuard::lock_file_path() const { return lock_dir_ + "/" + mutex_name_ + ".lock"; }

bool SingleInstanceGuard::acquire() {
  if (multi_instance_allowed(platform::process_env()("KESTRIX_ALLOW_MULTI_INSTANCE"))) {
    acquired_ = true;
    return true;
  }
  if (acquired_) return true;

  std::string error;
  if (!platform::ensure_private_dir(lock_dir_, &error)) {
    get_app_logger()->warn("Lockfile guard unavailable ({}); continuing.", error);
    return true;
  }
  if (!lock_.try_acquire(lock_file_path())) {
    if (lock_.error().empty()) return false;  // a running instance holds the lock
    get_app_logger()->warn("Lockfile guard unavailable ({}); continuing.", lock_.error());
    return true;
  }
  if (!lock_.replace_content(std::to_string(::getpid()))) {
    // The lock is held all the same; it stays held until the process ends.
    get_app_logger()->warn("Lockfile guard unavailable ({}); continuing.", lock_.error());
    return true;
  }
  acquired_ = true;
  ensure_atexit();
  return true;
}

void SingleInstanceGuard::release() {
  if (!acquired_) return;
  acquired_ = false;
  if (lock_.held()) lock_.release_and_remove();
}

void SingleInstanceGuard::ensure_atexit() {
  if (atexit_registered_) return;
  static std::once_flag once;
  std::call_once(once, [] {
    (void)exit_mutex();
    (void)exit_guards();
    std::atexit(release_guards_at_exit);
  });
  std::lock_guard lock(exit_mutex());
  exit_guards().push_back(this);
  atexit_registered_ = true;
}

ScopedSingleInstance::ScopedSingleInstance(SingleInstanceGuard& guard) : guard_(guard) {
  if (!guard_.acquire()) throw std::runtime_error("Another Kestrix instance is already running.");
}

ScopedSingleInstance::~ScopedSingleInstance() { guard_.release(); }

}  // namespace kestrix
