#pragma once
// Reading a run manifest for a revert: the whole file before anything is touched, one JSON object
// per line (a trailing CR is stripped: the journal ends its lines with CR LF), through the
// program's own JSON reader, which gives back the bytes of names that are not UTF-8.

#include <optional>
#include <string>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"

namespace kestrix {

// How reading a manifest went.
enum class ManifestReadStatus {
  ok,
  io_error,     // the file could not be opened or read
  parse_error,  // a line is no JSON, or no JSON object
};

struct ManifestRead {
  ManifestReadStatus status = ManifestReadStatus::ok;
  // The error's text for io_error and parse_error.
  std::string error;
  // The entries in file order (oldest first); empty unless status is ok.
  std::vector<JsonValue> entries;
  // The text of each entry's line (without its line end), in the same order.
  std::vector<std::string> lines;
  // Set when the last line had no line end and did not parse: a journal append cut short. The
  // entries before it are kept; this is the parse error's text.
  std::optional<std::string> torn_last_line;
};

// Reads the manifest at `manifest_path` (plain form). Lines that are blank after trimming are
// passed over. A line that does not parse, or parses to something other than an object, makes
// the whole read a parse_error, except a torn last line (see above).
ManifestRead read_manifest_entries(const std::string& manifest_path);

}  // namespace kestrix
