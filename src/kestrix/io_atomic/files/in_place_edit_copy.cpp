/*
 * Provides the steps of an edit that is made on a staging copy and then put in place of the file.
 * `copy_to_staging` makes the copy and returns the source's earlier status, which the caller keeps
 * and hands to `commit_staged_edit` once the copy is edited. That call flushes the copy, gives it
 * the old owner and mode, replaces the target and restores its times. Until the replacement, the
 * target itself is not written to.
 */
#include "kestrix/platform/unique_fd.hpp"
#include "kestrix/io_atomic/files/in_place_edit_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

namespace {

using Fd = platform::UniqueFd;

Fd open_or_throw(const std::string& path, int flags, const char* what, mode_t mode = 0600) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) throw OSError(errno, std::string(what) + " '" + path + "'");
  return Fd(fd);
}

}  // namespace

struct stat copy_to_staging(const std::string& w_src, const std::string& staging, std::string* content) {
  struct stat st {};
  // The status is taken before the first read, because reading may update the access time that
  // `restore_file_times` is later to put back.
  if (int err = file_system_ops().stat(w_src, &st)) throw OSError(err, "Cannot read the status of '" + w_src + "'");
  Fd in = open_or_throw(w_src, O_RDONLY, "Cannot open");
  // A new private file: whatever sits at the name (a leftover, a planted link) is never written
  // through.
  const int out_fd = create_fresh_file(staging, 0600);
  if (out_fd < 0) throw OSError(errno, "Cannot create staging file '" + staging + "'");
  Fd out(out_fd);
  std::vector<char> buf(STAGING_COPY_BLOCK);
  // Cleared first, so that old text in the caller's string does not end up before the copied
  // bytes. If the copy fails midway, the string holds only the part written so far.
  if (content) content->clear();
  while (true) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, "Cannot read '" + w_src + "'");
    }
    if (n == 0) break;
    const std::string_view block(buf.data(), static_cast<std::size_t>(n));
    if (int err = file_system_ops().write_all(out.get(), block))
      throw OSError(err, "Cannot write staging file '" + staging + "'");
    if (content) content->append(block);
  }
  fsync_tolerant(out.get());
  // Closed by hand because a write error can surface as late as the close, and a destructor could
  // not report it. The flush has to come before, while the descriptor is open.
  if (int err = out.close()) throw OSError(err, "Cannot close staging file '" + staging + "'");
  return st;
}

void overwrite_file(const std::string& path, const std::string& data) {
  // O_TRUNC empties the file as soon as the open succeeds, so a write that fails afterwards leaves
  // partial content. Without O_CREAT, a missing file is an error.
  Fd out = open_or_throw(path, O_WRONLY | O_TRUNC | O_NOFOLLOW, "Cannot rewrite");
  if (int err = file_system_ops().write_all(out.get(), data)) throw OSError(err, "Cannot write '" + path + "'");
  if (int err = out.close()) throw OSError(err, "Cannot close '" + path + "'");
}

long long file_size_of(const std::string& path) {
  struct stat st {};
  if (int err = file_system_ops().stat(path, &st)) throw OSError(err, "Cannot read the status of '" + path + "'");
  return static_cast<long long>(st.st_size);
}

void flush_to_disk(const std::string& path) {
  Fd f = open_or_throw(path, O_RDWR | O_NOFOLLOW, "Cannot reopen");
  fsync_tolerant(f.get());
  if (int err = f.close()) throw OSError(err, "Cannot close '" + path + "'");
}

void commit_staging(const std::string& staging, const std::string& w_target, const struct stat& original) {
  // Owner and mode are set through a descriptor of the staging file itself, never through a name
  // that a link could send elsewhere.
  Fd f = open_or_throw(staging, O_RDONLY | O_NOFOLLOW, "Cannot reopen");
  struct stat held {};
  if (::fstat(f.get(), &held) != 0) throw OSError(errno, "Cannot read the status of '" + staging + "'");
  if (!S_ISREG(held.st_mode)) throw OSError(EINVAL, "Staging file '" + staging + "' is not a regular file");
  // Keep the owner too where that is allowed (a copy made by another user would change it);
  // refused changes leave the staging file's own owner.
  [[maybe_unused]] const int owner_kept = ::fchown(f.get(), original.st_uid, original.st_gid);
  // The mode is set after the owner because changing the owner can clear the set-user-ID and
  // set-group-ID bits. The mask drops the file type: 0100644 becomes 0644.
  if (::fchmod(f.get(), original.st_mode & 07777) != 0)
    throw OSError(errno, "Cannot set the permissions of '" + staging + "'");
  // Only the file just prepared may take the target's place.
  struct stat named {};
  if (::lstat(staging.c_str(), &named) != 0) throw OSError(errno, "Cannot read the status of '" + staging + "'");
  // Device and inode number together identify a file. A mismatch means that the name now leads to
  // something other than the open descriptor, and lstat makes a link put there count as a mismatch
  // too.
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino)
    throw OSError(EINVAL, "Staging file '" + staging + "' was replaced");
  atomic_replace_with_retry(staging, w_target, 3);
}

void restore_file_times(const std::string& path, const struct stat& original) noexcept {
  // utimensat expects the access time first and the modification time second.
  const timespec times[2] = {original.st_atim, original.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void remove_staging_leftover(const std::string& path) noexcept {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) file_system_ops().unlink(path);
}

std::string existing_write_target(std::string_view filepath) {
  std::string w_fp;
  try {
    w_fp = win_extended_path(filepath);
  } catch (const std::exception&) {
    return {};
  }
  struct stat probe {};
  // stat follows links, so a link to an existing file is accepted, while a dangling one gives "".
  if (w_fp.empty() || ::stat(w_fp.c_str(), &probe) != 0) return {};
  return w_fp;
}

void commit_staged_edit(const std::string& staging, const std::string& w_target, const struct stat& original) {
  // The order matters: the copy is flushed before it takes the target's name, and the times are
  // set last, on the file now found under that name.
  flush_to_disk(staging);
  commit_staging(staging, w_target, original);
  restore_file_times(w_target, original);
}

void write_back_warning(std::string_view tag, std::string_view name, std::string_view err) {
  std::string line(tag);
  line.append(" '").append(name).append("': ").append(err);
  write_stderr_line(line);
}

}  // namespace kestrix
