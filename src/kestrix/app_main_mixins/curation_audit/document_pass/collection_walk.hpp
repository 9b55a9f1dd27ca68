#pragma once
// The listing of an organised collection that the curation passes judge: a top-down walk, each
// folder before its sub-folders, names in UTF-8 byte order (the reproducible form of "as the file
// system lists them"), no link or mount point entered, a folder that cannot be read passed over
// without a message.

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::curation {

struct CollectionListOptions {
  // Lower-case folder names that are not entered (compared with the name's lower case).
  std::set<std::string, std::less<>> skipped_folder_names;
  // Files kept in the listing (all when empty); given the file name.
  std::function<bool(std::string_view file_name)> keep_file;
};

// The plain paths of the files below `collection_folder`, built from the folder as given. The
// walk itself goes through the long form. An unreadable top gives an empty list.
std::vector<std::string> list_collection_files(const std::string& collection_folder,
                                               const CollectionListOptions& options = {});

}  // namespace kestrix::curation
