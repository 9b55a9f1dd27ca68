#pragma once
// Which entry of the curator's view selector is shown first, and the fixed views it always lists.
// Plain functions: no toolkit, no file access.

#include <string>
#include <utility>
#include <vector>

namespace kestrix {

// The view selector's entries in order: (label, view key or manifest path).
using CuratorSessions = std::vector<std::pair<std::string, std::string>>;

// The fifteen fixed views in `lang`, in selector order.
CuratorSessions curator_fixed_views(const std::string& lang);

// The view key of the organised library.
inline constexpr const char* CURATOR_LIBRARY_VIEW = "catalog_all";

// Absolute, lexically normal POSIX form of `path` (relative paths are taken from the current
// folder; "." and ".." steps folded; letter case kept). Touches no file.
std::string curator_posix_norm_path(const std::string& path, const std::string& cwd);
// The Windows form: separators unified to "\", letters folded to lower case, "." and ".." steps
// folded, relative paths taken from `cwd`. Touches no file.
std::string curator_windows_norm_path(const std::string& path, const std::string& cwd);

// Position in `sessions` of the first view: "lixo" reads "hygiene"; an entry wins when its value
// equals the source, or when both end in ".jsonl" and their normal paths are equal. 0 when none.
std::size_t curator_first_view_index(const CuratorSessions& sessions, const std::string& initial_source,
                                     const std::string& cwd);

}  // namespace kestrix
