/*
 * Walks a folder tree depth first with its own stack of frames instead of recursion. Each frame
 * keeps its folder open, so that children are opened relative to the parent's descriptor and not
 * through the full path again. A folder is announced to the hook, opened, identified, listed and
 * shown to the visitor, then its subfolders follow, then the visitor sees it once more. A visitor
 * may list a subfolder ahead of the walk, which takes over that listing on arrival.
 */
#include "kestrix/platform/dir_walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kestrix/platform/unique_fd.hpp"

namespace kestrix::platform {

namespace {

// Must run straight after the failed call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// statx of `name` relative to `dir_fd` (or of `dir_fd` itself when `name` is empty).
std::error_code statx_entry(int dir_fd, const char* name, bool follow_link, WalkStatus& out) {
  struct statx sx {};
  int flags = AT_NO_AUTOMOUNT | (follow_link ? 0 : AT_SYMLINK_NOFOLLOW);
  if (name[0] == '\0') flags |= AT_EMPTY_PATH;
  if (::statx(dir_fd, name, flags, STATX_BASIC_STATS, &sx) != 0) return last_error();
  out = WalkStatus{};
  out.mode = sx.stx_mode;
  out.is_symlink = S_ISLNK(sx.stx_mode);
  out.is_directory = S_ISDIR(sx.stx_mode);
  out.is_regular = S_ISREG(sx.stx_mode);
  out.size = sx.stx_size;
  out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out.inode = sx.stx_ino;
  out.mtime_sec = sx.stx_mtime.tv_sec;
  out.mtime_nsec = sx.stx_mtime.tv_nsec;
#ifdef STATX_ATTR_MOUNT_ROOT
  // The mask tells whether the attribute is reported at all. The bit also finds bind mounts of the
  // same file system, which a comparison of device numbers misses.
  if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
    out.is_mount_point = out.is_directory;
  }
#endif
  return {};
}

// A link is classed by its target; a dangling link is a file.
EntryType type_of_link_target(int dir_fd, const char* name) {
  struct stat st {};
  // Flags of 0 make fstatat follow the link.
  if (::fstatat(dir_fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode)) return EntryType::folder;
  return EntryType::file;
}

std::error_code read_listing(int dir_fd, Listing& out, const ListOptions& options) {
  out = Listing{};
  // closedir closes the descriptor given to fdopendir, so a duplicate is handed over and the
  // caller's stays open. Both share one read position, hence the rewind before reading: without it
  // a second listing of the same descriptor would start where the first ended.
  const int dup_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return last_error();
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    // Saved before close, which may overwrite errno.
    const std::error_code ec = last_error();
    ::close(dup_fd);
    return ec;
  }
  ::rewinddir(dir);
  std::vector<DirEntry> entries;
  std::error_code ec;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on each round because the stat calls below may leave a value behind.
    errno = 0;
    const dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      if (errno != 0) ec = last_error();
      break;
    }
    const char* name = ent->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    DirEntry entry;
    entry.name = name;
    switch (ent->d_type) {
      case DT_DIR:
        entry.type = EntryType::folder;
        break;
      case DT_LNK:
        entry.is_link = true;
        entry.type = type_of_link_target(dir_fd, name);
        break;
      // Some file systems give no type, so the entry itself is asked. If that fails, for instance
      // because the entry has just gone, it is still listed with DirEntry's default type.
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          if (S_ISLNK(st.st_mode)) {
            entry.is_link = true;
            entry.type = type_of_link_target(dir_fd, name);
          } else if (S_ISDIR(st.st_mode)) {
            entry.type = EntryType::folder;
          }
        }
        break;
      }
      default:
        break;
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  // After a read error the entries gathered so far are dropped and `out` stays empty.
  if (ec) return ec;
  if (options.sorted) {
    // std::string compares as unsigned bytes: UTF-8 byte order, which is code point order.
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  }
  std::size_t index = 0;
  for (DirEntry& entry : entries) {
    // The index is the place in the joint order before the split. Sorted entries a (file), b
    // (folder), c (file) give folders b:1 and files a:0, c:2, from which entry_names() rebuilds a,
    // b, c.
    entry.index = index++;
    (entry.type == EntryType::folder ? out.folders : out.files).push_back(std::move(entry));
  }
  return {};
}

}  // namespace

std::vector<std::string> Listing::entry_names() const {
  std::vector<std::string> names(count());
  for (const DirEntry& e : folders) names[e.index] = e.name;
  for (const DirEntry& e : files) names[e.index] = e.name;
  return names;
}

std::error_code list_folder_fd(int dir_fd, Listing& out, const ListOptions& options) {
  return read_listing(dir_fd, out, options);
}

std::error_code list_folder(const std::string& path, Listing& out, const ListOptions& options) {
  // A link to a folder is accepted here, unlike in list_subfolder; anything that is not a folder
  // fails through O_DIRECTORY.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return last_error();
  return read_listing(fd.get(), out, options);
}

std::string join_walk_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out = folder;
  // "/" and "a" give "/a", "/x" and "a" give "/x/a". The early return above ensures that back()
  // has a character to read.
  if (out.back() != '/') out.push_back('/');
  out += name;
  return out;
}

std::error_code WalkFolder::stat(const std::string& name, WalkStatus& out, bool follow_link) const {
  // An empty name would make statx_entry describe this folder itself, and a slash would reach
  // beyond its direct entries.
  if (name.empty() || name.find('/') != std::string::npos) return {EINVAL, std::generic_category()};
  std::error_code ec = statx_entry(fd_, name.c_str(), follow_link, out);
  // A change of device also marks a mount where the mount-root attribute is not reported.
  if (!ec && out.is_directory && out.device != device_) out.is_mount_point = true;
  return ec;
}

// The result belongs to the folder's frame and is kept for repeated calls. The pointer survives
// further calls, since each Listing has its own allocation, but ends when the walk opens that
// subfolder or leaves this folder.
const Listing* WalkFolder::list_subfolder(const std::string& name, std::error_code& error) {
  error.clear();
  for (const PreListing& pre : *prelisted_) {
    if (pre.name == name && pre.listing) return pre.listing.get();
  }
  if (name.empty() || name.find('/') != std::string::npos) {
    error = {EINVAL, std::generic_category()};
    return nullptr;
  }
  if (before_list_ && *before_list_) {
    error = (*before_list_)(join_walk_path(path_, name));
    if (error) return nullptr;
  }
  UniqueFd fd(::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    error = last_error();
    return nullptr;
  }
  // Taken from the open descriptor, so that open_child can tell whether the name still leads to
  // the same folder.
  WalkStatus self;
  error = statx_entry(fd.get(), "", false, self);
  if (error) return nullptr;
  auto listing = std::make_unique<Listing>();
  error = read_listing(fd.get(), *listing, list_options_);
  if (error) return nullptr;
  prelisted_->push_back(PreListing{name, self.device, self.inode, std::move(listing)});
  return prelisted_->back().listing.get();
}

class DirWalkerImpl {
 public:
  DirWalkerImpl(const WalkVisitor& visitor, const WalkOptions& options) : visitor_(visitor), options_(options) {
    list_options_.sorted = options.sorted;
  }

  std::error_code run(const std::string& top) {
    // Once `ec` is set the later steps are skipped, so a failure at any of them is reported in one
    // place.
    std::error_code ec = hook_before(top);
    UniqueFd fd;
    if (!ec) {
      fd = UniqueFd(top.empty() ? -1 : ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (top.empty()) ec = {ENOENT, std::generic_category()};
      else if (!fd.valid()) ec = last_error();
    }
    WalkStatus self;
    if (!ec) ec = statx_entry(fd.get(), "", false, self);
    auto frame = std::make_unique<Frame>();
    if (!ec) ec = read_listing(fd.get(), frame->listing, list_options_);
    if (ec) {
      report(top, ec);
      return ec;
    }
    frame->fd = std::move(fd);
    frame->path = top;
    frame->device = self.device;
    frame->inode = self.inode;
    if (!enter(std::move(frame))) return {};

    while (!stack_.empty()) {
      Frame& current = *stack_.back();
      if (current.next < current.listing.folders.size()) {
        const DirEntry entry = current.listing.folders[current.next++];
        // Links to folders appear in the listing but are not descended into, which also keeps link
        // cycles from trapping the walk.
        if (entry.is_link) continue;
        auto child = open_child(current, entry.name);
        if (child && !enter(std::move(child))) return {};
        continue;
      }
      // All subfolders are done and the frame is on top of the stack again, as view_of needs.
      if (visitor_.after) {
        WalkFolder view = view_of(current);
        if (visitor_.after(view) == WalkAction::stop) return {};
      }
      stack_.pop_back();
    }
    return {};
  }

 private:
  // One folder on the path from the top to the current one. `next` is the subfolder to try next;
  // the descriptor stays open until the frame is popped, so a walk holds one for each level.
  struct Frame {
    UniqueFd fd;
    std::string path;
    std::string name;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    Listing listing;
    std::vector<WalkFolder::PreListing> prelisted;
    std::size_t next = 0;
  };

  std::error_code hook_before(const std::string& path) const {
    return options_.before_list ? options_.before_list(path) : std::error_code{};
  }

  void report(const std::string& path, std::error_code ec) const {
    if (visitor_.on_error) visitor_.on_error(path, ec);
  }

  // `frame` must be the top of the stack, because depth and parent are taken from the stack's
  // size: with three frames the depth is 2 and the parent is stack_[1]; the top folder has depth 0
  // and parent -1. The view points into the frame and must not outlive it.
  WalkFolder view_of(Frame& frame) {
    WalkFolder view;
    view.path_ = frame.path;
    view.name_ = frame.name;
    view.depth_ = static_cast<int>(stack_.size()) - 1;
    view.fd_ = frame.fd.get();
    view.parent_fd_ = stack_.size() >= 2 ? stack_[stack_.size() - 2]->fd.get() : -1;
    view.device_ = frame.device;
    view.inode_ = frame.inode;
    view.listing_ = &frame.listing;
    view.list_options_ = list_options_;
    view.prelisted_ = &frame.prelisted;
    view.before_list_ = &options_.before_list;
    return view;
  }

  // Pushes the frame and visits it top-down; false when the visitor stops the walk.
  bool enter(std::unique_ptr<Frame> frame) {
    if (options_.after_list) options_.after_list(frame->path);
    stack_.push_back(std::move(frame));
    if (!visitor_.before) return true;
    WalkFolder view = view_of(*stack_.back());
    return visitor_.before(view) != WalkAction::stop;
  }

  // Null means that the subfolder is passed over, and the walk goes on with its next sibling.
  std::unique_ptr<Frame> open_child(Frame& parent, const std::string& name) {
    const std::string path = join_walk_path(parent.path, name);
    std::error_code ec = hook_before(path);
    UniqueFd fd;
    if (!ec) {
      // O_NOFOLLOW: a link put in the folder's place after the listing is refused (ELOOP).
      fd = UniqueFd(::openat(parent.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd.valid()) ec = last_error();
    }
    WalkStatus self;
    if (!ec) ec = statx_entry(fd.get(), "", false, self);
    if (ec) {
      report(path, ec);
      return nullptr;
    }
    // Staying on one file system is a choice, not a failure, so nothing is reported.
    if (!options_.cross_mounts && (self.device != parent.device || self.is_mount_point)) return nullptr;
    auto frame = std::make_unique<Frame>();
    bool have_listing = false;
    for (WalkFolder::PreListing& pre : parent.prelisted) {
      if (pre.name != name) continue;
      // If another folder has taken the name since it was listed ahead, the identity differs and
      // the folder is read afresh.
      if (pre.listing && pre.device == self.device && pre.inode == self.inode) {
        frame->listing = std::move(*pre.listing);
        have_listing = true;
      }
      pre.listing.reset();
      break;
    }
    if (!have_listing) {
      ec = read_listing(fd.get(), frame->listing, list_options_);
      if (ec) {
        report(path, ec);
        return nullptr;
      }
    }
    frame->fd = std::move(fd);
    frame->path = path;
    frame->name = name;
    frame->device = self.device;
    frame->inode = self.inode;
    return frame;
  }

  const WalkVisitor& visitor_;
  const WalkOptions& options_;
  ListOptions list_options_;
  // Frames are held by pointer so that run's reference to the current one stays valid when a push
  // makes the vector grow.
  std::vector<std::unique_ptr<Frame>> stack_;
};

// Only a failure at `top` is returned; errors further down go to on_error alone, and a stop by the
// visitor counts as success.
std::error_code walk_directory(const std::string& top, const WalkVisitor& visitor, const WalkOptions& options) {
  DirWalkerImpl impl(visitor, options);
  return impl.run(top);
}

}  // namespace kestrix::platform
