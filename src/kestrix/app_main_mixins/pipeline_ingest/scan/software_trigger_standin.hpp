#pragma once
// Stand-in until the photo hygiene rules offer the listing form of the software-folder test.

#include <string>
#include <vector>

namespace kestrix {

// The text that marks the folder `dir_path` as software, from its own entry names; empty when
// nothing does.
std::string find_software_or_executable_trigger(const std::string& dir_path, const std::vector<std::string>& entry_names);

}  // namespace kestrix
