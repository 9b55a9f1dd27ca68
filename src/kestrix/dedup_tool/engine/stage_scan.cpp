// Stage 1: the sources walked in priority order into file records grouped by size.

#include <algorithm>
#include <cstdio>

#include "kestrix/constants_i18n/text_case.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/dedup_tool/engine/dedup_paths.hpp"
#include "kestrix/dedup_tool/engine/dedup_tables.hpp"
#include "kestrix/io_atomic/links.hpp"
#include "kestrix/io_atomic/names.hpp"
#include "kestrix/platform/dir_walker.hpp"

namespace kestrix::dedup {

namespace {

constexpr const char* LINK_DETAIL = "NTFS Reparse/Symlink";

}  // namespace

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
    const std::string top = win_extended_path(source_dirs_[src_idx]);
    platform::WalkVisitor visitor;
    visitor.before = [&, src_idx](platform::WalkFolder& folder) {
      if (_wait_if_paused_or_cancelled()) {
        cancelled = true;
        return platform::WalkAction::stop;
      }
      const std::string plain = clean_display_path(folder.path());
      // Locked is a property of the file's own folder: a locked reference nested in another
      // source keeps its files untouched whichever source reaches them first.
      const bool folder_locked = _is_in_locked_ref(plain);

      std::vector<platform::DirEntry> kept;
      for (const platform::DirEntry& entry : folder.subfolders()) {
        const std::string sub = join_path(plain, entry.name);
        if (SYSTEM_PROTECTED_DIRS.contains(unicode_lower(entry.name)) || entry.name.starts_with(".") ||
            _is_under_dst(sub)) {
          continue;
        }
        bool link = entry.is_link;
        if (!link) {
          platform::WalkStatus ws;
          // A mount point below a source counts as a junction: it leads onto another volume.
          if (!folder.stat(entry, ws)) link = ws.is_symlink || ws.is_mount_point;
        }
        if (link) {
          st.csv_rows.push_back({"SKIPPED_SYMLINK_OR_JUNCTION", "PROTECTED", 0, "", "", sub, LINK_DETAIL});
          continue;
        }
        if (opt_.protect_software_dirs) {
          // The listing taken for the test is the one the walk uses on entering the folder.
          std::error_code ec;
          const platform::Listing* listing = folder.list_subfolder(entry.name, ec);
          const std::string trigger = listing != nullptr ? software_trigger_in(listing->entry_names()) : std::string();
          if (!trigger.empty()) {
            ++metrics.software_dirs_skipped;
            st.protected_sw_roots.insert(key_of(sub));
            log("\U0001F6E1\uFE0F Pasta de software protegida (" + trigger + "): " + sub);
            st.csv_rows.push_back({"SKIPPED_SOFTWARE_DIR", "PROTECTED", 0, "", "", sub, "Trigger: " + trigger});
            continue;
          }
        }
        kept.push_back(entry);
      }
      folder.subfolders() = std::move(kept);

      const std::string dir_key = key_of(plain);
      for (const platform::DirEntry& entry : folder.files()) {
        const std::string& name = entry.name;
        if (is_os_junk_filename(name)) continue;
        std::string path = join_path(plain, name);
        std::string path_norm = key_of(path);
        // The key made once serves the destination test and the seen paths.
        if (key_is_at_or_under(path_norm, dst_key_)) continue;
        if (!st.seen_paths_norm.insert(path_norm).second) continue;
        // One status per file, taken relative to the open folder without following a link.
        platform::WalkStatus ws;
        if (std::error_code ec = folder.stat(entry, ws)) {
          ++metrics.errors;
          continue;
        }
        // Links, folders, FIFOs, sockets and devices are no files to compare.
        if (ws.is_symlink || ws.is_directory || !ws.is_regular) continue;
        // The same file reached again (a hard link, a source repeated through a link or a bind
        // mount) is no duplicate of itself: moving the "copy" would move the master.
        if (!st.seen_file_ids.insert({ws.device, ws.inode}).second) continue;
        const bool cloud = opt_.seams.is_cloud_only
                               ? opt_.seams.is_cloud_only(path)
                               : is_cloud_only_placeholder(path, file_info_of_entry(ws.is_symlink, false));
        if (cloud) {
          const std::int64_t n = metrics.cloud_only_skipped.value_or(0) + 1;
          metrics.cloud_only_skipped = n;
          if (n <= 5) log("\u2601\uFE0F Arquivo somente na nuvem ignorado (OneDrive/Cloud): " + path);
          st.csv_rows.push_back({"SKIPPED_CLOUD_ONLY", "CLOUD_PLACEHOLDER", static_cast<std::int64_t>(ws.size), "", "",
                                 path, "Arquivo n\u00e3o baixado localmente"});
          continue;
        }
        const auto size = static_cast<std::int64_t>(ws.size);
        if (opt_.isolate_temp_junk && !folder_locked && is_temp_junk_filename(name)) {
          st.temp_junk_files.push_back({path, static_cast<int>(src_idx), size});
          continue;
        }
        if (allowed_exts_ && !allowed_exts_->contains(unicode_lower(name_extension(name)))) continue;
        ++metrics.total_scanned;
        metrics.total_bytes += size;
        if (size == 0) {
          ++metrics.zero_byte_skipped;
          continue;
        }
        if (size < min_file_size_) continue;
        DedupFileRecord rec;
        rec.path = std::move(path);
        rec.path_norm = std::move(path_norm);
        rec.dir_norm = dir_key;
        rec.dir_disp = plain;
        rec.src_idx = static_cast<int>(src_idx);
        rec.locked = folder_locked;
        rec.size = size;
        rec.mtime_ns = ws.mtime_sec * 1000000000LL + ws.mtime_nsec;
        rec.mtime = static_cast<double>(ws.mtime_sec) + static_cast<double>(ws.mtime_nsec) / 1e9;
        rec.dev = ws.device;
        rec.inode = ws.inode;
        st.size_groups[size].push_back(st.all_files.size());
        st.all_files.push_back(std::move(rec));
        if (metrics.total_scanned % 500 == 0) {
          opt_.progress_cb("Est\u00e1gio 1/4: " + grouped_count(metrics.total_scanned) + " arquivos...", 15.0, metrics);
        }
      }
      return platform::WalkAction::proceed;
    };
    visitor.on_error = [&](const std::string& path, std::error_code ec) {
      // A source that went away (or is no folder) contributes nothing, silently.
      if (path == top && (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)) return;
      ++st.unlistable_folders;
      std::fprintf(stderr, "[DEDUP SCAN LIST WARNING] Cannot list '%s': %s\n", clean_display_path(path).c_str(),
                   ec.message().c_str());
      std::fflush(stderr);
    };
    platform::walk_directory(top, visitor, walk_options);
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
