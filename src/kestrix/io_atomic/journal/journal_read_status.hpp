#pragma once
// What every reader of a journal says about how reading it went, and the longest line it reads.
// The lines themselves are parsed only inside this library (journal_reader).

#include <cstddef>

namespace kestrix {

// The longest journal line read. The program's longest lines name two paths of a few kilobytes
// each (with escapes for bytes that are not UTF-8) and a few members more: far below this.
inline constexpr std::size_t JOURNAL_MAX_LINE_BYTES = std::size_t(1) << 20;

// How reading a manifest went.
enum class ManifestReadStatus {
  ok,
  io_error,     // the file could not be opened or read
  parse_error,  // a line is no JSON, no JSON object, or longer than JOURNAL_MAX_LINE_BYTES
};

}  // namespace kestrix
