#pragma once
// The images that earlier runs transferred, by the folder they came from: how the album cover
// step finds a cover that a run of another profile already took out of a source folder.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix {

// Folder key -> (lower-cased stem of the image's source file name, stored destination in display
// form), newest manifest first and lines in file order within a manifest.
using ManifestImageIndex = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

// The key of a folder in a ManifestImageIndex: the folder in display form, made absolute and
// lexically normal, letter case kept (folders that differ only in case are different folders
// here). The builder of the index and every lookup use this one function, so both sides agree.
// Throws InvalidArgumentError when a relative folder cannot be resolved (no current folder).
std::string manifest_image_folder_key(std::string_view folder);

}  // namespace kestrix
