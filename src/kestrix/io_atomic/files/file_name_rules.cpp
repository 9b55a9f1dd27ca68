/*
 * Splits names into stem and extension, and looks up a companion file by name without regard to
 * letter case. A lookup first asks the file system for the exact name, and lists the folder only
 * when that fails. The listed names then go through one folding function, so both sides of each
 * comparison are treated alike.
 */
#include "kestrix/io_atomic/files/file_name_rules.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/platform/dir_walker.hpp"

namespace kestrix {

SplitExt splitext(std::string_view path) {
  // The extension is a suffix of the path, so cutting its length off the end leaves the root:
  // "a/IMG_1.HEIC" has 12 bytes, ".HEIC" 5, and the root is the first 7.
  const std::string_view ext = name_extension(path_file_name(path));
  return {std::string(path.substr(0, path.size() - ext.size())), std::string(ext)};
}

std::string lower_ext(std::string_view path) { return ascii_lower(splitext(path_file_name(path)).ext); }

std::string name_case_fold(std::string_view name) {
  if (utf8_invalid_offset(name) == std::string_view::npos) return unicode_lower(name);
  return ascii_lower(name);
}

std::optional<std::string> pick_name_ignoring_case(const std::vector<std::string>& names, std::string_view wanted) {
  if (std::find(names.begin(), names.end(), wanted) != names.end()) return std::string(wanted);
  const std::string wanted_lower = name_case_fold(wanted);
  const std::string* best = nullptr;
  for (const std::string& n : names) {
    if (name_case_fold(n) != wanted_lower) continue;
    // Keeping the smallest match makes the result independent of the order of `names`: "IMG_1.AAE"
    // wins over "IMG_1.aae".
    if (best == nullptr || n < *best) best = &n;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<std::string> find_companion_ignoring_case(std::string_view dir, std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string exact = join_path(dir, name);
  struct stat st {};
  if (file_system_ops().lstat(win_extended_path(exact), &st) == 0) return exact;
  platform::Listing listing;
  if (platform::list_folder(win_extended_path(dir), listing, platform::ListOptions{.sorted = true})) {
    return std::nullopt;
  }
  std::vector<std::string> files;
  files.reserve(listing.files.size());
  for (const platform::DirEntry& e : listing.files) files.push_back(e.name);
  std::optional<std::string> found = pick_name_ignoring_case(files, name);
  if (!found) return std::nullopt;
  return join_path(dir, *found);
}

}  // namespace kestrix
