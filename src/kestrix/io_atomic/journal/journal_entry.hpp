#pragma once
// The content of one run-manifest line a step hands to the journal: the file it took, where it
// put it, what it did, and the bytes it put there.

#include <cstdint>
#include <optional>
#include <string>

namespace kestrix {

// `size` and `sha256` name the bytes the line put in place (the whole SHA-256, 64 lower-case hex
// digits): whatever later acts on the line acts only on a file that still holds them.
struct JournalEntry {
  std::string original_src;
  std::string final_dst;
  std::string action;
  std::optional<std::int64_t> size = std::nullopt;
  std::optional<std::string> sha256 = std::nullopt;
};

}  // namespace kestrix
