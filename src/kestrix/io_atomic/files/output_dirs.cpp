/*
 * Builds the quarantine, messenger and history paths below a library root as text, without
 * touching the file system. Caller-supplied subpaths go through append_segments, which cleans them
 * piece by piece.
 */
#include "kestrix/io_atomic/files/output_dirs.hpp"

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/platform/ascii_text.hpp"

namespace kestrix {

namespace {

// Appends each non-blank segment of `sub` (split at '/' and '\'), cleaned with `fallback`.
void append_segments(std::string& path, std::string_view sub, std::string_view fallback, PathStyle style) {
  // Splitting comes before cleaning, which would delete the separators and turn "a/b" into "ab".
  // Empty pieces are skipped, and a ".." is trimmed to nothing and replaced by the fallback, so
  // "a/../b" with "Misc" adds a/Misc/b and never climbs.
  std::size_t pos = 0;
  while (pos <= sub.size()) {
    std::size_t end = sub.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = sub.size();
    std::string_view seg = trim_ascii(sub.substr(pos, end - pos));
    if (!seg.empty()) path = join_path(path, sanitize_clean_name(seg, fallback), style);
    pos = end + 1;
  }
}

}  // namespace

std::string profile_quarantine_tag(std::string_view prof) {
  if (prof == "photos") return "Photos_And_Videos";
  if (prof == "movies") return "Movies_And_Series";
  if (prof == "music") return "Music_And_Audio";
  return "General";
}

std::string get_quarantine_dir(std::string_view dst_root, std::string_view category, std::string_view prof,
                               std::string_view extra_sub, PathStyle style) {
  std::string path = join_path(join_path(dst_root, QUARANTINE_ROOT_NAME, style), category, style);
  // An empty profile adds no folder, whereas an unknown one adds "General".
  if (!prof.empty()) path = join_path(path, profile_quarantine_tag(prof), style);
  append_segments(path, extra_sub, "Misc", style);
  return path;
}

std::string get_messengers_dir(std::string_view dst_root, std::string_view app_name, std::string_view sub_rel,
                               PathStyle style) {
  std::string_view app = app_name.empty() ? std::string_view("Other_Messengers") : app_name;
  std::string path = join_path(join_path(dst_root, MESSENGERS_ROOT_NAME, style),
                               sanitize_clean_name(app, "Other_Messengers"), style);
  append_segments(path, sub_rel, "Media", style);
  return path;
}

std::string get_history_dir(std::string_view dst_root, PathStyle style) {
  // An empty root gives an empty path, which library_lock_path tests for before it adds the lock
  // file name.
  if (dst_root.empty()) return {};
  return join_path(dst_root, HISTORY_ROOT_NAME, style);
}

}  // namespace kestrix
