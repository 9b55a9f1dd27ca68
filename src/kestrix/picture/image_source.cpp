/*
 * Puts one reading interface over an open file or a string held in memory. The two factory
 * functions at the end build the sources, and the file one refuses whatever is not a regular file
 * before a source exists. In both sources read and seek share one position (the descriptor's
 * offset or pos_), so a seek and the read that relies on it must not be interleaved with another
 * user's; read_at leaves that position alone.
 */
#include "kestrix/picture/image_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix {

namespace {

class FileSource final : public ImageByteSource {
 public:
  explicit FileSource(platform::UniqueFd fd) : fd_(std::move(fd)) {}

  std::int64_t read(void* buffer, std::int64_t length) override {
    for (;;) {
      // A negative length becomes 0 first, as the cast to an unsigned size would turn -1 into an
      // enormous count.
      const ssize_t n = ::read(fd_.get(), buffer, static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }
  std::int64_t seek(std::int64_t offset, int whence) override { return ::lseek(fd_.get(), offset, whence); }
  std::int64_t size() override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return -1;
    return st.st_size;
  }
  // pread may return less than asked, so it is repeated until n bytes are there or the data ends.
  // At offset 90 of a 100-byte file, a request for 20 gets 10, then 0, and returns 10 bytes with
  // no error. A failure drops what was already read.
  std::string read_at(std::int64_t offset, std::size_t n, int* error) override {
    std::string out(n, '\0');
    std::size_t got = 0;
    *error = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd_.get(), out.data() + got, n - got, offset + static_cast<std::int64_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        *error = -1;
        return {};
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  }
  std::optional<struct stat> file_state() override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return std::nullopt;
    return st;
  }

 private:
  platform::UniqueFd fd_;
};

class MemorySource final : public ImageByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}

  std::int64_t read(void* buffer, std::int64_t length) override {
    const auto total = static_cast<std::int64_t>(bytes_.size());
    // A seek may have left the position past the end, which makes the remainder negative and the
    // count 0. With 10 bytes, position 8 and length 5, the count is 2. The inner max keeps the
    // upper bound from falling below the lower one, which std::clamp requires.
    const std::int64_t n = std::clamp<std::int64_t>(total - pos_, 0, std::max<std::int64_t>(length, 0));
    if (n > 0) std::copy_n(bytes_.data() + pos_, n, static_cast<char*>(buffer));
    pos_ += n;
    return n;
  }
  std::int64_t seek(std::int64_t offset, int whence) override {
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = pos_;
    else if (whence == SEEK_END) base = static_cast<std::int64_t>(bytes_.size());
    else if (whence != SEEK_SET) return errno = EINVAL, -1;
    // Only a position before the start is refused, and pos_ then stays as it was; one past the end
    // is accepted, as lseek does.
    if (base + offset < 0) return errno = EINVAL, -1;
    pos_ = base + offset;
    return pos_;
  }
  std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }
  std::string read_at(std::int64_t offset, std::size_t n, int* error) override {
    *error = 0;
    // Tested first because substr throws when it starts beyond the string; a count that runs past
    // the end it shortens by itself.
    if (offset < 0 || offset >= static_cast<std::int64_t>(bytes_.size())) return {};
    return bytes_.substr(static_cast<std::size_t>(offset), n);
  }

 private:
  std::string bytes_;
  std::int64_t pos_ = 0;
};

}  // namespace

std::unique_ptr<ImageByteSource> open_image_file_source(const std::string& path) {
  // Opened without blocking, so that a named pipe in a scanned folder cannot hang the caller;
  // only regular files are read.
  int fd = -1;
  do {
    // O_NOCTTY keeps a terminal at this path from becoming the controlling one before the check
    // below refuses it.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw OSError(errno, "Cannot open '" + path + "'");
  // Wrapped before the checks, since nothing else on the throwing paths below closes the
  // descriptor.
  platform::UniqueFd owned(fd);
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the file read even if the path
  // is replaced meanwhile.
  if (::fstat(fd, &st) != 0) throw OSError(errno, "Cannot open '" + path + "'");
  if (S_ISDIR(st.st_mode)) throw OSError(EISDIR, "Cannot open '" + path + "'");
  if (!S_ISREG(st.st_mode)) throw OSError(EINVAL, "Cannot open '" + path + "' (not a regular file)");
  // Non-blocking mode was needed for the open alone. The other flags are read first and kept.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::make_unique<FileSource>(std::move(owned));
}

std::unique_ptr<ImageByteSource> make_image_memory_source(std::string bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

}  // namespace kestrix
