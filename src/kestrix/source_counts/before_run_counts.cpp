/*
 * Walks each source folder and adds up files and bytes, in total and per media class, in one
 * BeforeStats. The work happens in two callbacks handed to the walker: one prunes a folder's
 * subfolders, measures its files and answers whether to go on, the other decides which listing
 * errors are printed. Both share the local variables of the counting function. The record leaves
 * as name and value pairs, from which the JSON object is built, and is read back from the same
 * flat keys.
 */
#include "kestrix/source_counts/before_run_counts.hpp"

#include <cstdio>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/dir_walker.hpp"

namespace kestrix {

std::vector<std::pair<std::string, std::int64_t>> BeforeStats::entries() const {
  std::vector<std::pair<std::string, std::int64_t>> out = {{"total_files", total_files}, {"total_bytes", total_bytes}};
  // The returned vector lives until the loop ends, so its strings can be moved out instead of
  // copied.
  for (auto& entry : breakdown.entries()) out.push_back(std::move(entry));
  return out;
}

JsonValue BeforeStats::to_json() const {
  JsonValue out = JsonValue::object();
  for (const auto& [key, value] : entries()) out[key] = value;
  return out;
}

BeforeStats BeforeStats::from_json(const JsonValue& map) {
  BeforeStats s;
  if (!map.is_object()) return s;
  auto read = [&](const char* key, std::int64_t& into) {
    auto it = map.find(key);
    if (it != map.end() && it->is_number_integer()) into = it->get<std::int64_t>();
  };
  read("total_files", s.total_files);
  read("total_bytes", s.total_bytes);
  // The breakdown's keys lie beside the two totals in one flat object, so it reads the same map.
  s.breakdown = MediaBreakdown::from_json(map);
  return s;
}

namespace {

// The listing's own flag settles the matter without a stat. A failed stat answers false, so such a
// folder stays in the list.
bool subfolder_is_link(const platform::WalkFolder& folder, const platform::DirEntry& entry) {
  if (entry.is_link) return true;
  platform::WalkStatus st;
  if (folder.stat(entry, st)) return false;
  return is_reparse_or_symlink_status(file_info_of_entry(st.is_symlink, st.is_mount_point));
}

}  // namespace

BeforeStats collect_before_run_snapshot(const std::vector<std::string>& source_dirs, std::stop_token stop,
                                        const BeforeCountSeams& seams) {
  BeforeStats stats;
  platform::WalkOptions options;
  options.before_list = seams.before_list;
  options.after_list = seams.after_list;
  platform::WalkVisitor visitor;
  visitor.before = [&](platform::WalkFolder& folder) {
    if (stop.stop_requested()) return platform::WalkAction::stop;
    auto& subs = folder.subfolders();
    // Works on the folder's own list, so an erased subfolder is not entered. The name tests come
    // first because the link test may cost a stat.
    std::erase_if(subs, [&](const platform::DirEntry& e) {
      if (TOXIC_DIR_NAMES.contains(unicode_lower(e.name))) return true;
      if (!e.name.empty() && e.name.front() == '.') return true;
      return subfolder_is_link(folder, e);
    });
    for (const platform::DirEntry& entry : folder.files()) {
      const std::string ext = file_extension(entry.name);
      // Blocked extensions are dropped before the stat, so they cost no measuring and appear in no
      // total.
      if (SYSTEM_EXTS_BLOCK.contains(ext)) continue;
      platform::WalkStatus st;
      // The size of what the name leads to: a link counts with its target's size.
      if (folder.stat(entry, st, /*follow_link=*/true)) continue;
      const auto size = static_cast<std::int64_t>(st.size);
      stats.total_files += 1;
      stats.total_bytes += size;
      stats.breakdown.add(media_class_of_extension(ext), 1, size);
    }
    return platform::WalkAction::proceed;
  };
  for (const std::string& src : source_dirs) {
    // A stop inside a walk ends that walk; this test keeps the next source from being started.
    if (stop.stop_requested()) break;
    const std::string top = win_extended_path(src);
    if (top.empty()) continue;
    // Folders whose listing fails are passed over silently; only a source that cannot be walked
    // at all (it exists but cannot be listed) gets a line.
    visitor.on_error = [&](const std::string& path, std::error_code ec) {
      // The path is compared with the converted one given to the walker, not with src, which
      // serves only for the message. The callback is set anew for each source because it refers to
      // this round's src and top.
      if (path != top || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return;
      std::fprintf(stderr, "[BEFORE SNAPSHOT I/O WARNING] Cannot walk '%s': %s\n", src.c_str(), ec.message().c_str());
      std::fflush(stderr);
    };
    platform::walk_directory(top, visitor, options);
  }
  return stats;
}

}  // namespace kestrix
