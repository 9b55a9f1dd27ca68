#pragma once
// What the duplicate finder window shows of a run's result and of a rollback, as plain
// functions: the preview rows (at most 500, keyed by the group's SHA-256, their state from the
// window's set of groups kept in place), the folder rows (at most 300), the toggle of a group,
// and the texts and start folder of the rollback.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/dedup_tool/engine/dedup_records.hpp"

namespace kestrix::dedup {

inline constexpr std::size_t DEDUP_PREVIEW_ROWS = 500;
inline constexpr std::size_t DEDUP_FOLDER_ROWS = 300;
inline constexpr const char* DEDUP_STATUS_MOVE = "\u2714 Mover";
inline constexpr const char* DEDUP_STATUS_KEEP = "\u2716 Manter Ambos";

struct DedupTreeRow {
  std::string item_id;              // the group's SHA-256 for a preview row; "" for a folder row
  std::vector<std::string> values;  // in the order of the tree's columns
};

// status, name, "<n> cópia(s)", saved bytes, master path.
std::vector<DedupTreeRow> dedup_preview_rows(const std::vector<DedupPreviewGroup>& groups,
                                             const std::set<std::string>& excluded_hashes);
// "🏆 100% IGUAL" or "<pct with one decimal>%", folder, reference folder, "dup/total", bytes.
std::vector<DedupTreeRow> dedup_folder_rows(const std::vector<DedupFolderOverlap>& folders);

// Switches the group `sha256` in or out of the set; returns the row's new status text.
std::string dedup_toggle_group(std::set<std::string>& excluded_hashes, const std::string& sha256);

// The folder the manifest chooser opens in: the trimmed destination's "_Kestrix_Dedup_Logs"
// when that folder exists, else none.
std::optional<std::string> dedup_rollback_start_folder(std::string_view dst_text);
// "Restaurar todos os arquivos e pastas do manifesto:\n<file name>?"
std::string dedup_rollback_question(std::string_view manifest_path);
// "Arquivos restaurados: 1,234\nPastas recriadas: 5\nErros: 0"
std::string dedup_rollback_summary(const DedupRollbackStats& stats);

}  // namespace kestrix::dedup
