#include "kestrix/catalog/catalog_status_sync.hpp"

#include <SQLiteCpp/Statement.h>

#include <exception>
#include <memory>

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
  CatalogStatusSyncResult result;
  if (moves.empty() || db_path.empty()) return result;
  if (!catalog::path_exists(win_extended_path(db_path))) return result;
  result.attempted = true;
  std::unique_ptr<SQLiteCatalogEngine> engine;
  try {
    engine = std::make_unique<SQLiteCatalogEngine>(db_path);
    // The lock is held for the whole batch and released before the engine is closed.
    CatalogConnectionLock access = engine->locked_connection();
    if (access) {
      if (options.busy_timeout_ms) access.conn()->setBusyTimeout(*options.busy_timeout_ms);
      const std::string status_text(status);
      result.rows_changed = access.transaction_scope([&](SQLite::Database& db) {
        SQLite::Statement stmt(db, SQL_SYNC_STATUS);
        int changed = 0;
        for (const CatalogPathPair& move : moves) {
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
      result.committed = true;
    }
  } catch (const std::exception& e) {
    result.error = e.what();
    result.rows_changed = 0;
    result.committed = false;
  }
  if (engine) engine->close();
  return result;
}

}  // namespace kestrix
