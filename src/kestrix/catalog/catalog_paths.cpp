/*
 * Turns a destination path into the forms used to match catalog rows, and tests paths on disk. The
 * versions that take a style and current folders can apply either system's rules, while the short
 * ones use the running system's.
 */
#include "kestrix/catalog/catalog_paths.hpp"

#include <sys/stat.h>

namespace kestrix::catalog {

std::array<std::string, 3> destination_forms(std::string_view path, PathStyle style, const CurrentDirs& cwd) {
  return {std::string(path), clean_display_path(path, style), win_extended_path(path, style, cwd)};
}

std::array<std::string, 3> destination_forms(std::string_view path) {
  return {std::string(path), clean_display_path(path), win_extended_path(path)};
}

std::string library_key(std::string_view final_dst, PathStyle style, const CurrentDirs& cwd) {
  return path_comparison_key(full_path(clean_display_path(final_dst, style), style, cwd), style);
}

std::string library_key(std::string_view final_dst) {
  // Under the running (POSIX) rules the file-system form is the absolute, normalised path.
  return path_comparison_key(win_extended_path(clean_display_path(final_dst)), NATIVE_PATH_STYLE);
}

bool path_exists(std::string_view path) {
  // A NUL would cut the path short in stat and test another file, so such a path counts as absent.
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  const std::string fs_path = win_extended_path(path);
  struct stat st {};
  return ::stat(fs_path.c_str(), &st) == 0;
}

}  // namespace kestrix::catalog
