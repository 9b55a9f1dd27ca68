/*
 * Closes a curation pass in two independent steps: emptied folders go to the pruner, and moved
 * files get their new status written to the collection's catalog.
 */
#include "kestrix/app_main_mixins/curation_audit/document_pass/curation_closing.hpp"

#include "kestrix/io_atomic/prune_dirs.hpp"

namespace kestrix::curation {

void prune_emptied_collection_dirs(const std::set<std::string>& dirs, const std::string& collection_folder) {
  if (dirs.empty()) return;
  // The set yields each folder once, a parent before its sub-folders.
  prune_emptied_dirs(std::vector<std::string>(dirs.begin(), dirs.end()), {collection_folder});
}

CatalogStatusSyncResult sync_curated_moves(CurationPassHost& host, const std::string& dst_root,
                                           const CurationPassSettings& settings, std::string_view status,
                                           const std::vector<CatalogPathPair>& updates) {
  // With no moves, the catalog is not even looked up.
  if (updates.empty()) return {};
  // Suffix "2024" gives "Kestrix 2024".
  const std::string coll_name = "Kestrix " + settings.coll_suffix;
  const std::string db_p = host.resolve_existing_catalog_db(dst_root, coll_name, settings.client_name);
  return sync_catalog_status(db_p, status, updates, host.catalog_sync_options());
}

}  // namespace kestrix::curation
