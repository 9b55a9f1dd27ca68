#pragma once
// The content of one run-manifest line a step hands to the journal: the file it took, where it
// put it, what it did, and the bytes it put there.

#include <cstdint>
#include <string>

namespace kestrix {

// The bytes a line that puts a file in place (a move, a copy, a rename, an isolation, a tag
// write) put there: their size and their whole SHA-256, as the step computed them from the file
// it opened and placed. Made only whole: a negative size or a digest that is not 64 lower-case
// hex digits throws InvalidArgumentError, before anything is written or moved. A placing line
// takes one by type, so none can be written without its bytes, and whatever later acts on the
// line acts only on a file that holds them.
class PlacedBytes {
 public:
  PlacedBytes(std::int64_t size, std::string sha256);
  std::int64_t size() const { return size_; }
  const std::string& sha256() const { return sha256_; }

 private:
  std::int64_t size_;
  std::string sha256_;
};

// One placing manifest line's content: the file `original_src` put at `final_dst` by `action`,
// holding `bytes` (no default: an entry without them does not compile).
struct JournalEntry {
  std::string original_src;
  std::string final_dst;
  std::string action;
  PlacedBytes bytes;
};

}  // namespace kestrix
