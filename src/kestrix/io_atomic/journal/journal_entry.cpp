/*
 * Refuses a malformed size or digest at construction, so later code need not check again.
 */
#include "kestrix/io_atomic/journal/journal_entry.hpp"

#include <utility>

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix {

PlacedBytes::PlacedBytes(std::int64_t size, std::string sha256) : size_(size), sha256_(std::move(sha256)) {
  // Reads the member, since the argument has been moved from.
  if (size_ < 0 || sha256_.size() != 64 || sha256_.find_first_not_of("0123456789abcdef") != std::string::npos) {
    throw InvalidArgumentError("a line that puts a file in place must name its size and whole lower-case SHA-256");
  }
}

}  // namespace kestrix
