/*
 * Runs a worker's two closing steps, each behind its own handler, so that a standard exception
 * from the prune does not leave the catalog open.
 */
#include "kestrix/curator/curator_actions/curator_worker_end.hpp"

#include <exception>
#include <iostream>

namespace kestrix {

void finish_curator_worker(bool dry_run, const std::vector<std::string>& emptied_dirs, const CuratorWorkerEnd& end) {
  if (!dry_run && !emptied_dirs.empty() && end.prune) {
    try {
      end.prune(emptied_dirs);
    } catch (const std::exception& e) {
      std::cerr << end.prune_error_tag << " " << e.what() << "\n";
    }
  }
  // Independent of `dry_run`: a close function that is set gets called.
  if (end.close_catalog) {
    try {
      end.close_catalog();
    } catch (const std::exception& e) {
      std::cerr << end.close_error_tag << " " << e.what() << "\n";
    }
  }
}

}  // namespace kestrix
