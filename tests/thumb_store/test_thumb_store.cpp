/*
 * Exercises PersistentThumbStore, a thumbnail cache kept in an SQLite file. Pictures go in through
 * put and come back through get under a key built from the media file's path, status and box,
 * while second connections to the same database check the stored rows or plant bad ones. Failures
 * are expected as warning lines on stderr and as missing results, not as exceptions. Each test
 * gets its own temporary folder, but the shared instance, HOME and the working folder belong to
 * the whole process.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vips/vips8>

#include "kestrix/thumb_store/thumb_store.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// A picture with a colour gradient, so that size and orientation show in the pixels.
vips::VImage gradient(int w, int h) {
  // xyz yields a two-band picture whose pixels hold their own x and y. Scaling by 255 / w and 255
  // / h keeps the values below 255, so the cast to bytes clips nothing.
  vips::VImage xy = vips::VImage::xyz(w, h);
  vips::VImage x = xy[0] * (255.0 / w), y = xy[1] * (255.0 / h);
  // x * 0 + 128 is a constant third band of the right size, which makes the picture three-band.
  return vips::VImage::bandjoin(std::vector<vips::VImage>{x, y, x * 0 + 128}).cast(VIPS_FORMAT_UCHAR);
}

vips::VImage solid(int w, int h, double r, double g, double b) {
  // The vector adds one value to each band. The sum is no longer in bytes, hence the cast back.
  return (vips::VImage::black(w, h, vips::VImage::option()->set("bands", 3)) + std::vector<double>{r, g, b})
      .cast(VIPS_FORMAT_UCHAR);
}

// Counts through a connection of its own, so it sees committed rows and not what the store still
// holds in an open transaction. It throws when the database or the table is missing.
long long rows(const std::string& db) {
  SQLite::Database c(db, SQLite::OPEN_READONLY);
  return c.execAndGet("SELECT COUNT(*) FROM thumbs").getInt64();
}

struct ThumbStoreTest : ::testing::Test {
  // Declared first because db and media are built from it; members are initialised in this order.
  test::TempDir tmp;
  // The "cache" folder is not made here, so opening a store has to create it.
  std::string db = (tmp / "cache" / "thumbs_cache.db").string();
  std::string media = (tmp / "photo.jpg").string();
  ThumbStoreTest() {
    VIPS_INIT("kestrix-test");
    test::write_file(media, "not decoded: only its status counts");
  }
};

}  // namespace

// Has to be the first use of shared() in the process: it expects no instance yet, and HOME must be
// set before the instance picks its folder.
TEST_F(ThumbStoreTest, SharedStoreLivesInThePrivateUserFolder) {
  ASSERT_EQ(setenv("HOME", tmp.str().c_str(), 1), 0);
  EXPECT_EQ(PersistentThumbStore::_instance_if_created(), nullptr);
  auto& store = PersistentThumbStore::shared();
  EXPECT_EQ(&store, &PersistentThumbStore::shared());
  EXPECT_EQ(PersistentThumbStore::_instance_if_created(), &store);
  const fs::path folder = tmp / ".kestrix_logs";
  EXPECT_EQ(store.db_path, (folder / "thumbs_cache.db").string());
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits; 0700 leaves the folder to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(rows(store.db_path), 0);
  EXPECT_FALSE(store.get(media, {280, 210}));
  SQLite::Database c(store.db_path, SQLite::OPEN_READONLY);
  // WAL mode is recorded in the database file, so another connection can read it back. It lets
  // readers go on while one connection writes.
  EXPECT_EQ(c.execAndGet("PRAGMA journal_mode").getString(), "wal");
  store.close();
  EXPECT_EQ(&PersistentThumbStore::shared(), &store);  // the closed store, not a new one
  EXPECT_FALSE(PersistentThumbStore::shared().is_open());
}

TEST_F(ThumbStoreTest, ReturnsWhatItStoredAfterCloseAndReopen) {
  // Capturing starts before the first store opens, so the final check covers opening, storing,
  // closing and reopening.
  test::CaptureStderr err;
  {
    PersistentThumbStore store(db);
    ASSERT_TRUE(store.is_open());
    store.put(media, {280, 210}, gradient(120, 90));
    auto back = store.get(media, {280, 210});
    ASSERT_TRUE(back);
    store.close();
    store.close();  // a second close does nothing
    EXPECT_FALSE(store.get(media, {280, 210}));
    // Uses another box than the first put, so that a row written after close would show up both as
    // a hit and in the row count.
    store.put(media, {280, 170}, gradient(10, 10));
  }
  PersistentThumbStore reopened(db);
  auto img = reopened.get(media, {280, 210});
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width(), 120);
  EXPECT_EQ(img->height(), 90);
  EXPECT_EQ(img->bands(), 3);
  EXPECT_EQ(img->format(), VIPS_FORMAT_UCHAR);
  // Lossy, but close: compare with the original picture.
  const double diff = (*img - gradient(120, 90)).abs().avg();
  // The mean difference over all pixels and bands, on a scale of 0 to 255. A flipped or turned
  // picture would be far beyond it.
  EXPECT_LT(diff, 4.0);
  EXPECT_FALSE(reopened.get(media, {280, 170}));  // put after close stored nothing
  EXPECT_EQ(rows(db), 1);
  EXPECT_EQ(err.text(), "");
}

TEST_F(ThumbStoreTest, CloseCommitsWhatIsPendingAndReportsAFailedCommit) {
  {
    PersistentThumbStore store(db);
    store.put(media, {280, 210}, gradient(40, 30));
    // The row is visible from outside, so put has committed by itself. Without this check the
    // count of 0 further down would prove nothing.
    ASSERT_EQ(rows(db), 1);
    // A transaction left open on the store's connection.
    store._with_connection([](SQLite::Database& c) {
      // No COMMIT follows, so the delete stays pending until close deals with it.
      c.exec("BEGIN");
      c.exec("DELETE FROM thumbs");
    });
    test::CaptureStderr err;
    store.close();
    EXPECT_EQ(err.text(), "");
    EXPECT_FALSE(store.is_open());
  }
  // A rollback at close would have left the row, giving 1.
  EXPECT_EQ(rows(db), 0);  // committed at close

  PersistentThumbStore store(db);
  store.put(media, {280, 210}, gradient(40, 30));
  // A commit that fails: a deferred foreign-key check refuses the pending change.
  store._with_connection([](SQLite::Database& c) {
    c.exec("PRAGMA foreign_keys = ON");
    c.exec("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
    // A deferred constraint is checked at commit, so the insert below succeeds and the error
    // appears in close.
    c.exec("CREATE TABLE child (pid INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
    c.exec("BEGIN");
    c.exec("DELETE FROM thumbs");
    // No parent row has the id 7. The delete shares this transaction, so its undoing shows that
    // everything pending was rolled back.
    c.exec("INSERT INTO child VALUES (7)");
  });
  test::CaptureStderr err;
  store.close();
  EXPECT_EQ(err.text(), "[THUMB CACHE CLOSE WARNING] FOREIGN KEY constraint failed\n");
  EXPECT_FALSE(store.is_open());
  EXPECT_FALSE(store.get(media, {280, 210}));
  EXPECT_EQ(rows(db), 1);  // the failed transaction was rolled back
  store.close();  // closed already: nothing, no line
}

TEST_F(ThumbStoreTest, KeyIsPlainPathModificationTimeSizeAndBox) {
  struct stat st {};
  ASSERT_EQ(stat(media.c_str(), &st), 0);
  // The time is in whole nanoseconds: 5 s and 7 ns give 5000000007. Two writes within one second
  // thus still get different keys.
  const std::string want = media + "|" +
                           std::to_string(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec) + "|" +
                           std::to_string(st.st_size) + "|280x210";
  EXPECT_EQ(PersistentThumbStore::_make_key(media, {280, 210}), want);
  // A relative form of the same file is another key (the path is taken as given).
  ASSERT_EQ(chdir(tmp.str().c_str()), 0);
  auto rel = PersistentThumbStore::_make_key("photo.jpg", {280, 210});
  ASSERT_TRUE(rel);
  EXPECT_NE(*rel, want);
  // Ten characters: the nine of the name and the bar.
  EXPECT_EQ(rel->substr(0, 10), "photo.jpg|");
  // Missing files and other letter case (a different name here) have no key.
  EXPECT_FALSE(PersistentThumbStore::_make_key((tmp / "PHOTO.JPG").string(), {1, 1}));
  EXPECT_FALSE(PersistentThumbStore::_make_key((tmp / "missing.jpg").string(), {1, 1}));
}

TEST_F(ThumbStoreTest, BoxesChangesAndReplacementMakeAndReuseRows) {
  test::CaptureStderr err;
  PersistentThumbStore store(db);
  store.put(media, {280, 210}, solid(20, 20, 200, 0, 0));
  store.put(media, {280, 170}, solid(20, 10, 0, 200, 0));
  EXPECT_EQ(rows(db), 2);
  // The heights differ, 20 and 10, so this shows that each box gets its own picture back.
  EXPECT_EQ(store.get(media, {280, 170})->height(), 10);

  // Replacing a key keeps the row count and refreshes picture and time.
  double before = 0;
  {
    SQLite::Database c(db, SQLite::OPEN_READONLY);
    before = c.execAndGet("SELECT MAX(last_used) FROM thumbs").getDouble();
  }
  store.put(media, {280, 210}, solid(20, 20, 0, 0, 200));
  EXPECT_EQ(rows(db), 2);
  auto blue = store.get(media, {280, 210});
  ASSERT_TRUE(blue);
  // The red picture had 0 in this band and the new one 200; the margin allows for lossy storage.
  EXPECT_GT(blue->getpoint(5, 5)[2], 150);
  {
    SQLite::Database c(db, SQLite::OPEN_READONLY);
    // Not strictly greater, since two puts may fall on the same clock reading.
    EXPECT_GE(c.execAndGet("SELECT MAX(last_used) FROM thumbs").getDouble(), before);
  }

  // A changed file misses until it is stored anew; the old row stays.
  fs::last_write_time(media, fs::last_write_time(media) - std::chrono::hours(1));
  EXPECT_FALSE(store.get(media, {280, 210}));
  EXPECT_EQ(rows(db), 2);
  test::write_file(media, "longer content changes the size as well");
  EXPECT_FALSE(store.get(media, {280, 210}));
  store.put(media, {280, 210}, solid(8, 8, 1, 2, 3));
  // Two rows under the old time and size, and one under the new.
  EXPECT_EQ(rows(db), 3);

  // Missing files: nothing stored, nothing said.
  const std::string gone = (tmp / "gone.jpg").string();
  store.put(gone, {1, 1}, solid(4, 4, 0, 0, 0));
  EXPECT_FALSE(store.get(gone, {1, 1}));
  EXPECT_EQ(rows(db), 3);
  EXPECT_EQ(err.text(), "");
}

TEST_F(ThumbStoreTest, The250thInsertPrunesToTheNewest20000) {
  {
    // Opening and closing a store creates the table that is filled by hand below.
    PersistentThumbStore prepare(db);
  }
  {
    SQLite::Database c(db, SQLite::OPEN_READWRITE);
    // One transaction for the 20000 inserts; otherwise each would be a commit of its own.
    SQLite::Transaction tx(c);
    // One byte is enough for a picture, since these rows are counted and never decoded.
    SQLite::Statement ins(c, "INSERT INTO thumbs VALUES (?, x'00', ?)");
    for (int i = 0; i < 20000; ++i) {
      ins.bind(1, "old" + std::to_string(i));
      ins.bind(2, 1000.0 + i);  // stored long ago; old0 is the oldest
      ins.exec();
      // A statement must be reset before it can be bound and run again.
      ins.reset();
    }
    tx.commit();
  }
  PersistentThumbStore store(db);
  const auto thumb = solid(4, 4, 9, 9, 9);
  // Each i makes another box and so a new key; repeated keys would replace rows instead of adding
  // them.
  for (int i = 0; i < 249; ++i) store.put(media, {i, 1}, thumb);
  EXPECT_EQ(rows(db), 20249);  // no prune before the 250th insert
  // Makes 20250 rows, so the prune has to drop 250: old0 to old249, the ones with the lowest
  // last_used.
  store.put(media, {249, 1}, thumb);
  EXPECT_EQ(rows(db), 20000);
  SQLite::Database c(db, SQLite::OPEN_READONLY);
  // 20000 kept minus the 250 new thumbnails.
  EXPECT_EQ(c.execAndGet("SELECT COUNT(*) FROM thumbs WHERE cache_key LIKE 'old%'").getInt64(), 19750);
  // Checks both ends of the dropped range; the next line checks the first row kept.
  EXPECT_EQ(c.execAndGet("SELECT COUNT(*) FROM thumbs WHERE cache_key IN ('old0', 'old249')").getInt64(), 0);
  EXPECT_EQ(c.execAndGet("SELECT COUNT(*) FROM thumbs WHERE cache_key = 'old250'").getInt64(), 1);
  EXPECT_TRUE(store.get(media, {0, 1}));
}

TEST_F(ThumbStoreTest, EmptyAndUndecodableBlobs) {
  PersistentThumbStore store(db);
  // Taking the keys from the store itself makes get find the rows planted below.
  const auto key_empty = *PersistentThumbStore::_make_key(media, {1, 1});
  const auto key_bad = *PersistentThumbStore::_make_key(media, {2, 2});
  {
    SQLite::Database c(db, SQLite::OPEN_READWRITE);
    SQLite::Statement ins(c, "INSERT INTO thumbs VALUES (?, ?, 1.0)");
    ins.bind(1, key_empty);
    // Length 0 binds an empty blob, which is not NULL.
    ins.bind(2, "", 0);
    ins.exec();
    ins.reset();
    ins.bind(1, key_bad);
    ins.bind(2, "RIFF garbage that is no picture", 31);
    ins.exec();
  }
  test::CaptureStderr err;
  EXPECT_FALSE(store.get(media, {1, 1}));
  // Read before the second capture starts, so that the two lookups are told apart: an empty blob
  // is a silent miss, an undecodable one is reported.
  const std::string after_empty = err.text();
  test::CaptureStderr err2;
  EXPECT_FALSE(store.get(media, {2, 2}));
  const std::string line = err2.text();
  EXPECT_EQ(after_empty, "");
  EXPECT_EQ(line.rfind("[THUMB CACHE DECODE WARNING] 'photo.jpg': ", 0), 0u) << line;
  // Error text from libvips can run over several lines; the warning has to stay on one.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

TEST_F(ThumbStoreTest, CorruptDatabaseIsSetAsideAndAFreshOneStarts) {
  fs::create_directories(fs::path(db).parent_path());
  // Has no SQLite header, so SQLite refuses the file once it is read.
  const std::string garbage(8192, '\x5a');
  test::write_file(db, garbage);
  test::CaptureStderr err;
  PersistentThumbStore store(db);
  const std::string text = err.text();
  EXPECT_NE(text.find("[THUMB CACHE INIT WARNING] file is not a database\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[THUMB CACHE RESET WARNING] Unreadable cache set aside, starting a fresh one as "
                      "'thumbs_cache.db.corrupt'\n"),
            std::string::npos)
      << text;
  ASSERT_TRUE(store.is_open());
  // The old file is kept byte for byte, not repaired or emptied.
  EXPECT_EQ(test::read_file(db + ".corrupt"), garbage);
  store.put(media, {280, 210}, gradient(30, 20));
  EXPECT_TRUE(store.get(media, {280, 210}));

  // A second incident keeps the first copy.
  store.close();
  test::write_file(db, garbage);
  test::CaptureStderr err2;
  PersistentThumbStore again(db);
  // The name is taken already, so the second copy gets a number.
  EXPECT_NE(err2.text().find("'thumbs_cache.db.corrupt.1'"), std::string::npos);
  EXPECT_TRUE(fs::exists(db + ".corrupt"));
  EXPECT_TRUE(again.is_open());
}

TEST_F(ThumbStoreTest, AStoreThatCannotOpenIsDisabledAndSilent) {
  // photo.jpg is a regular file, so no folder can be created beneath it, whatever the user's
  // rights.
  const std::string blocked = (tmp / "photo.jpg" / "sub" / "thumbs_cache.db").string();  // under a file
  test::CaptureStderr err;
  PersistentThumbStore store(blocked);
  store.put(media, {1, 1}, solid(2, 2, 0, 0, 0));
  EXPECT_FALSE(store.get(media, {1, 1}));
  store.close();
  store.close();
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("[THUMB CACHE INIT WARNING] ", 0), 0u) << text;
  // The one line comes from the constructor; put, get and both closes add none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_FALSE(store.is_open());
}

TEST_F(ThumbStoreTest, DatabaseErrorsSkipTheOperationAndKeepTheStoreOpen) {
  PersistentThumbStore store(db);
  store.put(media, {1, 1}, solid(2, 2, 0, 0, 0));
  {
    SQLite::Database c(db, SQLite::OPEN_READWRITE);
    // Dropped behind the store's back, so its next statements fail on a connection that is itself
    // still good.
    c.exec("DROP TABLE thumbs");
  }
  test::CaptureStderr err;
  store.put(media, {1, 1}, solid(2, 2, 0, 0, 0));
  EXPECT_FALSE(store.get(media, {1, 1}));
  const std::string text = err.text();
  EXPECT_NE(text.find("[THUMB CACHE PUT WARNING] 'photo.jpg': no such table: thumbs"), std::string::npos) << text;
  EXPECT_NE(text.find("[THUMB CACHE GET WARNING] 'photo.jpg': no such table: thumbs"), std::string::npos) << text;
  EXPECT_TRUE(store.is_open());
}

TEST_F(ThumbStoreTest, WorkerThreadsShareOneStore) {
  test::CaptureStderr err;
  PersistentThumbStore store(db);
  // 160 rows in all, below the 250 inserts that set off a prune.
  constexpr int kThreads = 4, kEach = 40;
  std::vector<std::thread> workers;
  std::atomic<int> hits{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it; the rest is held by reference and outlives the
    // threads, which are joined below.
    workers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const ThumbBox box{t, i};
        if (!store.get(media, box)) store.put(media, box, gradient(16 + i, 12));
        // The width depends on i, so a thumbnail returned for the wrong i is not counted as a hit.
        if (auto img = store.get(media, box); img && img->width() == 16 + i) ++hits;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(hits.load(), kThreads * kEach);
  EXPECT_EQ(rows(db), kThreads * kEach);
  EXPECT_EQ(err.text(), "");
}
