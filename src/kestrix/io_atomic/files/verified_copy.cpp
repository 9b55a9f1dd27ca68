#include "kestrix/io_atomic/files/verified_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "kestrix/io_atomic/crypto/digest.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/page_buffer.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::size_t buffer_size_for(std::size_t chunk_size) {
  return chunk_size > VERIFIED_COPY_MIN_BUFFER ? chunk_size : VERIFIED_COPY_MIN_BUFFER;
}

// Opens `w_path` for the device read-back; the second member says whether O_DIRECT is in effect.
std::pair<int, bool> open_for_read_back(const std::string& w_path, ReadBack method) {
  const FileSystemOps& ops = file_system_ops();
  if (method == ReadBack::direct) {
    int fd = ops.open(w_path, O_RDONLY | O_DIRECT, 0);
    if (fd >= 0) return {fd, true};
    // tmpfs and some network file systems refuse O_DIRECT: read through the page cache after
    // dropping it.
    if (-fd != EINVAL && -fd != ENOTSUP && -fd != EOPNOTSUPP) {
      throw CopyStepError(CopyStage::verify_hash, -fd, "Cannot open '" + w_path + "' to verify it");
    }
  }
  int fd = ops.open(w_path, O_RDONLY, 0);
  if (fd < 0) throw CopyStepError(CopyStage::verify_hash, -fd, "Cannot open '" + w_path + "' to verify it");
  // The caller forced the file to disk, so its cached pages are clean and can be dropped: the
  // reads below then come from the device.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  return {fd, false};
}

// Reads up to `limit` bytes (all to the end when negative) of `fd` into `digest`, skipping the
// first `skip` bytes read. Returns the bytes added.
//
// Each read asks for no more than the whole pages left before the end of the file: a direct read
// fills the rest of the buffer with zeros, so a read of a small photo into a buffer of several
// MiB would touch (and zero) every page of it.
std::int64_t read_into(int fd, crypto::Digest& digest, ThreadPageBuffer& buf, std::int64_t limit, std::int64_t skip,
                       const std::string& w_path) {
  const FileSystemOps& ops = file_system_ops();
  const auto page = static_cast<std::int64_t>(system_page_size());
  struct stat st {};
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  std::int64_t left = (at >= 0 && ::fstat(fd, &st) == 0) ? static_cast<std::int64_t>(st.st_size) - at : -1;
  std::int64_t added = 0;
  for (;;) {
    std::size_t want = buf.size();
    if (left >= 0) {
      // At least one page, so that a file that grew meanwhile is still read to its end.
      const std::int64_t pages = (std::max<std::int64_t>(left, 1) + page - 1) / page * page;
      if (pages < static_cast<std::int64_t>(want)) want = static_cast<std::size_t>(pages);
    }
    ssize_t n = ops.read(fd, buf.data(), want);
    if (n > 0 && left >= 0) left = std::max<std::int64_t>(left - n, 0);
    if (n < 0) throw CopyStepError(CopyStage::verify_hash, static_cast<int>(-n), "Cannot read '" + w_path + "' back");
    if (n == 0) break;
    const char* p = buf.data();
    std::int64_t len = n;
    if (skip > 0) {
      std::int64_t s = skip < len ? skip : len;
      p += s;
      len -= s;
      skip -= s;
    }
    if (limit >= 0 && added + len > limit) len = limit - added;
    if (len > 0) digest.update(p, static_cast<std::size_t>(len));
    added += len;
    if (limit >= 0 && added >= limit) break;
  }
  return added;
}

}  // namespace

std::string_view copy_stage_name(CopyStage stage) {
  switch (stage) {
    case CopyStage::open_src: return "open_src";
    case CopyStage::open_dst: return "open_dst";
    case CopyStage::read_src: return "read_src";
    case CopyStage::write_dst: return "write_dst";
    case CopyStage::flush_dst: return "flush_dst";
    case CopyStage::fsync_dst: return "fsync_dst";
    case CopyStage::verify_size: return "verify_size";
    case CopyStage::verify_hash: return "verify_hash";
  }
  return "unknown";
}

CopyToNewResult copy_to_new_file(const std::string& w_src, const std::string& w_new, const CopyToNewOptions& options,
                                 CopyStageHook hook, void* hook_context) {
  const FileSystemOps& ops = file_system_ops();
  auto enter = [&](CopyStage s) {
    if (hook != nullptr) hook(s, hook_context);
  };
  CopyToNewResult result;
  const auto copy_start = Clock::now();

  enter(CopyStage::open_src);
  const int src_flags = options.source_regular_only ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK : O_RDONLY;
  int sfd = ops.open(w_src, src_flags, 0);
  if (sfd < 0) throw CopyStepError(CopyStage::open_src, -sfd, "Cannot open '" + w_src + "'");
  platform::UniqueFd src(sfd);
  // The identity of the file as it is read: a move removes its source only while it still
  // matches (remove_unchanged_source).
  struct stat& src_st = result.source_stat;
  if (::fstat(src.get(), &src_st) != 0) {
    throw CopyStepError(CopyStage::open_src, errno, "Cannot read the status of '" + w_src + "'");
  }
  if (options.source_regular_only && !S_ISREG(src_st.st_mode)) {
    throw CopyStepError(CopyStage::open_src, EINVAL, "'" + w_src + "' is not a regular file");
  }
  if (options.source_regular_only || options.copy_source_stat) {
    result.source_size = static_cast<std::int64_t>(src_st.st_size);
  }
  ::posix_fadvise(src.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  enter(CopyStage::open_dst);
  int dfd = ops.open(w_new, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, options.mode);
  if (dfd < 0) throw CopyStepError(CopyStage::open_dst, -dfd, "Cannot create '" + w_new + "'");
  platform::UniqueFd dst(dfd);

  std::unique_ptr<crypto::Digest> digest;
  if (options.hash_source) digest = std::make_unique<crypto::Digest>(crypto::DigestKind::Sha256);
  ThreadPageBuffer buf(buffer_size_for(options.chunk_size));
  for (;;) {
    enter(CopyStage::read_src);
    ssize_t n = ops.read(src.get(), buf.data(), buf.size());
    if (n < 0) throw CopyStepError(CopyStage::read_src, static_cast<int>(-n), "Cannot read '" + w_src + "'");
    if (n == 0) break;
    if (digest) digest->update(buf.data(), static_cast<std::size_t>(n));
    enter(CopyStage::write_dst);
    if (int err = ops.write_all(dst.get(), std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
      throw CopyStepError(CopyStage::write_dst, err, "Cannot write '" + w_new + "'");
    }
    result.bytes += n;
  }
  if (digest) result.source_sha256 = digest->hex();
  if (::fstat(src.get(), &result.source_stat_after) != 0) {
    throw CopyStepError(CopyStage::read_src, errno, "Cannot read the status of '" + w_src + "'");
  }
  // Writes go straight to the descriptor: there is no user-space buffer left to flush.
  enter(CopyStage::flush_dst);
  if (options.copy_source_stat) {
    static_cast<void>(::fchmod(dst.get(), src_st.st_mode & 07777));
    const struct timespec times[2] = {src_st.st_atim, src_st.st_mtim};
    static_cast<void>(::futimens(dst.get(), times));
  }
  result.copy_seconds = seconds_since(copy_start);

  enter(CopyStage::fsync_dst);
  const auto sync_start = Clock::now();
  int err = ops.fsync(dst.get());
  if (err != 0 && err != EINVAL && err != EOPNOTSUPP && err != ENOTSUP) {
    throw CopyStepError(CopyStage::fsync_dst, err, "Cannot force '" + w_new + "' to disk");
  }
  if (int cerr = dst.close()) throw CopyStepError(CopyStage::fsync_dst, cerr, "Cannot close '" + w_new + "'");
  result.sync_seconds = seconds_since(sync_start);
  src.close();
  return result;
}

std::string device_sha256(const std::string& w_path, ReadBack method, std::size_t chunk_size) {
  auto [fd, direct] = open_for_read_back(w_path, method);
  (void)direct;
  platform::UniqueFd file(fd);
  ThreadPageBuffer buf(buffer_size_for(chunk_size));
  crypto::Digest digest(crypto::DigestKind::Sha256);
  read_into(file.get(), digest, buf, -1, 0, w_path);
  return digest.hex();
}

std::string device_head_tail_sha256(const std::string& w_path, ReadBack method) {
  auto [fd, direct] = open_for_read_back(w_path, method);
  platform::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) throw CopyStepError(CopyStage::verify_hash, errno, "Cannot read the size of '" + w_path + "'");
  const std::int64_t size = st.st_size;
  ThreadPageBuffer buf(VERIFIED_COPY_MIN_BUFFER);
  crypto::Digest digest(crypto::DigestKind::Sha256);
  if (size <= 2 * VERIFIED_HEAD_TAIL_BYTES) {
    read_into(file.get(), digest, buf, -1, 0, w_path);
    return digest.hex();
  }
  std::int64_t got = read_into(file.get(), digest, buf, VERIFIED_HEAD_TAIL_BYTES, 0, w_path);
  if (got != VERIFIED_HEAD_TAIL_BYTES) throw CopyStepError(CopyStage::verify_hash, EIO, "Short read of '" + w_path + "'");
  // O_DIRECT reads start on a block boundary: begin at the page below the tail and skip up to it.
  const std::int64_t tail = size - VERIFIED_HEAD_TAIL_BYTES;
  const auto page = static_cast<std::int64_t>(system_page_size());
  const std::int64_t start = direct ? tail / page * page : tail;
  if (::lseek(file.get(), start, SEEK_SET) < 0) throw CopyStepError(CopyStage::verify_hash, errno, "Cannot seek in '" + w_path + "'");
  got = read_into(file.get(), digest, buf, VERIFIED_HEAD_TAIL_BYTES, tail - start, w_path);
  if (got != VERIFIED_HEAD_TAIL_BYTES) throw CopyStepError(CopyStage::verify_hash, EIO, "Short read of '" + w_path + "'");
  return digest.hex();
}

VerifiedCopyResult verified_copy(const std::string& w_src, const std::string& w_new, std::size_t chunk_size,
                                 ReadBack method, mode_t mode) {
  VerifiedCopyResult out;
  bool created = false;
  auto hook = [](CopyStage s, void* ctx) {
    // Once the destination's open has been passed, the new name is ours to remove.
    if (s == CopyStage::read_src) *static_cast<bool*>(ctx) = true;
  };
  try {
    CopyToNewOptions options;
    options.chunk_size = chunk_size;
    options.mode = mode;
    CopyToNewResult copied = copy_to_new_file(w_src, w_new, options, hook, &created);
    created = true;
    out.bytes = copied.bytes;
    out.copy_seconds = copied.copy_seconds;
    out.sync_seconds = copied.sync_seconds;
    struct stat st {};
    if (int err = file_system_ops().stat(w_new, &st)) {
      throw CopyStepError(CopyStage::verify_size, err, "Cannot read the size of '" + w_new + "'");
    }
    if (st.st_size != copied.bytes) {
      throw CopyStepError(CopyStage::verify_size, "Byte count mismatch: expected " + std::to_string(copied.bytes) +
                                                      "b, found " + std::to_string(st.st_size) + "b on disk");
    }
    const auto verify_start = Clock::now();
    std::string back = device_sha256(w_new, method, chunk_size);
    out.verify_seconds = seconds_since(verify_start);
    if (back != copied.source_sha256) {
      throw CopyStepError(CopyStage::verify_hash, "Hash mismatch: source " + copied.source_sha256 + ", copy " + back);
    }
    out.sha256 = std::move(back);
  } catch (...) {
    if (created) file_system_ops().unlink(w_new);
    throw;
  }
  return out;
}

bool same_file_state(const struct stat& read, const struct stat& now) {
  return read.st_dev == now.st_dev && read.st_ino == now.st_ino && read.st_size == now.st_size &&
         read.st_mtim.tv_sec == now.st_mtim.tv_sec && read.st_mtim.tv_nsec == now.st_mtim.tv_nsec &&
         read.st_ctim.tv_sec == now.st_ctim.tv_sec && read.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

bool copy_read_one_version(const std::string& w_src, const CopyToNewResult& copied) {
  if (!same_file_state(copied.source_stat, copied.source_stat_after)) return false;
  struct stat now {};
  return file_system_ops().stat(w_src, &now) == 0 && same_file_state(copied.source_stat, now);
}

namespace {

// After an attribute change of the move's own: the new status is the reference when only the
// status-change time moved. False when anything else changed (or the status cannot be read).
bool take_own_change(const std::string& w_src, struct stat& ref) {
  struct stat now {};
  if (file_system_ops().stat(w_src, &now) != 0) return false;
  struct stat expected = now;
  expected.st_ctim = ref.st_ctim;
  if (!same_file_state(ref, expected)) return false;
  ref = now;
  return true;
}

}  // namespace

SourceRemovalResult remove_unchanged_source(const std::string& w_src, const struct stat& read_stat,
                                            const SourceRemovalSteps& steps) {
  const FileSystemOps& ops = file_system_ops();
  struct stat ref = read_stat;
  // Compares the path with the reference: nullopt while it may go, else the answer.
  auto check = [&]() -> std::optional<SourceRemovalResult> {
    struct stat now {};
    if (int err = ops.stat(w_src, &now)) {
      if (err == ENOENT && steps.missing_is_removed) return SourceRemovalResult{SourceRemoval::removed, 0};
      return SourceRemovalResult{SourceRemoval::refused, err};
    }
    if (!same_file_state(ref, now)) return SourceRemovalResult{SourceRemoval::changed, 0};
    return std::nullopt;
  };
  int last_err = 0;
  for (int k = 0; k < steps.tries; ++k) {
    if (auto done = check()) return *done;
    if (steps.before_try) {
      steps.before_try(w_src);
      if (!take_own_change(w_src, ref)) {
        if (auto done = check()) return *done;
        return {SourceRemoval::changed, 0};
      }
    }
    int err = ops.unlink(w_src);
    if (err == 0 || (err == ENOENT && steps.missing_is_removed)) return {SourceRemoval::removed, 0};
    last_err = err;
    if (steps.owner_write_on_refusal && (err == EACCES || err == EPERM)) {
      // Only the owner-write bit is added: never wider access than the file had.
      ops.chmod(w_src, (ref.st_mode & 07777) | S_IWUSR);
      if (!take_own_change(w_src, ref)) {
        if (auto done = check()) return *done;
        return {SourceRemoval::changed, 0};
      }
      err = ops.unlink(w_src);
      if (err == 0) return {SourceRemoval::removed, 0};
      last_err = err;
    }
    if (steps.wait_after) {
      const double wait = steps.wait_after(k);
      if (wait > 0) ops.sleep(std::chrono::duration<double>(wait));
    }
  }
  return {SourceRemoval::refused, last_err};
}

}  // namespace kestrix
