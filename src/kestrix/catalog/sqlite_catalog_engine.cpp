// Opening and set-up, the batch rule, flushing, closing and the locked connection.

#include "kestrix/catalog/sqlite_catalog_engine.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "kestrix/catalog/catalog_schema.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

namespace {

std::string engine_path(const std::string& path) {
  return path == SQLiteCatalogEngine::MEMORY_PATH ? path : win_extended_path(path);
}

// SQL function: the full Unicode lower-case mapping of its argument's text (NULL stays NULL).
// No C++ exception may cross SQLite's C frames.
void sql_unicode_lower(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (text == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  const std::string_view value(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  try {
    const std::string lowered = unicode_lower(value);
    sqlite3_result_text64(ctx, lowered.data(), lowered.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  } catch (...) {
    sqlite3_result_error(ctx, "lower-casing failed", -1);
  }
}

}  // namespace

SQLite::Database& CatalogConnectionLock::require_conn() const {
  if (conn_ == nullptr) throw std::logic_error("the catalog is closed");
  return *conn_;
}

CatalogConnectionLock::CatalogConnectionLock(CatalogConnectionLock&& other) noexcept
    : lock_(std::move(other.lock_)), conn_(other.conn_), engine_(other.engine_) {
  other.conn_ = nullptr;
  other.engine_ = nullptr;
}

CatalogConnectionLock& CatalogConnectionLock::operator=(CatalogConnectionLock&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::move(other.lock_);
    conn_ = other.conn_;
    engine_ = other.engine_;
    other.conn_ = nullptr;
    other.engine_ = nullptr;
  }
  return *this;
}

CatalogConnectionLock::~CatalogConnectionLock() { release(); }

void CatalogConnectionLock::release() noexcept {
  if (engine_ != nullptr && lock_.owns_lock()) engine_->_settle_after_outside_use_locked();
  engine_ = nullptr;
  if (lock_.owns_lock()) lock_.unlock();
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
  try {
    conn = std::make_unique<SQLite::Database>(db_path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX,
                                              BUSY_TIMEOUT_MS);
  } catch (const SQLite::Exception& e) {
    // SQLite only says "unable to open database file": the refusal names the folder and why.
    if (std::string cause = _open_refusal_cause(); !cause.empty()) throw OSError(cause + " (" + e.what() + ")");
    throw;
  }
  std::string refusal;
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
    // An existing catalog on a read-only volume opens for reading; its first write fails.
    try {
      throw;
    } catch (const SQLite::Exception& e) {
      refusal = _open_refusal_cause();
      if (refusal.empty()) throw;
      refusal += std::string(" (") + e.what() + ")";
    }
  }
  if (!refusal.empty()) throw OSError(refusal);
}

std::string SQLiteCatalogEngine::_open_refusal_cause() const {
  if (is_memory()) return {};
  const std::filesystem::path db(db_path_);
  const std::string folder = clean_display_path(db.parent_path().string());
  const std::string name = db.filename().string();
  struct stat st {};
  // The catalog file when it is there, else the folder that would hold it.
  const bool file_there = ::stat(db_path_.c_str(), &st) == 0;
  const std::string probe = file_there ? db_path_ : db.parent_path().string();
  int err = 0;
  if (::access(probe.c_str(), W_OK) != 0) err = errno;
  struct statvfs vfs {};
  if (err == 0 && ::statvfs(probe.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) err = EROFS;
  if (err == EROFS) {
    return "The library folder '" + folder + "' is on a read-only volume: the catalog '" + name +
           "' cannot be written there, and nothing was changed";
  }
  if (err == EACCES || err == EPERM) {
    return std::string("The library ") + (file_there ? "catalog '" + name + "' in '" + folder + "'" : "folder '" + folder + "'") +
           " may not be written to (permission denied): the catalog cannot be opened, and nothing was changed";
  }
  if (err != 0) {
    return "The catalog '" + name + "' in the library folder '" + folder +
           "' cannot be opened: " + std::generic_category().message(err);
  }
  return {};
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
  _register_sql_functions();
}

void SQLiteCatalogEngine::_register_sql_functions() {
  conn->createFunction(catalog::SQL_FUNCTION_UNICODE_LOWER, 1, true, nullptr, &sql_unicode_lower);
  sqlite3_rollback_hook(conn->getHandle(), &SQLiteCatalogEngine::_on_rollback, this);
}

void SQLiteCatalogEngine::_on_rollback(void* engine) noexcept {
  static_cast<SQLiteCatalogEngine*>(engine)->_rollback_seen = true;
}

void SQLiteCatalogEngine::_commit_pending_locked() {
  _rollback_seen = false;
  try {
    catalog::commit_open(*conn);
  } catch (const SQLite::Exception& e) {
    // No transaction left after a failed COMMIT: SQLite rolled it back (its rollback hook is
    // not called for every such rollback, so the connection's state decides).
    if (catalog::transaction_open(*conn)) throw;
    // SQLite ended the transaction with the failed commit: the batch is no longer anywhere.
    if (!_rewrite_lost_batch_locked(e.what())) throw;
    return;
  }
  _pending_rows.clear();
}

bool SQLiteCatalogEngine::_rewrite_lost_batch_locked(const std::string& cause) {
  std::vector<PendingRegistration> lost;
  lost.swap(_pending_rows);
  // Nothing is left pending: the transaction that held the batch is gone.
  _uncommitted_ops = 0;
  if (lost.empty()) return true;
  const std::string n = std::to_string(lost.size());
  try {
    for (PendingRegistration& row : lost) _write_registration_locked(row);
    catalog::commit_open(*conn);
  } catch (const SQLite::Exception& e) {
    if (catalog::transaction_open(*conn)) conn->tryExec("ROLLBACK;");
    _failed_row_writes.fetch_add(static_cast<std::int64_t>(lost.size()));
    write_stderr_line("[SQLITE ERROR] " + n + " catalog row(s) of a batch that SQLite rolled back (" + cause +
                      ") could not be written again: " + e.what());
    return false;
  }
  _last_commit_ts = clock_.now();
  write_stderr_line("[SQLITE BATCH REWRITTEN] " + n + " catalog row(s) of a batch that SQLite rolled back (" + cause +
                    ") were written again");
  return true;
}

bool SQLiteCatalogEngine::_row_present_locked(const PendingRegistration& row) {
  SQLite::Statement q(*conn, "SELECT COUNT(*) FROM catalog WHERE id = ? AND file_path = ?;");
  q.bind(1, row.rowid);
  q.bind(2, row.file_path);
  return q.executeStep() && q.getColumn(0).getInt64() > 0;
}

void SQLiteCatalogEngine::_settle_after_outside_use_locked() noexcept {
  if (!conn || _pending_rows.empty() || catalog::transaction_open(*conn)) return;
  try {
    // The transaction that held them ended while the connection was lent out. A commit takes
    // all of them or none, so one of their rows still there means it was committed (the scope
    // may have changed or removed some since; the count stays as it was). None there: it was
    // rolled back (SQLite does not always call its rollback hook), and they are written again.
    const bool committed = std::any_of(_pending_rows.begin(), _pending_rows.end(),
                                       [&](const PendingRegistration& row) { return _row_present_locked(row); });
    if (committed) {
      _pending_rows.clear();
      return;
    }
    _rewrite_lost_batch_locked("rolled back while the connection was lent out");
  } catch (...) {
    // A failure to look is no loss yet: the rows stay pending and are settled by the next commit.
  }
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
    _commit_pending_locked();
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
    _commit_pending_locked();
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
      _commit_pending_locked();
      _uncommitted_ops = 0;
    }
  } catch (const SQLite::Exception& e) {
    commit_failed = true;
    // The rows of a transaction still open are lost with the connection (at least one); those
    // of a batch SQLite rolled back were counted when writing them again failed.
    if (catalog::transaction_open(*conn)) {
      _failed_row_writes.fetch_add(std::max<std::int64_t>(static_cast<std::int64_t>(_pending_rows.size()), 1));
    }
    _pending_rows.clear();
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
  _rollback_seen = false;
  return CatalogConnectionLock(std::move(lock), db, db != nullptr ? this : nullptr);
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
