/*
 * Opens a file of the library by walking down from the library root one folder at a time, so that
 * no link below the root is followed, and checks the bytes of what was opened. Both checks go
 * through open_library_file and then judge the descriptor it returned, never the path a second
 * time. Each closes that descriptor when it returns.
 */
#include "kestrix/io_atomic/journal/library_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix {

namespace {

int refuse(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return -1;
}

}  // namespace

// Returns a descriptor the caller must close, or -1 with the reason in `why` when that is not
// null.
int open_library_file(std::string_view library_root, std::string_view path, std::string* why) {
  std::string root;
  std::string file;
  try {
    const CurrentDirs cwd = process_current_dirs();
    root = full_path(clean_display_path(library_root), NATIVE_PATH_STYLE, cwd);
    file = full_path(clean_display_path(path), NATIVE_PATH_STYLE, cwd);
  } catch (const std::exception& e) {
    return refuse(why, std::string("its path cannot be read: ") + e.what());
  }
  if (library_root.empty() || path.empty() ||
      !is_strictly_inside(path_comparison_key(file, NATIVE_PATH_STYLE), path_comparison_key(root, NATIVE_PATH_STYLE),
                          NATIVE_PATH_STYLE)) {
    return refuse(why, "it lies outside the library");
  }
  // The components below the root, in the normalised form: "." and ".." are gone already.
  std::vector<std::string> parts;
  {
    // With root "/lib" and file "/lib/a/b.jpg", rest starts as "/a/b.jpg" and parts becomes "a",
    // "b.jpg": the loop below opens "a", and the last open takes "b.jpg".
    std::string_view rest = std::string_view(file).substr(root.size());
    while (!rest.empty()) {
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      const std::size_t slash = rest.find('/');
      const std::string_view part = rest.substr(0, slash);
      if (!part.empty()) parts.emplace_back(part);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
  }
  if (parts.empty()) return refuse(why, "it lies outside the library");
  // No O_NOFOLLOW here: the root itself may be a link, only the components below it may not.
  int fd = ::open(win_extended_path(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return refuse(why, std::string("the library cannot be opened: ") + std::strerror(errno));
  platform::UniqueFd folder(fd);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // Opening each name relative to the folder already held means that a folder renamed or
    // replaced by a link meanwhile cannot redirect the steps already taken.
    fd = ::openat(folder.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      return refuse(why, err == ELOOP || err == ENOTDIR ? "a link or a file stands among its folders"
                                                        : std::string(std::strerror(err)));
    }
    folder = platform::UniqueFd(fd);
  }
  // O_NONBLOCK keeps a FIFO under this name from blocking the open; it is taken off again once the
  // file is known to be regular.
  fd = ::openat(folder.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return refuse(why, err == ELOOP ? std::string("it is a link") : std::string(std::strerror(err)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Kept before the close, which may change errno.
    const int err = errno;
    ::close(fd);
    return refuse(why, std::string("it cannot be examined: ") + std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse(why, "it is not a regular file");
  }
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

BytesCheck check_library_file_bytes(std::string_view library_root, std::string_view path, std::int64_t size,
                                   const std::string& sha256, std::string* why) {
  const int fd = open_library_file(library_root, path, why);
  // Every failure to open, a missing file included, counts as differ, not unreadable; `why` tells
  // them apart.
  if (fd < 0) return BytesCheck::differ;
  const platform::UniqueFd file(fd);
  return check_open_file_bytes(file.get(), size, sha256, why);
}

bool library_file_holds(std::string_view library_root, std::string_view path, std::int64_t size,
                        const std::string& hash, bool hash_is_sha256) {
  if (hash.empty()) return false;
  if (hash_is_sha256) return check_library_file_bytes(library_root, path, size, hash) == BytesCheck::match;
  // A hash that is not SHA-256 is not compared: the size alone decides.
  const int fd = open_library_file(library_root, path);
  if (fd < 0) return false;
  const platform::UniqueFd file(fd);
  struct stat st {};
  return ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::int64_t>(st.st_size) == size;
}

}  // namespace kestrix
