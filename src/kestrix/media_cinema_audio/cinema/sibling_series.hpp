#pragma once
// Series episodes recognised from numbered sibling videos: the first question about a file of a
// folder lists and analyses the whole folder once, and the answers for all its files stay in a
// process-wide cache (at most 512 folders; emptied entirely when full).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace kestrix {

// The answer for one file: the cleaned show title, the season (0 to 99) and the episode (1 to 1950).
struct SiblingSeriesInfo {
  std::string show;
  std::int64_t season = 0;
  std::int64_t episode = 0;
  bool operator==(const SiblingSeriesInfo&) const = default;
};

inline constexpr std::size_t SIBLING_SERIES_CACHE_MAX_FOLDERS = 512;

// The (show, season, episode) of `filepath` (plain or long-path form) inferred from the videos
// beside it, or nullopt. Safe on several threads at once; a folder is listed once while the cache
// holds it (a thread that asks about a folder another thread is listing waits for its answer).
// A folder that cannot be listed writes one warning line and answers nothing from then on.
std::optional<SiblingSeriesInfo> _detect_sibling_series_info(const std::string& filepath);

// The entry names of a folder (its file-system form), in any order; `ec` set on failure.
using SiblingFolderLister = std::function<std::vector<std::string>(const std::string& folder, std::error_code& ec)>;

// The lister the inference uses by default: every entry of the folder, hidden ones included.
std::vector<std::string> list_sibling_folder(const std::string& folder, std::error_code& ec);

// Test seams: replace the lister (an empty function restores the default), empty the cache, and
// read how many folders it holds.
void _set_sibling_folder_lister(SiblingFolderLister lister);
void _clear_sibling_series_cache();
std::size_t _sibling_series_cache_size();

}  // namespace kestrix
