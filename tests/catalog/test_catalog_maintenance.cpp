/*
 * Checks the catalog engine's maintenance calls: deleting rows by destination, moving destinations
 * in a batch, reading library metadata, and marking rows whose files have vanished. Rows are
 * registered through the engine and may still be pending when a call starts, so many tests compare
 * what the engine sees with what has been committed to the database file. Injected statement
 * failures show that a batch is applied whole or not at all. Two tests of the path forms and keys
 * used for matching come first and need no database.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_test_util.hpp"
#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/platform/clock.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// The engine is declared last because it is built from `db` and `clock`. Destruction runs in
// reverse, so it goes before the clock and the temporary folder it relies on.
struct CatalogMaintenanceTest : ::testing::Test {
  test::TempDir tmp;
  std::string db = (tmp / "Photos_catalog.db").string();
  platform::FakeClock clock{1000.0};
  SQLiteCatalogEngine engine{db, clock};

  void add(const std::string& src, const std::string& dst, const std::string& status = "COMPLETED") {
    test::register_row(engine, src, dst, status);
  }
  std::string column_of(const std::string& src, const std::string& column) {
    auto access = engine.locked_connection();
    // quote() returns an SQL literal, so NULL and the text 'NULL' stay apart and expected texts
    // carry single quotes. The column name is joined into the statement because SQLite can bind
    // values but not identifiers.
    SQLite::Statement q(*access.conn(), "SELECT quote(" + column + ") FROM catalog WHERE file_path = ?;");
    q.bind(1, src);
    return q.executeStep() ? q.getColumn(0).getString() : "<no row>";
  }
  // Whether `call` returns while another holder keeps the engine's lock (so it never takes it).
  template <class F>
  bool returns_without_the_lock(F&& call) {
    // The optional allows the lock to be given up before the end of the function.
    std::optional<CatalogConnectionLock> held(engine.locked_connection());
    // The call runs on a second thread, so that it would have to wait if it asked for the lock
    // held here.
    auto done = std::async(std::launch::async, std::forward<F>(call));
    const bool ready = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Release comes before get(): a call that does wait for the lock could otherwise never finish,
    // and the test would hang instead of returning false.
    held.reset();
    // Also passes on an exception thrown by the call.
    done.get();
    return ready;
  }
};

// Completes relative Windows paths: "Library\.\a.JPG" is keyed below as "c:\work\library\a.jpg".
const CurrentDirs WIN_CWD{"C:\\Work", {}};

}  // namespace

TEST(CatalogPathForms, ThreeFormsUnderBothStyles) {
  using A = std::array<std::string, 3>;
  // The forms are, in order, the path as passed, the path without the long-path prefix, and the
  // absolute normalised path with it. Forms may coincide, as the first two do here.
  EXPECT_EQ(catalog::destination_forms("D:\\Lib\\a.jpg", PathStyle::windows, WIN_CWD),
            (A{"D:\\Lib\\a.jpg", "D:\\Lib\\a.jpg", "\\\\?\\D:\\Lib\\a.jpg"}));
  EXPECT_EQ(catalog::destination_forms("\\\\?\\D:\\Lib\\a.jpg", PathStyle::windows, WIN_CWD),
            (A{"\\\\?\\D:\\Lib\\a.jpg", "D:\\Lib\\a.jpg", "\\\\?\\D:\\Lib\\a.jpg"}));
  // In the third form the two leading backslashes of a network path are replaced by the "\\?\UNC\"
  // prefix.
  EXPECT_EQ(catalog::destination_forms("\\\\nas\\share\\a.jpg", PathStyle::windows, WIN_CWD),
            (A{"\\\\nas\\share\\a.jpg", "\\\\nas\\share\\a.jpg", "\\\\?\\UNC\\nas\\share\\a.jpg"}));
  // POSIX has no long-path prefix, so the second form repeats the first. The third one resolves
  // "." and "..", and below it also completes a relative path.
  EXPECT_EQ(catalog::destination_forms("/lib/./x/../a.jpg", PathStyle::posix, CurrentDirs{"/home/u", {}}),
            (A{"/lib/./x/../a.jpg", "/lib/./x/../a.jpg", "/lib/a.jpg"}));
  EXPECT_EQ(catalog::destination_forms("rel/a.jpg", PathStyle::posix, CurrentDirs{"/home/u", {}}),
            (A{"rel/a.jpg", "rel/a.jpg", "/home/u/rel/a.jpg"}));
}

TEST(CatalogPathForms, LibraryKeys) {
  // Unlike the forms, a key is a single spelling for comparison: prefix dropped, separators
  // unified and, on Windows, letters lowered.
  EXPECT_EQ(catalog::library_key("D:/Library/2020/IMG_0001.JPG", PathStyle::windows, WIN_CWD),
            "d:\\library\\2020\\img_0001.jpg");
  EXPECT_EQ(catalog::library_key("\\\\?\\D:\\Library\\2020\\IMG_0001.JPG", PathStyle::windows, WIN_CWD),
            "d:\\library\\2020\\img_0001.jpg");
  EXPECT_EQ(catalog::library_key("Library\\.\\a.JPG", PathStyle::windows, WIN_CWD), "c:\\work\\library\\a.jpg");
  // POSIX keeps case: IMG.JPG and img.jpg are two files.
  EXPECT_EQ(catalog::library_key("/Library//2020/./IMG_0001.JPG", PathStyle::posix, CurrentDirs{"/home", {}}),
            "/Library/2020/IMG_0001.JPG");
  // Without further arguments the style and the current folder are those of the running process.
  EXPECT_EQ(catalog::library_key("lib/a.jpg"), (fs::current_path() / "lib" / "a.jpg").string());
}

TEST_F(CatalogMaintenanceTest, DeleteMatchesTheThreeFormsExactly) {
  add("/s/1", "/lib/./a.jpg", "COMPLETED");
  add("/s/2", "/lib/a.jpg", "HYGIENE");
  add("/s/3", "/lib/A.jpg", "DOCUMENT");  // another letter case: another file
  add("/s/4", "/lib/b.jpg", "ISOLATED");
  EXPECT_EQ(engine.delete_by_final_dsts({"/lib/./a.jpg"}), 2);  // as passed and its normalised form
  EXPECT_EQ(test::own_rows(engine, "file_path IN ('/s/3', '/s/4')"), 2);
  EXPECT_EQ(engine.delete_by_final_dsts({"/lib/nothing.jpg"}), 0);
  // Three spellings of one file and an empty entry. The count is of rows removed, not of paths
  // passed, so it is 1.
  EXPECT_EQ(engine.delete_by_final_dsts({"/lib/b.jpg", "/lib/b.jpg", "/lib/./b.jpg", ""}), 1);
  // Of the four rows, two went with the first call and one with the last. The upper-case
  // "/lib/A.jpg" is the one that remains.
  EXPECT_EQ(test::committed_rows(db), 1);  // committed before the call returned
}

TEST_F(CatalogMaintenanceTest, DeleteRemovesRowsOfEveryStatus) {
  const char* statuses[] = {"COMPLETED", "HYGIENE",   "DOCUMENT", "MESSENGER",
                            "DUPLICATE", "SIMILARITY_DISCARD", "ISOLATED"};
  int n = 0;
  // The counter gives each row its own source path, while the seven rows share one destination.
  for (const char* s : statuses) add("/s/" + std::to_string(n++), "/lib/x.jpg", s);
  EXPECT_EQ(engine.delete_by_final_dsts({"/lib/x.jpg"}), 7);
  EXPECT_EQ(test::own_rows(engine), 0);
}

TEST_F(CatalogMaintenanceTest, EmptyDeleteListsReturnWithoutTheLockAndLeavePendingRows) {
  add("/s/1", "/lib/a.jpg");
  EXPECT_TRUE(returns_without_the_lock([&] { EXPECT_EQ(engine.delete_by_final_dsts({}), 0); }));
  // A list of empty strings is treated like an empty list, before the lock is requested.
  EXPECT_TRUE(returns_without_the_lock([&] { EXPECT_EQ(engine.delete_by_final_dsts({"", ""}), 0); }));
  // An early return must not flush either: the registered row is still pending and not yet in the
  // file.
  EXPECT_EQ(test::committed_rows(db), 0);
  EXPECT_EQ(engine.uncommitted_ops(), 1);
}

TEST_F(CatalogMaintenanceTest, FailedDeleteIsUndoneAndPendingRowsSurvive) {
  add("/s/1", "/lib/a.jpg");
  add("/s/2", "/lib/b.jpg");
  // Makes the delete fail for the second path only, so the first could already have been removed
  // when the error arrives.
  test::fail_statements(engine, "fail_del", "DELETE", "OLD.final_dst = '/lib/b.jpg'");
  test::CaptureStderr err;
  // The result is 0 and not 1, because the deletion of the first row is undone together with the
  // failed one.
  EXPECT_EQ(engine.delete_by_final_dsts({"/lib/a.jpg", "/lib/b.jpg"}), 0);
  EXPECT_EQ(err.text(), "[SQLITE BATCH DELETE ERROR] Failed removing reverted entries: injected failure\n");
  EXPECT_EQ(test::committed_rows(db), 2);  // the registrations were committed first; no row deleted
}

TEST_F(CatalogMaintenanceTest, LibraryMetadataOfCompletedRows) {
  EXPECT_TRUE(engine.get_completed_library_metadata().empty());
  engine.register_processed("/s/1", 1, "h", "", ".jpg", "2020-05-01 10:00:00", "Paris", "/lib/2020/a.jpg");
  // The stored path contains "/./", while the expected map holds the normalised "/lib/2021/b.jpg".
  // Keys are library keys, not the stored text.
  engine.register_processed("/s/2", 1, "h", "", ".jpg", "2021-01-01", "Rome", "/lib/./2021/b.jpg");
  engine.register_processed("/s/3", 1, "h", "", ".jpg", "2022-01-01", "Oslo", "");  // left out
  engine.register_processed("/s/4", 1, "h", "", ".jpg", "2022-01-01", "Oslo", "/q/c.jpg", "HYGIENE");
  engine.register_processed("/s/5", 1, "h", "", ".jpg", "x", "y", "/lib/d.jpg");
  engine.register_processed("/s/6", 1, "h", "", ".jpg", "x", "y", "/lib/e.jpg");
  // The two updates write values that registration here did not: NULL in either column, and a year
  // given as a number. NULL is read as an empty string and 2019 as the text "2019".
  test::exec_on(engine, "UPDATE catalog SET capture_date = NULL, location = '' WHERE file_path = '/s/5';");
  test::exec_on(engine, "UPDATE catalog SET capture_date = 2019, location = NULL WHERE file_path = '/s/6';");
  const LibraryMetadataMap expected = {
      {"/lib/2020/a.jpg", {"2020-05-01 10:00:00", "Paris"}},
      {"/lib/2021/b.jpg", {"2021-01-01", "Rome"}},
      {"/lib/d.jpg", {"", ""}},
      {"/lib/e.jpg", {"2019", ""}},
  };
  // Four of the six rows qualify: one has no destination and one has the status HYGIENE.
  EXPECT_EQ(engine.get_completed_library_metadata(), expected);
  EXPECT_EQ(test::committed_rows(db), 6);  // pending registrations were committed first
}

TEST_F(CatalogMaintenanceTest, MovesCarryRowsToTheirNewDestinations) {
  add("/s/1", "/lib/old/a.jpg");
  add("/s/2", "/lib/old/./b.jpg", "HYGIENE");  // rows of every status move
  add("/s/3", "/lib/old/c.jpg");
  add("/s/4", "/lib/old/d.jpg");
  // Each move holds the old path, the new path and an optional new location. Both a missing and an
  // empty location leave the stored one as it is.
  const std::vector<CatalogMove> moves = {
      {"/lib/old/a.jpg", "/lib/new/a.jpg", std::nullopt},
      {"/lib/old/./b.jpg", "/lib/new/b.jpg", std::string("Lisbon")},
      {"/lib/old/c.jpg", "/lib/new/c.jpg", std::string("")},
      {"", "/lib/new/x.jpg", std::string("Nowhere")},
      {"/lib/old/d.jpg", "", std::nullopt},
      {"/lib/old/missing.jpg", "/lib/new/m.jpg", std::nullopt},
  };
  // Three of six moves count: the fourth has no old path, the fifth no new path, and the sixth
  // matches no row.
  EXPECT_EQ(engine.update_final_dst_batch(moves), 3);
  EXPECT_EQ(column_of("/s/1", "final_dst"), "'/lib/new/a.jpg'");
  EXPECT_EQ(column_of("/s/1", "location"), "'General'");
  EXPECT_EQ(column_of("/s/2", "final_dst"), "'/lib/new/b.jpg'");
  EXPECT_EQ(column_of("/s/2", "location"), "'Lisbon'");
  EXPECT_EQ(column_of("/s/3", "location"), "'General'");
  // An empty new path must not wipe the destination already stored.
  EXPECT_EQ(column_of("/s/4", "final_dst"), "'/lib/old/d.jpg'");
  EXPECT_EQ(test::committed_rows(db, "final_dst LIKE '/lib/new/%'"), 3);
}

TEST_F(CatalogMaintenanceTest, MoveFindsARowStoredUnderTheNormalisedOldPath) {
  add("/s/1", "/lib/old/a.jpg");
  // The old path as passed matches no row. Its normalised form, "/lib/old/a.jpg", does.
  EXPECT_EQ(engine.update_final_dst_batch({{"/lib/x/../old/a.jpg", "/lib/new/a.jpg", std::nullopt}}), 1);
  EXPECT_EQ(column_of("/s/1", "final_dst"), "'/lib/new/a.jpg'");
}

TEST_F(CatalogMaintenanceTest, EmptyMoveListReturnsWithoutTheLock) {
  EXPECT_TRUE(returns_without_the_lock([&] { EXPECT_EQ(engine.update_final_dst_batch({}), 0); }));
}

TEST_F(CatalogMaintenanceTest, FailingThirdMoveLeavesTheFirstTwoUnapplied) {
  add("/s/1", "/lib/old/a.jpg");
  add("/s/2", "/lib/old/b.jpg");
  add("/s/3", "/lib/old/c.jpg");
  // The failure hits the last move, when the first two have already been carried out within the
  // same batch.
  test::fail_statements(engine, "fail_move", "UPDATE", "NEW.final_dst = '/lib/new/c.jpg'");
  test::CaptureStderr err;
  const int moved = engine.update_final_dst_batch({{"/lib/old/a.jpg", "/lib/new/a.jpg", std::nullopt},
                                                   {"/lib/old/b.jpg", "/lib/new/b.jpg", std::string("Rome")},
                                                   {"/lib/old/c.jpg", "/lib/new/c.jpg", std::nullopt}});
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(err.text(), "[SQLITE BATCH MOVE UPDATE ERROR] injected failure\n");
  EXPECT_EQ(test::own_rows(engine, "final_dst LIKE '/lib/new/%'"), 0);
  // The second move also changed a location, and this has to be undone along with its destination.
  EXPECT_EQ(test::own_rows(engine, "location = 'Rome'"), 0);
  EXPECT_EQ(test::committed_rows(db, "final_dst LIKE '/lib/old/%'"), 3);
}

TEST_F(CatalogMaintenanceTest, ReconcileMarksVanishedLibraryRowsIsolated) {
  const fs::path file = tmp / "lib" / "a.jpg";
  fs::create_directories(file.parent_path());
  test::write_file(file, "x");
  add("/s/1", file.string());                        // exists: stays
  add("/s/2", (tmp / "lib").string());               // an existing folder: stays
  add("/s/3", (tmp / "lib" / "gone.jpg").string());  // vanished
  add("/s/4", "");                                   // no destination
  add("/s/5", "/nonexistent-drive/lib/x.jpg");       // a drive that is not attached
  add("/s/6", (tmp / "lib" / "gone2.jpg").string(), "HYGIENE");  // other statuses are never touched
  // Counts the vanished file, the empty destination and the file on the absent drive. A drive that
  // is merely detached is thus treated like a deleted file.
  EXPECT_EQ(engine.reconcile_missing_completed_items(), 3);
  EXPECT_EQ(test::committed_rows(db, "status = 'ISOLATED'"), 3);
  EXPECT_EQ(test::committed_rows(db, "status = 'ISOLATED' AND file_path IN ('/s/3', '/s/4', '/s/5')"), 3);
  EXPECT_EQ(column_of("/s/6", "status"), "'HYGIENE'");
}

TEST_F(CatalogMaintenanceTest, ReconcileWithNothingMissingWritesNothing) {
  const fs::path file = tmp / "a.jpg";
  test::write_file(file, "x");
  add("/s/1", file.string());
  // Writes the pending registration first, so that it cannot be counted as a change made by the
  // reconcile call.
  engine.flush_pending();
  int before = 0;
  {
    // The inner block ends this access, which releases the lock before the engine is called again.
    auto access = engine.locked_connection();
    before = sqlite3_total_changes(access.conn()->getHandle());
  }
  EXPECT_EQ(engine.reconcile_missing_completed_items(), 0);
  auto access = engine.locked_connection();
  // SQLite counts each row changed since the connection was opened, so even an update that stored
  // the same status again would raise the number.
  EXPECT_EQ(sqlite3_total_changes(access.conn()->getHandle()), before);
}

TEST_F(CatalogMaintenanceTest, ReconcileOfAnInMemoryCatalogReadsNothing) {
  SQLiteCatalogEngine dry(":memory:", clock);
  dry.register_processed("/s/1", 1, "h", "", ".jpg", "2020", "General", "/nowhere/a.jpg");
  // The destination does not exist, yet the row keeps its status: an in-memory catalog is left out
  // of reconciling.
  EXPECT_EQ(dry.reconcile_missing_completed_items(), 0);
  EXPECT_EQ(dry.uncommitted_ops(), 1);  // not even flushed
  EXPECT_EQ(test::own_rows(dry, "status = 'COMPLETED'"), 1);
}

TEST_F(CatalogMaintenanceTest, FailedReconcileChangesNoStatus) {
  add("/s/1", "/gone/a.jpg");
  add("/s/2", "/gone/b.jpg");
  // The first row could be updated without trouble. It must still keep its status, since the
  // second one fails in the same batch.
  test::fail_statements(engine, "fail_iso", "UPDATE", "OLD.file_path = '/s/2'");
  test::CaptureStderr err;
  EXPECT_EQ(engine.reconcile_missing_completed_items(), 0);
  EXPECT_EQ(err.text(), "[SQLITE SYNC ERROR] Failed updating isolated records: injected failure\n");
  EXPECT_EQ(test::own_rows(engine, "status = 'ISOLATED'"), 0);
}

TEST_F(CatalogMaintenanceTest, ClosedEngineGivesNeutralResultsSilently) {
  add("/s/1", "/gone/a.jpg");
  // Closing commits the pending row, which is why the last check finds it in the file, unchanged
  // by the calls made after the close.
  engine.close();
  test::CaptureStderr err;
  EXPECT_EQ(engine.delete_by_final_dsts({"/gone/a.jpg"}), 0);
  EXPECT_TRUE(engine.get_completed_library_metadata().empty());
  EXPECT_EQ(engine.update_final_dst_batch({{"/gone/a.jpg", "/lib/a.jpg", std::nullopt}}), 0);
  EXPECT_EQ(engine.reconcile_missing_completed_items(), 0);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(test::sqlite3_tool(db, "SELECT final_dst, status FROM catalog;"), "/gone/a.jpg|COMPLETED");
}
