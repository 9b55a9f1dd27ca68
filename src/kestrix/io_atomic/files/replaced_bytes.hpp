#pragma once
// What an in-place edit of a file replaced, kept so that the edit can be undone byte for byte.
// The edits this serves (tag blocks, metadata) change one stretch of a file: the edited file
// keeps the original's first `head` bytes and its last `tail` bytes, and between them the
// original held `middle`. Both versions are known by size and SHA-256, so an undo puts the
// original back only over the very file the edit made, and checks what it built.
//
// The record travels in the run manifest as a member of a tag-write line; a reader that does not
// know that line finds an entry whose source and destination are the same path and leaves it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrix/io_atomic/formats/json_text.hpp"

namespace kestrix {

// The manifest action of a tag write into a library file, and the member that holds the bytes it
// replaced. Its `original_src` and `final_dst` both name the library file.
inline constexpr std::string_view TAG_WRITE_ACTION = "audio_tags_written";
inline constexpr std::string_view REPLACED_BYTES_KEY = "replaced";

// The largest middle kept for one edit: a tag block with its padding, or an index that grew.
// An edit that changes more of the file is not made (it could not be journalled in one line).
inline constexpr std::uint64_t REPLACED_BYTES_MAX_MIDDLE = 1u << 20;

struct ReplacedBytes {
  std::uint64_t original_size = 0;
  std::string original_sha256;
  std::uint64_t edited_size = 0;
  std::string edited_sha256;
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::string middle;  // original bytes [head, original_size - tail)
};

// The record of the edit that turned the file at `w_original` into the file at `w_edited` (both
// file-system forms, both regular files). nullopt when the original bytes that differ are more
// than `max_middle`. Throws OSError when either file cannot be read.
std::optional<ReplacedBytes> replaced_bytes_of(const std::string& w_original, const std::string& w_edited,
                                               std::uint64_t max_middle = REPLACED_BYTES_MAX_MIDDLE);

// The record as a JSON object (sizes and offsets as numbers, hashes as hex, the middle in
// Base64), and back. replaced_bytes_from_json throws std::runtime_error for a member missing or
// of the wrong kind, or a record whose numbers do not add up.
JsonValue replaced_bytes_json(const ReplacedBytes& r);
ReplacedBytes replaced_bytes_from_json(const JsonValue& value);

enum class ReplacedBytesUndo {
  restored,          // the file held the edit; it now holds the original bytes, checked
  already_original,  // the file already holds the original bytes (an undo done before)
  changed_since,     // the file is neither version: it was changed after the edit
};

// Puts the original bytes back into the file at `w_path` (file-system form). The original is
// built on a staging copy beside the file from the file's kept ends and the record's middle,
// flushed, checked against the original's size and SHA-256, and committed over the file in one
// rename with the file's permission bits and times. Nothing is changed unless the file is the
// edited version. Throws OSError for a failure of the file system or a built copy that does not
// check (no staging copy is left).
ReplacedBytesUndo undo_replaced_bytes(const std::string& w_path, const ReplacedBytes& r);

}  // namespace kestrix
