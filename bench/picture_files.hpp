#pragma once
// The picture files below a folder, for the benchmark tools that measure every picture of a tree:
// regular files whose extension (in any letter case) is one of the program's image extensions.

#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"

namespace kestrix::bench {

inline void add_picture_files(const std::string& folder, std::vector<std::string>& files) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && IMAGE_EXTS.contains(lower_ext(entry.path().string()))) {
      files.push_back(entry.path().string());
    }
  }
}

}  // namespace kestrix::bench
