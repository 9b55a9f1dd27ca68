// Opening and set-up, the batch rule, flushing, closing and the locked connection.

#include "kestrix/catalog_reports/catalog/sqlite_catalog_engine.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "kestrix/catalog_reports/catalog/catalog_schema.hpp"
#include "kestrix/io_atomic/errors.hpp"
#include "kestrix/io_atomic/paths.hpp"

namespace kestrix {

namespace {

std::string engine_path(const std::string& path) {
  return path == SQLiteCatalogEngine::MEMORY_PATH ? path : win_extended_path(path);
}

}  // namespace

SQLite::Database& CatalogConnectionLock::require_conn() const {
  if (conn_ == nullptr) throw std::logic_error("the catalog is closed");
  return *conn_;
}

SQLiteCatalogEngine::SQLiteCatalogEngine(const std::string& path, const platform::Clock& clock)
    : db_path_(engine_path(path)), clock_(clock) {
  _last_commit_ts = clock_.now();
  _init_db();
}

SQLiteCatalogEngine::~SQLiteCatalogEngine() {
  try {
    close();
  } catch (...) {
    // A destructor must not throw; close() has already reported database errors.
  }
}

void SQLiteCatalogEngine::_init_db() {
  if (!is_memory()) {
    const std::filesystem::path folder = std::filesystem::path(db_path_).parent_path();
    if (!folder.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      if (ec) throw OSError(ec, "Cannot create the catalog folder '" + folder.string() + "'");
    }
  }
  // Any thread may use the connection; the engine's lock serialises it.
  conn = std::make_unique<SQLite::Database>(db_path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX,
                                            BUSY_TIMEOUT_MS);
  try {
    std::lock_guard guard(_lock);
    _set_up_locked();
  } catch (...) {
    // No half-open engine: the connection is closed before the error reaches the caller.
    try {
      close();
    } catch (...) {
    }
    conn.reset();
    throw;
  }
}

void SQLiteCatalogEngine::_set_up_locked() {
  // No transaction is open during set-up, so each statement takes effect by itself. On an
  // in-memory catalog the WAL request leaves the memory journal in place, which is no error.
  conn->exec(catalog::SQL_PRAGMA_WAL);
  conn->exec(catalog::SQL_PRAGMA_SYNCHRONOUS);
  conn->exec(catalog::SQL_PRAGMA_BUSY_TIMEOUT);
  conn->exec(catalog::SQL_PRAGMA_WAL_AUTOCHECKPOINT);
  conn->exec(catalog::SQL_CREATE_TABLE);
  bool has_camera_model = false;
  {
    SQLite::Statement info(*conn, catalog::SQL_TABLE_INFO);
    while (info.executeStep()) {
      if (info.getColumn(1).getString() == "camera_model") has_camera_model = true;
    }
  }
  if (!has_camera_model) conn->exec(catalog::SQL_ADD_CAMERA_MODEL);
  for (const char* sql : catalog::SQL_CREATE_INDEXES) conn->exec(sql);
}

SQLite::Statement& SQLiteCatalogEngine::_prepared(std::unique_ptr<SQLite::Statement>& slot, const char* sql) {
  if (!slot) slot = std::make_unique<SQLite::Statement>(*conn, sql);
  slot->tryReset();
  slot->clearBindings();
  return *slot;
}

void SQLiteCatalogEngine::_finalize_statements() noexcept {
  stmt_delete_quarantine_.reset();
  stmt_insert_.reset();
  stmt_lookup_quarantined_.reset();
  stmt_lookup_completed_.reset();
}

void SQLiteCatalogEngine::_apply_batch_rule_locked() {
  ++_uncommitted_ops;
  const double now = clock_.now();
  if (_uncommitted_ops >= _batch_commit_size || now - _last_commit_ts >= BATCH_COMMIT_SECONDS) {
    catalog::commit_open(*conn);
    _uncommitted_ops = 0;
    _last_commit_ts = now;
  }
}

void SQLiteCatalogEngine::_flush_pending_locked() {
  if (!conn) return;
  // A transaction can be open while the count is 0: a batch commit that failed leaves its rows
  // in it. Those are committed here too, so they are never dropped by close.
  if (_uncommitted_ops <= 0 && !catalog::transaction_open(*conn)) return;
  try {
    catalog::commit_open(*conn);
  } catch (const SQLite::Exception& e) {
    write_stderr_line(std::string("[SQLITE FLUSH WARNING] ") + e.what());
  }
  // Reset whether or not the commit succeeded; after a failure the changes stay in the open
  // transaction and go with the next commit that succeeds.
  _uncommitted_ops = 0;
  _last_commit_ts = clock_.now();
}

void SQLiteCatalogEngine::flush_pending() {
  std::lock_guard guard(_lock);
  _flush_pending_locked();
}

void SQLiteCatalogEngine::close() {
  std::lock_guard guard(_lock);
  if (!conn) return;
  bool commit_failed = false;
  try {
    if (_uncommitted_ops > 0 || catalog::transaction_open(*conn)) {
      catalog::commit_open(*conn);
      _uncommitted_ops = 0;
    }
  } catch (const SQLite::Exception& e) {
    commit_failed = true;
    write_stderr_line("[SQLITE CLOSE WARNING] Error closing database '" + db_path_ + "': " + e.what());
  }
  _finalize_statements();
  if (!commit_failed && sqlite3_next_stmt(conn->getHandle(), nullptr) != nullptr) {
    write_stderr_line("[SQLITE CLOSE WARNING] Error closing database '" + db_path_ +
                      "': unable to close due to unfinalized statements");
  }
  // Releasing the connection closes it; what could not be committed is discarded with it.
  conn.reset();
}

CatalogConnectionLock SQLiteCatalogEngine::locked_connection() {
  std::unique_lock lock(_lock);
  SQLite::Database* db = conn.get();
  return CatalogConnectionLock(std::move(lock), db);
}

std::int64_t SQLiteCatalogEngine::uncommitted_ops() const {
  std::lock_guard guard(_lock);
  return _uncommitted_ops;
}

double SQLiteCatalogEngine::last_commit_ts() const {
  std::lock_guard guard(_lock);
  return _last_commit_ts;
}

}  // namespace kestrix
