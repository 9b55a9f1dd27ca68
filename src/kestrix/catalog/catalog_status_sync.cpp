/*
 * Gives the catalog rows of moved files a new status and destination, one transaction per list of
 * moves. The one-shot function uses a writer for a single call, while a writer kept by its caller
 * holds its engine open between applies. Each apply opens the engine if needed, takes its lock,
 * runs the update pair by pair, and turns a std::exception into the result's error text.
 */
#include "kestrix/catalog/catalog_status_sync.hpp"

#include <SQLiteCpp/Statement.h>

#include <exception>
#include <memory>
#include <utility>

#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

namespace {
constexpr const char* SQL_SYNC_STATUS = "UPDATE catalog SET status = ?, final_dst = ? WHERE final_dst IN (?, ?, ?);";
}  // namespace

CatalogStatusSyncResult sync_catalog_status(const std::string& db_path, std::string_view status,
                                            const std::vector<CatalogPathPair>& moves,
                                            const CatalogStatusSyncOptions& options) {
  if (moves.empty() || db_path.empty()) return {};
  CatalogStatusWriter writer(db_path, options);
  return writer.apply(status, moves);
}

CatalogStatusWriter::CatalogStatusWriter(std::string db_path, CatalogStatusSyncOptions options)
    : db_path_(std::move(db_path)), options_(options) {}

CatalogStatusWriter::~CatalogStatusWriter() { close(); }

// Clearing opened_ makes the next engine get the busy time-out again. A repeated call finds no
// engine and changes nothing.
void CatalogStatusWriter::close() {
  if (engine_) engine_->close();
  engine_.reset();
  opened_ = false;
}

CatalogStatusSyncResult CatalogStatusWriter::apply(std::string_view status, const std::vector<CatalogPathPair>& moves) {
  CatalogStatusSyncResult result;
  if (moves.empty() || db_path_.empty()) return result;
  if (!engine_ && !catalog::path_exists(win_extended_path(db_path_))) return result;
  result.attempted = true;
  try {
    if (!engine_) engine_ = std::make_unique<SQLiteCatalogEngine>(db_path_);
    // The lock is held for the whole batch and released before the engine is closed.
    CatalogConnectionLock access = engine_->locked_connection();
    if (access) {
      if (options_.busy_timeout_ms && !opened_) access.conn()->setBusyTimeout(*options_.busy_timeout_ms);
      opened_ = true;
      const std::string status_text(status);
      result.rows_changed = access.transaction_scope([&](SQLite::Database& db) {
        SQLite::Statement stmt(db, SQL_SYNC_STATUS);
        int changed = 0;
        // Pairs see the effect of earlier ones: a to b followed by b to c leaves the row at c.
        for (const CatalogPathPair& move : moves) {
          // SQLite refuses new bindings on a statement that has been stepped and not reset.
          stmt.tryReset();
          stmt.clearBindings();
          stmt.bind(1, status_text);
          stmt.bind(2, move.second);
          stmt.bind(3, move.first);
          stmt.bind(4, clean_display_path(move.first));
          stmt.bind(5, win_extended_path(move.first));
          changed += catalog::execute_change(db, stmt);
        }
        return changed;
      });
      // Reached only once the scope has returned without throwing.
      result.committed = true;
    }
  } catch (const std::exception& e) {
    result.error = e.what();
    result.rows_changed = 0;
    result.committed = false;
    // A catalog that failed once is opened afresh by the next apply.
    close();
  }
  return result;
}

}  // namespace kestrix
