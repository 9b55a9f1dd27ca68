#pragma once
// Path rules of the catalog: the three forms under which a destination is matched, the library
// key of a stored destination, and the file-system tests the catalog makes on its paths.

#include <array>
#include <string>
#include <string_view>

#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::catalog {

// The three forms of a destination path, in this order: the path as passed, its plain form
// (clean_display_path) and its file-system form (win_extended_path). Rows are matched against
// them by exact text; two of them are often the same text. Empty stays empty in every form.
std::array<std::string, 3> destination_forms(std::string_view path, PathStyle style, const CurrentDirs& cwd);
// The same under the running system's rules.
std::array<std::string, 3> destination_forms(std::string_view path);

// The key under which the library metadata files a stored destination: its plain form made
// absolute and normalised, then the style's comparison key (Windows: lower-cased, every '/' a
// '\'; POSIX: case kept).
std::string library_key(std::string_view final_dst, PathStyle style, const CurrentDirs& cwd);
std::string library_key(std::string_view final_dst);

// True when a file or folder exists at `path` (its file-system form), following links. False for
// every path that cannot be examined: empty, holding a NUL byte, refused, not attached.
bool path_exists(std::string_view path);

}  // namespace kestrix::catalog
