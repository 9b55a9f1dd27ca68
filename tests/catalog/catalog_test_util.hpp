#pragma once
// Helpers of the catalog tests: what another program sees in a catalog file, rows written the
// way the ingest writes them, and faults injected through the engine's own connection.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/platform/spawn.hpp"

namespace kestrix::test {

// What the sqlite3 command-line tool prints for `sql` on the file (its output, trimmed of the
// final line break). Sees only committed rows, like any other program.
inline std::string sqlite3_tool(const std::string& db, const std::string& sql) {
  platform::RunOptions options;
  options.timeout = std::chrono::milliseconds(60000);
  const platform::RunResult r = platform::run({"sqlite3", db, sql}, options);
  EXPECT_TRUE(r.status && r.status->success()) << r.err;
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Rows another connection sees (committed rows only).
inline std::int64_t committed_rows(const std::string& db, const std::string& where = "1") {
  SQLite::Database other(db, SQLite::OPEN_READONLY);
  return other.execAndGet("SELECT COUNT(*) FROM catalog WHERE " + where + ";").getInt64();
}

// Rows the engine's own connection sees (its uncommitted rows included).
inline std::int64_t own_rows(SQLiteCatalogEngine& engine, const std::string& where = "1") {
  auto access = engine.locked_connection();
  return access.conn()->execAndGet("SELECT COUNT(*) FROM catalog WHERE " + where + ";").getInt64();
}

// One registration as an ingest makes it; the source path names the row.
inline void register_row(SQLiteCatalogEngine& engine, const std::string& src, const std::string& dst,
                         const std::string& status = "COMPLETED", std::int64_t size = 1000,
                         const std::string& hash = "ab12") {
  engine.register_processed(src, size, hash, "", ".jpg", "2023-05-01 10:00:00", "General", dst, status);
}

// A row written straight into the table, every column as given (none: NULL). The source path
// names the row; when none is given a unique one is made.
struct RawRow {
  std::optional<std::string> status = std::string("COMPLETED");
  std::optional<std::string> media_type = std::string(".jpg");
  std::optional<std::string> capture_date;
  std::optional<std::string> location;
  std::optional<std::int64_t> file_size = 100;
  std::optional<std::string> final_dst;
  std::optional<std::string> sha256;
  std::optional<std::string> file_path;
  std::optional<std::string> camera_model;
  std::optional<std::string> created_at;
};

// Writes the rows in one transaction on the engine's connection; `copies` of each.
inline void insert_raw(SQLiteCatalogEngine& engine, const RawRow& row, int copies = 1) {
  static int serial = 0;
  auto access = engine.locked_connection();
  ASSERT_TRUE(access);
  SQLite::Database& db = *access.conn();
  SQLite::Transaction tx(db);
  SQLite::Statement ins(db,
                        "INSERT INTO catalog (file_path, file_size, sha256, media_type, capture_date, location, "
                        "final_dst, status, camera_model, created_at) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, COALESCE(?, CURRENT_TIMESTAMP));");
  auto bind_text = [&](int i, const std::optional<std::string>& v) {
    if (v) {
      ins.bind(i, *v);
    } else {
      ins.bind(i);
    }
  };
  for (int c = 0; c < copies; ++c) {
    ins.reset();
    ins.clearBindings();
    bind_text(1, row.file_path && copies == 1 ? row.file_path
                                               : std::optional<std::string>("/src/raw_" + std::to_string(++serial)));
    if (row.file_size) {
      ins.bind(2, *row.file_size);
    } else {
      ins.bind(2);
    }
    bind_text(3, row.sha256);
    bind_text(4, row.media_type);
    bind_text(5, row.capture_date);
    bind_text(6, row.location);
    bind_text(7, row.final_dst);
    bind_text(8, row.status);
    bind_text(9, row.camera_model);
    bind_text(10, row.created_at);
    ins.exec();
  }
  tx.commit();
}

// Runs statements on the engine's connection outside any transaction scope (test set-up: temp
// triggers, raw rows).
inline void exec_on(SQLiteCatalogEngine& engine, const std::string& sql) {
  auto access = engine.locked_connection();
  ASSERT_TRUE(access);
  access.conn()->exec(sql);
}

// A statement of the engine's connection fails with "injected failure" when `when` holds for the
// row. The trigger lives in the connection's temporary schema only.
inline void fail_statements(SQLiteCatalogEngine& engine, const std::string& name, const std::string& event,
                            const std::string& when) {
  exec_on(engine, "CREATE TEMP TRIGGER " + name + " BEFORE " + event + " ON catalog WHEN " + when +
                      " BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
}

// Commits of the engine's connection fail while the blocker is armed: an unresolved deferred
// foreign key makes COMMIT fail and leaves the transaction open, as a commit refused by the
// database does. Arm only while a transaction is open; disarm to let commits through again.
class CommitBlocker {
 public:
  explicit CommitBlocker(SQLiteCatalogEngine& engine) : engine_(engine) {
    exec_on(engine_, "PRAGMA foreign_keys = ON;");
    exec_on(engine_, "CREATE TEMP TABLE IF NOT EXISTS blocker_parent (id INTEGER PRIMARY KEY);");
    exec_on(engine_,
            "CREATE TEMP TABLE IF NOT EXISTS blocker_child (ref INTEGER REFERENCES blocker_parent(id) "
            "DEFERRABLE INITIALLY DEFERRED);");
  }
  void arm() { exec_on(engine_, "INSERT INTO blocker_child (ref) VALUES (1);"); }
  void disarm() { exec_on(engine_, "DELETE FROM blocker_child;"); }

 private:
  SQLiteCatalogEngine& engine_;
};

}  // namespace kestrix::test
