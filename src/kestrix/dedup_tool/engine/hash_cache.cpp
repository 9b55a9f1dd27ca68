/*
 * Keeps digests in one SQLite table with one row per normalised path, so that files already hashed
 * need not be read again. A look-up returns a row only when size, time, device and inode agree
 * too. Reads and writes share one connection, two kept statements and one mutex; the methods
 * ending in _locked expect the caller to hold that mutex. The first write opens a transaction that
 * later writes join, and look-ups made meanwhile run inside it, so they see rows not yet
 * committed. A commit comes after a fixed number of writes and again at closing.
 */
#include "kestrix/dedup_tool/engine/hash_cache.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>

#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::dedup {

namespace {

// Wall-clock seconds since the epoch, with a fraction. The value goes into updated_at and takes no
// part in matching a row.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool has_column(SQLite::Database& db, const char* name) {
  SQLite::Statement q(db, "SELECT 1 FROM pragma_table_info('hash_cache') WHERE name = ?");
  q.bind(1, name);
  return q.executeStep();
}

}  // namespace

PersistentHashCache::PersistentHashCache(const std::string& db_path) : db_path_(db_path) {
  std::string target = ":memory:";
  if (!db_path.empty() && db_path != ":memory:") {
    target = win_extended_path(db_path);
    // A bare name has no parent folder, so there is nothing to create for it.
    const std::filesystem::path parent = std::filesystem::path(target).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
  }
  // The last argument is the busy timeout in milliseconds: a lock held by another connection is
  // waited for up to 30 seconds before the call throws. It is in force before the first statement
  // below runs.
  conn_ = std::make_unique<SQLite::Database>(target, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 30000);
  try {
    // The sync level first: switching a new file to WAL and creating the table then cost no
    // extra flushes to disk.
    conn_->exec("PRAGMA synchronous=NORMAL;");
    // With WAL and synchronous NORMAL, a power failure may lose the latest commits but leaves the
    // database consistent. For a cache, a lost row only means that a file is hashed again.
    conn_->exec("PRAGMA journal_mode=WAL;");
    conn_->exec("PRAGMA busy_timeout = 30000;");
    conn_->exec(
        "CREATE TABLE IF NOT EXISTS hash_cache (path_norm TEXT PRIMARY KEY, file_size INTEGER NOT NULL, "
        "mtime_ns INTEGER NOT NULL, prehash TEXT DEFAULT '', sha256 TEXT DEFAULT '', updated_at REAL DEFAULT 0, "
        "dev INTEGER NOT NULL DEFAULT 0, inode INTEGER NOT NULL DEFAULT 0)");
    // A table written before the file identity was kept gains the two columns; its rows then
    // match no file (device and inode 0) and are refreshed by the next write.
    if (!has_column(*conn_, "dev")) conn_->exec("ALTER TABLE hash_cache ADD COLUMN dev INTEGER NOT NULL DEFAULT 0");
    // Each column is tested on its own, because ALTER TABLE fails on a column that is already
    // there.
    if (!has_column(*conn_, "inode")) {
      conn_->exec("ALTER TABLE hash_cache ADD COLUMN inode INTEGER NOT NULL DEFAULT 0");
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the close is done here
    // before the error goes on.
    std::lock_guard<std::mutex> guard(lock_);
    close_locked();
    throw;
  }
  pending_ = 0;
}

PersistentHashCache::~PersistentHashCache() { close(); }

bool PersistentHashCache::is_open() const {
  std::lock_guard<std::mutex> guard(lock_);
  return conn_ != nullptr;
}

int PersistentHashCache::pending() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pending_;
}

std::pair<std::string, std::string> PersistentHashCache::get(const CacheFileKey& key) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!conn_) return {};
  return get_locked(key);
}

std::vector<std::pair<std::string, std::string>> PersistentHashCache::get_many(const std::vector<CacheFileKey>& keys) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::pair<std::string, std::string>> out(keys.size());
  // The answer has one pair per key even on a closed cache, because stage_prehash reads it by
  // position.
  if (!conn_ || keys.empty()) return out;
  // A read transaction of its own unless the writes' transaction is open already.
  const bool own_transaction = sqlite3_get_autocommit(conn_->getHandle()) != 0;
  // SQLite does not nest transactions: a BEGIN while the writes' transaction is open would fail.
  if (own_transaction) conn_->exec("BEGIN");
  try {
    for (std::size_t i = 0; i < keys.size(); ++i) out[i] = get_locked(keys[i]);
  } catch (...) {
    if (own_transaction) {
      try {
        conn_->exec("ROLLBACK");  // it wrote nothing
      } catch (const std::exception&) {
      }
    }
    throw;
  }
  if (own_transaction) conn_->exec("COMMIT");
  return out;
}

// Looks the key up through the kept statement, compiling it on first use. The caller holds lock_
// and has checked that conn_ is set.
std::pair<std::string, std::string> PersistentHashCache::get_locked(const CacheFileKey& key) {
  if (!get_stmt_) {
    get_stmt_ = std::make_unique<SQLite::Statement>(
        *conn_,
        "SELECT prehash, sha256 FROM hash_cache WHERE path_norm = ? AND file_size = ? AND mtime_ns = ? "
        "AND dev = ? AND inode = ?");
  }
  SQLite::Statement& q = *get_stmt_;
  // Reset on every way out, so that no read stays open between two calls.
  struct Reset {
    SQLite::Statement& q;
    ~Reset() {
      try {
        q.reset();
      } catch (const std::exception&) {
      }
    }
  } reset{q};
  // Resetting a statement keeps its bound values, so the previous key's values are cleared
  // separately.
  q.clearBindings();
  q.bind(1, key.path_norm);
  q.bind(2, static_cast<std::int64_t>(key.file_size));
  q.bind(3, static_cast<std::int64_t>(key.mtime_ns));
  // SQLite integers are signed 64-bit. An unsigned device or inode above that range turns
  // negative, for example 2^64-1 becomes -1; put casts the same way, so equal values still match.
  q.bind(4, static_cast<std::int64_t>(key.dev));
  q.bind(5, static_cast<std::int64_t>(key.inode));
  // path_norm is the primary key, so there is at most one row and one step is enough.
  if (!q.executeStep()) return {};
  // Both digest columns allow NULL; it is read as an empty string, which callers take as missing.
  auto text = [&](int i) { return q.getColumn(i).isNull() ? std::string() : q.getColumn(i).getString(); };
  return {text(0), text(1)};
}

// Example of the merge: a row holds both digests and a call brings a pre-hash only. With the same
// size, time, device and inode the SHA-256 stays; with any of them changed it becomes empty,
// because it described other content.
void PersistentHashCache::put(const CacheFileKey& key, const std::string& prehash, const std::string& sha256) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!conn_) return;
  // Autocommit is on only while no transaction is open, so the first write of a batch starts one
  // and the following writes join it.
  if (sqlite3_get_autocommit(conn_->getHandle()) != 0) conn_->exec("BEGIN");
  // One statement: insert, or merge into the path's row. A stored digest survives an empty new
  // value only while size, time, device and inode are those of the stored row.
  if (!put_stmt_) {
    put_stmt_ = std::make_unique<SQLite::Statement>(*conn_,
                      "INSERT INTO hash_cache (path_norm, file_size, mtime_ns, prehash, sha256, updated_at, dev, inode) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(path_norm) DO UPDATE SET "
                      "prehash = CASE WHEN excluded.prehash <> '' THEN excluded.prehash "
                      "WHEN hash_cache.file_size = excluded.file_size AND hash_cache.mtime_ns = excluded.mtime_ns "
                      "AND hash_cache.dev = excluded.dev AND hash_cache.inode = excluded.inode "
                      "THEN COALESCE(hash_cache.prehash, '') ELSE '' END, "
                      "sha256 = CASE WHEN excluded.sha256 <> '' THEN excluded.sha256 "
                      "WHEN hash_cache.file_size = excluded.file_size AND hash_cache.mtime_ns = excluded.mtime_ns "
                      "AND hash_cache.dev = excluded.dev AND hash_cache.inode = excluded.inode "
                      "THEN COALESCE(hash_cache.sha256, '') ELSE '' END, "
                      "file_size = excluded.file_size, mtime_ns = excluded.mtime_ns, "
                      "updated_at = excluded.updated_at, dev = excluded.dev, inode = excluded.inode");
  }
  SQLite::Statement& q = *put_stmt_;
  q.reset();
  q.clearBindings();
  q.bind(1, key.path_norm);
  q.bind(2, static_cast<std::int64_t>(key.file_size));
  q.bind(3, static_cast<std::int64_t>(key.mtime_ns));
  q.bind(4, prehash);
  q.bind(5, sha256);
  q.bind(6, now_seconds());
  q.bind(7, static_cast<std::int64_t>(key.dev));
  q.bind(8, static_cast<std::int64_t>(key.inode));
  try {
    q.exec();
  } catch (...) {
    // A failed statement is reset as well, so that it can be used again. The write is not counted
    // in pending_.
    q.reset();
    throw;
  }
  q.reset();
  ++pending_;
  // The 200th write commits the batch and the next put begins a new one. If the commit throws,
  // pending_ keeps its value and the next write tries the commit again.
  if (pending_ >= HASH_CACHE_COMMIT_EVERY) {
    conn_->exec("COMMIT");
    pending_ = 0;
  }
}

void PersistentHashCache::close() {
  std::lock_guard<std::mutex> guard(lock_);
  close_locked();
}

void PersistentHashCache::close_locked() {
  if (!conn_) return;
  // Both statements belong to the connection and must be finalised before it is closed.
  get_stmt_.reset();
  put_stmt_.reset();
  try {
    // Writes since the last commit sit in the open transaction; without this commit, closing the
    // connection would roll them back.
    if (sqlite3_get_autocommit(conn_->getHandle()) == 0) conn_->exec("COMMIT");
  } catch (const std::exception&) {
  }
  conn_.reset();
}

}  // namespace kestrix::dedup
