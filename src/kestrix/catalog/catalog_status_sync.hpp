#pragma once
// Telling a collection's catalog that files were moved out of the library by a curation pass
// (documents, hygiene, similarity discards): each moved file's row gets its new path and the
// pass's status, all rows in one transaction.
//
// The engine is opened for this alone and closed at the end; its lock is released before the
// close (close takes the same, non-reentrant lock). Another writer on the file is waited for
// through the database's busy time-out.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix {

class SQLiteCatalogEngine;

// One moved file: (old path as recorded by the pass, committed new path).
using CatalogPathPair = std::pair<std::string, std::string>;

struct CatalogStatusSyncOptions {
  // Replaces the engine's busy time-out for this sync (tests of a held database); none keeps it.
  std::optional<int> busy_timeout_ms;
};

struct CatalogStatusSyncResult {
  // A catalog file existed at the path and was opened (or its opening was tried).
  bool attempted = false;
  // Every pair was applied and committed.
  bool committed = false;
  // Rows changed in all (0 when nothing committed).
  int rows_changed = 0;
  // The error text when opening, updating or committing failed; the batch was then undone.
  std::optional<std::string> error;
};

// For each pair in order, runs
//   UPDATE catalog SET status = ?, final_dst = ? WHERE final_dst IN (?, ?, ?);
// bound to `status`, the new path, and the old path as recorded, in its plain form and in its
// long form, so a row stored in any of the three forms is found. A pair matching no row changes
// nothing. No pairs, or no file at `db_path` (its long form): nothing is opened and nothing is
// reported (`attempted` false). Errors are returned, never thrown; callers write their own
// warning lines.
CatalogStatusSyncResult sync_catalog_status(const std::string& db_path, std::string_view status,
                                            const std::vector<CatalogPathPair>& moves,
                                            const CatalogStatusSyncOptions& options = {});

// The same sync for a pass that tells the catalog of each move as it makes it: the catalog is
// opened at the first apply (when its file exists) and closed with the writer; each apply is one
// transaction of its own. Never throws.
class CatalogStatusWriter {
 public:
  explicit CatalogStatusWriter(std::string db_path, CatalogStatusSyncOptions options = {});
  ~CatalogStatusWriter();
  CatalogStatusWriter(const CatalogStatusWriter&) = delete;
  CatalogStatusWriter& operator=(const CatalogStatusWriter&) = delete;

  CatalogStatusSyncResult apply(std::string_view status, const std::vector<CatalogPathPair>& moves);
  void close();

 private:
  std::string db_path_;
  CatalogStatusSyncOptions options_;
  std::unique_ptr<SQLiteCatalogEngine> engine_;
  bool opened_ = false;
};

}  // namespace kestrix
