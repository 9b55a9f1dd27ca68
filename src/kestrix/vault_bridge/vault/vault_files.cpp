#include "kestrix/vault_bridge/vault/vault_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"

namespace kestrix::vault {

void require_no_nul(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) throw InvalidArgumentError("embedded null byte in path");
}

void make_parent_folder(const std::string& w_path) {
  const std::size_t slash = w_path.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  const std::string folder = w_path.substr(0, slash);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw OSError(ec, "Cannot create folder '" + folder + "'");
}

SourceFile open_source(const std::string& w_path) {
  // Non-blocking so that a pipe or device is refused instead of waiting for a writer.
  const int fd = ::open(w_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw OSError(errno, "Cannot open '" + w_path + "'");
  SourceFile src{platform::UniqueFd(fd), 0};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw OSError(errno, "Cannot read '" + w_path + "'");
  if (!S_ISREG(st.st_mode)) throw OSError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "Cannot read '" + w_path + "'");
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) throw OSError(errno, "Cannot read '" + w_path + "'");
  src.size = static_cast<std::uint64_t>(st.st_size);
  return src;
}

namespace {
std::atomic<const ScopedSourceSizedHook::Hook*> g_source_sized_hook{nullptr};
}

ScopedSourceSizedHook::ScopedSourceSizedHook(Hook hook)
    : hook_(std::move(hook)), previous_(g_source_sized_hook.load()) {
  g_source_sized_hook.store(&hook_);
}

ScopedSourceSizedHook::~ScopedSourceSizedHook() { g_source_sized_hook.store(previous_); }

void ScopedSourceSizedHook::run(const std::string& w_src) {
  if (const Hook* hook = g_source_sized_hook.load()) (*hook)(w_src);
}

std::size_t read_exact(int fd, unsigned char* out, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, out + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, "Cannot read the source file");
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::size_t read_up_to(int fd, std::string& buf, std::size_t offset, std::uint64_t size_hint, std::size_t limit) {
  // One byte over the hint, so that a file that grew is noticed without a second pass.
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size_hint, limit));
  want = std::min(limit, want + 1);
  buf.resize(offset + want);
  std::size_t got = read_exact(fd, reinterpret_cast<unsigned char*>(buf.data()) + offset, want);
  while (got == want && want < limit) {
    const std::size_t grown = std::min(limit, want + std::max<std::size_t>(want, std::size_t{1} << 20));
    buf.resize(offset + grown);
    got += read_exact(fd, reinterpret_cast<unsigned char*>(buf.data()) + offset + got, grown - got);
    want = grown;
  }
  buf.resize(offset + got);
  return got;
}

std::string decrypt_staging_path_for(std::string_view w_dst) {
  const std::string suffix = ".dec_" + std::to_string(static_cast<long long>(::getpid())) + "_" +
                             std::to_string(static_cast<long long>(::gettid())) + ".tmp";
  const std::size_t slash = w_dst.rfind('/');
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view name = w_dst.substr(name_start);
  if (name.size() + suffix.size() > NAME_MAX_BYTES) {
    name = utf8_prefix(name, std::string_view::npos, NAME_MAX_BYTES - suffix.size());
  }
  std::string out(w_dst.substr(0, name_start));
  out.append(name).append(suffix);
  return out;
}

StagingFile::StagingFile(std::string path) : path_(std::move(path)) {
  require_no_nul(path_);
  for (int round = 0; round < 2; ++round) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_ = platform::UniqueFd(fd);
      return;
    }
    const int err = errno;
    // The name carries this process's and thread's ids, so an entry already there is a leftover
    // of an earlier process; it is removed (a link is removed itself, never followed).
    if (err == EEXIST && round == 0 && file_system_ops().unlink(path_) == 0) continue;
    throw OSError(err, "Cannot create staging file '" + path_ + "'");
  }
}

StagingFile::~StagingFile() {
  if (committed_) return;
  fd_.close();
  // An error while removing is ignored: the failure that ended the call is the one to report.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0) file_system_ops().unlink(path_);
}

void StagingFile::write(const unsigned char* data, std::size_t size) {
  if (size == 0) return;
  if (int err = file_system_ops().write_all(fd_.get(), std::string_view(reinterpret_cast<const char*>(data), size))) {
    throw OSError(err, "Cannot write staging file '" + path_ + "'");
  }
}

void StagingFile::commit(const std::string& w_dst) {
  struct stat target {};
  if (::stat(w_dst.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
      ::fchmod(fd_.get(), target.st_mode & 07777) != 0) {
    throw OSError(errno, "Cannot set the mode of staging file '" + path_ + "'");
  }
  fsync_tolerant(fd_.get());
  if (int err = fd_.close()) throw OSError(err, "Cannot close staging file '" + path_ + "'");
  atomic_replace_with_retry(path_, w_dst);
  committed_ = true;
}

}  // namespace kestrix::vault
