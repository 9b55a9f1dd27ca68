#include "kestrix/media_cinema_audio/audio/manifest_image_index.hpp"

#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

std::string manifest_image_folder_key(std::string_view folder) {
  const std::string display = clean_display_path(folder);
  return path_comparison_key(full_path(display, NATIVE_PATH_STYLE, process_current_dirs()), NATIVE_PATH_STYLE);
}

}  // namespace kestrix
