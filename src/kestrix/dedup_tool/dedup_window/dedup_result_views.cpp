/*
 * Turns the results of a duplicate search and of a rollback into text the window can show, without
 * touching its controls. The set of excluded hashes belongs to the caller: the preview rows read
 * it and the group toggle changes it, so both give a group the same status text. The file system
 * is consulted just for the rollback's start folder.
 */
#include "kestrix/dedup_tool/dedup_window/dedup_result_views.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/ascii_text.hpp"

namespace kestrix::dedup {

std::vector<DedupTreeRow> dedup_preview_rows(const std::vector<DedupPreviewGroup>& groups,
                                             const std::set<std::string>& excluded_hashes) {
  std::vector<DedupTreeRow> rows;
  // Groups past the cap are dropped from the end, so the order of the input decides which ones
  // appear.
  for (std::size_t i = 0; i < groups.size() && i < DEDUP_PREVIEW_ROWS; ++i) {
    const DedupPreviewGroup& g = groups[i];
    rows.push_back({g.sha256,
                    {excluded_hashes.contains(g.sha256) ? DEDUP_STATUS_KEEP : DEDUP_STATUS_MOVE, g.name,
                     std::to_string(g.dup_count) + " c\u00f3pia(s)", format_bytes_human(g.saved_bytes),
                     g.master_path}});
  }
  return rows;
}

std::vector<DedupTreeRow> dedup_folder_rows(const std::vector<DedupFolderOverlap>& folders) {
  std::vector<DedupTreeRow> rows;
  for (std::size_t i = 0; i < folders.size() && i < DEDUP_FOLDER_ROWS; ++i) {
    const DedupFolderOverlap& f = folders[i];
    // From 99.9 up the row reads as identical; 99.89 stays below the threshold and prints "99.9%".
    const std::string overlap =
        f.overlap_pct >= 99.9 ? std::string("\U0001F3C6 100% IGUAL") : fmt::format("{:.1f}%", f.overlap_pct);
    rows.push_back({"",
                    {overlap, f.folder, f.ref_folder, std::to_string(f.dup_files) + "/" + std::to_string(f.total_files),
                     format_bytes_human(f.dup_bytes)}});
  }
  return rows;
}

std::string dedup_toggle_group(std::set<std::string>& excluded_hashes, const std::string& sha256) {
  // A successful erase means the group was being kept, so it goes back to being moved; a second
  // call undoes the first.
  if (excluded_hashes.erase(sha256) != 0) return DEDUP_STATUS_MOVE;
  excluded_hashes.insert(sha256);
  return DEDUP_STATUS_KEEP;
}

std::optional<std::string> dedup_rollback_start_folder(std::string_view dst_text) {
  const std::string_view dst = trim_ascii(dst_text);
  if (dst.empty()) return std::nullopt;
  const std::string folder = join_path(dst, DEDUP_LOG_FOLDER);
  struct stat st {};
  // stat follows links, so a link to a folder counts. The extended form serves this call alone;
  // the caller gets the plain path.
  if (::stat(win_extended_path(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return folder;
}

std::string dedup_rollback_question(std::string_view manifest_path) {
  const std::string_view name = path_file_name(manifest_path);
  return "Restaurar todos os arquivos e pastas do manifesto:\n" + std::string(name) + "?";
}

std::string dedup_rollback_summary(const DedupRollbackStats& stats) {
  return "Arquivos restaurados: " + grouped_count(stats.restored_files) + "\nPastas recriadas: " +
         grouped_count(stats.recreated_dirs) + "\nErros: " + std::to_string(stats.errors);
}

}  // namespace kestrix::dedup
