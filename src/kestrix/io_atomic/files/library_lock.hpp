#pragma once
// One run at a time files into a library. A run (an ingest from its journal's start, a
// restructuring, a finder run that moves files inside a library) holds the lock of the library:
// an exclusive `flock` on the file "kestrix_library.lock" in the library's history folder, opened
// without following a link (platform::FileLock). A second run into the same library, from this
// user or another, does not get it and must refuse at its start, changing no file; a holder that
// is killed frees it (the system drops the lock with the process). A holder that lets go removes
// the file (platform::FileLock::release_and_remove); one a killed holder left is simply taken.
//
// Inside one process the lock is shared: every take of a library the process already holds (the
// journal of the application's session, then the photo walk of its run) is a handle of the one
// lock, which goes when the last handle goes. The windows of one process keep to one run at a time
// themselves.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kestrix {

inline constexpr const char* LIBRARY_LOCK_FILE_NAME = "kestrix_library.lock";

// The lock file of the library `dst_root`: "kestrix_library.lock" in its history folder.
std::string library_lock_path(std::string_view dst_root);

// The library that holds the folder `folder` (plain path): the folder itself or the nearest folder
// above it that has a history folder (a real folder, not a link); "" when none has one.
std::string enclosing_library(const std::string& folder);

class LibraryLock {
 public:
  LibraryLock() = default;
  ~LibraryLock() { release(); }
  LibraryLock(LibraryLock&& other) noexcept
      : holder_(std::move(other.holder_)),
        library_(std::move(other.library_)),
        refusal_(std::move(other.refusal_)),
        unlocked_(std::exchange(other.unlocked_, false)) {}
  LibraryLock& operator=(LibraryLock&& other) noexcept;
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

  // Takes the lock of the library `dst_root` (trimmed, not empty); the history folder is made when
  // missing, as the run's journal makes it. held() tells whether the run may go on; when not,
  // refusal() is the line that says why, for the log pane and standard error. A library in which
  // no lock file can be made at all (a read-only volume, a history folder this user may not write)
  // is one the run cannot change either and no run holds: held() is true without a lock
  // (unlocked()), and the run's own checks refuse it naming the cause.
  static LibraryLock take(const std::string& dst_root);

  bool held() const { return holder_ != nullptr || unlocked_; }
  bool unlocked() const { return unlocked_; }
  // The library this handle is of ("" for none).
  const std::string& library() const { return library_; }
  const std::string& refusal() const { return refusal_; }
  // Lets go of this handle (the lock goes with the process's last one, under the lock of the
  // process's holders, so that no take in between finds a lock that is going away).
  void release();

 private:
  struct Holder;
  std::shared_ptr<Holder> holder_;
  std::string library_;
  std::string refusal_;
  bool unlocked_ = false;
};

}  // namespace kestrix
