#include "kestrix/io_atomic/files/library_lock.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/platform/file_lock.hpp"

namespace kestrix {

struct LibraryLock::Holder {
  platform::FileLock lock;
  std::pair<std::uint64_t, std::uint64_t> identity;
  std::string history;
  bool leave_no_empty_history = false;
  // The file goes with the lock, while it is still held: no run leaves it in the library, and a
  // run that opened it meanwhile finds its name gone and takes the lock of the file made anew.
  // A history folder made for the lock alone, or one the step emptied, goes after it when nothing
  // else is in it (a take that finds it gone makes it again).
  ~Holder() {
    lock.release_and_remove();
    if (leave_no_empty_history) static_cast<void>(file_system_ops().rmdir(win_extended_path(history)));
  }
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

namespace {

// The folders from `folder` up to the first one that is there, innermost first.
std::vector<std::string> missing_folders(const std::string& folder) {
  std::vector<std::string> out;
  std::string at = folder;
  while (!at.empty()) {
    struct stat st {};
    if (file_system_ops().lstat(win_extended_path(at), &st) != ENOENT) break;
    out.push_back(at);
    const std::string up(path_parent(at));
    if (up == at) break;
    at = up;
  }
  return out;
}

// Removes the folders a refused take made (innermost first); a folder something was put in stays.
void remove_made_folders(const std::vector<std::string>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    if (file_system_ops().rmdir(win_extended_path(*it)) != 0) break;
  }
}

}  // namespace

LibraryLock LibraryLock::take(const std::string& dst_root, Make make) {
  // The locks this process holds, by the identity of their file: a second take shares the first.
  static std::map<Identity, std::weak_ptr<Holder>> held_here;

  LibraryLock out;
  out.library_ = std::string(trim_ascii(dst_root));
  const std::string path = library_lock_path(out.library_);
  // The folders this take made, outermost first; removed again when the take is refused.
  std::vector<std::string> made;
  auto refuse = [&](const std::string& why) {
    remove_made_folders(made);
    out.refusal_ = "\u26D4 The library '" + out.library_ + "' cannot be locked for this run (" + why +
                   "), so this run changes no file";
    return std::move(out);
  };
  if (out.library_.empty() || path.find('\0') != std::string::npos) return refuse("no library folder");
  const std::string w_path = win_extended_path(path);
  const std::string history = get_history_dir(out.library_);

  std::lock_guard guard(registry_lock());
  auto holder = std::make_shared<Holder>();
  platform::FileLockOptions options;
  options.follow_links = false;
  options.mode = 0644;  // another user's run must be able to open it, to find it locked
  options.read_only_when_not_writable = true;
  options.unsupported_counts_as_held = true;
  options.open = [](const std::string& at, int flags, mode_t mode) { return file_system_ops().open(at, flags, mode); };
  // A history folder that another holder removed as it left, between the making of the folder
  // and the opening of the lock file, is made again.
  for (int attempt = 0;; ++attempt) {
    const std::vector<std::string> missing = missing_folders(history);
    if (make == Make::history_only && missing.size() > 1) return refuse("the library folder is not there");
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      const int err = file_system_ops().mkdir(win_extended_path(*it), 0777);
      if (err != 0 && err != EEXIST) return refuse("the folder '" + *it + "' cannot be made: " + std::strerror(err));
      if (err == 0) made.push_back(*it);
    }
    struct stat st {};
    if (file_system_ops().lstat(w_path, &st) == 0 && S_ISREG(st.st_mode)) {
      const auto it = held_here.find({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
      if (it != held_here.end()) {
        if (std::shared_ptr<Holder> shared = it->second.lock()) {
          out.holder_ = std::move(shared);
          return out;
        }
      }
    }
    if (holder->lock.try_acquire(w_path, options)) break;
    if (holder->lock.error_number() == ENOENT && attempt < 3 && missing_folders(history).size() == 1) continue;
    // Whatever keeps the lock from being taken (a read-only volume, a history folder this user
    // may not write, a link in the lock file's place) keeps the run out: no step goes on unlocked
    // beside another run that holds the library.
    if (!holder->lock.error().empty()) return refuse("'" + path + "': " + holder->lock.error());
    remove_made_folders(made);
    out.refusal_ = "\u26D4 Another run is filing into the library '" + out.library_ + "' right now (it holds '" +
                   path + "'), so this run changes no file; start it again once that run has ended";
    return out;
  }
  const std::optional<platform::FileIdentity> id = holder->lock.identity();
  if (!id) return refuse("'" + path + "' cannot be examined");
  holder->identity = {id->device, id->inode};
  holder->history = history;
  // A history folder made for the lock alone goes with it when nothing else was put in it.
  holder->leave_no_empty_history = !made.empty();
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
  }
  return *this;
}

void LibraryLock::leave_history_when_empty() {
  std::lock_guard guard(registry_lock());
  if (holder_) holder_->leave_no_empty_history = true;
}

void LibraryLock::release() {
  if (!holder_) return;
  std::lock_guard guard(registry_lock());
  // The last handle of the process lets go of the lock itself.
  holder_.reset();
}

}  // namespace kestrix
