#pragma once
// The transaction mode of a catalog connection.
//
// - A data-changing statement (INSERT, UPDATE, DELETE, REPLACE, each row of a batch) opens a
//   deferred transaction when none is open; reads, pragmas and schema statements open none.
// - An open transaction stays open until a commit or a rollback, so registrations pile up in it
//   and are committed in batches. The connection reads its own uncommitted rows.
// - A transaction scope runs a block of statements and then commits everything that is open,
//   pending registrations included. When a statement of the block (or the commit) fails, only
//   the block's own statements are undone (a savepoint): changes that were pending before the
//   block stay in the open transaction and go with the next commit. The failure passes on.
//
// SQLite::Exception is the "database error" of the catalog; every other exception is another
// kind of failure.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <exception>
#include <type_traits>
#include <utility>

namespace kestrix::catalog {

// True while a transaction is open on the connection.
bool transaction_open(const SQLite::Database& db) noexcept;

// Opens a deferred transaction when none is open.
void begin_if_none(SQLite::Database& db);

// Commits the open transaction; does nothing when none is open.
void commit_open(SQLite::Database& db);

// Runs a data-changing prepared statement once, opening a transaction first when none is open.
// The statement is reset before it runs (its bindings are kept) and after. Returns the number
// of rows it changed.
int execute_change(SQLite::Database& db, SQLite::Statement& stmt);

// A batch execution: the one prepared statement is bound by `bind(stmt, row)` and stepped once
// for each element of `rows`, each step a data-changing statement in the sense above. Returns
// the total number of rows changed.
template <class Rows, class Bind>
int execute_many(SQLite::Database& db, SQLite::Statement& stmt, const Rows& rows, Bind&& bind) {
  int changed = 0;
  for (const auto& row : rows) {
    stmt.tryReset();
    stmt.clearBindings();
    bind(stmt, row);
    changed += execute_change(db, stmt);
  }
  return changed;
}

namespace detail {
void scope_begin(SQLite::Database& db);
// Commits everything open (the scope's savepoint with it).
void scope_commit(SQLite::Database& db);
// Undoes the scope's own statements and drops its savepoint; never throws.
void scope_undo(SQLite::Database& db) noexcept;
}  // namespace detail

// Runs `body(db)` as a transaction scope (see above) and returns what it returns.
template <class Body>
decltype(auto) run_in_transaction_scope(SQLite::Database& db, Body&& body) {
  detail::scope_begin(db);
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Body&, SQLite::Database&>>) {
      body(db);
      detail::scope_commit(db);
    } else {
      auto result = body(db);
      detail::scope_commit(db);
      return result;
    }
  } catch (...) {
    detail::scope_undo(db);
    throw;
  }
}

}  // namespace kestrix::catalog
