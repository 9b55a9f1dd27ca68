#pragma once
// Removing the folders that moves out of a library left empty, climbing towards a stop folder.
//
// Only empty folders are ever removed (rmdir); nothing is deleted recursively. A folder that is
// missing, holds any entry (a hidden file too) or refuses removal ends the climb from its start
// folder, keeping all its parents; no message is written.

#include <cstddef>
#include <string>
#include <vector>

namespace kestrix {

inline constexpr int PRUNE_MAX_FOLDERS_PER_START = 6;

// For each start folder in `start_dirs` (plain form), longest path text first (equal lengths in
// byte order): looks at the folder and then its parents (by path text), at most `max_per_start`
// folders in all, removing each while it exists and is empty. The climb stops at an empty path,
// at a root, and at any folder whose key equals a key of `stop_dirs`; a stop folder is never
// removed. Keys are the absolute, lexically normal long form compared as the system compares
// paths (case-sensitive on Linux), so "a/./b" and "a/b/" stop where "a/b" does. Duplicate start
// folders count once. Returns the number of folders removed.
std::size_t prune_emptied_dirs(const std::vector<std::string>& start_dirs, const std::vector<std::string>& stop_dirs,
                               int max_per_start = PRUNE_MAX_FOLDERS_PER_START);

}  // namespace kestrix
