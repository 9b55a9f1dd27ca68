// The catalog on a library volume that fills up: SQLite rolls the open batch back when a commit
// (or a statement that has to grow the files) meets a full disk. Every registration ends as a
// committed row or as a row counted as not written, never as neither; a volume that has room
// again by the time the batch is written again loses nothing.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "catalog/catalog_test_util.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/platform/clock.hpp"
#include "support/capture_stderr.hpp"
#include "support/full_volume.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t ROOMY = std::int64_t{1} << 40;

// Where the batch meets the full volume.
enum class Where {
  flush,         // an explicit flush (the end of a run)
  batch_rule,    // the 50th registration's commit
  close,         // the close's commit
  scope_commit,  // a transaction scope of code outside the engine, which commits the batch with it
};

struct Case {
  const char* name;
  Where where;
  bool room_again;  // the volume has room again right after it refused the commit
};

std::string row_src(int i) { return "/src/IMG_" + std::to_string(i) + ".jpg"; }

// A library folder on a roomy volume, its catalog's path, a clock that stands still and the
// standard error of the test.
struct LibraryVolume {
  test::TempDir tmp;
  fs::path lib = [this] {
    fs::create_directories(tmp / "library");
    return tmp / "library";
  }();
  std::string db = (lib / "Photos_catalog.db").string();
  platform::FakeClock clock{1000.0};
  test::FullVolume volume{lib.string(), ROOMY};
  test::CaptureStderr err;
};

}  // namespace

TEST(CatalogFullVolume, EveryRegistrationIsCommittedOrCountedAsNotWritten) {
  const Case cases[] = {
      {"flush, volume stays full", Where::flush, false},
      {"flush, room again", Where::flush, true},
      {"batch rule, volume stays full", Where::batch_rule, false},
      {"batch rule, room again", Where::batch_rule, true},
      {"close, volume stays full", Where::close, false},
      {"close, room again", Where::close, true},
      {"scope commit, volume stays full", Where::scope_commit, false},
      {"scope commit, room again", Where::scope_commit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryVolume v;
    const std::string& db = v.db;
    test::FullVolume& volume = v.volume;
    test::CaptureStderr& err = v.err;
    std::int64_t registered = 0;
    {
      SQLiteCatalogEngine engine(db, v.clock);
      // A first batch that reaches the disk, then 49 registrations that wait in the open batch.
      for (int i = 0; i < 5; ++i) test::register_row(engine, row_src(++registered), "/lib/" + std::to_string(i));
      engine.flush_pending();
      for (int i = 0; i < 49; ++i) test::register_row(engine, row_src(++registered), "/lib/b" + std::to_string(i));
      ASSERT_EQ(test::committed_rows(db), 5);

      if (c.room_again) {
        volume.full_until_next_refusal(ROOMY);
      } else {
        volume.set_free_bytes(0);
      }
      switch (c.where) {
        case Where::flush:
          engine.flush_pending();
          break;
        case Where::batch_rule:
          test::register_row(engine, row_src(++registered), "/lib/fiftieth");
          break;
        case Where::close:
          break;
        case Where::scope_commit: {
          auto access = engine.locked_connection();
          try {
            access.transaction_scope([](SQLite::Database& conn) {
              conn.exec("UPDATE catalog SET location = 'Roma' WHERE file_path = '/src/IMG_1.jpg';");
            });
          } catch (const SQLite::Exception&) {
            // The scope's failure is its caller's; the batch it took with it is the engine's.
          }
          break;
        }
      }
      engine.close();
      ASSERT_GT(volume.refused_writes(), 0) << "the volume was never full for the catalog";
      const std::int64_t committed = test::committed_rows(db);
      EXPECT_EQ(committed + engine.failed_row_writes(), registered) << err.text();
      if (c.room_again) {
        EXPECT_EQ(committed, registered) << err.text();
        EXPECT_EQ(engine.failed_row_writes(), 0);
      } else {
        EXPECT_GT(engine.failed_row_writes(), 0);
      }
    }
    const std::string lines = err.text();
    if (c.room_again) {
      EXPECT_NE(lines.find("[SQLITE BATCH REWRITTEN] "), std::string::npos) << lines;
    } else {
      EXPECT_NE(lines.find("could not be written again: "), std::string::npos) << lines;
    }
  }
}

TEST(CatalogFullVolume, ARunThatGoesOnAfterTheVolumeFilledCountsEveryRowItCouldNotWrite) {
  // Registration after registration on a volume that stays full: each batch the rule commits is
  // rolled back, tried again and counted; nothing is silently dropped, and the close adds the
  // batch still open.
  LibraryVolume v;
  SQLiteCatalogEngine engine(v.db, v.clock);
  for (int i = 1; i <= 7; ++i) test::register_row(engine, row_src(i), "/lib/" + std::to_string(i));
  engine.flush_pending();
  v.volume.set_free_bytes(0);
  for (int i = 8; i <= 180; ++i) {
    test::register_row(engine, row_src(i), "/lib/" + std::to_string(i));
    if (i % 37 == 0) v.clock.advance(1.5);  // some batches end by the time rule
  }
  engine.close();
  EXPECT_EQ(test::committed_rows(v.db), 7);
  EXPECT_EQ(engine.failed_row_writes(), 173) << v.err.text();
}

TEST(CatalogFullVolume, AScopeThatCommittedTheBatchAndRemovedOneOfItsRowsIsNotUndone) {
  // A commit takes the whole batch: one of its rows still there is enough to know it was
  // committed, so a row the scope removed on purpose is not written again.
  test::TempDir tmp;
  const std::string db = (tmp / "Photos_catalog.db").string();
  platform::FakeClock clock{1000.0};
  test::CaptureStderr err;
  SQLiteCatalogEngine engine(db, clock);
  for (int i = 1; i <= 3; ++i) test::register_row(engine, row_src(i), "/lib/" + std::to_string(i));
  {
    auto access = engine.locked_connection();
    access.transaction_scope([](SQLite::Database& conn) {
      conn.exec("DELETE FROM catalog WHERE file_path = '/src/IMG_2.jpg';");
    });
  }
  test::register_row(engine, row_src(4), "/lib/4");
  engine.close();
  EXPECT_EQ(test::committed_rows(db), 3);
  EXPECT_EQ(test::committed_rows(db, "file_path = '/src/IMG_2.jpg'"), 0);
  EXPECT_EQ(engine.failed_row_writes(), 0);
  EXPECT_EQ(err.text().find("[SQLITE"), std::string::npos);
}
