#include "kestrix/io_atomic/files/library_lock.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/platform/file_lock.hpp"

namespace kestrix {

struct LibraryLock::Holder {
  platform::FileLock lock;
  std::pair<std::uint64_t, std::uint64_t> identity;
  // The file goes with the lock, while it is still held: no run leaves it in the library, and a
  // run that opened it meanwhile finds its name gone and takes the lock of the file made anew.
  ~Holder() { lock.release_and_remove(); }
};

namespace {

using Identity = std::pair<std::uint64_t, std::uint64_t>;

std::mutex& registry_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::string library_lock_path(std::string_view dst_root) {
  const std::string history = get_history_dir(trim_ascii(dst_root));
  return history.empty() ? std::string() : join_path(history, LIBRARY_LOCK_FILE_NAME);
}

std::string enclosing_library(const std::string& folder) {
  std::string at = clean_display_path(std::string(trim_ascii(folder)));
  while (!at.empty()) {
    struct stat st {};
    if (::lstat(win_extended_path(get_history_dir(at)).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return at;
    const std::string up(path_parent(at));
    if (up == at || up.empty()) break;
    at = up;
  }
  return {};
}

LibraryLock LibraryLock::take(const std::string& dst_root) {
  // The locks this process holds, by the identity of their file: a second take shares the first.
  static std::map<Identity, std::weak_ptr<Holder>> held_here;

  LibraryLock out;
  out.library_ = std::string(trim_ascii(dst_root));
  const std::string path = library_lock_path(out.library_);
  auto refuse = [&](const std::string& why) {
    out.refusal_ = "\u26D4 The library '" + out.library_ + "' cannot be locked for this run (" + why +
                   "), so this run changes no file";
    return std::move(out);
  };
  if (out.library_.empty() || path.find('\0') != std::string::npos) return refuse("no library folder");
  const std::string w_path = win_extended_path(path);
  std::error_code ec;
  std::filesystem::create_directories(win_extended_path(get_history_dir(out.library_)), ec);

  std::lock_guard guard(registry_lock());
  struct stat st {};
  if (::lstat(w_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const auto it = held_here.find({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    if (it != held_here.end()) {
      if (std::shared_ptr<Holder> holder = it->second.lock()) {
        out.holder_ = std::move(holder);
        return out;
      }
    }
  }
  auto holder = std::make_shared<Holder>();
  platform::FileLockOptions options;
  options.follow_links = false;
  options.mode = 0644;  // another user's run must be able to open it, to find it locked
  options.read_only_when_not_writable = true;
  options.unsupported_counts_as_held = true;
  if (!holder->lock.try_acquire(w_path, options)) {
    // A library where no lock file can be made (a read-only volume, a history folder this user
    // cannot write) is one this run cannot change either: it goes on without the lock, and its own
    // checks refuse it naming the cause. No other run holds it: a holder has made the file.
    const int err = holder->lock.error_number();
    if (err == EROFS || err == EACCES || err == EPERM || err == ENOENT) {
      out.unlocked_ = true;
      return out;
    }
    if (!holder->lock.error().empty()) return refuse("'" + path + "': " + holder->lock.error());
    out.refusal_ = "\u26D4 Another run is filing into the library '" + out.library_ + "' right now (it holds '" +
                   path + "'), so this run changes no file; start it again once that run has ended";
    return out;
  }
  const std::optional<platform::FileIdentity> id = holder->lock.identity();
  if (!id) return refuse("'" + path + "' cannot be examined");
  holder->identity = {id->device, id->inode};
  held_here[holder->identity] = holder;
  out.holder_ = std::move(holder);
  return out;
}

LibraryLock& LibraryLock::operator=(LibraryLock&& other) noexcept {
  if (this != &other) {
    release();
    holder_ = std::move(other.holder_);
    library_ = std::move(other.library_);
    refusal_ = std::move(other.refusal_);
    unlocked_ = std::exchange(other.unlocked_, false);
  }
  return *this;
}

void LibraryLock::release() {
  if (!holder_ && !unlocked_) return;
  std::lock_guard guard(registry_lock());
  // The last handle of the process lets go of the lock itself.
  holder_.reset();
  unlocked_ = false;
}

}  // namespace kestrix
