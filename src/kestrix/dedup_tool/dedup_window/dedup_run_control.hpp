#pragma once
// The duplicate finder window's run control as plain functions: the checks before a run with
// their boxes, the confirmation of a real run, the engine options frozen from the window's
// choices, the snapshot of a progress report and the texts it puts on the tiles, and the status
// line of a failed run. The window calls these on its interface thread and only shows results.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::dedup {

// A message box the window shows, or none.
struct DedupBox {
  enum class Kind { none, warning, error };
  Kind kind = Kind::none;
  std::string title;
  std::string message;
  bool shown() const { return kind != Kind::none; }
};

// True when `dst` equals `source` or lies below it, by whole path components of their comparison
// keys (POSIX: case kept; Windows: lower case, backslashes, and different drives never nest).
bool dedup_dst_inside_source(std::string_view dst, std::string_view source, PathStyle style, const CurrentDirs& cwd);

// The start checks in order: no source, a blank destination, a destination equal to or inside a
// source (a source inside the destination passes). The text form only.
DedupBox check_dedup_start(const std::vector<std::string>& source_dirs, std::string_view dst_text, PathStyle style,
                           const CurrentDirs& cwd);
// The text form in the native style, then the same refusal by file identity: a destination
// reached through a symbolic link or a bind mount into a source is refused too.
DedupBox check_dedup_start(const std::vector<std::string>& source_dirs, std::string_view dst_text);

// The question before a real run, with the line of unticked groups when there are any.
std::string dedup_real_run_confirmation(std::size_t excluded_groups);

// What the window's controls hold when a run starts.
struct DedupRunChoices {
  std::vector<std::string> source_dirs;
  std::set<std::string> locked_refs;
  std::string dst_text;
  std::string category = "Todos os Arquivos";
  std::string min_size = "Qualquer (> 0 B)";
  bool dry_run = true;
  bool protect_sw = true;
  bool variants = true;
  bool clean_empty = true;
  bool remove_junk = true;
  bool isolate_temp = true;
  bool prefer_newest = false;
  std::set<std::string> excluded_hashes;
};

// The engine options of one run: the destination trimmed, the filters resolved (a category or
// size that is no key gives every file and 1 byte), the hash cache on. Callbacks and events are
// the caller's to add.
DedupEngineOptions dedup_run_options(const DedupRunChoices& choices);

// The ten values a progress report puts on the screen, copied on the engine's thread.
struct DedupProgressSnapshot {
  std::string status;
  double pct = 0.0;
  std::int64_t total_scanned = 0, total_bytes = 0, exact_dups_count = 0, exact_dups_bytes = 0, variants_count = 0,
               variants_bytes = 0, temp_junk_count = 0, temp_junk_bytes = 0, empty_dirs_removed = 0,
               duplicate_folders = 0;
};
DedupProgressSnapshot dedup_progress_snapshot(const std::string& status, double pct, const DedupMetrics& m);

// The texts of the four tiles "scanned", "dups", "variants" (variants and temporary junk
// together) and "folders".
struct DedupTileTexts {
  std::string scanned, dups, variants, folders;
};
DedupTileTexts dedup_tile_texts(const DedupProgressSnapshot& s);

// "❌ Erro: " and the first 90 characters of the error text.
std::string dedup_error_status(std::string_view error_text);

}  // namespace kestrix::dedup
