#include "kestrix/curation/document_pass/curation_closing.hpp"

#include <system_error>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/prune_dirs.hpp"

namespace kestrix::curation {

void log_pass_file_failure(CurationPassHost& host, std::string_view tag, const std::string& fname,
                           const std::exception& e) {
  const bool io = is_os_error(e);
  host.append_log("\u26A0\uFE0F [" + std::string(tag) + (io ? " I/O ERROR] '" : " LOGIC ERROR] '") + fname + "': " +
                  e.what());
}

void show_pass_progress(CurationPassHost& host, std::int64_t idx, std::int64_t tot, std::int64_t every,
                        double start_time, std::string_view label) {
  if (idx % every == 0 || idx == tot - 1) host.update_pipeline_ui_eta(idx + 1, tot, start_time, std::string(label));
}

void prune_emptied_collection_dirs(const std::set<std::string>& dirs, const std::string& collection_folder) {
  if (dirs.empty()) return;
  prune_emptied_dirs(std::vector<std::string>(dirs.begin(), dirs.end()), {collection_folder});
}

CatalogStatusSyncResult sync_curated_moves(CurationPassHost& host, const std::string& dst_root,
                                           const CurationPassSettings& settings, std::string_view status,
                                           const std::vector<CatalogPathPair>& updates) {
  if (updates.empty()) return {};
  const std::string coll_name = "Kestrix " + settings.coll_suffix;
  const std::string db_p = host.resolve_existing_catalog_db(dst_root, coll_name, settings.client_name);
  return sync_catalog_status(db_p, status, updates, host.catalog_sync_options());
}

void close_curated_pass(CurationPassHost& host, const CuratedMoves& moves, const std::string& collection_folder,
                        const std::string& dst_root, const CurationPassSettings& settings, std::string_view status,
                        std::string_view tag, bool also_log) {
  prune_emptied_collection_dirs(moves.emptied_dirs, collection_folder);
  if (moves.updates.empty()) return;
  const CatalogStatusSyncResult sync = sync_curated_moves(host, dst_root, settings, status, moves.updates);
  if (!sync.error) return;
  const std::string line = "[" + std::string(tag) + " CATALOG SYNC WARNING] " + *sync.error;
  write_stderr_line(line);
  if (also_log) host.append_log("\u26A0\uFE0F " + line);
}

}  // namespace kestrix::curation
