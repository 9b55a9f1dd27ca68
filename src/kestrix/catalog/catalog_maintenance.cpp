// Keeping rows in step with what happens to files after they were recorded: reverts, library
// restructuring, restores and vanished files.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/catalog/catalog_schema.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix {

// Expands each path into its forms, then deletes them all in one transaction. The result is the
// number of rows removed, and 0 after a database error.
int SQLiteCatalogEngine::delete_by_final_dsts(const std::vector<std::string>& dst_paths) {
  if (dst_paths.empty()) return 0;
  // Each distinct form is bound once over the whole call, so no row is counted twice.
  std::vector<std::string> params;
  std::set<std::string> bound;
  for (const std::string& dst : dst_paths) {
    if (dst.empty()) continue;
    // A row may hold its destination as given, in plain form or in file-system form, so all three
    // are tried.
    for (std::string& form : catalog::destination_forms(dst)) {
      if (form.empty() || bound.count(form) != 0) continue;
      // The set takes a copy, so this must stay ahead of the move below, which empties the string.
      bound.insert(form);
      params.push_back(std::move(form));
    }
  }
  if (params.empty()) return 0;

  std::optional<std::string> error;
  int removed = 0;
  {
    std::lock_guard guard(_lock);
    _flush_pending_locked();
    if (!conn) return 0;
    try {
      removed = catalog::run_in_transaction_scope(*conn, [&](SQLite::Database& db) {
        SQLite::Statement del(db, catalog::SQL_DELETE_BY_FINAL_DST);
        return catalog::execute_many(db, del, params, [](SQLite::Statement& s, const std::string& p) { s.bind(1, p); });
      });
    } catch (const SQLite::Exception& e) {
      error = e.what();
      removed = 0;
    }
  }
  // Written after the lock is released, so that a slow error stream does not hold up other work on
  // the engine.
  if (error) write_stderr_line("[SQLITE BATCH DELETE ERROR] Failed removing reverted entries: " + *error);
  return removed > 0 ? removed : 0;
}

// Reads only the first row the query yields. There is no catch here, unlike in the batch methods,
// so a database exception reaches the caller.
std::optional<CatalogRowOrigin> SQLiteCatalogEngine::origin_at_final_dst(const std::string& dst_path) {
  if (dst_path.empty()) return std::nullopt;
  const auto forms = catalog::destination_forms(dst_path);
  std::lock_guard guard(_lock);
  _flush_pending_locked();
  if (!conn) return std::nullopt;
  SQLite::Statement q(*conn, catalog::SQL_SELECT_ORIGIN_AT_FINAL_DST);
  // SQLite numbers its parameters from 1 while the array starts at 0, hence the shift.
  for (int i = 0; i < 3; ++i) q.bind(i + 1, forms[static_cast<std::size_t>(i)]);
  if (!q.executeStep()) return std::nullopt;
  // A NULL reads as the empty text.
  return CatalogRowOrigin{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString()};
}

// Rows are collected first and the map is filled only after a complete read, so an error part way
// gives an empty map and not a partial one.
LibraryMetadataMap SQLiteCatalogEngine::get_completed_library_metadata() {
  LibraryMetadataMap out;
  std::optional<std::string> error;
  {
    std::lock_guard guard(_lock);
    _flush_pending_locked();
    if (!conn) return out;
    struct Row {
      std::string final_dst, capture_date, location;
    };
    std::vector<Row> rows;
    try {
      SQLite::Statement q(*conn, catalog::SQL_SELECT_COMPLETED_METADATA);
      while (q.executeStep()) {
        // A NULL reads as the empty text; any other value as its text.
        rows.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString()});
      }
    } catch (const SQLite::Exception& e) {
      error = e.what();
    }
    if (!error) {
      for (Row& row : rows) {
        if (row.final_dst.empty()) continue;
        // Rows whose destinations share a key fall into one entry, and the one read last replaces
        // the others.
        out[catalog::library_key(row.final_dst)] = {std::move(row.capture_date), std::move(row.location)};
      }
    }
  }
  if (error) write_stderr_line("[SQLITE META FETCH WARNING] " + *error);
  return out;
}

// Moves run in the order given, each seeing the changes of those before it: a batch with A to B
// and then B to C takes a row from A to C. The result adds up the rows changed by each move, so
// such a row counts twice.
int SQLiteCatalogEngine::update_final_dst_batch(const std::vector<CatalogMove>& moves) {
  if (moves.empty()) return 0;
  std::optional<std::string> error;
  int count = 0;
  {
    std::lock_guard guard(_lock);
    _flush_pending_locked();
    if (!conn) return 0;
    try {
      // One transaction for the whole batch: a failing move undoes the moves before it too.
      count = catalog::run_in_transaction_scope(*conn, [&](SQLite::Database& db) {
        // Two statements because the parameter lists differ: five values with a location, four
        // without. Each is prepared once and reused for the whole batch.
        SQLite::Statement with_location(db, catalog::SQL_MOVE_WITH_LOCATION);
        SQLite::Statement keep_location(db, catalog::SQL_MOVE_KEEP_LOCATION);
        int changed_total = 0;
        for (const CatalogMove& move : moves) {
          if (move.old_dst_path.empty() || move.new_dst_path.empty()) continue;
          const auto old_forms = catalog::destination_forms(move.old_dst_path);
          // The new path is stored in plain form, whichever form the caller used.
          const std::string new_plain = clean_display_path(move.new_dst_path);
          // An empty location is treated like an absent one, so a move cannot blank a location
          // already stored.
          const bool set_location = move.optional_new_location && !move.optional_new_location->empty();
          SQLite::Statement& stmt = set_location ? with_location : keep_location;
          // The statement may still carry the previous move's state. SQLite refuses new bindings
          // on a statement that has been stepped and not reset.
          stmt.tryReset();
          stmt.clearBindings();
          int index = 1;
          // The binding order must follow the parameters in the SQL: new path, then the location
          // if there is one, then the three old forms.
          stmt.bind(index++, new_plain);
          if (set_location) stmt.bind(index++, *move.optional_new_location);
          for (const std::string& form : old_forms) stmt.bind(index++, form);
          const int changed = catalog::execute_change(db, stmt);
          if (changed > 0) changed_total += changed;
        }
        return changed_total;
      });
    } catch (const SQLite::Exception& e) {
      error = e.what();
      count = 0;
    }
  }
  if (error) write_stderr_line("[SQLITE BATCH MOVE UPDATE ERROR] " + *error);
  return count;
}

// Works in two phases: it first finds the ids whose files are absent, then marks them all in one
// transaction. An in-memory catalog is left alone and gives 0.
int SQLiteCatalogEngine::reconcile_missing_completed_items() {
  if (is_memory()) return 0;
  std::optional<std::string> error;
  int missing_count = 0;
  {
    // Held through every existence test: other work on this engine waits meanwhile.
    std::lock_guard guard(_lock);
    _flush_pending_locked();
    if (!conn) return 0;
    try {
      std::vector<std::int64_t> missing;
      {
        // The inner block ends this statement before the transaction begins, so the read is closed
        // by the time the rows are changed.
        SQLite::Statement q(*conn, catalog::SQL_SELECT_COMPLETED_DESTINATIONS);
        std::vector<std::pair<std::int64_t, std::optional<std::string>>> rows;
        while (q.executeStep()) {
          std::optional<std::string> dst;
          // NULL is kept apart from text while reading, but below both NULL and the empty text
          // count as missing.
          if (!q.getColumn(1).isNull()) dst = q.getColumn(1).getString();
          rows.emplace_back(q.getColumn(0).getInt64(), std::move(dst));
        }
        for (const auto& [id, dst] : rows) {
          // A path that cannot be examined (a drive not attached, access refused, a malformed
          // path) counts as missing.
          if (!dst || dst->empty() || !catalog::path_exists(*dst)) missing.push_back(id);
        }
      }
      // Without missing rows no transaction is opened, so the usual case writes nothing.
      if (!missing.empty()) {
        catalog::run_in_transaction_scope(*conn, [&](SQLite::Database& db) {
          SQLite::Statement mark(db, catalog::SQL_MARK_ISOLATED);
          catalog::execute_many(db, mark, missing, [](SQLite::Statement& s, std::int64_t id) { s.bind(1, id); });
        });
      }
      // Counts the ids found missing, not the rows reported as changed by the update.
      missing_count = static_cast<int>(missing.size());
    } catch (const SQLite::Exception& e) {
      error = e.what();
      missing_count = 0;
    }
  }
  if (error) write_stderr_line("[SQLITE SYNC ERROR] Failed updating isolated records: " + *error);
  return missing_count;
}

}  // namespace kestrix
