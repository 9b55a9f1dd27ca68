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
//
// The lock is the only road into a library: a library whose lock cannot be taken (another run
// holds it, its history folder cannot be made or written, its lock file cannot be opened) refuses
// the step at its start, whatever the cause, with a line that names it.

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
      : holder_(std::move(other.holder_)), library_(std::move(other.library_)), refusal_(std::move(other.refusal_)) {}
  LibraryLock& operator=(LibraryLock&& other) noexcept;
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

  // Which folders a take may make.
  enum class Make {
    // The history folder and the library folder above it (a run's start into a new library).
    library,
    // The history folder only, inside a library folder that is there: a step on a library that
    // exists (a revert, a curator's action) refuses a library that is gone and makes nothing in
    // its place.
    history_only,
  };

  // Takes the lock of the library `dst_root` (trimmed, not empty); the history folder is made when
  // missing, as the run's journal makes it. held() tells whether the step may go on; when not,
  // refusal() is the line that says why, for the log pane and standard error, and the folders
  // the take made are removed again: a refused step leaves the library as it found it. A history
  // folder made for the lock goes with the lock when nothing else was put in it.
  static LibraryLock take(const std::string& dst_root, Make make = Make::library);

  bool held() const { return holder_ != nullptr; }
  // The library this handle is of ("" for none).
  const std::string& library() const { return library_; }
  const std::string& refusal() const { return refusal_; }
  // The step emptied the library's history (a clean revert of its last batch): when the lock goes,
  // the history folder goes after the lock file if nothing else is in it.
  void leave_history_when_empty();
  // Lets go of this handle (the lock goes with the process's last one, under the lock of the
  // process's holders, so that no take in between finds a lock that is going away).
  void release();

 private:
  struct Holder;
  std::shared_ptr<Holder> holder_;
  std::string library_;
  std::string refusal_;
};

}  // namespace kestrix
