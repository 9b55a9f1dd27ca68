#pragma once
// What the file system says about an entry itself, never about the target of a link, read
// without opening the entry's data.

#include <cstdint>
#include <string>
#include <system_error>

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

// True when `path` itself is a symbolic link (lstat); false when it is not or cannot be read.
bool is_symlink_entry(const std::string& path);

}  // namespace kestrix::platform
