/*
 * Works on paths as text: it builds comparison keys, finds the root a batch was written under,
 * names restored files and compares drives. A raw path goes through clean_display_path and
 * full_path before its drive is measured, because drive_length looks only for backslashes under
 * the Windows style. The overloads without a style pass the native style and the process's current
 * directories to the full versions.
 */
#include "kestrix/undo_engine/undo_paths.hpp"

#include <fmt/format.h>

#include <vector>

#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/text/text_case.hpp"

namespace kestrix::undo {

namespace {

char separator_of(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

bool is_sep(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

// Length of the drive part of an absolute, normalised path ("C:", "\\server\share"); 0 for POSIX.
std::size_t drive_length(std::string_view abs, PathStyle style) {
  if (style != PathStyle::windows) return 0;
  if (abs.size() >= 2 && abs[0] == '\\' && abs[1] == '\\') {
    const std::size_t server_end = abs.find('\\', 2);
    if (server_end == std::string_view::npos) return abs.size();
    // The separator after the share is not counted: in "\\srv\share\x" the server ends at offset 5
    // and the share at 11, so the length is 11. A path that stops early counts as drive to its
    // end.
    const std::size_t share_end = abs.find('\\', server_end + 1);
    return share_end == std::string_view::npos ? abs.size() : share_end;
  }
  if (abs.size() >= 2 && abs[1] == ':') return 2;
  return 0;
}

}  // namespace

std::string folder_key(std::string_view folder, PathStyle style, const CurrentDirs& cwd) {
  if (folder.empty()) return {};
  const std::string plain = clean_display_path(folder, style);
  return path_comparison_key(full_path(plain, style, cwd), style);
}

std::string folder_key(std::string_view folder) {
  return folder_key(folder, NATIVE_PATH_STYLE, process_current_dirs());
}

std::string _infer_manifest_dest_root(std::string_view final_dst, PathStyle style, const CurrentDirs& cwd) {
  if (final_dst.empty()) return {};
  const std::string abs = full_path(clean_display_path(final_dst, style), style, cwd);
  const char sep = separator_of(style);
  const std::size_t drive_len = drive_length(abs, style);
  // Segments after the drive, each with the offset where it starts.
  std::size_t pos = drive_len;
  while (pos < abs.size()) {
    while (pos < abs.size() && abs[pos] == sep) ++pos;
    if (pos >= abs.size()) break;
    std::size_t end = abs.find(sep, pos);
    if (end == std::string::npos) end = abs.size();
    const std::string_view segment = std::string_view(abs).substr(pos, end - pos);
    // The first match from the left wins, so a matching folder nested inside another never moves
    // the root deeper.
    if (is_kestrix_folder_name(segment)) {
      std::string root = abs.substr(0, pos);
      // Drop the separator before the segment unless it is the root separator.
      if (root.size() > drive_len + 1 && root.back() == sep) root.pop_back();
      if (root.size() == drive_len) root.push_back(sep);
      return path_comparison_key(root, style);
    }
    pos = end;
  }
  return path_comparison_key(catalog::parent_folder(abs, style), style);
}

std::string _infer_manifest_dest_root(std::string_view final_dst) {
  return _infer_manifest_dest_root(final_dst, NATIVE_PATH_STYLE, process_current_dirs());
}

bool is_kestrix_folder_name(std::string_view name) {
  // Searching backwards from position 0 tests only the start of the name. The space belongs to the
  // prefix, so "Kestrix" alone or "Kestrixes" does not match.
  return unicode_lower(name).rfind("kestrix ", 0) == 0;
}

bool is_collection_folder_name(std::string_view name) {
  const std::string lower = unicode_lower(name);
  if (lower.rfind("kestrix ", 0) != 0) return false;
  return lower != "kestrix documents" && lower != "kestrix messengers" && lower != "kestrix history" &&
         lower != "kestrix quarantine";
}

std::string restore_name(std::string_view original_src, int counter, PathStyle style) {
  std::size_t name_start = original_src.size();
  while (name_start > 0 && !is_sep(original_src[name_start - 1], style)) --name_start;
  std::size_t dot = original_src.rfind('.');
  std::size_t split = original_src.size();
  // The dot must lie after the first character of the name. In "a.b/c" the last dot belongs to the
  // folder, and in ".profile" it opens the name, so both get the suffix at their end; "a.tar.gz"
  // becomes "a.tar_restored_001.gz".
  if (dot != std::string_view::npos && dot > name_start) {
    // A name made of dots only before the extension ("..x") has no extension either.
    bool only_dots_before = true;
    for (std::size_t i = name_start; i < dot; ++i) {
      if (original_src[i] != '.') only_dots_before = false;
    }
    if (!only_dots_before) split = dot;
  }
  return fmt::format("{}_restored_{:03d}{}", original_src.substr(0, split), counter, original_src.substr(split));
}

std::string drive_part(std::string_view absolute_path, PathStyle style) {
  const std::size_t len = drive_length(absolute_path, style);
  std::string drive(absolute_path.substr(0, len));
  // Raises ASCII letters only, so that "c:" and "C:" compare equal in same_volume.
  for (char& c : drive) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return drive;
}

bool same_volume(std::string_view final_dst, std::string_view original_src, PathStyle style, const CurrentDirs& cwd) {
  const std::string a = full_path(clean_display_path(final_dst, style), style, cwd);
  const std::string b = full_path(clean_display_path(original_src, style), style, cwd);
  return drive_part(a, style) == drive_part(b, style);
}

}  // namespace kestrix::undo
