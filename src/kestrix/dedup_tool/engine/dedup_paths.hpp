#pragma once
// How the duplicate finder names and compares paths.
//
// A path's key is its plain form made absolute and lexically normal. At run time (POSIX) the key
// keeps case: folding it would let IMG.JPG hide img.jpg. The Windows forms (drive and share roots,
// backslashes, case folded) are the same rules with a path style, kept as pure functions.

#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::dedup {

// The plain form of `p` made absolute against the process's current folder, lexically normal.
std::string dedup_full_path(std::string_view p);

// The comparison key of `p`: absolute and normal; Windows also lower-cases and uses '\'.
std::string dedup_path_key(std::string_view p, PathStyle style, const CurrentDirs& cwd);
std::string dedup_path_key(std::string_view p);

// True when the key `path_key` equals `root_key` or lies below it (a sibling with a longer name
// is not below: C:\Fotos2 is not under C:\Fotos).
bool key_is_at_or_under(std::string_view path_key, std::string_view root_key, PathStyle style = NATIVE_PATH_STYLE);

// `name` with the characters Windows forbids and control characters made '_', dots and spaces
// trimmed at both ends; `default_label` when nothing is left.
std::string sanitize_folder_label(std::string_view name, std::string_view default_label = "Backup");

// The drive part of an absolute path: "D:" or "\\server\share" (Windows); "" on POSIX.
std::string path_drive_part(std::string_view path, PathStyle style);

// One folder label per source (absolute, normal paths), in order: the folder's own name, or
// "Drive_" and its drive for a drive or share root ("Drive_<n>" when there is no drive part, as
// for "/"); a label met again (ignoring case) gets "_2", "_3", ...
std::vector<std::string> make_source_labels(const std::vector<std::string>& sources,
                                            PathStyle style = NATIVE_PATH_STYLE);

}  // namespace kestrix::dedup
