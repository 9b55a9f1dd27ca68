#pragma once
// Where the bytes of a picture come from: an open file or a buffer in memory. Every read of a
// decoder goes through one of these, so that a failed read keeps its system error number and
// the reader knows whether a decoder asked for bytes past the end of the data.

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestrix {

class ImageByteSource {
 public:
  virtual ~ImageByteSource() = default;
  // Reads up to `length` bytes at the current position: the count read (0 at the end of the
  // data), or -1 with errno set.
  virtual std::int64_t read(void* buffer, std::int64_t length) = 0;
  // Moves the position as lseek(2) does: the new position, or -1 with errno set.
  virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
  // The length of the whole data in bytes, or -1 with errno set.
  virtual std::int64_t size() = 0;
  // Up to `n` bytes from `offset`, without moving the position; -1 in `*error` (errno set) on
  // failure, otherwise 0.
  virtual std::string read_at(std::int64_t offset, std::size_t n, int* error) = 0;
  // The open file's status (fstat), which tells which file it is and in which state
  // (same_file_state compares two); none for data in memory or when the system cannot tell.
  virtual std::optional<struct stat> file_state() { return std::nullopt; }
};

// The file at `path`, opened read-only. Throws OSError (with the system's error number) when it
// cannot be opened.
std::unique_ptr<ImageByteSource> open_image_file_source(const std::string& path);
// A source over bytes it keeps.
std::unique_ptr<ImageByteSource> make_image_memory_source(std::string bytes);

}  // namespace kestrix
