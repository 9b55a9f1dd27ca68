#pragma once
// The listing of an organised collection that the curation passes judge: a top-down walk, each
// folder before its sub-folders, names in UTF-8 byte order (the reproducible form of "as the file
// system lists them"), no link or mount point entered, a folder that cannot be read passed over
// without a message.

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestrix::curation {

struct CollectionListOptions {
  // Lower-case folder names that are not entered (compared with the name's lower case).
  std::set<std::string, std::less<>> skipped_folder_names;
  // Files kept in the listing (all when empty); given the file name.
  std::function<bool(std::string_view file_name)> keep_file;
  // When set, an error other than a folder that cannot be opened (missing, not a folder, no
  // permission, a link: those are passed over) ends the walk there: the files found so far stay
  // and this is told the error. Unset, every failing folder is passed over.
  std::function<void(std::error_code error)> on_walk_error;
  // Test seam, handed to the walker: called with a folder's path before it is opened; an error
  // makes that folder fail with it.
  std::function<std::error_code(const std::string& path)> before_list;
};

// Whether a walk error only means that the folder cannot be opened for listing (it is missing,
// is not a folder, may not be read, or is a link), as opposed to an I/O or system failure.
bool folder_cannot_be_listed(std::error_code error);

// The plain paths of the files below `collection_folder`, built from the folder as given. The
// walk itself goes through the long form. An unreadable top gives an empty list.
std::vector<std::string> list_collection_files(const std::string& collection_folder,
                                               const CollectionListOptions& options = {});

}  // namespace kestrix::curation
