#pragma once
// The raw parse of a run manifest, private to the journal library: outside it a manifest's lines
// are read only through the one reader (journal_reader), which hands on only this computer's
// lines (scripts/check-layers refuses this header and these calls anywhere else in the program).
// One JSON object per line (a trailing CR is stripped: the
// journal ends its lines with CR LF), through the program's own JSON reader, which gives back the
// bytes of names that are not UTF-8. The file is read in chunks and one line is held at a time,
// none longer than JOURNAL_MAX_LINE_BYTES: a copy on the library drive is anyone's to write, and a
// line of a hundred megabytes (or a copy of gigabytes with no line end) is refused without being
// held whole.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/journal/journal_read_status.hpp"

namespace kestrix {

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

// The same from the open file `fd`, read from its current position to its end.
ManifestRead read_manifest_entries(int fd);

// The lines of the open file `fd` in order, each without its line end (a trailing CR stripped),
// blank ones included, with whether a line end followed it. Stops at the first line longer than
// `max_line_bytes` (parse_error) or at a read error (io_error), `error` then saying which; what
// `on_line` throws passes through. `on_line` returns false to stop early (status ok).
ManifestReadStatus for_each_journal_line(int fd, std::size_t max_line_bytes,
                                         const std::function<bool(std::string_view line, bool has_line_end)>& on_line,
                                         std::string* error);

// The outcome of streaming a manifest's entries (stream_manifest_entries).
struct ManifestStream {
  ManifestReadStatus status = ManifestReadStatus::ok;
  std::string error;
  std::optional<std::string> torn_last_line;
  std::size_t entries = 0;
};

// Parses the manifest open as `fd` line by line, as read_manifest_entries does, and hands each
// entry to `on_entry` with its line's text as it is read. On a parse_error or io_error the
// entries handed over before it do not count: the caller drops them.
// With `on_broken`, a line that is no JSON object (a torn last line included) is handed to it
// instead, with its number (every line counts, blank ones too, from 1) and why, and reading goes
// on: only a line over the bound or a read error then ends the read.
ManifestStream stream_manifest_entries(
    int fd, const std::function<void(JsonValue&& entry, std::string_view text)>& on_entry,
    const std::function<void(std::size_t line_number, std::string error)>& on_broken = {});

}  // namespace kestrix
