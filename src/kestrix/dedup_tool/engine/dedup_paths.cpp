/*
 * Turns paths into comparison keys and source folders into labels. A path is cleaned to its plain
 * form, then made absolute and normal; the containment test compares such keys as plain text, so
 * both sides must be keyed in the same style. A label starts from the source's last component or
 * its drive part, is cleaned, and is numbered when it repeats. No state is kept between calls.
 */
#include "kestrix/dedup_tool/engine/dedup_paths.hpp"

#include <map>

#include "kestrix/text/text_case.hpp"

namespace kestrix::dedup {

std::string dedup_full_path(std::string_view p) {
  std::string plain = clean_display_path(p, NATIVE_PATH_STYLE);
  // An absolute POSIX path needs no current folder (asking the system for it is a call per path).
  if (NATIVE_PATH_STYLE == PathStyle::posix && !plain.empty() && plain[0] == '/') {
    return full_path(plain, NATIVE_PATH_STYLE, CurrentDirs{});
  }
  return full_path(plain, NATIVE_PATH_STYLE, process_current_dirs());
}

std::string dedup_path_key(std::string_view p, PathStyle style, const CurrentDirs& cwd) {
  const std::string full = full_path(clean_display_path(p, style), style, cwd);
  return style == PathStyle::windows ? path_comparison_key(full, style) : full;
}

std::string dedup_path_key(std::string_view p) { return dedup_full_path(p); }

bool key_is_at_or_under(std::string_view path_key, std::string_view root_key, PathStyle style) {
  if (path_key == root_key) return true;
  const char sep = style == PathStyle::windows ? '\\' : '/';
  // Dropping trailing separators lets a root folder work like any other: "/" becomes "", and "/a"
  // then passes because its character 0 is the separator.
  std::string_view root = root_key;
  while (!root.empty() && root.back() == sep) root.remove_suffix(1);
  return path_key.size() > root.size() && path_key.substr(0, root.size()) == root && path_key[root.size()] == sep;
}

std::string sanitize_folder_label(std::string_view name, std::string_view default_label) {
  std::string s(unicode_strip(name));
  for (char& c : s) {
    // Where char is signed, a UTF-8 byte of 0x80 or above is negative and would count as a control
    // character; the cast keeps accented letters whole.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' || c == '?' ||
        c == '*') {
      c = '_';
    }
  }
  const std::size_t first = s.find_first_not_of(". ");
  if (first == std::string::npos) return std::string(default_label);
  const std::size_t last = s.find_last_not_of(". ");
  return s.substr(first, last - first + 1);
}

std::string path_drive_part(std::string_view path, PathStyle style) {
  if (style != PathStyle::windows) return {};
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return std::string(path.substr(0, 2));
  }
  auto is_sep = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 3 && is_sep(path[0]) && is_sep(path[1]) && !is_sep(path[2])) {
    const std::size_t server_end = path.find_first_of("\\/", 2);
    if (server_end == std::string_view::npos) return {};
    // A share that ends the path leaves share_end at npos, and substr then takes the whole path.
    const std::size_t share_end = path.find_first_of("\\/", server_end + 1);
    if (share_end == server_end + 1) return {};
    return std::string(path.substr(0, share_end));
  }
  return {};
}

std::vector<std::string> make_source_labels(const std::vector<std::string>& sources, PathStyle style) {
  std::vector<std::string> labels;
  std::map<std::string, int> counts;
  const char sep = style == PathStyle::windows ? '\\' : '/';
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    std::string_view path = sources[i];
    std::string raw;
    if (!path.empty() && path.back() != sep) {
      const std::size_t cut = path.find_last_of(style == PathStyle::windows ? "\\/" : "/");
      raw = std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
    }
    // With Windows paths, "D:\" leaves raw empty and "D:" leaves it ending in a colon; both give
    // "Drive_D".
    if (raw.empty() || raw.back() == ':') {
      std::string drive = path_drive_part(path, style);
      std::erase(drive, ':');
      raw = drive.empty() ? "Drive_" + n : "Drive_" + drive;
    }
    const std::string base = sanitize_folder_label(raw, "Origem_" + n);
    // Counted under the lower-cased base while the label keeps its own case: "Fotos", "fotos" give
    // "Fotos", "fotos_2".
    const int count = counts[unicode_lower(base)]++;
    labels.push_back(count == 0 ? base : base + "_" + std::to_string(count + 1));
  }
  return labels;
}

}  // namespace kestrix::dedup
