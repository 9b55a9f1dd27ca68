// Registration of processed files and the exact-duplicate lookup of the ingest.

#include <optional>
#include <string>
#include <vector>

#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/catalog/catalog_schema.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

void SQLiteCatalogEngine::_write_registration_locked(PendingRegistration& row) {
  if (row.status == catalog::STATUS_COMPLETED && !row.file_path.empty()) {
    // A file that comes into the library from a place where the catalog had it set aside
    // (quarantine, documents, messengers) loses the row that recorded it there.
    const auto forms = catalog::destination_forms(row.file_path);
    SQLite::Statement& del = _prepared(stmt_delete_quarantine_, catalog::SQL_DELETE_QUARANTINE_AT_SOURCE);
    for (int i = 0; i < 3; ++i) del.bind(i + 1, forms[static_cast<std::size_t>(i)]);
    catalog::execute_change(*conn, del);
  }
  SQLite::Statement& ins = _prepared(stmt_insert_, catalog::SQL_INSERT_OR_REPLACE);
  ins.bind(1, row.file_path);
  ins.bind(2, static_cast<std::int64_t>(row.file_size));
  ins.bind(3, row.sha256);
  ins.bind(4, row.prehash);
  ins.bind(5, row.media_type);
  ins.bind(6, row.capture_date);
  ins.bind(7, row.location);
  ins.bind(8, row.final_dst);
  ins.bind(9, row.status);
  ins.bind(10, row.camera_model);
  catalog::execute_change(*conn, ins);
  row.rowid = conn->getLastInsertRowid();
}

void SQLiteCatalogEngine::register_processed(const std::string& file_path, std::int64_t file_size,
                                             const std::string& sha256, const std::string& prehash,
                                             const std::string& media_type, const std::string& capture_date,
                                             const std::string& location, const std::string& final_dst,
                                             const std::string& status, const std::string& camera_model) {
  std::optional<std::string> error;
  bool counted_failed = false;
  {
    std::lock_guard guard(_lock);
    if (!conn) return;
    bool inserted = false;
    _rollback_seen = false;
    try {
      _pending_rows.push_back(PendingRegistration{file_path, file_size, sha256, prehash, media_type, capture_date,
                                                  location, final_dst, status, camera_model});
      _write_registration_locked(_pending_rows.back());
      inserted = true;
      _apply_batch_rule_locked();
    } catch (const SQLite::Exception& e) {
      error = e.what();
      // The batch is gone when no transaction is left and it held more than a statement that
      // failed before it began: a failed commit (handled there) or a rolled-back statement.
      const bool batch_gone = !catalog::transaction_open(*conn) && (_rollback_seen || _pending_rows.size() > 1);
      if (inserted) {
        // The batch commit failed: its rows are still in the open transaction (they go with the
        // next commit), or SQLite rolled it back and they were written again or counted.
      } else if (batch_gone) {
        // SQLite rolled the whole batch back, this registration with it: the batch is written
        // again (this row included), or its rows count as not written.
        if (_rewrite_lost_batch_locked(e.what())) error.reset();
      } else {
        // The row is not in the open transaction; the rows before it still are.
        _pending_rows.pop_back();
        counted_failed = true;
      }
    }
  }
  if (error) {
    if (counted_failed) _failed_row_writes.fetch_add(1);
    write_stderr_line("[SQLITE ERROR] Failed to register '" + std::string(path_file_name(file_path, "/\\")) +
                      "' in catalog: " + *error);
  }
}

std::pair<bool, std::optional<std::string>> SQLiteCatalogEngine::is_exact_duplicate(
    std::int64_t file_size, const std::string& full_hash, bool include_quarantined,
    const std::function<bool(const std::string& final_dst)>& holds) {
  // Ingests ask with an empty hash after a failed hash: such a file is never a duplicate.
  if (full_hash.empty()) return {false, std::nullopt};

  struct Candidate {
    std::int64_t id;
    std::optional<std::string> final_dst;
  };
  std::vector<Candidate> rows;
  {
    std::optional<std::string> error;
    {
      std::lock_guard guard(_lock);
      if (!conn) return {false, std::nullopt};
      try {
        // Not flushed first: the engine's own connection reads its uncommitted rows, so files
        // registered earlier in the same run are found.
        SQLite::Statement& q =
            include_quarantined ? _prepared(stmt_lookup_quarantined_, catalog::SQL_LOOKUP_WITH_QUARANTINED)
                                : _prepared(stmt_lookup_completed_, catalog::SQL_LOOKUP_COMPLETED);
        q.bind(1, static_cast<std::int64_t>(file_size));
        q.bind(2, full_hash);
        while (q.executeStep()) {
          Candidate c{q.getColumn(0).getInt64(), std::nullopt};
          if (!q.getColumn(1).isNull()) c.final_dst = q.getColumn(1).getString();
          rows.push_back(std::move(c));
        }
        q.tryReset();
      } catch (const SQLite::Exception& e) {
        error = e.what();
      }
    }
    if (error) {
      write_stderr_line("[SQLITE DUPLICATE QUERY ERROR] " + *error);
      return {false, std::nullopt};
    }
  }

  // The disk is tested without the lock; rows after the answer are neither tested nor pruned.
  const Candidate* answer = nullptr;
  std::vector<std::int64_t> stale;
  for (const Candidate& row : rows) {
    if (is_memory()) {
      answer = &row;  // a dry run's catalog: its rows name files that were never written
      break;
    }
    if (row.final_dst && !row.final_dst->empty() && catalog::path_exists(*row.final_dst)) {
      if (!holds(*row.final_dst)) continue;
      answer = &row;
      break;
    }
    stale.push_back(row.id);
  }

  if (!stale.empty()) {
    std::optional<std::string> error;
    {
      std::lock_guard guard(_lock);
      _flush_pending_locked();
      if (conn) {
        try {
          catalog::run_in_transaction_scope(*conn, [&](SQLite::Database& db) {
            SQLite::Statement del(db, catalog::SQL_DELETE_BY_ID);
            catalog::execute_many(db, del, stale, [](SQLite::Statement& s, std::int64_t id) { s.bind(1, id); });
          });
        } catch (const SQLite::Exception& e) {
          error = e.what();
        }
      }
    }
    if (error) write_stderr_line("[SQLITE PRUNE ERROR] Failed pruning stale duplicate rows: " + *error);
  }

  if (answer != nullptr && answer->final_dst) return {true, answer->final_dst};
  return {false, std::nullopt};
}

}  // namespace kestrix
