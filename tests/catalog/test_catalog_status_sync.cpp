/*
 * Checks the function that rewrites status and destination of catalog rows after files have moved.
 * It takes the path of the database file and opens it by itself, so each test commits its rows
 * through an engine, closes that, runs the sync and reads the file again. A batch is one
 * transaction: either all matching pairs are applied, or an error is returned and no row changes.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog_test_util.hpp"
#include "kestrix/catalog/catalog_status_sync.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

struct CatalogStatusSyncTest : ::testing::Test {
  test::TempDir tmp;
  std::string db = (tmp / "Kestrix media_catalog.db").string();
  std::string lib = (tmp / "Kestrix media").string();

  // Every test starts with four committed COMPLETED rows. The engine is closed here because the
  // sync uses another connection, which could neither see rows still pending nor write while they
  // held the write lock.
  void SetUp() override {
    SQLiteCatalogEngine engine(db);
    // One row per form in which a destination may have been stored.
    test::register_row(engine, "/src/a.jpg", lib + "/2024/03/a.jpg");          // recorded form
    test::register_row(engine, "/src/b.jpg", lib + "/2024/03/b.jpg");          // plain form of "./"
    test::register_row(engine, "/src/c.mov", lib + "/2024/03/c.mov");          // long (normal) form
    test::register_row(engine, "/src/z.jpg", lib + "/2024/03/untouched.jpg");
    engine.close();
  }
  // Looks a row up by its source path, which the sync leaves alone, so it is found under both its
  // old and its new destination.
  std::string row(const std::string& src) {
    return test::sqlite3_tool(db, "SELECT status || '|' || final_dst FROM catalog WHERE file_path = '" + src + "';");
  }
};

}  // namespace

TEST_F(CatalogStatusSyncTest, RowsInEveryFormGetTheNewPathAndStatusInOneCommit) {
  const std::string docs = tmp.str() + "/Kestrix Documents";
  const std::vector<CatalogPathPair> moves = {
      {lib + "/2024/03/a.jpg", docs + "/photo_1.jpg"},
      {lib + "/2024/03/b.jpg", docs + "/photo_2.jpg"},
      {lib + "/2024/./03/c.mov", docs + "/photo_2.mov"},  // recorded with "./": its long form matches
      {lib + "/2024/03/a.aae", docs + "/photo_1.aae"},    // never catalogued: changes nothing
  };
  const CatalogStatusSyncResult r = sync_catalog_status(db, "DOCUMENT", moves);
  EXPECT_TRUE(r.attempted);
  EXPECT_TRUE(r.committed);
  EXPECT_FALSE(r.error);
  // Four pairs but three rows: the .aae path is in no row, and a pair without a match is not an
  // error.
  EXPECT_EQ(r.rows_changed, 3);
  EXPECT_EQ(row("/src/a.jpg"), "DOCUMENT|" + docs + "/photo_1.jpg");
  EXPECT_EQ(row("/src/b.jpg"), "DOCUMENT|" + docs + "/photo_2.jpg");
  EXPECT_EQ(row("/src/c.mov"), "DOCUMENT|" + docs + "/photo_2.mov");
  EXPECT_EQ(row("/src/z.jpg"), "COMPLETED|" + lib + "/2024/03/untouched.jpg");
}

TEST_F(CatalogStatusSyncTest, AValueIsBoundNeverSpliced) {
  const std::string odd = lib + "/it's'; DROP TABLE catalog; --.jpg";
  {
    SQLiteCatalogEngine engine(db);
    test::register_row(engine, "/src/odd.jpg", odd);
    engine.close();
  }
  // The quote in the old path would end an SQL literal and the rest would run as a statement. Five
  // rows afterwards, the four from the set-up and this one, show that the table survived.
  const auto r = sync_catalog_status(db, "HYGIENE", {{odd, "/q/it's.jpg"}});
  EXPECT_EQ(r.rows_changed, 1);
  EXPECT_EQ(test::committed_rows(db), 5);
  EXPECT_EQ(test::committed_rows(db, "status = 'HYGIENE' AND final_dst = '/q/it''s.jpg'"), 1);
}

TEST_F(CatalogStatusSyncTest, NoFileOrNoPairsOpensNothing) {
  const std::string none = (tmp / "absent_catalog.db").string();
  // The file must not be created as a side effect, and attempted stays false to tell this apart
  // from a failure.
  const auto r = sync_catalog_status(none, "DOCUMENT", {{"/a", "/b"}});
  EXPECT_FALSE(r.attempted);
  EXPECT_FALSE(fs::exists(none));
  EXPECT_FALSE(sync_catalog_status(db, "DOCUMENT", {}).attempted);
}

TEST_F(CatalogStatusSyncTest, AFailingPairUndoesTheWholeBatch) {
  {
    SQLite::Database raw(db, SQLite::OPEN_READWRITE);
    raw.exec("CREATE TRIGGER fail_bad BEFORE UPDATE ON catalog WHEN NEW.final_dst = '/bad' "
             "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
  }
  // The first pair succeeds and the second hits the trigger. The first update must be undone too,
  // so rows_changed is 0 and all four rows are still COMPLETED.
  const auto r = sync_catalog_status(db, "DOCUMENT", {{lib + "/2024/03/a.jpg", "/ok"}, {lib + "/2024/03/b.jpg", "/bad"}});
  EXPECT_TRUE(r.attempted);
  EXPECT_FALSE(r.committed);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("injected failure"), std::string::npos);
  EXPECT_EQ(r.rows_changed, 0);
  EXPECT_EQ(test::committed_rows(db, "status = 'COMPLETED'"), 4);
}

TEST_F(CatalogStatusSyncTest, AHeldDatabaseTimesOutAndChangesNothing) {
  SQLite::Database other(db, SQLite::OPEN_READWRITE);
  // Takes the write lock at once without changing anything. The sync then waits for its busy
  // timeout, cut to 200 ms to keep the test short, and reports an error.
  other.exec("BEGIN IMMEDIATE;");
  const auto r = sync_catalog_status(db, "DOCUMENT", {{lib + "/2024/03/a.jpg", "/new"}},
                                     CatalogStatusSyncOptions{.busy_timeout_ms = 200});
  EXPECT_TRUE(r.attempted);
  EXPECT_FALSE(r.committed);
  EXPECT_TRUE(r.error);
  other.exec("ROLLBACK;");
  EXPECT_EQ(test::committed_rows(db, "status = 'COMPLETED'"), 4);
}
