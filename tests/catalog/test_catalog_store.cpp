/*
 * Checks the life of a catalog file: creation and upgrade of the table, the settings of the
 * connection, and the rules for when pending rows are committed. Registrations gather in an open
 * transaction that ends with the fiftieth row, one second after the last commit, or on a flush, a
 * scope or a close. Tests compare rows seen by the engine with rows seen from outside to tell
 * pending from committed. Failures are provoked with triggers, blocked commits, unusable files and
 * a read-only mount, to show what is kept, undone or counted.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "catalog/catalog_test_util.hpp"
#include "kestrix/catalog/catalog_schema.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/platform/clock.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// The lookups here are of the rows alone: every destination counts as holding the bytes.
bool any_file(const std::string&) { return true; }

// Reads through a separate read-only connection, so it reports what the file holds and cannot
// create or alter it. table_info lists the columns in table order, with the name in field 1.
std::vector<std::string> column_names(const std::string& db) {
  SQLite::Database c(db, SQLite::OPEN_READONLY);
  SQLite::Statement q(c, "PRAGMA table_info(catalog);");
  std::vector<std::string> names;
  while (q.executeStep()) names.push_back(q.getColumn(1).getString());
  return names;
}

std::vector<std::string> index_names(const std::string& db) {
  SQLite::Database c(db, SQLite::OPEN_READONLY);
  // Ordering by rowid lists the indexes in the order in which they were created, which the test of
  // a new catalog compares exactly.
  SQLite::Statement q(c, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'catalog' ORDER BY rowid;");
  std::vector<std::string> names;
  while (q.executeStep()) names.push_back(q.getColumn(0).getString());
  return names;
}

// The query plan lines of `sql` on the catalog.
std::string query_plan(const std::string& db, const std::string& sql) {
  SQLite::Database c(db, SQLite::OPEN_READONLY);
  // The statement is only planned, not run, so even deletes leave the data alone and their
  // parameters need no values. Field 3 holds the readable text of each step.
  SQLite::Statement q(c, "EXPLAIN QUERY PLAN " + sql);
  std::string plan;
  while (q.executeStep()) plan += q.getColumn(3).getString() + "\n";
  return plan;
}

// The "library" folder is not created here: the engine has to make it, and tests that write the
// file themselves create it first. There is no shared engine, because construction itself is under
// test.
struct CatalogStoreTest : ::testing::Test {
  test::TempDir tmp;
  std::string db = (tmp / "library" / "Photos_catalog.db").string();
  platform::FakeClock clock{1000.0};
};

}  // namespace

TEST_F(CatalogStoreTest, NewCatalogHasTwelveColumnsInOrderAndFourIndexes) {
  SQLiteCatalogEngine engine(db, clock);
  EXPECT_EQ(engine.db_path(), db);
  EXPECT_TRUE(fs::is_regular_file(db));  // the folder was created with it
  {
    // These three settings belong to a connection and are not stored in the file, so they must be
    // read through the engine's own one. The access keeps the lock until the block ends, ahead of
    // close().
    auto access = engine.locked_connection();
    EXPECT_EQ(access.conn()->execAndGet("PRAGMA synchronous;").getInt(), 1);  // NORMAL
    EXPECT_EQ(access.conn()->execAndGet("PRAGMA busy_timeout;").getInt(), 30000);
    EXPECT_EQ(access.conn()->execAndGet("PRAGMA wal_autocheckpoint;").getInt(), 10000);
  }
  engine.close();
  EXPECT_EQ(column_names(db), (std::vector<std::string>{"id", "file_path", "file_size", "sha256", "prehash",
                                                        "media_type", "capture_date", "location", "final_dst",
                                                        "status", "created_at", "camera_model"}));
  // The first name is the index SQLite makes by itself for the UNIQUE file_path; the other four
  // are created explicitly.
  EXPECT_EQ(index_names(db), (std::vector<std::string>{"sqlite_autoindex_catalog_1", "idx_hash", "idx_prehash",
                                                       "idx_final_dst", "idx_capture_loc"}));
  // Unlike the settings above, WAL mode is recorded in the file, so another connection sees it as
  // well.
  EXPECT_EQ(test::sqlite3_tool(db, "PRAGMA journal_mode;"), "wal");
  // The sequence table of the AUTOINCREMENT key exists beside the catalog.
  EXPECT_EQ(test::sqlite3_tool(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sqlite_sequence';"), "1");
}

TEST_F(CatalogStoreTest, OldCatalogGainsCameraModelOnceAndOldRowsReadEmpty) {
  fs::create_directories(fs::path(db).parent_path());
  {
    // Builds a table of eleven columns, without camera_model and without the four named indexes.
    // The engine must add these while it keeps the row.
    SQLite::Database raw(db, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    raw.exec(
        "CREATE TABLE catalog (id INTEGER PRIMARY KEY AUTOINCREMENT, file_path TEXT UNIQUE, file_size INTEGER, "
        "sha256 TEXT, prehash TEXT, media_type TEXT, capture_date TEXT, location TEXT, final_dst TEXT, status TEXT, "
        "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);");
    raw.exec(
        "INSERT INTO catalog (file_path, file_size, sha256, prehash, media_type, capture_date, location, final_dst, "
        "status) VALUES ('/src/old.jpg', 5, 'aa', '', '.jpg', '2019-01-01 00:00:00', 'General', '/lib/old.jpg', "
        "'COMPLETED');");
  }
  {
    SQLiteCatalogEngine engine(db, clock);
    engine.close();
  }
  ASSERT_EQ(column_names(db).size(), 12u);
  EXPECT_EQ(column_names(db).back(), "camera_model");
  // The old row must read as an empty string and not as NULL, the same value that a new
  // registration without a camera model stores.
  EXPECT_EQ(test::sqlite3_tool(db, "SELECT quote(camera_model) FROM catalog;"), "''");
  // Capturing starts after the upgrade, so it covers the second opening alone. Adding an existing
  // column is an error in SQLite, and a message about it would show here.
  test::CaptureStderr err;
  {
    SQLiteCatalogEngine again(db, clock);  // opening again changes nothing
    again.close();
  }
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(column_names(db).size(), 12u);
  EXPECT_EQ(index_names(db).size(), 5u);
}

TEST_F(CatalogStoreTest, LookupAndDestinationStatementsUseTheirIndexes) {
  { SQLiteCatalogEngine engine(db, clock); }
  // The plan is made from the very statement text the catalog code exports. A change to a
  // condition that stops the index from being used fails here and does not merely turn lookups
  // into full scans.
  for (const char* sql : {catalog::SQL_LOOKUP_WITH_QUARANTINED, catalog::SQL_LOOKUP_COMPLETED}) {
    EXPECT_NE(query_plan(db, sql).find("USING INDEX idx_hash"), std::string::npos) << sql << "\n" << query_plan(db, sql);
  }
  for (const char* sql : {catalog::SQL_DELETE_QUARANTINE_AT_SOURCE, catalog::SQL_DELETE_BY_FINAL_DST,
                          catalog::SQL_MOVE_WITH_LOCATION, catalog::SQL_MOVE_KEEP_LOCATION}) {
    EXPECT_NE(query_plan(db, sql).find("USING INDEX idx_final_dst"), std::string::npos)
        << sql << "\n" << query_plan(db, sql);
  }
  // The id is the table's own row key, so this search needs no separate index.
  EXPECT_NE(query_plan(db, catalog::SQL_DELETE_BY_ID).find("INTEGER PRIMARY KEY"), std::string::npos);
}

TEST_F(CatalogStoreTest, InMemoryCatalogsTouchNoDiskAndShareNothing) {
  const fs::path cwd = fs::current_path();
  SQLiteCatalogEngine a(":memory:", clock);
  SQLiteCatalogEngine b(":memory:", clock);
  EXPECT_EQ(a.db_path(), ":memory:");
  EXPECT_TRUE(a.is_memory());
  test::register_row(a, "/src/1.jpg", "/lib/1.jpg");
  EXPECT_EQ(test::own_rows(a), 1);
  EXPECT_EQ(test::own_rows(b), 0);
  a.close();
  b.close();
  // If the name were taken for a path, a file called ":memory:" would appear in the current
  // directory.
  EXPECT_FALSE(fs::exists(cwd / ":memory:"));
}

TEST_F(CatalogStoreTest, FailedSetUpThrowsAndLeavesTheFileAsItWas) {
  fs::create_directories(fs::path(db).parent_path());
  const std::string garbage(4096, 'x');
  test::write_file(db, garbage);
  // The file has no SQLite header, so set-up fails. It must fail before anything is written: the
  // bytes stay the same and no write-ahead log is left beside them.
  EXPECT_THROW(SQLiteCatalogEngine(db, clock), SQLite::Exception);
  EXPECT_EQ(test::read_file(db), garbage);
  EXPECT_FALSE(fs::exists(db + "-wal"));
}

TEST_F(CatalogStoreTest, FolderThatCannotBeCreatedFailsConstruction) {
  test::write_file(tmp / "blocker", "a file where the folder should be");
  // A plain file stands where a folder is needed, so creating the folder fails before SQLite is
  // involved. That is why the type is OSError here and SQLite::Exception in the test above.
  EXPECT_THROW(SQLiteCatalogEngine((tmp / "blocker" / "x_catalog.db").string(), clock), OSError);
}

TEST_F(CatalogStoreTest, BatchRuleCommitsAtFiftyOrAfterOneSecond) {
  SQLiteCatalogEngine engine(db, clock);
  // The clock stands still during these calls, so the count alone can bring about the commit.
  for (int i = 1; i <= 49; ++i) test::register_row(engine, "/src/" + std::to_string(i), "/lib/" + std::to_string(i));
  EXPECT_EQ(test::committed_rows(db), 0);  // the 49th does not commit
  EXPECT_EQ(engine.uncommitted_ops(), 49);
  test::register_row(engine, "/src/50", "/lib/50");
  EXPECT_EQ(test::committed_rows(db), 50);  // the 50th does
  EXPECT_EQ(engine.uncommitted_ops(), 0);
  EXPECT_EQ(engine.last_commit_ts(), 1000.0);

  // The last commit was at 1000.0. At 1000.99 row 51 stays pending; at 1001.0 a full second has
  // passed, and row 52 commits both, which gives 52.
  clock.advance(0.99);
  test::register_row(engine, "/src/51", "/lib/51");
  EXPECT_EQ(test::committed_rows(db), 50);
  clock.advance(0.01);  // one second after the last commit
  test::register_row(engine, "/src/52", "/lib/52");
  EXPECT_EQ(test::committed_rows(db), 52);
  EXPECT_EQ(engine.last_commit_ts(), 1001.0);
  engine.close();
}

TEST_F(CatalogStoreTest, FirstRegistrationASecondAfterConstructionCommitsAtOnce) {
  SQLiteCatalogEngine engine(db, clock);
  clock.advance(0.5);
  // The commit time starts at construction, 1000.0. Had this empty flush moved it to 1000.5, the
  // registration at 1001.0 would be only half a second later and would stay pending.
  engine.flush_pending();  // nothing pending: neither commits nor moves the commit time
  EXPECT_EQ(engine.last_commit_ts(), 1000.0);
  clock.advance(0.5);
  test::register_row(engine, "/src/1", "/lib/1");
  EXPECT_EQ(test::committed_rows(db), 1);
  engine.close();
}

TEST_F(CatalogStoreTest, FlushAndCloseCommitWhatIsPending) {
  SQLiteCatalogEngine engine(db, clock);
  test::register_row(engine, "/src/1", "/lib/1");
  test::register_row(engine, "/src/2", "/lib/2");
  EXPECT_EQ(test::committed_rows(db), 0);
  clock.advance(0.25);
  engine.flush_pending();
  EXPECT_EQ(test::committed_rows(db), 2);
  EXPECT_EQ(engine.uncommitted_ops(), 0);
  EXPECT_EQ(engine.last_commit_ts(), 1000.25);
  test::register_row(engine, "/src/3", "/lib/3");
  engine.close();
  engine.close();  // the second call does nothing
  EXPECT_EQ(test::sqlite3_tool(db, "SELECT COUNT(*) FROM catalog;"), "3");
  // A closed engine answers neutrally and writes nothing.
  test::register_row(engine, "/src/4", "/lib/4");
  // After close() the access converts to false. Callers have to test it before they use the
  // connection.
  EXPECT_FALSE(engine.locked_connection());
  EXPECT_EQ(test::sqlite3_tool(db, "SELECT COUNT(*) FROM catalog;"), "3");
}

TEST_F(CatalogStoreTest, RowsOfAFailedFlushAreCommittedByClose) {
  SQLiteCatalogEngine engine(db, clock);
  test::CommitBlocker blocker(engine);
  for (int i = 1; i <= 10; ++i) test::register_row(engine, "/src/" + std::to_string(i), "/lib/" + std::to_string(i));
  // While armed, statements still work but COMMIT fails with a foreign key error. SQLite keeps the
  // transaction open after such a failure, so the ten rows are not lost.
  blocker.arm();
  test::CaptureStderr err;
  engine.flush_pending();
  const std::string lines = err.text();
  EXPECT_EQ(lines.rfind("[SQLITE FLUSH WARNING] ", 0), 0u) << lines;
  EXPECT_NE(lines.find("FOREIGN KEY constraint failed"), std::string::npos) << lines;
  EXPECT_EQ(engine.uncommitted_ops(), 0);  // the count is reset all the same
  EXPECT_EQ(test::committed_rows(db), 0);
  blocker.disarm();
  // close() cannot go by the count, which the failed flush has already reset; it has to commit
  // whenever a transaction is still open.
  engine.close();  // the count is 0, but the open transaction still holds ten registrations
  EXPECT_EQ(test::sqlite3_tool(db, "SELECT COUNT(*) FROM catalog;"), "10");
  EXPECT_EQ(engine.failed_row_writes(), 0) << "rows a later commit saved are not failures";
}

TEST_F(CatalogStoreTest, RowsACloseCannotCommitCountAsNotWritten) {
  SQLiteCatalogEngine engine(db, clock);
  test::CommitBlocker blocker(engine);
  for (int i = 1; i <= 3; ++i) test::register_row(engine, "/src/" + std::to_string(i), "/lib/" + std::to_string(i));
  blocker.arm();
  test::CaptureStderr err;
  // There is no later chance to commit, so the three pending rows become failures here. In the
  // test above the failed flush counted none, because close() still saved them.
  engine.close();
  EXPECT_EQ(engine.failed_row_writes(), 3);
}

TEST_F(CatalogStoreTest, ACatalogOnAReadOnlyVolumeIsRefusedNamingTheFolderAndTheCause) {
  const fs::path lib = tmp / "library";
  fs::create_directories(lib);
  // The folder is made before the mount, so creating it cannot be what fails. Without the right to
  // mount, the test is skipped before the guard below exists, and there is nothing to unmount.
  if (::mount("kestrix-ro", lib.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0) GTEST_SKIP() << "mounting needs root";
  // Unmounts however the test body is left, a failed expectation or an exception included, and
  // before the fixture removes the temporary folder. The lazy detach works even if something still
  // has the volume open.
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{lib};
  // The exception is caught by hand because its message is compared too: it has to name the
  // folder, the catalog and SQLite's own reason.
  try {
    SQLiteCatalogEngine engine(db, clock);
    FAIL() << "opened on a read-only volume";
  } catch (const OSError& e) {
    EXPECT_EQ(std::string(e.what()), "The library folder '" + lib.string() +
                                         "' is on a read-only volume: the catalog 'Photos_catalog.db' cannot be "
                                         "written there, and nothing was changed (unable to open database file)");
  }
  EXPECT_TRUE(fs::is_empty(lib));
}

TEST_F(CatalogStoreTest, FailedBatchCommitKeepsTheCountAndTriesAgain) {
  SQLiteCatalogEngine engine(db, clock);
  test::CommitBlocker blocker(engine);
  test::register_row(engine, "/src/1", "/lib/1");
  blocker.arm();
  for (int i = 2; i <= 49; ++i) test::register_row(engine, "/src/" + std::to_string(i), "/lib/" + std::to_string(i));
  test::CaptureStderr err;
  // This is the fiftieth row, so it triggers the commit, which fails. The error names this file,
  // although its row is in the open transaction with the other 49. Unlike a failed flush, the
  // count stays at 50, so the next registration is again past the limit and tries once more.
  test::register_row(engine, "/src/50", "/lib/50.jpg");
  EXPECT_EQ(err.text().rfind("[SQLITE ERROR] Failed to register '50' in catalog: ", 0), 0u);
  EXPECT_EQ(engine.uncommitted_ops(), 50);
  EXPECT_EQ(engine.last_commit_ts(), 1000.0);
  blocker.disarm();
  test::register_row(engine, "/src/51", "/lib/51");  // the next registration commits them all
  EXPECT_EQ(test::committed_rows(db), 51);
  EXPECT_EQ(engine.uncommitted_ops(), 0);
  engine.close();
}

TEST_F(CatalogStoreTest, ScopeCommitsPendingRegistrationsWithItsOwnChanges) {
  SQLiteCatalogEngine engine(db, clock);
  test::register_row(engine, "/src/1", "/lib/1");
  test::register_row(engine, "/src/2", "/lib/2");
  {
    auto access = engine.locked_connection();
    ASSERT_TRUE(access);
    // The scope returns what the callback returns, here the number of changed rows. Its commit
    // ends the transaction that the two registrations had opened, so they are saved along with the
    // update.
    const int changed = access.transaction_scope([](SQLite::Database& c) {
      SQLite::Statement upd(c, "UPDATE catalog SET status = 'DOCUMENT' WHERE final_dst = ?;");
      upd.bind(1, "/lib/1");
      return catalog::execute_change(c, upd);
    });
    EXPECT_EQ(changed, 1);
  }
  EXPECT_EQ(test::committed_rows(db), 2);
  EXPECT_EQ(test::committed_rows(db, "status = 'DOCUMENT'"), 1);
  // A count above zero is therefore no proof that rows are still pending: both were committed by
  // the scope.
  EXPECT_EQ(engine.uncommitted_ops(), 2);  // the count stays as it was
  engine.close();
}

TEST_F(CatalogStoreTest, FailingScopeUndoesOnlyItsOwnStatements) {
  SQLiteCatalogEngine engine(db, clock);
  test::register_row(engine, "/src/1", "/lib/1");
  test::register_row(engine, "/src/2", "/lib/2");
  test::fail_statements(engine, "fail_doc", "UPDATE", "NEW.final_dst = '/lib/2'");
  {
    auto access = engine.locked_connection();
    // The first update succeeds and the second is stopped by the trigger, so there is real work to
    // undo. The next scope does the same with an exception that does not come from SQLite, which
    // must also undo the work and reach the caller unchanged.
    EXPECT_THROW(access.transaction_scope([](SQLite::Database& c) {
      c.exec("UPDATE catalog SET status = 'DOCUMENT' WHERE final_dst = '/lib/1';");
      c.exec("UPDATE catalog SET status = 'DOCUMENT' WHERE final_dst = '/lib/2';");
    }),
                 SQLite::Exception);
    EXPECT_THROW(access.transaction_scope([](SQLite::Database& c) {
      c.exec("UPDATE catalog SET status = 'DOCUMENT' WHERE final_dst = '/lib/1';");
      throw std::runtime_error("another kind of failure");
    }),
                 std::runtime_error);
  }
  // Neither scope left a trace, yet both registrations made before them are still pending. Rolling
  // back the whole transaction would have lost them.
  EXPECT_EQ(test::own_rows(engine, "status = 'DOCUMENT'"), 0);
  EXPECT_EQ(test::committed_rows(db), 0);  // still pending, not lost
  engine.close();
  EXPECT_EQ(test::sqlite3_tool(db, "SELECT COUNT(*) FROM catalog WHERE status = 'COMPLETED';"), "2");
}

TEST_F(CatalogStoreTest, ScopeWhoseCommitFailsUndoesItsOwnStatementsOnly) {
  SQLiteCatalogEngine engine(db, clock);
  test::CommitBlocker blocker(engine);
  test::register_row(engine, "/src/1", "/lib/1");
  blocker.arm();
  {
    auto access = engine.locked_connection();
    // The update itself works and the failure comes at the commit. The scope must then take back
    // its update but leave the earlier registration in the open transaction, where close() can
    // save it as COMPLETED.
    EXPECT_THROW(access.transaction_scope([](SQLite::Database& c) {
      c.exec("UPDATE catalog SET status = 'DOCUMENT' WHERE final_dst = '/lib/1';");
    }),
                 SQLite::Exception);
  }
  EXPECT_EQ(test::own_rows(engine, "status = 'DOCUMENT'"), 0);
  EXPECT_EQ(test::own_rows(engine), 1);
  blocker.disarm();
  engine.close();
  EXPECT_EQ(test::sqlite3_tool(db, "SELECT status FROM catalog;"), "COMPLETED");
}

TEST_F(CatalogStoreTest, SeveralEnginesOnOneFileSeeEachOthersCommits) {
  SQLiteCatalogEngine a(db, clock);
  SQLiteCatalogEngine b(db, clock);
  test::register_row(a, "/src/1", "/lib/1");
  // Each engine has a connection of its own, so b sees nothing of a's open transaction until the
  // flush commits it.
  EXPECT_EQ(test::own_rows(b), 0);
  a.flush_pending();
  EXPECT_EQ(test::own_rows(b), 1);
  a.close();
  b.close();
}

TEST_F(CatalogStoreTest, ThreadsShareOneEngine) {
  // Uses the default clock, so commits by time, by count and by flush can all fall between the
  // calls of the other threads.
  SQLiteCatalogEngine engine(db);
  const std::string dst = (tmp / "library" / "present.jpg").string();
  // The shared destination has to exist, or the lookups would prune rows as stale and the total
  // would be short.
  test::write_file(dst, "x");
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&engine, &dst, t] {
      for (int i = 0; i < 150; ++i) {
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        test::register_row(engine, "/src/" + name, dst, "COMPLETED", 1000 + t, "h" + name);
        if (i % 10 == 0) {
          // The hash is unique to this row, so the thread must find its own registration, whether
          // or not another thread has committed it by now.
          EXPECT_EQ(engine.is_exact_duplicate(1000 + t, "h" + name, false, any_file).second, dst);
        }
        if (i % 25 == 0) engine.flush_pending();
      }
    });
  }
  // The threads use the engine and dst by reference, so both must outlive them, and no
  // registration may come after close().
  for (auto& w : workers) w.join();
  engine.close();
  // Four threads with 150 rows each and no source path twice make 600; a smaller number means that
  // a write was lost.
  EXPECT_EQ(test::sqlite3_tool(db, "SELECT COUNT(*) FROM catalog;"), "600");
}
