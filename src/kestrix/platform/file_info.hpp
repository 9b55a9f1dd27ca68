#pragma once
// What the file system says about an entry itself, never about the target of a link, read
// without opening the entry's data.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace kestrix::platform {

struct EntryStatus {
  bool is_symlink = false;
  bool is_directory = false;
  bool is_regular = false;
  // A folder on which another file system is mounted: it lies on another device than its
  // parent, or the kernel marks it as the root of a mount (bind mounts). The root folder "/"
  // is not counted.
  bool is_mount_point = false;
  std::uint64_t size = 0;
};

// lstat(2) of `path`, plus the mount-point test for folders. Returns the error number on failure.
std::error_code lstat_entry(const std::string& path, EntryStatus& out);

// True when an entry of any kind stands at `path` (lstat: a dangling link counts).
bool entry_present(const std::string& path);

// True when `path` itself is a symbolic link (lstat); false when it is not or cannot be read.
bool is_symlink_entry(const std::string& path);

// Which file an entry is, whatever path leads to it (links, bind mounts).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of what `path` names, links followed; nullopt when it cannot be read.
std::optional<FileIdentity> identity_of(const std::string& path);

// The identities of the folder `path` names (links followed) and of every folder above it, in
// order up to the root, climbing with ".." as the kernel does, so the chain is the folder's
// real place whatever links led to it. Empty when `path` is no readable folder.
std::vector<FileIdentity> folder_identity_chain(const std::string& path);

// What an entry that should be a regular file (or a folder) is instead, for refusal texts:
// "a link", "a folder", "a FIFO", "a socket", "a device", "a special file".
std::string entry_kind_text(mode_t mode);

// The fault of an entry found where a private file of this user should be (its status from the
// descriptor it was opened as), or "" when it is one: a regular file of this user that no group
// or other user can write.
std::string private_file_fault(const struct stat& st);

}  // namespace kestrix::platform
