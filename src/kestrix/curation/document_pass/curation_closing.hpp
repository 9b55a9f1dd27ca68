#pragma once
// What the curation passes share around their moves: the catalog row of each moved file brought
// along with the move itself, in the order the ingest keeps (the transfer journals the line and
// commits the file, the row follows at once), so that a kill anywhere leaves at most the row of
// the move in flight behind, which the next pass of the run brings in line from the journal
// (reconcile_curated_rows); the closing step that removes the folders the moves left empty (never
// the collection folder or above it); and the end of each file in the loop: a failure logged,
// the progress shown.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/curation/document_pass/curation_pass_host.hpp"
#include "kestrix/catalog/catalog_status_sync.hpp"

namespace kestrix::curation {

// The catalog rows of a pass's moves, each written in a transaction of its own right after its
// move (nothing in a dry run). A row that cannot be written (a catalog held by another writer, a
// failing update) waits, with every row after it, for the pass's end (finish), where they are
// tried once more in one transaction; `warn` gets the error of the first failure only, so that a
// held catalog costs one wait and one warning, not one per file. A row still unwritten then is
// brought in line by the next pass of the run, from the journal (reconcile_curated_rows).
class CuratedRows {
 public:
  CuratedRows(CurationPassHost& host, const std::string& dst_root, const CurationPassSettings& settings,
              std::string_view status, std::function<void(const std::string& error)> warn);
  CuratedRows(const CuratedRows&) = delete;
  CuratedRows& operator=(const CuratedRows&) = delete;

  // A move the verified transfer journalled and committed: its row follows it now.
  void moved(const std::string& old_path, const std::string& committed);
  // The rows that waited, once more; then the catalog is closed.
  void finish();

 private:
  CurationPassHost& host_;
  std::string dst_root_;
  const CurationPassSettings& settings_;
  std::string status_;
  std::function<void(const std::string&)> warn_;
  std::optional<CatalogStatusWriter> writer_;
  std::vector<CatalogPathPair> waiting_;
  bool failed_ = false;
};

// What a pass moved: (old plain path, committed path) per file and per companion, in move order,
// and the folders files were moved out of; each move's row follows it (CuratedRows, a failure
// written "[<tag> CATALOG SYNC WARNING] <error>" on stderr, and in the log pane too when
// `also_log`).
class CuratedMoves {
 public:
  CuratedMoves(CurationPassHost& host, const std::string& dst_root, const CurationPassSettings& settings,
               std::string_view status, std::string_view tag, bool also_log);

  // A move the verified transfer journalled and committed.
  void moved(const std::string& old_path, const std::string& committed);
  // The end of a real run's pass: the rows that waited, then the folders the moves left empty.
  void close(const std::string& collection_folder);

  std::vector<CatalogPathPair> updates;
  std::set<std::string> emptied_dirs;

 private:
  CuratedRows rows_;
};

// The catalog path of this collection ("Kestrix " + coll_suffix, the client name) through the
// host; "" when it cannot be located (the reason on stderr).
std::string curated_catalog_path(CurationPassHost& host, const std::string& dst_root,
                                 const CurationPassSettings& settings);

// Brings the catalog at `db_path` in line with the curation moves the run's journals hold
// (`run_manifests`, each read through the journal reader as its own private copy: only lines this
// computer wrote). A line that moved a file from a folder of the library under `dst_root` into
// "Kestrix Documents" (status "DOCUMENT"), the similarity discards ("SIMILARITY_DISCARD") or a
// hygiene bucket of "Kestrix Quarantine" ("HYGIENE"), whose destination is a regular file that
// holds the bytes the line names while nothing stands at its source, re-points the row that still
// names the source; a move killed after its commit and before its source's removal is finished
// first (run_journal::finish_interrupted_move: only for a line that names its bytes, only while
// the source is the same bytes). Lines are taken in file order, so a file moved twice ends at its
// last place.
// Returns the rows changed; never throws (a failure is one stderr line).
int reconcile_curated_rows(const std::vector<std::string>& run_manifests, const std::string& dst_root,
                           const std::string& db_path, const CatalogStatusSyncOptions& options = {});

// Prunes `dirs` (longest first, at most six folders per start), stopping at the collection folder.
void prune_emptied_collection_dirs(const std::set<std::string>& dirs, const std::string& collection_folder);

// A failure of one file of a pass, logged as "⚠️ [<tag> I/O ERROR] '<name>': <what>" (LOGIC ERROR
// for a failure that is not an I/O one); the pass goes on with the next file.
void log_pass_file_failure(CurationPassHost& host, std::string_view tag, const std::string& fname,
                           const std::exception& e);

// The progress line after file `idx` (from 0) of `tot`: every `every` files and after the last.
void show_pass_progress(CurationPassHost& host, std::int64_t idx, std::int64_t tot, std::int64_t every,
                        double start_time, std::string_view label);

// Brings the catalog in line with the run's curation moves before a pass of a real run moves
// anything (reconcile_curated_rows over the host's run manifests), then removes the staging files
// a killed pass left in `target_folders` whose bytes are the beginning (or the whole) of one of
// the files the pass is about to move (`sources`; run_journal::sweep_staging_leftovers), with one
// line in the log pane when any went.
void reconcile_before_pass(CurationPassHost& host, const std::string& dst_root, const CurationPassSettings& settings,
                           const std::vector<std::string>& target_folders = {},
                           const std::vector<std::string>& sources = {});

}  // namespace kestrix::curation
