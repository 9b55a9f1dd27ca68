/*
 * Works out which files a leftover staging file could have been copied from and hands that mapping
 * to the sweeps of staging_leftovers, which do the removing. A finder run derives the source from
 * the folder layout, swapping an output folder for its source folder, while the journal-driven
 * sweeps take it from recorded path pairs. Report leftovers have no such source, so they are
 * judged by name and owner and unlinked here.
 */
#include "kestrix/dedup_tool/engine/dedup_staging_sweep.hpp"

#include <sys/stat.h>

#include "kestrix/dedup_tool/engine/dedup_reports.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/staging_leftovers.hpp"
#include "kestrix/platform/dir_walker.hpp"

namespace kestrix::dedup {

namespace {

constexpr std::string_view DEDUP_STAGING_TAG = ".staging_dedup_";

// A missing key and a value that is not a string both give "", so copies_of skips such an entry
// instead of throwing.
std::string text_of(const JsonValue& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

std::string unnumbered_name(const std::string& w_path) {
  const std::size_t slash = w_path.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = w_path.rfind('.');
  // A dot starts an extension only when the name has something other than dots before it; for
  // ".bashrc", or when the last dot is in a folder name, the digits are looked for at the very
  // end.
  if (dot == std::string::npos || dot <= name_start || w_path.find_first_not_of('.', name_start) >= dot) {
    dot = w_path.size();
  }
  std::size_t digits = dot;
  while (digits > name_start && w_path[digits - 1] >= '0' && w_path[digits - 1] <= '9') --digits;
  // Needs three or more digits, an underscore before them and at least one character before that.
  // For "a_001.jpg" dot is 5 and digits is 2, which gives "a" + ".jpg"; "a_01.jpg" and "_001.jpg"
  // come back unchanged.
  if (dot - digits < 3 || digits <= name_start + 1 || w_path[digits - 1] != '_') return w_path;
  return w_path.substr(0, digits - 1) + w_path.substr(dot);
}

int sweep_run_staging_leftovers(const std::vector<std::string>& output_roots, const std::map<int, std::string>& labels,
                                const std::vector<std::string>& source_dirs) {
  // (output folder of a label, source folder), file-system forms.
  std::vector<std::pair<std::string, std::string>> mirrors;
  std::vector<std::string> folders;
  for (const std::string& root : output_roots) {
    for (const auto& [idx, label] : labels) {
      // The key of a label is an index into source_dirs; one out of range has no source folder, so
      // its output folder is not swept.
      if (idx < 0 || static_cast<std::size_t>(idx) >= source_dirs.size()) continue;
      const std::string w_out = win_extended_path(join_path(root, label));
      mirrors.emplace_back(w_out, win_extended_path(source_dirs[static_cast<std::size_t>(idx)]));
      folders.push_back(w_out);
    }
  }
  const StagingSweepCounts counts =
      sweep_staging_leftovers(folders, DEDUP_STAGING_TAG, true, [&](const std::string& w_target) {
        std::vector<std::string> out;
        for (const auto& [w_out, w_src] : mirrors) {
          // The slash test keeps "/d/L2/a" from passing as a file below "/d/L".
          if (w_target.size() <= w_out.size() + 1 || w_target.compare(0, w_out.size(), w_out) != 0 ||
              w_target[w_out.size()] != '/') {
            continue;
          }
          const std::string rel = w_target.substr(w_out.size());
          out.push_back(w_src + rel);
          // The number may be part of the source's own name or added at the destination, so both
          // are offered: with "/d/L" mirroring "/s", "/d/L/p/a_001.jpg" yields "/s/p/a_001.jpg",
          // then "/s/p/a.jpg".
          const std::string plain = unnumbered_name(w_src + rel);
          if (plain != out.back()) out.push_back(plain);
        }
        return out;
      });
  return counts.removed;
}

namespace {

// The targets (file-system forms) of the entries that pass `may_touch`, each with the file it
// was copied from: with `back`, original_src from final_dst (a rollback's copy), else final_dst
// from original_src (the run's copy).
std::multimap<std::string, std::string> copies_of(
    const std::vector<JsonValue>& entries, bool back,
    const std::function<bool(const std::string& original_src, const std::string& final_dst)>& may_touch) {
  // A multimap, so entries that share a target keep every possible source.
  std::multimap<std::string, std::string> out;
  for (const JsonValue& entry : entries) {
    if (text_of(entry, "type") != "move") continue;
    const std::string original = text_of(entry, "original_src");
    const std::string final_dst = text_of(entry, "final_dst");
    if (original.empty() || final_dst.empty() || !may_touch(original, final_dst)) continue;
    if (back) {
      out.emplace(win_extended_path(original), win_extended_path(final_dst));
    } else {
      out.emplace(win_extended_path(final_dst), win_extended_path(original));
    }
  }
  return out;
}

}  // namespace

int sweep_rollback_staging_leftovers(const std::vector<JsonValue>& entries,
                                     const std::function<bool(const std::string& original_src,
                                                              const std::string& final_dst)>& may_touch) {
  return sweep_staging_beside_targets(copies_of(entries, true, may_touch), DEDUP_STAGING_TAG, unnumbered_name).removed;
}

int sweep_run_staging_of_batch(const std::vector<JsonValue>& entries,
                               const std::function<bool(const std::string& original_src,
                                                        const std::string& final_dst)>& may_touch) {
  return sweep_staging_beside_targets(copies_of(entries, false, may_touch), DEDUP_STAGING_TAG, unnumbered_name)
      .removed;
}

int sweep_report_staging_leftovers(const std::string& dst_root) {
  const std::string w_root = win_extended_path(dst_root);
  platform::Listing listing;
  if (platform::list_folder(w_root, listing)) return 0;
  int removed = 0;
  for (const platform::DirEntry& e : listing.files) {
    if (e.is_link || !e.name.starts_with(DEDUP_REPORT_PREFIX)) continue;
    const auto parsed = parse_staging_leftover_name(e.name, ".staging_");
    if (!parsed || !(parsed->first.ends_with(".csv") || parsed->first.ends_with(".html")) ||
        staging_owner_alive(parsed->second)) {
      continue;
    }
    const std::string w_path = join_path(w_root, e.name);
    struct stat st {};
    // lstat judges the entry itself rather than what a link points to, and catches a change since
    // the listing; only a regular file is unlinked.
    if (file_system_ops().lstat(w_path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (file_system_ops().unlink(w_path) == 0) ++removed;
  }
  return removed;
}

}  // namespace kestrix::dedup
