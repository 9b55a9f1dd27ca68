/*
 * Answers questions about file-system entries from their status, without reading their content.
 * The lstat-based calls describe a link itself, while the identity calls follow links, so two
 * paths to one file compare equal by device and inode. Failures come back as an error code, false,
 * nullopt or an empty chain. The two text functions turn a mode or a status into words for
 * messages.
 */
#include "kestrix/platform/file_info.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kestrix::platform {

namespace {

// Compares the folder with its "..": another device means a mount, but a bind mount within one
// file system keeps the device number, so the kernel's mount-root attribute decides then. Without
// that attribute, or when ".." cannot be read, the answer is false.
bool is_mount_root(const std::string& path, const struct stat& st) {
  struct stat parent {};
  std::string up = path;
  if (up.empty() || up.back() != '/') up.push_back('/');
  up.append("..");
  if (::stat(up.c_str(), &parent) != 0) return false;
  if (parent.st_dev == st.st_dev && parent.st_ino == st.st_ino) return false;  // "/" itself
  if (parent.st_dev != st.st_dev) return true;
#ifdef STATX_ATTR_MOUNT_ROOT
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
#endif
  return false;
}

}  // namespace

std::error_code lstat_entry(const std::string& path, EntryStatus& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {errno, std::generic_category()};
  out = EntryStatus{};
  out.is_symlink = S_ISLNK(st.st_mode);
  out.is_directory = S_ISDIR(st.st_mode);
  out.is_regular = S_ISREG(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  if (out.is_directory) out.is_mount_point = is_mount_root(path, st);
  return {};
}

bool entry_present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_symlink_entry(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::vector<FileIdentity> folder_identity_chain(const std::string& path) {
  std::vector<FileIdentity> chain;
  // O_PATH gives a descriptor to climb from without needing read permission on the folder.
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return chain;
  // A folder tree is never deeper than this; the bound only guards against a looping ".."
  // (a file system that misbehaves).
  for (int depth = 0; depth < 4096; ++depth) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) break;
    const FileIdentity id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (!chain.empty() && chain.back() == id) break;  // the root is its own parent
    chain.push_back(id);
    // Opens the parent before the child is closed, as ".." is resolved from the child's
    // descriptor.
    const int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = up;
    if (fd < 0) break;
  }
  if (fd >= 0) ::close(fd);
  return chain;
}

std::string entry_kind_text(mode_t mode) {
  if (S_ISLNK(mode)) return "a link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISREG(mode)) return "a regular file";
  return "a special file";
}

// Tests run from type to owner to mode, and the first fault found is returned. Mode 0664 has the
// group write bit 0020 and is refused, while 0644 passes; being readable by others is no fault.
std::string private_file_fault(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "is " + entry_kind_text(st.st_mode) + ", not a regular file";
  if (st.st_uid != ::geteuid()) return "is owned by another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("can be written by other users (mode ") + mode + ")";
  }
  return {};
}

}  // namespace kestrix::platform
