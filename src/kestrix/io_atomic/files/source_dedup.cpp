/*
 * Reduces a list of folders in three passes over normalized records. The first drops blanks and
 * repeated keys, the second drops folders inside a kept one, and the third restores the input
 * order and applies the cap. The order of the passes decides which reason a skipped folder gets,
 * and keeps duplicates and sub-folders from using up places under the cap.
 */
#include "kestrix/io_atomic/files/source_dedup.hpp"

#include <algorithm>
#include <set>

#include "kestrix/platform/ascii_text.hpp"

namespace kestrix {

namespace {

struct Record {
  std::string path;
  std::string key;
  std::size_t index;
  std::vector<std::string_view> components;
};

// The key without trailing separators, split at each separator ("c:\" -> {"c:"},
// "\\server\share" -> {"", "", "server", "share"}, "/" -> {""}, "/a" -> {"", "a"}).
std::vector<std::string_view> components_of(std::string_view key, char sep) {
  while (!key.empty() && key.back() == sep) key.remove_suffix(1);
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = key.find(sep, pos);
    if (end == std::string_view::npos) {
      parts.push_back(key.substr(pos));
      break;
    }
    parts.push_back(key.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

// True when `inner` lies inside (or is) `outer`, by whole components. Paths on different drives
// or shares share no first component and never cover each other.
bool covers(const Record& outer, const Record& inner) {
  // Comparing whole components keeps "/a/bc" from counting as inside "/a/b", which a plain text
  // prefix test would get wrong.
  if (outer.components.size() > inner.components.size()) return false;
  return std::equal(outer.components.begin(), outer.components.end(), inner.components.begin());
}

}  // namespace

SourceDedupResult deduplicate_source_paths(const std::vector<std::string>& paths, int max_paths, PathStyle style,
                                           const CurrentDirs& cwd) {
  SourceDedupResult result;
  const char sep = style == PathStyle::windows ? '\\' : '/';

  std::vector<Record> records;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string_view entry = trim_ascii(paths[i]);
    if (entry.empty()) continue;
    std::string absolute = full_path(clean_display_path(entry, style), style, cwd);
    std::string key = path_comparison_key(absolute, style);
    if (!seen.insert(key).second) {
      result.skipped.emplace_back(std::move(absolute), SKIP_DUPLICATE);
      continue;
    }
    records.push_back(Record{std::move(absolute), std::move(key), i, {}});
  }
  // The components are views into each record's key, so they are made only after the vector has
  // stopped growing. A reallocation would move the strings, and views into short ones stored
  // inline would dangle.
  for (Record& r : records) r.components = components_of(r.key, sep);

  std::vector<const Record*> by_depth;
  for (const Record& r : records) by_depth.push_back(&r);
  // Shallow folders come first, so a parent is already kept when its children are tested, even if
  // the user listed "/a/b" before "/a".
  std::stable_sort(by_depth.begin(), by_depth.end(), [](const Record* a, const Record* b) {
    return a->components.size() < b->components.size();
  });

  std::vector<const Record*> kept;
  for (const Record* candidate : by_depth) {
    // Testing against the kept folders is enough: whatever lies inside a dropped folder also lies
    // inside the kept folder that covers it.
    bool inside = std::any_of(kept.begin(), kept.end(), [&](const Record* k) { return covers(*k, *candidate); });
    if (inside) {
      result.skipped.emplace_back(candidate->path, SKIP_SUBFOLDER);
    } else {
      kept.push_back(candidate);
    }
  }
  std::sort(kept.begin(), kept.end(), [](const Record* a, const Record* b) { return a->index < b->index; });

  for (const Record* r : kept) {
    if (static_cast<int>(result.kept.size()) < max_paths) {
      result.kept.push_back(r->path);
    } else {
      result.skipped.emplace_back(r->path, SKIP_LIMIT);
    }
  }
  return result;
}

SourceDedupResult deduplicate_source_paths(const std::vector<std::string>& paths, int max_paths) {
  return deduplicate_source_paths(paths, max_paths, NATIVE_PATH_STYLE, process_current_dirs());
}

}  // namespace kestrix
