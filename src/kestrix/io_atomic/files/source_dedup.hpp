#pragma once
// Turning the user's list of source folders into the list that is scanned: one absolute plain
// form per entry, no folder twice, no folder inside another chosen folder, and a cap.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

inline constexpr int MAX_SOURCE_FOLDERS = 10;

inline constexpr std::string_view SKIP_DUPLICATE = "duplicate";
inline constexpr std::string_view SKIP_SUBFOLDER = "subfolder";
inline constexpr std::string_view SKIP_LIMIT = "limit";

struct SourceDedupResult {
  // Absolute plain paths in input order, at most max_paths of them.
  std::vector<std::string> kept;
  // (absolute plain path, reason): first the duplicates in input order, then the sub-folders
  // (shallowest first), then the entries over the cap in input order.
  std::vector<std::pair<std::string, std::string>> skipped;
};

// Blank entries are dropped silently. An entry whose comparison key equals an earlier one is a
// "duplicate"; one inside another kept folder (by whole path components) a "subfolder",
// whichever came first; folders beyond `max_paths` are skipped with "limit". Keys compare
// case-sensitively on POSIX and case-insensitively in the Windows style. Touches no disk.
SourceDedupResult deduplicate_source_paths(const std::vector<std::string>& paths, int max_paths,
                                           PathStyle style, const CurrentDirs& cwd);
// Run-time form: native style, the process's current folder.
SourceDedupResult deduplicate_source_paths(const std::vector<std::string>& paths, int max_paths = MAX_SOURCE_FOLDERS);

}  // namespace kestrix
