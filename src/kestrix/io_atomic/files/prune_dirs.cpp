/*
 * Removes emptied folders by climbing from each start folder to its parents until a stop folder, a
 * non-empty folder, a failure or the step limit ends the climb. Starts are sorted deepest text
 * first, so children go before the parents that they keep non-empty.
 */
#include "kestrix/io_atomic/files/prune_dirs.hpp"

#include <algorithm>
#include <set>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/dir_walker.hpp"

namespace kestrix {

namespace {

std::string stop_key(const std::string& folder) {
  return path_comparison_key(win_extended_path(folder), NATIVE_PATH_STYLE);
}

}  // namespace

std::size_t prune_emptied_dirs(const std::vector<std::string>& start_dirs, const std::vector<std::string>& stop_dirs,
                               int max_per_start) {
  std::set<std::string> stops;
  for (const std::string& s : stop_dirs) {
    if (!s.empty()) stops.insert(stop_key(s));
  }
  std::vector<std::string> starts(start_dirs.begin(), start_dirs.end());
  // A path is longer than the text of its ancestors, so "/a/b/c" is tried before "/a/b". The
  // byte-order tie-break puts equal paths side by side, which std::unique needs.
  std::sort(starts.begin(), starts.end(), [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a < b;
  });
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

  std::size_t removed = 0;
  for (const std::string& start : starts) {
    std::string curr = start;
    for (int step = 0; step < max_per_start; ++step) {
      if (curr.empty() || stops.count(stop_key(curr)) != 0) break;
      const std::string w_cd = win_extended_path(curr);
      platform::Listing listing;
      if (platform::list_folder(w_cd, listing)) break;  // missing or unreadable
      if (listing.count() != 0) break;
      if (file_system_ops().rmdir(w_cd) != 0) break;
      ++removed;
      const std::string parent(path_parent(curr));
      // A root is its own parent; without this test the loop would try it again.
      if (parent == curr) break;
      curr = parent;
    }
  }
  return removed;
}

}  // namespace kestrix
