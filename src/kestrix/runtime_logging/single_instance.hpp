#pragma once
// Keeps a second copy of the program from running beside the first, so that two instances never
// write the same per-user settings, caches and databases at once. The lock is an exclusive flock
// on "<mutex_name>.lock" in the per-user folder; the file holds the holder's process id. Setting
// KESTRIX_ALLOW_MULTI_INSTANCE to "1" switches the guard off.

#include <optional>
#include <string>

#include "kestrix/app_info.hpp"
#include "kestrix/platform/file_lock.hpp"

namespace kestrix {

// True when the value of KESTRIX_ALLOW_MULTI_INSTANCE, without surrounding white space, is "1".
bool multi_instance_allowed(const std::optional<std::string>& env_value);

class SingleInstanceGuard {
 public:
  // Only fills the fields; `lock_dir` empty or absent means get_log_dir().
  explicit SingleInstanceGuard(std::string mutex_name = std::string(APP_MUTEX_NAME),
                               std::optional<std::string> lock_dir = std::nullopt);
  // Releases what the guard still holds.
  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  // True when this process may go on: the guard is taken, switched off, or cannot be set up
  // (then a warning is logged and the program runs unguarded); false when another instance holds
  // it. Calling it again on a held guard returns true and changes nothing.
  bool acquire();
  // Gives up whatever the guard holds; any number of calls; never fails. The lock file is removed
  // while the lock is still held, so that a starting instance can never lock a file that is about
  // to vanish while a third one creates a new one.
  void release();

  const std::string& mutex_name() const { return mutex_name_; }
  const std::string& lock_dir() const { return lock_dir_; }
  // The lock file's path (lock_dir joined with mutex_name + ".lock").
  std::string lock_file_path() const;
  bool acquired() const { return acquired_; }
  bool holds_lock_file() const { return lock_.held(); }

 private:
  void ensure_atexit();

  std::string mutex_name_;
  std::string lock_dir_;
  platform::FileLock lock_;
  bool acquired_ = false;
  bool atexit_registered_ = false;
};

// Scoped use: acquires on construction and throws std::runtime_error("Another Kestrix instance is
// already running.") when another instance holds the guard; releases when the scope ends.
class ScopedSingleInstance {
 public:
  explicit ScopedSingleInstance(SingleInstanceGuard& guard);
  ~ScopedSingleInstance();
  ScopedSingleInstance(const ScopedSingleInstance&) = delete;
  ScopedSingleInstance& operator=(const ScopedSingleInstance&) = delete;
  SingleInstanceGuard& guard() const { return guard_; }

 private:
  SingleInstanceGuard& guard_;
};

}  // namespace kestrix
