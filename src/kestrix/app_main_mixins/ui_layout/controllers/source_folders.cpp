/*
 * Decides which folders may be listed as sources and whether a destination clashes with them.
 * Paths are never compared as typed: key_of cleans them, makes them absolute and turns them into
 * comparison keys, and path_within compares those keys component by component. The check before a
 * run does this text comparison first and asks the file system for folder identities only when the
 * texts show no problem. Problems come back as translation keys, with an empty view meaning that
 * none was found.
 */
#include "kestrix/app_main_mixins/ui_layout/controllers/source_folders.hpp"

#include <algorithm>

#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/platform/file_info.hpp"

namespace kestrix {

namespace {

char separator(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

// The comparison key cut into components, trailing separators ignored ("/" -> {""},
// "/a/b" -> {"", "a", "b"}, "d:\" -> {"d:"}).
std::vector<std::string> components_of(std::string_view key, char sep) {
  while (!key.empty() && key.back() == sep) key.remove_suffix(1);
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = key.find(sep, pos);
    if (end == std::string_view::npos) {
      // Reached for an empty key too, so the result has at least one component. The root becomes
      // {""}, which is the first component of every absolute POSIX path, and so contains them all.
      parts.emplace_back(key.substr(pos));
      break;
    }
    parts.emplace_back(key.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

std::string key_of(std::string_view path, PathStyle style, const CurrentDirs& cwd) {
  return path_comparison_key(full_path(clean_display_path(path, style), style, cwd), style);
}

// The check by file identity, for what the text check cannot see: a destination reached through
// a symbolic link or a bind mount into a source. The destination's deepest existing folder (the
// destination itself when it exists) and every folder above it, as the file system climbs, are
// compared with each source's folder.
std::string_view identity_check(const std::vector<std::string>& existing_sources, std::string_view dst,
                                const CurrentDirs& cwd) {
  const PathStyle style = NATIVE_PATH_STYLE;
  const std::string target = full_path(clean_display_path(dst, style), style, cwd);
  std::string existing = target;
  std::vector<platform::FileIdentity> chain = platform::folder_identity_chain(existing);
  // Climbs until a folder yields a chain. For "/mnt/out/new" with only "/mnt" present, it tries
  // "/mnt/out" and then "/mnt". A root is its own parent, so `up == existing` is what ends the
  // loop when nothing can be identified.
  while (chain.empty()) {
    const std::string up = parent_folder(existing, style);
    if (up.empty() || up == existing) return {};
    existing = up;
    chain = platform::folder_identity_chain(existing);
  }
  // True only if the loop never climbed. Otherwise the front of the chain is an ancestor of the
  // destination: for a missing "/src/new" it is "/src", which has to be reported as containing the
  // destination and not as equal to it.
  const bool dst_exists = existing == target;
  for (const std::string& src : existing_sources) {
    const auto id = platform::identity_of(full_path(clean_display_path(src, style), style, cwd));
    if (!id) continue;
    // Must come before the search below, which would also match the front of the chain and give
    // the other message.
    if (dst_exists && chain.front() == *id) return MSG_SAME_DIR;
    if (std::find(chain.begin(), chain.end(), *id) != chain.end()) return MSG_DEST_IN_SRC;
  }
  return {};
}

}  // namespace

std::string source_skipped_log_line(std::string_view path, std::string_view reason) {
  std::string line = "ℹ️ Source skipped (";
  line += reason;
  line += "): ";
  line += path;
  return line;
}

std::string source_removed_log_line(std::string_view path) {
  std::string line = "ℹ️ Removed source folder: ";
  line += path;
  return line;
}

SourceDedupResult add_source_folder_to_list(const std::vector<std::string>& dirs, std::string_view chosen,
                                            PathStyle style, const CurrentDirs& cwd) {
  std::vector<std::string> candidate = dirs;
  candidate.emplace_back(chosen);
  return deduplicate_source_paths(candidate, SOURCE_FOLDER_LIMIT, style, cwd);
}

SourceDedupResult add_source_folder_to_list(const std::vector<std::string>& dirs, std::string_view chosen) {
  return add_source_folder_to_list(dirs, chosen, NATIVE_PATH_STYLE, process_current_dirs());
}

std::string parent_folder(std::string_view path, PathStyle style) {
  const char sep = separator(style);
  std::string p(path);
  std::string anchor;  // the drive or share part, kept whole (Windows only)
  if (style == PathStyle::windows) {
    // With a single kind of separator, the drive and share tests below also work for paths typed
    // with forward slashes.
    std::replace(p.begin(), p.end(), '/', '\\');
    if (p.size() >= 2 && p[1] == ':') {
      anchor = p.substr(0, 2);
    } else if (p.rfind("\\\\", 0) == 0) {
      // For "\\srv\share\a" the server ends at index 5 and the share at 11, so the anchor is
      // "\\srv\share" and "\a" remains. A path without a third part is all anchor.
      const std::size_t server_end = p.find('\\', 2);
      const std::size_t share_end = server_end == std::string::npos ? std::string::npos : p.find('\\', server_end + 1);
      anchor = p.substr(0, share_end == std::string::npos ? p.size() : share_end);
    }
    p.erase(0, anchor.size());
  }
  auto strip_trailing = [sep](std::string s) {
    // Stripping these would turn the root "/" into an empty string.
    if (s.find_first_not_of(sep) == std::string::npos) return s;  // only separators: a root
    while (!s.empty() && s.back() == sep) s.pop_back();
    return s;
  };
  p = strip_trailing(p);
  const std::size_t cut = p.rfind(sep);
  if (cut == std::string::npos) return anchor;  // "D:" stays the drive; a bare name has no parent
  // "/a/b/" is first stripped to "/a/b", cut to "/a/" and stripped again to "/a". "/a" gives "/",
  // and "D:\x" gives "D:\".
  return anchor + strip_trailing(p.substr(0, cut + 1));
}

std::string source_chooser_initial_dir(const std::vector<std::string>& dirs, const std::string& home,
                                       PathStyle style) {
  if (dirs.empty()) return home;
  return parent_folder(dirs.back(), style);
}

bool path_within(std::string_view inner, std::string_view outer, PathStyle style, const CurrentDirs& cwd) {
  const char sep = separator(style);
  const auto a = components_of(key_of(inner, style, cwd), sep);
  const auto b = components_of(key_of(outer, style, cwd), sep);
  // Also keeps std::equal from reading past the end of `a`. Comparing whole components keeps
  // "/data/photos2" out of "/data/photos", which a plain prefix test would not.
  if (b.size() > a.size()) return false;
  return std::equal(b.begin(), b.end(), a.begin());
}

std::string_view check_sources_and_destination(const std::vector<std::string>& existing_sources,
                                               std::string_view dst_text, bool require_src, PathStyle style,
                                               const CurrentDirs& cwd) {
  if (require_src && existing_sources.empty()) return MSG_SELECT_SRC;
  const std::string_view dst = trim_ascii(dst_text);
  if (dst.empty()) return MSG_SELECT_DST;
  const std::string dst_key = key_of(dst, style, cwd);
  for (const std::string& src : existing_sources) {
    // Equality is tested first because path_within is true for equal paths as well.
    if (key_of(src, style, cwd) == dst_key) return MSG_SAME_DIR;
    if (path_within(dst, src, style, cwd)) return MSG_DEST_IN_SRC;
  }
  return {};
}

std::string_view check_sources_and_destination(const std::vector<std::string>& existing_sources,
                                               std::string_view dst_text, bool require_src) {
  // Read once, so that both checks resolve relative paths against the same directories.
  const CurrentDirs cwd = process_current_dirs();
  const std::string_view by_text =
      check_sources_and_destination(existing_sources, dst_text, require_src, NATIVE_PATH_STYLE, cwd);
  // Getting past this line also means that the destination is not blank, so identity_check has a
  // real path to climb from.
  if (!by_text.empty()) return by_text;
  return identity_check(existing_sources, trim_ascii(dst_text), cwd);
}

}  // namespace kestrix
