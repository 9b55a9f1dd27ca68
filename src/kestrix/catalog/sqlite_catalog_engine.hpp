#pragma once
// The per-collection catalog: one SQLite database with one row per processed file (table
// `catalog`, see catalog_schema.hpp). Whoever needs a catalog constructs an engine for its task
// and closes it at the end; several engines, each with its own connection, may be open on one
// file and wait for each other through SQLite's locking (30-second busy time-out).
//
// Locking: one engine may be used from any thread. Its plain, non-reentrant mutex serialises
// every statement, every change of the batch counters and `close`; every operation takes it
// itself, so no operation may be called while the caller holds it (see locked_connection()).
//
// Batched commits: registrations are not committed one by one. After each registration the
// engine commits when 50 or more are pending or when a second or more has passed since the last
// commit (there is no timer); the rest is committed by flush_pending(), by the flush at the
// start of every maintenance, summary and query operation, or by close(). A flush or close
// commits whenever a transaction is open, so registrations left over by a failed commit are
// never dropped.
//
// Failures: a database error (SQLite::Exception) inside an operation is written as one tagged
// line to standard error and the operation returns its neutral result; only construction passes
// a database error to its caller. Every other failure passes to the caller, the lock released.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/catalog/catalog_integrity.hpp"
#include "kestrix/catalog/catalog_queries.hpp"
#include "kestrix/catalog/catalog_summary_metrics.hpp"
#include "kestrix/catalog/catalog_transactions.hpp"
#include "kestrix/platform/clock.hpp"
#include "kestrix/platform/event.hpp"

namespace kestrix {

class SQLiteCatalogEngine;

// Holds an engine's lock for code outside the engine that reads or changes catalog rows (the run
// journal, the document pass, the similarity decisions, the curator). It yields the connection,
// or null once the engine is closed, and runs changes as a transaction scope. While it lives no
// operation of the engine may be called (the lock is not re-entrant). It does not touch the
// pending-registration count: a scope commits pending registrations along with its own changes.
class CatalogConnectionLock {
 public:
  CatalogConnectionLock(CatalogConnectionLock&& other) noexcept;
  CatalogConnectionLock& operator=(CatalogConnectionLock&& other) noexcept;
  // Before the lock is released the engine looks at what became of its pending registrations
  // (a scope that committed them, or a rollback that took them).
  ~CatalogConnectionLock();

  // The engine's connection, or null after close.
  SQLite::Database* conn() const noexcept { return conn_; }
  explicit operator bool() const noexcept { return conn_ != nullptr; }

  // Runs `body(db)` as a transaction scope on the connection (catalog_transactions.hpp) and
  // returns its result. Requires an open connection (throws std::logic_error otherwise).
  template <class Body>
  decltype(auto) transaction_scope(Body&& body) {
    return catalog::run_in_transaction_scope(require_conn(), std::forward<Body>(body));
  }

 private:
  friend class SQLiteCatalogEngine;
  CatalogConnectionLock(std::unique_lock<std::mutex> lock, SQLite::Database* conn, SQLiteCatalogEngine* engine) noexcept
      : lock_(std::move(lock)), conn_(conn), engine_(engine) {}
  SQLite::Database& require_conn() const;
  void release() noexcept;

  std::unique_lock<std::mutex> lock_;
  SQLite::Database* conn_ = nullptr;
  SQLiteCatalogEngine* engine_ = nullptr;
};

// One destination move of the library restructuring: where the file was, where it is now, and
// its new location text (none or empty: the location stays).
struct CatalogMove {
  std::string old_dst_path;
  std::string new_dst_path;
  std::optional<std::string> optional_new_location;
};

// Library key -> (capture date, location) of the library's rows.
using LibraryMetadataMap = std::map<std::string, std::pair<std::string, std::string>>;

// What a row records of where its file came from: the source path the ingest read it at (the
// key by which a later run over the same sources knows the file is done), the hash of its first
// bytes and its camera. A row that replaces another for the same file keeps these.
struct CatalogRowOrigin {
  std::string file_path;
  std::string prehash;
  std::string camera_model;
  bool operator==(const CatalogRowOrigin&) const = default;
};

class SQLiteCatalogEngine {
 public:
  // The path that opens a private in-memory catalog (a dry run's), which touches no disk.
  static constexpr const char* MEMORY_PATH = ":memory:";
  // Pending registrations at which a registration commits.
  static constexpr std::int64_t BATCH_COMMIT_SIZE = 50;
  // Seconds since the last commit after which a registration commits.
  static constexpr double BATCH_COMMIT_SECONDS = 1.0;
  static constexpr int BUSY_TIMEOUT_MS = 30000;

  // Opens (creating when missing, with its folder) the catalog at `path` and prepares it. Throws
  // the set-up's error (a database error, or OSError when the folder cannot be made); a failed
  // set-up closes the connection first, so no half-open engine exists. `clock` times the batch
  // rule and must outlive the engine.
  explicit SQLiteCatalogEngine(const std::string& path, const platform::Clock& clock = platform::steady_clock());
  // Closes the engine when its owner did not (committing what is open).
  ~SQLiteCatalogEngine();
  SQLiteCatalogEngine(const SQLiteCatalogEngine&) = delete;
  SQLiteCatalogEngine& operator=(const SQLiteCatalogEngine&) = delete;

  // The catalog file's path in file-system form, or exactly ":memory:".
  const std::string& db_path() const noexcept { return db_path_; }
  bool is_memory() const noexcept { return db_path_ == MEMORY_PATH; }

  // ------------------------------------------------------------ registration and lookup
  // Whether a file of this size and content hash already lies in the output tree:
  // (true, its destination) or (false, none). An empty hash is never a duplicate (the catalog is
  // not asked): two unreadable files of one size must not match. With `include_quarantined`,
  // library copies are tried first, then messenger copies, then hygiene and document copies.
  // Outside an in-memory catalog a row counts only while something exists at its destination;
  // rows whose file has vanished are removed on the way. The catalog lies on the library drive,
  // where anyone who can write there can change it: a row counts only when `holds(its
  // destination)` says that destination is a library file holding the bytes asked for (a row that
  // fails it is passed over, not removed). A dry run's catalog in memory holds only this run's
  // rows, whose files were never written: its first row answers.
  std::pair<bool, std::optional<std::string>> is_exact_duplicate(
      std::int64_t file_size, const std::string& full_hash, bool include_quarantined,
      const std::function<bool(const std::string& final_dst)>& holds);
  // Records one processed file (replacing the row of the same `file_path`). A COMPLETED
  // registration first removes the quarantine rows whose destination is this file's source path.
  // Committed in batches (see above).
  void register_processed(const std::string& file_path, std::int64_t file_size, const std::string& sha256,
                          const std::string& prehash, const std::string& media_type, const std::string& capture_date,
                          const std::string& location, const std::string& final_dst,
                          const std::string& status = "COMPLETED", const std::string& camera_model = "");

  // Commits the pending registrations.
  void flush_pending();
  // Rows of this engine that could not be written: registrations whose insert failed, the rows
  // of a batch that SQLite rolled back (a full or failing volume) and that could not be written
  // again, and the rows a close could not commit (at least one). A run that has any does not
  // end as a success.
  std::int64_t failed_row_writes() const { return _failed_row_writes.load(); }

  // ------------------------------------------------------------ row maintenance
  // Removes every row at the given destinations (each matched in its three forms), whatever its
  // status; returns the number of rows removed.
  int delete_by_final_dsts(const std::vector<std::string>& dst_paths);
  // The origin recorded by the newest row at `dst_path` (matched in its three forms) that names a
  // source; none when no row does. Throws the database error (nothing is changed).
  std::optional<CatalogRowOrigin> origin_at_final_dst(const std::string& dst_path);
  // Capture date and location of every library (COMPLETED) row, by library key.
  LibraryMetadataMap get_completed_library_metadata();
  // Carries rows to the new destinations of moved files, all moves in one transaction; returns
  // the number of rows changed (0 when the batch failed and was undone).
  int update_final_dst_batch(const std::vector<CatalogMove>& moves);
  // Marks library rows whose file is gone from disk as ISOLATED; returns how many.
  int reconcile_missing_completed_items();

  // ------------------------------------------------------------ figures and queries
  // Each commits the pending registrations first, so every file registered so far counts.

  // The end-of-run figures of the collection (catalog_summary_metrics.hpp). With a `dst_root`
  // and a catalog in a file, each count of set-aside items is the larger of its rows and the
  // files that lie in its output folders. With `reconcile_missing`, library rows whose file is
  // gone are marked ISOLATED first. The nine-entry empty form after close or a database error.
  CatalogSummaryMetrics get_summary_metrics(const std::string& dst_root = "", bool reconcile_missing = false);

  // Writes every row into the audit-trail CSV at `csv_path` (plain or file-system form; empty:
  // "Kestrix_Audit_Trail.csv" beside the database file), replacing the previous file in one step,
  // and returns the target's plain form. After close, or when the rows cannot be read, the file
  // holds the header only. Throws InvalidArgumentError for an in-memory catalog without
  // `csv_path` (before anything is written) and OSError when the file cannot be written; the
  // previous file then stays as it was and no staging file is left.
  std::string export_audit_csv(const std::string& csv_path = "");

  // The values of the library view's choices.
  CatalogFacets get_catalog_facets();
  // Plain destination paths of the library files matching `filters` that still exist on disk,
  // newest capture first (then newest row), at most max(1, limit).
  std::vector<std::string> query_faceted_items(const FacetedQueryFilters& filters = {});

  // Checks every library file for presence, recorded size and recorded SHA-256. Changes nothing.
  // `progress_cb` is called at rows 0, 15, 30, ... and the last; `cancel_event` is tested before
  // each row. A failure of the callback, or any failure that is not a file-system error, passes
  // to the caller.
  IntegrityAuditSummary audit_collection_integrity(const IntegrityProgressCallback& progress_cb = {},
                                                   const platform::Event* cancel_event = nullptr);

  // Commits what is open and closes the connection. A second call does nothing.
  void close();

  // Holds the lock and yields the connection (null after close) to code outside the engine.
  CatalogConnectionLock locked_connection();

  // The batch counters (for diagnostics and tests); each takes the lock.
  std::int64_t uncommitted_ops() const;
  double last_commit_ts() const;

 private:
  friend class CatalogConnectionLock;
  // One registration as it was asked for, kept until a commit of it is seen: when SQLite rolls
  // the open batch back (it does so on a full volume and on some I/O errors) the rows are
  // written again from these.
  struct PendingRegistration {
    std::string file_path;
    std::int64_t file_size = 0;
    std::string sha256, prehash, media_type, capture_date, location, final_dst, status, camera_model;
    std::int64_t rowid = 0;  // the row's id once inserted
  };
  // The delete and the insert of one registration, in the open transaction (opened when none is);
  // notes the new row's id.
  void _write_registration_locked(PendingRegistration& row);
  // Commits the open transaction. When the commit fails and SQLite has rolled the transaction
  // back, the batch is written again at once (or its rows counted as not written) and the
  // failure passes on only when that fails too; a failed commit that leaves the transaction open
  // passes on at once, its rows still pending.
  void _commit_pending_locked();
  // The open batch is gone (no transaction is open): its rows are written again in a
  // transaction of their own, committed at once; when that fails they count as not written.
  // True when they were written again.
  bool _rewrite_lost_batch_locked(const std::string& cause);
  // After code outside the engine used the connection: pending registrations whose transaction
  // ended are settled (committed by a scope, or written again after a rollback: told apart by
  // whether their rows are in the table).
  void _settle_after_outside_use_locked() noexcept;
  // Whether the row the registration inserted is in the table (its id, with its path).
  bool _row_present_locked(const PendingRegistration& row);
  static void _on_rollback(void* engine) noexcept;

  void _init_db();
  void _set_up_locked();
  // Adds the connection's own SQL functions (catalog_schema.hpp).
  void _register_sql_functions();
  // Commits the pending registrations; the caller holds _lock. Reports a database error.
  void _flush_pending_locked();
  void _apply_batch_rule_locked();
  SQLite::Statement& _prepared(std::unique_ptr<SQLite::Statement>& slot, const char* sql);
  void _finalize_statements() noexcept;
  // Why the catalog file cannot be opened for writing (a read-only volume, a refused folder),
  // naming the folder; "" when no such cause is seen.
  std::string _open_refusal_cause() const;

  const std::string db_path_;
  mutable std::mutex _lock;
  std::unique_ptr<SQLite::Database> conn;
  std::int64_t _uncommitted_ops = 0;
  // The registrations made since the last commit this engine saw succeed.
  std::vector<PendingRegistration> _pending_rows;
  // Set when SQLite rolls back a whole transaction of the connection (its rollback hook, which
  // it does not call for every rollback: the connection's state is checked as well).
  bool _rollback_seen = false;
  std::atomic<std::int64_t> _failed_row_writes{0};
  double _last_commit_ts = 0.0;
  const std::int64_t _batch_commit_size = BATCH_COMMIT_SIZE;
  const platform::Clock& clock_;

  // Statements prepared once per engine, on first use.
  std::unique_ptr<SQLite::Statement> stmt_delete_quarantine_;
  std::unique_ptr<SQLite::Statement> stmt_insert_;
  std::unique_ptr<SQLite::Statement> stmt_lookup_quarantined_;
  std::unique_ptr<SQLite::Statement> stmt_lookup_completed_;
};

}  // namespace kestrix
