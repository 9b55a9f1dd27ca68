#include "kestrix/catalog/catalog_transactions.hpp"

#include <sqlite3.h>

namespace kestrix::catalog {

namespace {
constexpr const char* SCOPE_SAVEPOINT = "kestrix_scope";
}  // namespace

bool transaction_open(const SQLite::Database& db) noexcept { return sqlite3_get_autocommit(db.getHandle()) == 0; }

void begin_if_none(SQLite::Database& db) {
  if (!transaction_open(db)) db.exec("BEGIN;");
}

void commit_open(SQLite::Database& db) {
  if (transaction_open(db)) db.exec("COMMIT;");
}

int execute_change(SQLite::Database& db, SQLite::Statement& stmt) {
  stmt.tryReset();
  begin_if_none(db);
  const int changed = stmt.exec();
  stmt.tryReset();
  return changed;
}

namespace detail {

void scope_begin(SQLite::Database& db) { db.exec(std::string("SAVEPOINT ") + SCOPE_SAVEPOINT + ";"); }

void scope_commit(SQLite::Database& db) {
  // COMMIT ends the transaction together with every savepoint in it. When it fails and the
  // transaction is still open, the savepoint is still there for scope_undo.
  commit_open(db);
}

void scope_undo(SQLite::Database& db) noexcept {
  // SQLite may already have rolled the whole transaction back (some I/O and full-disk errors);
  // then there is nothing left to undo.
  if (!transaction_open(db)) return;
  const std::string name(SCOPE_SAVEPOINT);
  if (db.tryExec("ROLLBACK TO " + name + ";") != SQLITE_OK) return;
  // Dropping the savepoint keeps the changes made before the scope in the open transaction;
  // when the savepoint itself began the transaction, this ends the (now empty) transaction.
  db.tryExec("RELEASE " + name + ";");
}

}  // namespace detail

}  // namespace kestrix::catalog
