/*
 * Computes digests of whole files or of their ends, through several routines that differ in how
 * they report failure. The path-based routines built on `guarded` throw inside their body, and the
 * wrapper turns the exception into one diagnostic line and an empty string. `ReadFile` gives them
 * a descriptor already checked to be a regular file. The other routines open or receive a
 * descriptor themselves and report by nullopt or by an exception. Apart from the head and tail
 * variants, data flows block by block from the descriptor through a page buffer into one digest.
 */
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/files/page_buffer.hpp"
#include "kestrix/io_atomic/files/verified_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/crypto/digest.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/read_gate.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix {

namespace {

// An operating-system failure while reading; reported as an I/O line (with `text` when given,
// else the error number's message).
struct IoFailure {
  // This type does not derive from std::exception, so `guarded` needs a handler of its own for it.
  // `text` replaces the system message where the error number alone would say too little, as
  // EINVAL does for a FIFO.
  int err;
  std::string text;
  std::string message() const { return text.empty() ? std::generic_category().message(err) : text; }
};

constexpr const char* kNotRegular = "not a regular file";

// Only regular files are read: a FIFO named like a video would block the reader for ever, a
// device never ends. A folder keeps the system's own "Is a directory".
void require_regular(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return;
  if (S_ISDIR(st.st_mode)) throw IoFailure{EISDIR, {}};
  throw IoFailure{EINVAL, kNotRegular};
}

using crypto::Digest;
using crypto::DigestKind;

class ReadFile {
 public:
  explicit ReadFile(const std::string& w_path) {
    // Looked at before it is opened (opening a device can have effects of its own), and opened
    // without waiting (a FIFO that took the name's place meanwhile never blocks the open).
    struct stat st {};
    if (::stat(w_path.c_str(), &st) != 0) throw IoFailure{errno, {}};
    require_regular(st);
    fd_ = platform::UniqueFd(::open(w_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd_.valid()) throw IoFailure{errno, {}};
    // The name may have been given to another file between the stat and the open, so the check is
    // repeated on the descriptor, which can no longer change what it refers to. The device number
    // is taken from this second status for the same reason.
    if (::fstat(fd_.get(), &st) != 0) throw IoFailure{errno, {}};
    require_regular(st);
    dev_ = static_cast<std::uint64_t>(st.st_dev);
    // O_NONBLOCK was wanted for the open only. The other status flags are read first and written
    // back, so that just this one is cleared.
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw IoFailure{errno, {}};
  }
  void advise_sequential() { ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL); }
  // The next block through the gate (positioned at the bytes read so far); 0 at end of file.
  std::size_t read_gated(unsigned char* buf, std::size_t n, platform::DeviceReadGate& gate) {
    // `gated_offset_` is separate from the descriptor's own position and is not advanced by
    // `read_some` or `read_full`. One ReadFile should therefore be read through the gate from
    // start to end, or not at all.
    const ssize_t got = gate.read_at(fd_.get(), dev_, buf, n, gated_offset_);
    if (got < 0) throw IoFailure{errno, {}};
    gated_offset_ += got;
    return static_cast<std::size_t>(got);
  }
  // One read of up to n bytes (retried on interruption); 0 at end of file.
  std::size_t read_some(unsigned char* buf, std::size_t n) {
    while (true) {
      ssize_t got = ::read(fd_.get(), buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) throw IoFailure{errno, {}};
    }
  }
  // Reads until n bytes or end of file, from `offset` (or the current position when negative).
  std::size_t read_full(unsigned char* buf, std::size_t n, off_t offset = -1) {
    // Gathers short reads until the request is filled. For a 5000-byte file and n = 8192, the
    // first read gives 5000, the next gives 0, and the result is 5000; a result below n thus means
    // that the file ended.
    std::size_t total = 0;
    while (total < n) {
      // A negative offset reads on from the descriptor's position and moves it. With an explicit
      // offset the position stays put, so `total` has to be added to reach the bytes still
      // lacking.
      ssize_t got = offset < 0 ? ::read(fd_.get(), buf + total, n - total)
                               : ::pread(fd_.get(), buf + total, n - total, offset + static_cast<off_t>(total));
      if (got < 0) {
        if (errno == EINTR) continue;
        throw IoFailure{errno, {}};
      }
      if (got == 0) break;
      total += static_cast<std::size_t>(got);
    }
    return total;
  }

 private:
  platform::UniqueFd fd_;
  std::uint64_t dev_ = 0;
  off_t gated_offset_ = 0;
};

std::string fs_form(std::string_view filepath) {
  // The system calls take a C string, which ends at the first null byte. Without this check, a
  // path with such a byte inside would open the file named by the part before it.
  if (filepath.find('\0') != std::string_view::npos) throw InvalidArgumentError("embedded null byte in path");
  return win_extended_path(filepath);
}

// Runs `body`, turning every failure into the routine's diagnostic line and "".
template <typename Body>
std::string guarded(std::string_view filepath, std::string_view io_tag, std::string_view io_text,
                    std::string_view logic_tag, std::string_view logic_text, Body&& body) {
  // The general handler comes last, so that an OSError is reported under the I/O tag and only the
  // remaining standard exceptions, such as a failed allocation, under the logic tag. An exception
  // of another type, such as `Stopped`, passes through without a line.
  try {
    return body();
  } catch (const IoFailure& f) {
    write_diagnostic(io_tag, io_text, path_file_name(path_without_trailing_slashes(filepath)), f.message());
  } catch (const OSError& e) {
    write_diagnostic(io_tag, io_text, path_file_name(path_without_trailing_slashes(filepath)), e.what());
  } catch (const std::exception& e) {
    write_diagnostic(logic_tag, logic_text, path_file_name(path_without_trailing_slashes(filepath)), e.what());
  }
  return {};
}

// The caller's stop request, seen between two blocks.
struct Stopped {};

std::string calc_sha256_stoppable(std::string_view filepath, std::int64_t block_size, const std::atomic<bool>* stop,
                                  platform::DeviceReadGate* gate);

}  // namespace

std::string calc_sha256(std::string_view filepath, std::int64_t block_size, const std::atomic<bool>* stop,
                        platform::DeviceReadGate* gate) {
  try {
    // `Stopped` is caught here, outside `guarded`, which is how a requested stop gives "" and yet
    // writes no diagnostic. A caller that passes `stop` must look at its flag to tell a stop from
    // a failure.
    return calc_sha256_stoppable(filepath, block_size, stop, gate);
  } catch (const Stopped&) {
    return {};
  }
}

namespace {
std::string calc_sha256_stoppable(std::string_view filepath, std::int64_t block_size, const std::atomic<bool>* stop,
                                  platform::DeviceReadGate* gate) {
  return guarded(filepath, "[SHA256 I/O ERROR]", "Failed computing SHA-256 for", "[SHA256 LOGIC ERROR]",
                 "Unexpected failure on", [&]() -> std::string {
                   // A block size of 0 would make the first read return 0, which looks like end of
                   // file and would yield the digest of empty input. A negative one would become a
                   // huge size in the cast below.
                   if (block_size <= 0) throw InvalidArgumentError("block size must be positive");
                   const std::string w_path = fs_form(filepath);
                   Digest digest(DigestKind::Sha256);
                   ReadFile file(w_path);
                   file.advise_sequential();
                   const auto block = static_cast<std::size_t>(block_size);
                   ThreadPageBuffer buf(block);
                   auto* data = reinterpret_cast<unsigned char*>(buf.data());
                   while (true) {
                     // The flag is polled before each read, the first included, so a stop takes
                     // effect after at most one more block. Relaxed order is enough because no
                     // other data is handed over through the flag.
                     if (stop != nullptr && stop->load(std::memory_order_relaxed)) throw Stopped{};
                     std::size_t n = gate != nullptr ? file.read_gated(data, block, *gate) : file.read_some(data, block);
                     if (n == 0) break;
                     // A read may deliver less than a block. Only the `n` bytes received are
                     // hashed, so the block size affects speed but not the digest.
                     digest.update(data, n);
                   }
                   return digest.hex();
                 });
}
}  // namespace

// Status, content and the closing status all come from one descriptor, so they describe the same
// file even if its name is moved or replaced meanwhile. Every failure returns nullopt, and the
// descriptor is closed by `closer` on each of these paths.
std::optional<OpenedFileDigest> sha256_of_regular_file(std::string_view filepath) {
  if (filepath.find('\0') != std::string_view::npos) return std::nullopt;
  const FileSystemOps& ops = file_system_ops();
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link. O_NONBLOCK keeps a
  // FIFO from holding up the open until the type check below can refuse it.
  const int fd = ops.open(win_extended_path(filepath), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0);
  if (fd < 0) return std::nullopt;
  const platform::UniqueFd closer(fd);
  OpenedFileDigest out;
  if (::fstat(fd, &out.state) != 0 || !S_ISREG(out.state.st_mode)) return std::nullopt;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  try {
    Digest digest(DigestKind::Sha256);
    const auto block = static_cast<std::size_t>(SHA256_BLOCK_SIZE);
    ThreadPageBuffer buf(block);
    while (true) {
      const ssize_t got = ops.read(fd, buf.data(), block);
      if (got < 0) return std::nullopt;
      if (got == 0) break;
      digest.update(buf.data(), static_cast<std::size_t>(got));
    }
    out.sha256 = digest.hex();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  struct stat after {};
  // A change during the read does not discard the digest; it only leaves `one_version` false, and
  // so does a failing second fstat. Callers that need a consistent digest must test this field.
  out.one_version = ::fstat(fd, &after) == 0 && same_file_state(out.state, after);
  return out;
}

std::string calc_head_tail_hash_16mb(std::string_view filepath) {
  return guarded(filepath, "[HEAD-TAIL I/O ERROR]", "Failed computing 16MB hash for", "[HEAD-TAIL LOGIC ERROR]",
                 "Unexpected failure on", [&]() -> std::string {
                   Digest digest(DigestKind::Sha256);
                   const std::string w_path = fs_form(filepath);
                   struct stat st {};
                   if (int err = file_system_ops().stat(w_path, &st)) throw IoFailure{err, {}};
                   const std::int64_t size = st.st_size;
                   ReadFile file(w_path);
                   // The limit is exactly two chunks, so above it head and tail never overlap. At
                   // 33554433 bytes the tail starts at 16777217 and the single byte at 16777216 is
                   // left out of the hash.
                   if (size <= HEAD_TAIL_WHOLE_MAX_BYTES) {
                     file.advise_sequential();
                     const auto block = static_cast<std::size_t>(SHA256_BLOCK_SIZE);
                     ThreadPageBuffer buf(block);
                     auto* data = reinterpret_cast<unsigned char*>(buf.data());
                     std::int64_t count = 0;
                     while (std::size_t n = file.read_some(data, block)) {
                       digest.update(data, n);
                       count += static_cast<std::int64_t>(n);
                     }
                     // The branch was chosen by the size taken before the open. If the bytes read
                     // do not add up to it, the file grew or shrank meanwhile, and the digest is
                     // dropped.
                     if (count != size) return {};
                     return digest.hex();
                   }
                   constexpr auto chunk = static_cast<std::size_t>(HEAD_TAIL_CHUNK_BYTES);
                   PageBuffer head_buf(chunk);
                   PageBuffer tail_buf(chunk);
                   auto* head = reinterpret_cast<unsigned char*>(head_buf.data());
                   auto* tail = reinterpret_cast<unsigned char*>(tail_buf.data());
                   std::size_t head_n = file.read_full(head, chunk, 0);
                   std::size_t tail_n = file.read_full(tail, chunk, static_cast<off_t>(size - HEAD_TAIL_CHUNK_BYTES));
                   // A file larger than both chunks fills each of them, so a short one means that
                   // it shrank after its size was taken. No digest is made from the partial data.
                   if (head_n < chunk || tail_n < chunk) return {};
                   // Head goes before tail. Swapping the two would change the digest of nearly
                   // every large file and break comparison with values computed earlier.
                   digest.update(head, chunk);
                   digest.update(tail, chunk);
                   return digest.hex();
                 });
}

std::string calc_prehash_8kb(std::string_view filepath) {
  return guarded(filepath, "[PREHASH I/O ERROR]", "Failed reading 8KB prehash for", "[PREHASH LOGIC ERROR]",
                 "Unexpected failure on", [&]() -> std::string {
                   const std::string w_path = fs_form(filepath);
                   Digest digest(DigestKind::Md5);
                   ReadFile file(w_path);
                   unsigned char buf[PREHASH_BYTES];
                   // One request is enough because `read_full` continues after short reads. A
                   // smaller file gives a smaller `n`, and the unset rest of the buffer stays out
                   // of the digest.
                   std::size_t n = file.read_full(buf, sizeof buf);
                   digest.update(buf, n);
                   return digest.hex();
                 });
}

std::string calc_prehash_16kb(std::string_view filepath, platform::DeviceReadGate* gate) {
  // Nothing here runs inside `guarded`, so exceptions reach the caller, including the
  // InvalidArgumentError that `fs_form` throws for a null byte.
  const std::string w_path = fs_form(filepath);
  const int fd = ::open(w_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) throw OSError(errno, std::string(path_file_name(path_without_trailing_slashes(filepath))));
  const platform::UniqueFd closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw OSError(errno, std::string(path_file_name(path_without_trailing_slashes(filepath))));
  if (!S_ISREG(st.st_mode)) {
    throw OSError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL,
                  std::string(path_file_name(path_without_trailing_slashes(filepath))) + ": " + kNotRegular);
  }
  // Positioned reads until `n` bytes or end of file.
  auto read_at = [&](unsigned char* buf, std::size_t n, off_t offset) {
    std::size_t total = 0;
    if (gate != nullptr) {
      const ssize_t got = gate->read_at(fd, static_cast<std::uint64_t>(st.st_dev), buf, n, offset);
      if (got < 0) throw OSError(errno, std::string(path_file_name(path_without_trailing_slashes(filepath))));
      return static_cast<std::size_t>(got);
    }
    while (total < n) {
      ssize_t got = ::pread(fd, buf + total, n - total, offset + static_cast<off_t>(total));
      if (got < 0) {
        if (errno == EINTR) continue;
        throw OSError(errno, std::string(path_file_name(path_without_trailing_slashes(filepath))));
      }
      if (got == 0) break;
      total += static_cast<std::size_t>(got);
    }
    return total;
  };
  const std::int64_t sz = st.st_size;
  Digest digest(DigestKind::Sha256);
  // Two chunks make up this limit, so larger files have two separate ends. With 20000 bytes the
  // second chunk starts at 11808, and the 3616 bytes from 8192 to 11807 do not affect the digest.
  if (sz <= PREHASH_16KB_WHOLE_MAX_BYTES) {
    // The whole content, read to its end (a file that grew since the size was taken is read on).
    unsigned char buf[PREHASH_16KB_WHOLE_MAX_BYTES];
    off_t offset = 0;
    // The loop ends on a read of 0 bytes and not on the recorded size. A file of 16384 bytes
    // therefore takes two calls, the second at offset 16384.
    while (std::size_t n = read_at(buf, sizeof buf, offset)) {
      digest.update(buf, n);
      offset += static_cast<off_t>(n);
    }
    return digest.hex();
  }
  constexpr auto chunk = static_cast<std::size_t>(PREHASH_16KB_CHUNK_BYTES);
  unsigned char buf[chunk];
  // The read fills `buf` before the digest sees it, as arguments are evaluated before the call.
  // The same buffer can then serve the tail, since this update has finished by that time.
  digest.update(buf, read_at(buf, chunk, 0));
  digest.update(buf, read_at(buf, chunk, static_cast<off_t>(sz - PREHASH_16KB_CHUNK_BYTES)));
  return digest.hex();
}

}  // namespace kestrix

namespace kestrix {

// The descriptor stays the caller's: it is neither closed here nor moved, because the position is
// kept in `offset`. It must be open for reading and allow positioned reads, which a pipe does not.
std::string calc_sha256_of_descriptor(int fd, std::string_view name) {
  Digest digest(DigestKind::Sha256);
  ThreadPageBuffer buf(static_cast<std::size_t>(SHA256_BLOCK_SIZE));
  auto* data = reinterpret_cast<unsigned char*>(buf.data());
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, data, static_cast<std::size_t>(SHA256_BLOCK_SIZE), offset);
    if (got < 0) {
      // An interrupted read delivered nothing, so `offset` is unchanged and the same block is
      // asked for again.
      if (errno == EINTR) continue;
      throw OSError(errno, "Cannot read '" + std::string(name) + "'");
    }
    if (got == 0) break;
    digest.update(data, static_cast<std::size_t>(got));
    offset += got;
  }
  return digest.hex();
}

}  // namespace kestrix
