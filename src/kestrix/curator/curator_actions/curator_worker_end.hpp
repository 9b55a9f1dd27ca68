#pragma once
// The end every curator worker shares once its files are handled: the folders it emptied are
// pruned, then its catalog is closed. Each step runs even when the one before failed, and a
// failure is written to stderr under the worker's own tag instead of being thrown.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

struct CuratorWorkerEnd {
  // Removes the empty folders among `emptied_dirs` (and the empty parents it climbs to).
  std::function<void(const std::vector<std::string>& emptied_dirs)> prune;
  // Closes the worker's catalog; empty when the worker has none open.
  std::function<void()> close_catalog;
  // The stderr tags of a failed prune and of a failed close ("[CURATOR RESTORE ERROR]", ...).
  std::string_view prune_error_tag;
  std::string_view close_error_tag;
};

// Prunes `emptied_dirs` unless `dry_run` is set or there are none, then closes the catalog when
// there is one.
void finish_curator_worker(bool dry_run, const std::vector<std::string>& emptied_dirs, const CuratorWorkerEnd& end);

}  // namespace kestrix
