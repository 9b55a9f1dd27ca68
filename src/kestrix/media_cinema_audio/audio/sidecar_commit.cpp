/*
 * Puts the bytes under a staging name, checks the size on the open descriptor, closes it, and only
 * then renames to the target, so the target's name does not show a half-written file. A guard
 * created before any of that work removes the staging file, which lets every return and throw
 * share one cleanup. The rename is looked up anew for each attempt in a process-wide slot behind a
 * mutex, which the scoped class fills and later restores.
 */
#include "kestrix/media_cinema_audio/audio/sidecar_commit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>

#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/platform/file_ops.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix {
namespace {

constexpr int COMMIT_ATTEMPTS = 3;

std::mutex& rename_mutex() {
  static std::mutex m;
  return m;
}
SidecarRenameFn& rename_override() {
  static SidecarRenameFn fn;
  return fn;
}

std::error_code rename_without_replacing(const std::string& from, const std::string& to) {
  SidecarRenameFn fn;
  {
    // The function is copied under the lock and called after its release, so an override may
    // itself create a ScopedSidecarRename without deadlocking on the mutex.
    std::lock_guard<std::mutex> lock(rename_mutex());
    fn = rename_override();
  }
  if (fn) return fn(from, to);
  return platform::rename_no_replace(from, to);
}

// Removes the staging file when it is still there; a failure to remove is ignored.
class StagingGuard {
 public:
  explicit StagingGuard(std::string path) : path_(std::move(path)) {}
  ~StagingGuard() {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) file_system_ops().unlink(path_);
  }
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;

 private:
  std::string path_;
};

}  // namespace

SidecarCommit commit_new_file(const std::string& w_target, std::string_view bytes) {
  const std::string staging = staging_path_for(w_target);
  StagingGuard guard(staging);
  const FileSystemOps& ops = file_system_ops();
  {
    const int fd = create_fresh_file(staging, 0666);
    if (fd < 0) throw OSError(errno, "cannot create '" + staging + "'");
    platform::UniqueFd file(fd);
    if (int err = ops.write_all(file.get(), bytes); err != 0) throw OSError(err, "cannot write '" + staging + "'");
    fsync_tolerant(file.get());
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) throw OSError(errno, "cannot read the size of '" + staging + "'");
    if (int err = file.close(); err != 0) throw OSError(err, "cannot close '" + staging + "'");
    // The size is compared only after the close, so a failed close is thrown and not reported as a
    // mismatch.
    if (static_cast<std::uintmax_t>(st.st_size) != bytes.size()) return SidecarCommit::size_mismatch;
  }
  std::error_code last;
  for (int attempt = 0; attempt < COMMIT_ATTEMPTS; ++attempt) {
    last = rename_without_replacing(staging, w_target);
    if (!last) return SidecarCommit::committed;
    // A file that took the name meanwhile (perhaps the user's own) is never replaced.
    if (last == std::errc::file_exists) return SidecarCommit::target_exists;
    if (attempt + 1 < COMMIT_ATTEMPTS) ops.sleep(std::chrono::duration<double>(0.25 * (1 << attempt)));
  }
  throw OSError(last, "cannot rename '" + staging + "' to '" + w_target + "'");
}

ScopedSidecarRename::ScopedSidecarRename(SidecarRenameFn rename) {
  std::lock_guard<std::mutex> lock(rename_mutex());
  // Scopes must end in reverse order of their creation: each puts back what it found, so ending
  // the outer one first would leave its function installed after the inner one ends.
  previous_ = std::exchange(rename_override(), std::move(rename));
}

ScopedSidecarRename::~ScopedSidecarRename() {
  std::lock_guard<std::mutex> lock(rename_mutex());
  rename_override() = std::move(previous_);
}

}  // namespace kestrix
