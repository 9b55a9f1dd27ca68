/*
 * Maps the path where a file ended up to the key of a live-diagnostics tile by testing which known
 * folder holds it. Both functions build a small table of folders, compare normalised path keys
 * rather than raw strings, and return the first match or an empty string. They keep no state
 * between calls.
 */
#include "kestrix/ingest/photo_ingest/set_aside_tiles.hpp"

#include <utility>

#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"

namespace kestrix::photo_ingest {

std::string set_aside_tile_of(const std::string& committed, const SetAsideFolders& f) {
  if (committed.empty()) return {};
  const std::string key = path_comparison_key(clean_display_path(committed), NATIVE_PATH_STYLE);
  // Where folders nest, the first row that holds the file wins. The messenger row takes the parent
  // of the "app" folder, so folders beside it match too.
  const std::pair<std::string, const char*> folders[] = {
      {std::string(path_parent(get_messengers_dir(f.dst_root, "app"))), "low_res"},
      {f.duplicate_folder, "dups"},
      {get_quarantine_dir(f.dst_root, Q_CORRUPTED_OR_EMPTY, f.prof), "corrupt"},
      {get_quarantine_dir(f.dst_root, Q_LOW_RESOLUTION_OR_NO_EXIF, f.prof), "low_res"},
      {get_quarantine_dir(f.dst_root, Q_HYGIENE_WITH_FACES, f.prof), "junk"},
      {f.hygiene_folder, "junk"},
  };
  for (const auto& [folder, tile] : folders) {
    // The duplicate and hygiene folders may be unset; an empty one is skipped before it is turned
    // into a key.
    if (folder.empty()) continue;
    if (is_strictly_inside(key, path_comparison_key(clean_display_path(folder), NATIVE_PATH_STYLE), NATIVE_PATH_STYLE)) {
      return tile;
    }
  }
  return {};
}

std::string moved_on_tile_of(const std::string& committed, const std::string& dst_root) {
  if (committed.empty() || dst_root.empty()) return {};
  const std::string key = path_comparison_key(clean_display_path(committed), NATIVE_PATH_STYLE);
  const std::pair<std::string, const char*> folders[] = {
      {join_path(dst_root, DOCUMENTS_ROOT_NAME), "docs"},
      {get_quarantine_dir(dst_root, Q_SIMILARITY_DISCARDS), "dups"},
  };
  for (const auto& [folder, tile] : folders) {
    if (is_strictly_inside(key, path_comparison_key(clean_display_path(folder), NATIVE_PATH_STYLE), NATIVE_PATH_STYLE)) {
      return tile;
    }
  }
  return {};
}

}  // namespace kestrix::photo_ingest
