#pragma once
// The one JSON text writer and reader of the files the program writes for itself (settings,
// pending clusters, checkpoints, manifest lines, caches). Values are nlohmann's ordered_json, so
// key order is kept as the program built it.
//
// Text in these values is held as bytes. Names on Linux need not be UTF-8: the writer writes every
// byte that is not part of a well-formed UTF-8 sequence as the escape "\udcXX" (XX its value),
// and the reader turns such an escape back into that byte. So a folder named with a Latin-1 byte
// is saved and read back unchanged, and no save fails on it. (nlohmann's own parser refuses these
// lone surrogate escapes, which is why files we wrote are read here.)

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/formats/key_index.hpp"

namespace kestrix {

using JsonValue = nlohmann::ordered_json;

struct JsonWriteOptions {
  // nullopt: everything on one line. n >= 0: every member and array element on a line of its own,
  // indented n spaces per level (0: new lines without indentation). Empty arrays and objects stay
  // "[]" and "{}".
  std::optional<int> indent;
  // Between members / elements. nullopt: ", " on one line, "," when indented.
  std::optional<std::string> item_separator;
  // Between a key and its value.
  std::string key_separator = ": ";
  // true: every character outside U+0020..U+007E is written as an escape (lower-case hex,
  // surrogate pairs above U+FFFF), so the text is plain ASCII. false: characters are written as
  // they are, except the quote, the backslash and U+0000..U+001F.
  // Either way \" \\ \n \r \t \b \f use their short escapes, and bytes that are not UTF-8 are
  // written "\udcXX".
  bool ensure_ascii = true;
  // Members in their order (false) or sorted by the code points of their keys (true).
  bool sort_keys = false;
  // Numbers that are not finite are written NaN, Infinity and -Infinity (true), or refused with
  // InvalidArgumentError (false).
  bool allow_nan = true;
};

// The form of the settings file, the pending-clusters cache and the checkpoint: two-space indent,
// keys in order, ASCII escapes.
JsonWriteOptions json_indented_form(int indent = 2);
// The form of one manifest line: one line, ", " and ": ", keys in order, ASCII escapes.
JsonWriteOptions json_one_line_form();

// The JSON text of `value` in the form `options` sets. Numbers: integers in decimal; other numbers
// in their shortest form that reads back to the same double, with ".0" when that form has no
// fraction (1.0, 0.25, 1e-05, 1e+16, -0.0). No line feed at the end.
std::string json_dumps(const JsonValue& value, const JsonWriteOptions& options = {});
std::string json_dumps(const nlohmann::json& value, const JsonWriteOptions& options = {});

// A double in the writer's number form ("1.0", "1e-05", "1e+16", "NaN", "Infinity").
std::string json_number_text(double value);

// A text that is not JSON, or is JSON of a shape the reader refuses. what() reads like
// "Expecting value: line 1 column 1 (char 0)"; line and column count from 1, position from 0 (in
// bytes).
class JsonParseError : public InvalidArgumentError {
 public:
  JsonParseError(const std::string& message, std::size_t position, std::size_t line, std::size_t column);
  std::size_t position() const { return position_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }

 private:
  std::size_t position_, line_, column_;
};

// Reads one JSON text (RFC 8259; also NaN, Infinity and -Infinity). The text must be well-formed
// UTF-8 (EncodingError otherwise, naming the first bad byte) without a byte-order mark. Integers
// that fit 64 bits stay integers; larger ones and every number with a fraction or an exponent
// become doubles. A key given twice keeps its first place and its last value. "\udcXX" with XX
// from 80 to FF (not preceded by a high surrogate) becomes the byte XX; any other lone surrogate
// is refused. Nesting deeper than JSON_MAX_DEPTH levels is refused. Throws JsonParseError.
inline constexpr int JSON_MAX_DEPTH = 512;
JsonValue json_loads(std::string_view text);

// Size caps of the files the program reads whole, by kind: a marker (a few words), a small
// file of the program's own (settings, window state, configuration, a text shown in a window,
// an icon), and a journal or cache that grows with the library (manifests, checkpoints, caches).
inline constexpr std::uint64_t WHOLE_READ_MARKER_MAX_BYTES = 64u << 10;
inline constexpr std::uint64_t WHOLE_READ_SMALL_MAX_BYTES = 16u << 20;
inline constexpr std::uint64_t WHOLE_READ_JOURNAL_MAX_BYTES = std::uint64_t(2) << 30;

// The whole content of the file at `path` (its file-system form is taken here): the one read of
// a whole file. The open never waits (a FIFO with no writer), and only a regular file is read: a
// FIFO, a device or a socket in its place, also behind a symbolic link, is refused at once ("Not
// a regular file") without reading from it. A file of more than `max_bytes` bytes, or one that
// grows past them while it is read, is refused ("File too large") without being held whole.
// Throws OSError whose what() is the system's reason (for example "Is a directory").
std::string read_file_bytes(const std::string& path, std::uint64_t max_bytes = WHOLE_READ_JOURNAL_MAX_BYTES);

// The same from the open file `fd` (from its current position), which must be a regular file; an
// O_NONBLOCK flag on it is cleared first.
std::string read_descriptor_bytes(int fd, std::uint64_t max_bytes);

// read_file_bytes, then json_loads.
JsonValue json_load_file(const std::string& path, std::uint64_t max_bytes = WHOLE_READ_JOURNAL_MAX_BYTES);

// Builds an object member by member as `object[key] = value` does (a key set again keeps its first
// place and takes the later value) at a constant cost per member: ordered_json searches its
// members one by one, so an object of 100,000 members read that way costs minutes. The keys are
// indexed beside the members, in their order, once there are more than a few.
class JsonObjectBuilder {
 public:
  void set(std::string key, JsonValue value);
  std::size_t size() const { return members_.size(); }
  // The object, members in the order in which their keys were first set. The builder is empty
  // afterwards.
  JsonValue take();

 private:
  std::vector<std::pair<std::string, JsonValue>> members_;
  KeyIndex index_;  // empty while there are few members
};

// The truth value of a JSON value as the settings use it: false for false, null, 0, 0.0, "", []
// and {}; true for everything else.
bool json_truthy(const JsonValue& value);

}  // namespace kestrix
