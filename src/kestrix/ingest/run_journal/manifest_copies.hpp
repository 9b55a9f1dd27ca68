#pragma once
// The copies of one run manifest. A run journals each line into its primary file in the per-user
// log folder first and into the mirror of the same name in the destination's history folder
// after it, so a process killed in between leaves the mirror one line (or one group) short; a
// mirror that could not take a line stays short for good. Whoever reads a past run's manifest
// back (the rollback's batch list, the catalog's reconcile) gathers the same-named copies of the
// folders it knows and reads the largest.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::run_journal {

// True for "manifest_<anything>.jsonl" (both parts compared case-sensitively).
bool is_manifest_name(std::string_view name);

// The index of the largest of `paths` by their size on disk (a copy that cannot be examined counts
// below an empty one); the first of equal sizes. 0 for an empty list.
std::size_t largest_copy(const std::vector<std::string>& paths);

// The names of the manifests in `folder`, as listed (unsorted); false when the folder cannot be
// listed (`error` gets errno, and the names are cleared).
bool list_manifest_names(const std::string& folder, std::vector<std::string>& names, int& error);

// One manifest name and every copy of it found.
struct ManifestCopies {
  std::string name;
  std::vector<std::string> paths;  // folder joined with the name, in the order of the folders
  std::size_t chosen = 0;          // largest_copy(paths)
  const std::string& read_path() const { return paths[chosen]; }
};

// Every manifest name of `folders`, in byte order of the names (oldest run first), with its
// copies. A folder that cannot be listed is passed over after `on_list_error(folder, errno)`.
std::vector<ManifestCopies> gather_manifest_copies(
    const std::vector<std::string>& folders,
    const std::function<void(const std::string& folder, int error)>& on_list_error = {});

}  // namespace kestrix::run_journal
