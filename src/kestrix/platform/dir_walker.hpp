#pragma once
// The program's one directory walker.
//
// A walk starts at a top folder (a link there is followed) and goes depth first. Every folder
// below the top is opened relative to its parent's descriptor with O_NOFOLLOW, so no link is
// ever followed below the top, not even one swapped in after the parent was listed. A folder is
// read whole (readdir, the d_type of each entry) and its listing stream closed before the walk
// descends; the walk keeps one descriptor per level of the current branch.
//
// Entries come in the order the file system gives them, or sorted by name in UTF-8 byte order
// (which is code point order) when asked. Each entry is classed as a folder or a file from its
// d_type; an entry of unknown type gets one stat without following, and a link one stat that
// follows it, so a link to a folder is listed among the folders (marked as a link, never
// entered) and a link to a file, or a dangling link, among the files. No other entry is stat'ed
// by the walker: callers ask for the status of the entries they care about (WalkFolder::stat).
//
// Top-down, the `before` visitor sees each folder before anything below it and may prune its
// list of sub-folders (the walk enters only those left, in their order). Bottom-up, the `after`
// visitor sees each folder once everything below it is done, with the folder and its parent
// still open (so a clean-up can remove entries relative to them). A folder that cannot be
// opened or listed (at the start or part-way) is passed to `on_error` with its error and is not
// visited, nor anything below it; the walk goes on with the rest.
//
// Mount points below the top are reported in the status of an entry (is_mount_point) and are
// not entered unless WalkOptions::cross_mounts is set, even when a visitor keeps them.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace kestrix::platform {

enum class EntryType : std::uint8_t { folder, file };

// One entry of a listing.
struct DirEntry {
  std::string name;
  EntryType type = EntryType::file;
  // The entry itself is a symbolic link (its type is that of its target; a dangling link is a
  // file).
  bool is_link = false;
  // Index of the entry in the folder's listing (the order of `entry_names()`).
  std::size_t index = 0;
};

// What one stat of an entry found.
struct WalkStatus {
  bool is_symlink = false;
  bool is_directory = false;
  bool is_regular = false;
  // A folder on which another file system is mounted (another device than the folder that
  // lists it, or marked by the kernel as the root of a mount, as bind mounts are).
  bool is_mount_point = false;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  mode_t mode = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
};

// A folder's entries, split into sub-folders and files, both in listing order.
struct Listing {
  std::vector<DirEntry> folders;
  std::vector<DirEntry> files;
  // Number of entries (folders + files); DirEntry::index runs over 0 .. count-1.
  std::size_t count() const { return folders.size() + files.size(); }
  // Every entry name in listing order.
  std::vector<std::string> entry_names() const;
};

struct ListOptions {
  // Sort each listing by name in UTF-8 byte order instead of the file system's order.
  bool sorted = false;
};

// Lists the open folder `dir_fd` (the descriptor stays open and its position is not relied on:
// the listing is read through a duplicate). Returns the error of opening or reading.
std::error_code list_folder_fd(int dir_fd, Listing& out, const ListOptions& options = {});

// Lists the folder at `path` (a link there is followed).
std::error_code list_folder(const std::string& path, Listing& out, const ListOptions& options = {});

class WalkFolder;

struct WalkOptions {
  bool sorted = false;
  // Enter folders that lie on another mount than their parent. Off: such folders are listed
  // among the sub-folders (their status says is_mount_point) but never entered.
  bool cross_mounts = false;
  // Test seams. `before_list`, when set, is called with a folder's path before it is opened; a
  // non-zero error makes the folder fail with that error. `after_list` is called once a folder
  // has been listed, before it is visited (to change the disk between listing and stat).
  std::function<std::error_code(const std::string& path)> before_list;
  std::function<void(const std::string& path)> after_list;
};

enum class WalkAction { proceed, stop };

struct WalkVisitor {
  // Top-down: called for each folder before anything below it; may prune `subfolders()`.
  std::function<WalkAction(WalkFolder&)> before;
  // Bottom-up: called for each folder once everything below it has been walked.
  std::function<WalkAction(WalkFolder&)> after;
  // Either visitor returning stop ends the walk at once: no folder is entered and no visitor
  // is called any more.
  // A folder that could not be opened or listed: its path and the error.
  std::function<void(const std::string& path, std::error_code error)> on_error;
};

// The folder being visited. Valid only during the visitor's call.
class WalkFolder {
 public:
  // The folder's path: the top as given, then "/" and each name below it.
  const std::string& path() const { return path_; }
  // The folder's own name as its parent listed it; empty for the top.
  const std::string& name() const { return name_; }
  // 0 for the top.
  int depth() const { return depth_; }
  // The folder's open descriptor, and its parent's (-1 for the top).
  int fd() const { return fd_; }
  int parent_fd() const { return parent_fd_; }
  // The folder's identity (device and inode of the opened folder).
  std::uint64_t device() const { return device_; }
  std::uint64_t inode() const { return inode_; }

  // The sub-folders the walk will enter after this visit, in order; erase to prune. Links and
  // (without cross_mounts) mount points are never entered, even if left here.
  std::vector<DirEntry>& subfolders() { return listing_->folders; }
  const std::vector<DirEntry>& files() const { return listing_->files; }
  const Listing& listing() const { return *listing_; }
  // Every entry name in listing order (folders and files), as listed on entering.
  std::vector<std::string> entry_names() const { return listing_->entry_names(); }

  // One stat of the entry `name` of this folder, without following a link (or following it
  // when `follow_link`); fills `out` and returns 0, or returns the error. The mount-point test
  // is made for folders.
  std::error_code stat(const std::string& name, WalkStatus& out, bool follow_link = false) const;
  std::error_code stat(const DirEntry& entry, WalkStatus& out, bool follow_link = false) const {
    return stat(entry.name, out, follow_link);
  }

  // The listing of the sub-folder `name`, taken now (opened relative to this folder without
  // following a link) and kept: when the walk enters that sub-folder and finds the same folder
  // there, it uses this listing instead of reading the folder again. Returns nullptr with
  // `error` set when the sub-folder cannot be opened or listed.
  const Listing* list_subfolder(const std::string& name, std::error_code& error);

 private:
  friend class DirWalkerImpl;
  WalkFolder() = default;

  struct PreListing {
    std::string name;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::unique_ptr<Listing> listing;
  };

  std::string path_;
  std::string name_;
  int depth_ = 0;
  int fd_ = -1;
  int parent_fd_ = -1;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  Listing* listing_ = nullptr;
  ListOptions list_options_;
  std::vector<PreListing>* prelisted_ = nullptr;
  const std::function<std::error_code(const std::string&)>* before_list_ = nullptr;
};

// Walks the tree at `top`. Returns the error of the top folder when it could not be opened or
// listed (on_error is called for it too); otherwise 0, whatever failed below it.
std::error_code walk_directory(const std::string& top, const WalkVisitor& visitor, const WalkOptions& options = {});

// Joins a folder path and an entry name with '/' (no second '/' after a path that ends in one).
std::string join_walk_path(const std::string& folder, const std::string& name);

}  // namespace kestrix::platform
