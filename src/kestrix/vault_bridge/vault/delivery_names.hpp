#pragma once
// Names of a batch's delivery packages, and the hidden mark of its staging folders.
//
// Every package of a batch lies in one flat delivery folder, so its name carries only the file's
// sequence number in the batch and a cleaned copy of the file's own name; where the file sits in
// the organised tree travels in the batch's path map. Top-level control files of the batch
// (names beginning "00_KESTRIX_") keep their name, with ".enc" added.

#include <optional>
#include <string>
#include <string_view>

namespace kestrix::vault {

// Longest cleaned leaf of an indexed package name, in characters (all ASCII).
inline constexpr std::size_t PACKAGE_LEAF_MAX_CHARS = 80;
inline constexpr std::string_view CONTROL_FILE_PREFIX = "00_KESTRIX_";

// The package name of the file at `rel_path` (relative to the organised output; '/' or '\'
// separators; absent counts as empty), numbered `idx` in its batch:
//   - a top-level control file: the path with its leading slashes removed, + ".enc";
//   - any other file: "pkg_" + idx zero-padded to six digits (longer indexes in full) + "_" +
//     the leaf (every run of bytes outside [A-Za-z0-9._-] made one "_", "." and "_" stripped at
//     both ends, "item" when nothing is left, then cut to 80 characters) + ".enc".
// Pure; never fails.
std::string _build_unambiguous_flat_enc_name(long long idx, std::optional<std::string_view> rel_path);

// Marks a staging folder or file hidden in the desktop shell. Linux has no hidden attribute,
// so for a non-empty path this writes one debug line "Windows hidden attribute fallback: %s"
// (with the reason) and changes nothing; an empty path returns at once without a line. The
// staging folders are private (0700) through the batch's own folder creation, not through this.
void _set_windows_hidden_attr(std::string_view path);

}  // namespace kestrix::vault
