#include "kestrix/platform/file_ops.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace kestrix::platform {

namespace {
int renameat2_noreplace(const char* from, const char* to) {
#ifdef SYS_renameat2
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
  errno = ENOSYS;
  return -1;
#endif
}
}  // namespace

std::error_code rename_no_replace(const std::string& from, const std::string& to) {
  if (renameat2_noreplace(from.c_str(), to.c_str()) == 0) return {};
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return {err, std::generic_category()};

  // The file system cannot rename without replacing: link() never replaces either.
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return {errno, std::generic_category()};
  if (S_ISDIR(st.st_mode)) {
    // Folders cannot be hard-linked; check, then rename (a race here is the file system's limit).
    if (::access(to.c_str(), F_OK) == 0) return std::make_error_code(std::errc::file_exists);
    if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
    return {};
  }
  if (::link(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  if (::unlink(from.c_str()) != 0) {
    int e = errno;
    ::unlink(to.c_str());  // keep exactly one name for the file
    return {e, std::generic_category()};
  }
  return {};
}

}  // namespace kestrix::platform
