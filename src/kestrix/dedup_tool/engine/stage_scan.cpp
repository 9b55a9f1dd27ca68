// Stage 1: the sources walked in priority order into file records grouped by size.

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kestrix/text/text_case.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/dedup_tool/engine/dedup_paths.hpp"
#include "kestrix/dedup_tool/engine/dedup_tables.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/dir_walker.hpp"

namespace kestrix::dedup {

namespace {

constexpr const char* LINK_DETAIL = "NTFS Reparse/Symlink";
// A file named as a copy in progress of a running process: left alone, never compared.
constexpr const char* STAGING_DETAIL = "C\u00f3pia em andamento de outro processo (staging)";

}  // namespace

// The walk of one source: at each folder the pause and cancel check, the subfolders the walk
// may enter, then the folder's files in listing order, each recorded, set aside or passed over.
class DedupEngine::SourceScan {
 public:
  SourceScan(DedupEngine& engine, DedupMetrics& metrics, std::size_t src_idx, std::string top)
      : engine_(engine), st_(engine.state_), metrics_(metrics), src_idx_(static_cast<int>(src_idx)),
        top_(std::move(top)) {}

  // Walks the source; false when the run was cancelled in it.
  bool walk(const platform::WalkOptions& options) {
    platform::WalkVisitor visitor;
    visitor.before = [this](platform::WalkFolder& folder) { return visit_folder(folder); };
    visitor.on_error = [this](const std::string& path, std::error_code ec) { report_unlistable(path, ec); };
    platform::walk_directory(top_, visitor, options);
    return !cancelled_;
  }

 private:
  platform::WalkAction visit_folder(platform::WalkFolder& folder) {
    if (engine_._wait_if_paused_or_cancelled()) {
      cancelled_ = true;
      return platform::WalkAction::stop;
    }
    const std::string plain = clean_display_path(folder.path());
    // Locked is a property of the file's own folder: a locked reference nested in another
    // source keeps its files untouched whichever source reaches them first.
    const bool folder_locked = engine_._is_in_locked_ref(plain);
    keep_walkable_subfolders(folder, plain);
    const std::string dir_key = engine_.key_of(plain);
    for (const platform::DirEntry& entry : folder.files()) consider_file(folder, entry, plain, dir_key, folder_locked);
    return platform::WalkAction::proceed;
  }

  // The subfolders the walk enters, in their order: no system or dot folder, nothing under the
  // destination, no link or junction, no software folder.
  void keep_walkable_subfolders(platform::WalkFolder& folder, const std::string& plain) {
    std::vector<platform::DirEntry> kept;
    for (const platform::DirEntry& entry : folder.subfolders()) {
      const std::string sub = join_path(plain, entry.name);
      if (SYSTEM_PROTECTED_DIRS.contains(unicode_lower(entry.name)) || entry.name.starts_with(".") ||
          engine_._is_under_dst(sub)) {
        continue;
      }
      if (is_link_or_junction(folder, entry)) {
        st_.csv_rows.push_back({"SKIPPED_SYMLINK_OR_JUNCTION", "PROTECTED", 0, "", "", sub, LINK_DETAIL});
        continue;
      }
      if (engine_.opt_.protect_software_dirs && is_software_folder(folder, entry, sub)) continue;
      kept.push_back(entry);
    }
    folder.subfolders() = std::move(kept);
  }

  static bool is_link_or_junction(platform::WalkFolder& folder, const platform::DirEntry& entry) {
    if (entry.is_link) return true;
    platform::WalkStatus ws;
    // A mount point below a source counts as a junction: it leads onto another volume.
    if (!folder.stat(entry, ws)) return ws.is_symlink || ws.is_mount_point;
    return false;
  }

  // True (counted, logged and reported) when the subfolder holds a software trigger.
  bool is_software_folder(platform::WalkFolder& folder, const platform::DirEntry& entry, const std::string& sub) {
    // The listing taken for the test is the one the walk uses on entering the folder.
    std::error_code ec;
    const platform::Listing* listing = folder.list_subfolder(entry.name, ec);
    const std::string trigger = listing != nullptr ? software_trigger_in(listing->entry_names()) : std::string();
    if (trigger.empty()) return false;
    ++metrics_.software_dirs_skipped;
    st_.protected_sw_roots.insert(engine_.key_of(sub));
    engine_.log("\U0001F6E1\uFE0F Pasta de software protegida (" + trigger + "): " + sub);
    st_.csv_rows.push_back({"SKIPPED_SOFTWARE_DIR", "PROTECTED", 0, "", "", sub, "Trigger: " + trigger});
    return true;
  }

  void consider_file(platform::WalkFolder& folder, const platform::DirEntry& entry, const std::string& plain,
                     const std::string& dir_key, bool folder_locked) {
    const std::string& name = entry.name;
    if (is_os_junk_filename(name)) return;
    // A staging file another run of the program may still be writing (a photo run filing into
    // this library) is that run's: neither temporary junk nor a file to compare. Its name is all
    // that tells it (a user's file may bear such a name), so it is reported as passed over.
    const bool live_staging = is_live_staging_name(name);
    std::string path = join_path(plain, name);
    std::string path_norm = engine_.key_of(path);
    // The key made once serves the destination test and the seen paths.
    if (key_is_at_or_under(path_norm, engine_.dst_key_)) return;
    if (!st_.seen_paths_norm.insert(path_norm).second) return;
    // One status per file, taken relative to the open folder without following a link.
    platform::WalkStatus ws;
    if (std::error_code ec = folder.stat(entry, ws)) {
      ++metrics_.errors;
      return;
    }
    // Links, folders, FIFOs, sockets and devices are no files to compare.
    if (ws.is_symlink || ws.is_directory || !ws.is_regular) return;
    // The same file reached again (a hard link, a source repeated through a link or a bind
    // mount) is no duplicate of itself: moving the "copy" would move the master.
    if (!st_.seen_file_ids.insert({ws.device, ws.inode}).second) return;
    if (live_staging) {
      st_.csv_rows.push_back(
          {"SKIPPED_STAGING_FILE", "PROTECTED", static_cast<std::int64_t>(ws.size), "", "", path, STAGING_DETAIL});
      return;
    }
    if (skip_cloud_only(path, ws)) return;
    const auto size = static_cast<std::int64_t>(ws.size);
    if (engine_.opt_.isolate_temp_junk && !folder_locked && is_temp_junk_filename(name)) {
      st_.temp_junk_files.push_back({path, src_idx_, size});
      return;
    }
    if (engine_.allowed_exts_ && !engine_.allowed_exts_->contains(unicode_lower(name_extension(name)))) return;
    ++metrics_.total_scanned;
    metrics_.total_bytes += size;
    if (size == 0) {
      ++metrics_.zero_byte_skipped;
      return;
    }
    if (size < engine_.min_file_size_) return;
    DedupFileRecord rec;
    rec.path = std::move(path);
    rec.path_norm = std::move(path_norm);
    rec.dir_norm = dir_key;
    rec.dir_disp = plain;
    rec.src_idx = src_idx_;
    rec.locked = folder_locked;
    rec.size = size;
    rec.mtime_ns = ws.mtime_sec * 1000000000LL + ws.mtime_nsec;
    rec.mtime = static_cast<double>(ws.mtime_sec) + static_cast<double>(ws.mtime_nsec) / 1e9;
    rec.dev = ws.device;
    rec.inode = ws.inode;
    add_record(std::move(rec));
  }

  // True (counted, the first five logged, reported) for a file that is only in the cloud.
  bool skip_cloud_only(const std::string& path, const platform::WalkStatus& ws) {
    const DedupSeams& seams = engine_.opt_.seams;
    const bool cloud = seams.is_cloud_only ? seams.is_cloud_only(path)
                                           : is_cloud_only_placeholder(path, file_info_of_entry(ws.is_symlink, false));
    if (!cloud) return false;
    const std::int64_t n = metrics_.cloud_only_skipped.value_or(0) + 1;
    metrics_.cloud_only_skipped = n;
    if (n <= 5) engine_.log("\u2601\uFE0F Arquivo somente na nuvem ignorado (OneDrive/Cloud): " + path);
    st_.csv_rows.push_back({"SKIPPED_CLOUD_ONLY", "CLOUD_PLACEHOLDER", static_cast<std::int64_t>(ws.size), "", "", path,
                            "Arquivo n\u00e3o baixado localmente"});
    return true;
  }

  // The record joins its size group; every 500th scanned file reports progress.
  void add_record(DedupFileRecord rec) {
    const std::int64_t size = rec.size;
    st_.size_groups[size].push_back(st_.all_files.size());
    st_.all_files.push_back(std::move(rec));
    if (metrics_.total_scanned % 500 == 0) {
      engine_.opt_.progress_cb("Est\u00e1gio 1/4: " + grouped_count(metrics_.total_scanned) + " arquivos...", 15.0,
                               metrics_);
    }
  }

  void report_unlistable(const std::string& path, std::error_code ec) {
    // A source that went away (or is no folder) contributes nothing, silently.
    if (path == top_ && (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)) return;
    ++st_.unlistable_folders;
    std::fprintf(stderr, "[DEDUP SCAN LIST WARNING] Cannot list '%s': %s\n", clean_display_path(path).c_str(),
                 ec.message().c_str());
    std::fflush(stderr);
  }

  DedupEngine& engine_;
  DedupRunState& st_;
  DedupMetrics& metrics_;
  const int src_idx_;
  const std::string top_;
  bool cancelled_ = false;
};

bool DedupEngine::stage_scan(DedupMetrics& metrics) {
  DedupRunState& st = state_;
  platform::WalkOptions walk_options;
  walk_options.sorted = true;  // code point order: every upper-case ASCII letter before lower case
  walk_options.before_list = opt_.seams.before_list;
  walk_options.after_list = opt_.seams.after_list;

  bool cancelled = false;
  for (std::size_t src_idx = 0; src_idx < source_dirs_.size() && !cancelled; ++src_idx) {
    if (_wait_if_paused_or_cancelled()) {
      cancelled = true;
      break;
    }
    SourceScan scan(*this, metrics, src_idx, win_extended_path(source_dirs_[src_idx]));
    if (!scan.walk(walk_options)) cancelled = true;
  }
  if (cancelled) {
    metrics.cancelled = true;
    return false;
  }

  for (const auto& [size, members] : st.size_groups.groups()) {
    if (members.size() >= 2) st.size_candidates.insert(st.size_candidates.end(), members.begin(), members.end());
  }
  log("\u2714 Est\u00e1gio 1: " + grouped_count(metrics.total_scanned) + " arquivos (" +
      format_bytes_human(metrics.total_bytes) + "). Candidatos mesmo tamanho: " +
      grouped_count(static_cast<std::int64_t>(st.size_candidates.size())) +
      " | Tempor\u00e1rios detectados: " + grouped_count(static_cast<std::int64_t>(st.temp_junk_files.size())) + ".");
  if (st.unlistable_folders > 0) {
    log("\u26A0\uFE0F Est\u00e1gio 1: " + grouped_count(st.unlistable_folders) +
        " pasta(s) n\u00e3o puderam ser lidas.");
  }
  return true;
}

}  // namespace kestrix::dedup
