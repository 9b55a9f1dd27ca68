#pragma once
// The two closing steps of a curation pass, run after its loop and only in a real run: removing
// the folders its moves left empty (never the collection folder or above it) and rewriting the
// catalog rows of the moved files in one transaction. Also the end of each file in the loop that
// the passes share: a failure logged, the progress shown.

#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/curation/document_pass/curation_pass_host.hpp"
#include "kestrix/catalog/catalog_status_sync.hpp"

namespace kestrix::curation {

// What a pass moved: (old plain path, committed path) per file and per companion, in move order,
// and the folders files were moved out of.
struct CuratedMoves {
  std::vector<CatalogPathPair> updates;
  std::set<std::string> emptied_dirs;
};

// Prunes `dirs` (longest first, at most six folders per start), stopping at the collection folder.
void prune_emptied_collection_dirs(const std::set<std::string>& dirs, const std::string& collection_folder);

// Finds this collection's catalog through the host ("Kestrix " + coll_suffix, the client name)
// and, when its file exists, applies `updates` with `status`. Locating the catalog may throw; the
// sync itself never does (its error is in the result).
CatalogStatusSyncResult sync_curated_moves(CurationPassHost& host, const std::string& dst_root,
                                           const CurationPassSettings& settings, std::string_view status,
                                           const std::vector<CatalogPathPair>& updates);

// A failure of one file of a pass, logged as "⚠️ [<tag> I/O ERROR] '<name>': <what>" (LOGIC ERROR
// for a failure that is not an I/O one); the pass goes on with the next file.
void log_pass_file_failure(CurationPassHost& host, std::string_view tag, const std::string& fname,
                           const std::exception& e);

// The progress line after file `idx` (from 0) of `tot`: every `every` files and after the last.
void show_pass_progress(CurationPassHost& host, std::int64_t idx, std::int64_t tot, std::int64_t every,
                        double start_time, std::string_view label);

// Both closing steps of a real run: prunes the folders `moves` left empty, then syncs the moved
// files' rows with `status`. A failed sync writes "[<tag> CATALOG SYNC WARNING] <error>" on stderr,
// and in the log pane too when `also_log`.
void close_curated_pass(CurationPassHost& host, const CuratedMoves& moves, const std::string& collection_folder,
                        const std::string& dst_root, const CurationPassSettings& settings, std::string_view status,
                        std::string_view tag, bool also_log);

}  // namespace kestrix::curation
