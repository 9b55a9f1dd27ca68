#pragma once
// Small file-system steps of the engine, each through the file-system seam.

#include <string>
#include <string_view>

namespace kestrix::transfer {

// True when anything (file, folder, link, even a dangling one) has this name.
bool name_taken(const std::string& w_path);

// The folder part of a path ("/" for a file at the root, "" for a bare name).
std::string parent_folder(std::string_view path);

// Creates `w_folder` and every missing parent (mode 0777 less the umask); an existing folder is
// fine. 0, or the error number (ENOTDIR when a part is not a folder).
int make_folders(const std::string& w_folder);

}  // namespace kestrix::transfer
