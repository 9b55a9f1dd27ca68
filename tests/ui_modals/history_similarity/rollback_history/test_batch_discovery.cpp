// The history list as data: which manifests are found, which copy is read, how lines are counted
// and keyed, the newest-first rule per destination, the detach test and the progress line.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <utime.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <filesystem>
#include <set>

#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/ui_modals/history_similarity/rollback_history/model/batch_discovery.hpp"
#include "kestrix/undo_engine/rollback_catalogs.hpp"
#include "kestrix/undo_engine/undo_paths.hpp"
#include "support/app_log_capture.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::rollback;
namespace fs = std::filesystem;

namespace {

// Discovery is tested on real manifest files in a temporary folder: each test writes copies, calls
// discover_batches with the extra folders first and the log folder second, and compares the rows
// that come back. Tests that expect a warning start capturing stderr before that call, because the
// text is written while the folders are read. The helpers for destination keys, the newest-batch
// rule and progress text are checked on literal values, and the catalog step on real SQLite files.
// Rows made from this line have the destination key "/media", the part of final_dst above "Kestrix
// Photos".
const std::string LINE_A = R"({"timestamp": 1, "original_src": "/src/a.jpg", "final_dst": "/media/Kestrix Photos/2024/a.jpg", "action": "moved_atomic"})";

// Parent folders are made first, so a test can name a nested file in a still empty temporary
// folder.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  test::write_file(p, bytes);
}

// Sets access and modification time alike, in seconds since 1970. ASSERT_EQ returns from this
// helper only, so a failure here marks the test failed but does not stop its caller.
void set_mtime(const fs::path& p, std::time_t t) {
  struct utimbuf ut {t, t};
  ASSERT_EQ(::utime(p.c_str(), &ut), 0);
}

// Keeps the row order, so one comparison checks both which names were found and how they are
// sorted.
std::vector<std::string> files_of(const std::vector<BatchHistoryRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.file);
  return out;
}

}  // namespace

TEST(BatchDiscovery, ManifestNamesAreTestedCaseSensitivelyAndSortedByBytesNewestFirst) {
  test::TempDir tmp;
  const fs::path logs = tmp / "logs";
  // Modification times run against the names: the names alone decide the order.
  put(logs / "manifest_20240131_235959.jsonl", LINE_A + "\n");
  put(logs / "manifest_20240201_000000.jsonl", LINE_A + "\n");
  // This is a moment in 2001, while the January manifest has just been written. Sorting by time
  // would therefore put January first, and sorting by name puts February first.
  set_mtime(logs / "manifest_20240201_000000.jsonl", 1000000000);
  put(logs / "manifest_zzz.jsonl", "");
  // This name and the next two must give no row: a capital M, a capital extension and an unrelated
  // name.
  put(logs / "Manifest_1.jsonl", LINE_A + "\n");
  put(logs / "manifest_1.JSONL", LINE_A + "\n");
  put(logs / "notes.txt", "x");
  const auto rows = discover_batches({}, logs.string());
  // Byte order from high to low: "z" is above "2", then "202402" is above "202401". An empty
  // manifest still gets its row.
  EXPECT_EQ(files_of(rows), (std::vector<std::string>{"manifest_zzz.jsonl", "manifest_20240201_000000.jsonl",
                                                      "manifest_20240131_235959.jsonl"}));
  EXPECT_EQ(rows[1].type, "20240201_000000");
  EXPECT_EQ(rows[1].date, format_local_time(1000000000));
  EXPECT_EQ(rows[1].count, "1");
  EXPECT_EQ(rows[1].dst_root_key, "/media");
  EXPECT_EQ(rows[1].path, (logs / "manifest_20240201_000000.jsonl").string());
  EXPECT_EQ(rows[0].count, "0");
  EXPECT_EQ(rows[0].dst_root_key, "");
  // The prefix and the extension are removed wherever they occur, not just at the ends, so both
  // "manifest_" parts go here and both ".jsonl" parts go in the next check.
  EXPECT_EQ(batch_id_of("manifest_a_manifest_b.jsonl"), "a_b");
  EXPECT_EQ(batch_id_of("manifest_x.jsonl.jsonl"), "x");
}

TEST(BatchDiscovery, OneRowPerNameWithTheLargestCopyReadAndTiesToTheEarlierFolder) {
  test::TempDir tmp;
  const fs::path logs = tmp / "logs";
  const fs::path hist = tmp / "dest" / "Kestrix History";
  // Larger copy in the log folder wins.
  put(hist / "manifest_1.jsonl", LINE_A + "\n");
  put(logs / "manifest_1.jsonl", LINE_A + "\n" + LINE_A + "\n");
  // Equal sizes: the extra folder's copy.
  put(hist / "manifest_2.jsonl", LINE_A + "\n");
  put(logs / "manifest_2.jsonl", LINE_A + "\n");
  const auto rows = discover_batches({hist.string()}, logs.string());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].file, "manifest_2.jsonl");
  EXPECT_EQ(rows[0].path, (hist / "manifest_2.jsonl").string());
  // all_paths lists both copies in the order the folders were searched, while path names only the
  // one that was read.
  EXPECT_EQ(rows[0].all_paths,
            (std::vector<std::string>{(hist / "manifest_2.jsonl").string(), (logs / "manifest_2.jsonl").string()}));
  EXPECT_EQ(rows[1].path, (logs / "manifest_1.jsonl").string());
  // Two lines come from the log folder's copy. Reading the extra folder's copy would give 1, and
  // adding the copies up would give 3.
  EXPECT_EQ(rows[1].count, "2");
  // Running it again gives the same rows, no duplicates.
  EXPECT_EQ(files_of(discover_batches({hist.string()}, logs.string())), files_of(rows));
}

TEST(BatchDiscovery, CopiesThatDifferAreToldInTheLogAndTheLargerIsStillRead) {
  test::TempDir tmp;
  const fs::path logs = tmp / "logs";
  const fs::path hist = tmp / "dest" / "Kestrix History";
  const std::string planted =
      R"({"timestamp": 2, "original_src": "/home/u/.bashrc", "final_dst": "/home/u/.bashrc", "action": "generated_nfo"})";
  put(logs / "manifest_1.jsonl", LINE_A + "\n");
  put(hist / "manifest_1.jsonl", LINE_A + "\n" + planted + "\n");  // one line added on the library drive
  put(logs / "manifest_2.jsonl", LINE_A + "\n");
  put(hist / "manifest_2.jsonl", LINE_A + "\n");  // the same bytes: nothing to tell
  put(logs / "manifest_3.jsonl", LINE_A + "\n");
  std::string same_size = LINE_A + "\n";
  // Changes the first "a.jpg", which is in original_src, so the size and the destination stay the
  // same. A comparison by size alone would miss this difference.
  same_size[same_size.find("a.jpg")] = 'b';
  put(hist / "manifest_3.jsonl", same_size);  // same size, other bytes
  test::CaptureStderr err;
  const auto rows = discover_batches({hist.string()}, logs.string());
  const std::string text = err.text();
  ASSERT_EQ(rows.size(), 3u);
  // Names sort downwards as 3, 2, 1, so manifest_1 is the last row.
  EXPECT_EQ(rows[2].path, (hist / "manifest_1.jsonl").string());
  EXPECT_EQ(rows[2].dst_root_key, "/media");  // from the first line, as before
  EXPECT_EQ(rows[2].all_paths.size(), 2u);
  EXPECT_NE(text.find("[ROLLBACK MANIFEST COPIES DIFFER] 'manifest_1.jsonl'"), std::string::npos) << text;
  EXPECT_NE(text.find("[ROLLBACK MANIFEST COPIES DIFFER] 'manifest_3.jsonl'"), std::string::npos) << text;
  EXPECT_EQ(text.find("'manifest_2.jsonl'"), std::string::npos) << text;
}

// The copy in a/ has two lines and sits in the earlier folder, so it would win on size and on a
// tie. A failed stat must rank it below even a size of 0, which is why the empty copy in b/ is
// read and the count is 0.
TEST(BatchDiscovery, AVanishedCopyRanksBelowAnEmptyOne) {
  test::TempDir tmp;
  const fs::path a = tmp / "a";
  const fs::path b = tmp / "b";
  put(a / "manifest_1.jsonl", LINE_A + "\n" + LINE_A + "\n");
  put(b / "manifest_1.jsonl", "");
  // The copy in a/ is listed, then gone when its size is taken.
  FileSystemOps ops = real_file_system_ops();
  const std::string gone = (a / "manifest_1.jsonl").string();
  // The replacement returns an error number, with 0 for success, instead of the -1 of the system
  // call. Other paths still go to the real stat.
  ops.stat = [gone](const std::string& p, struct stat* st) { return p == gone ? ENOENT : ::stat(p.c_str(), st) == 0 ? 0 : errno; };
  ScopedFileSystemOps seam(ops);
  const auto rows = discover_batches({a.string()}, b.string());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, (b / "manifest_1.jsonl").string());
  EXPECT_EQ(rows[0].count, "0");
}

TEST(BatchDiscovery, SearchFoldersAreTakenOnceByTheirCaseKeepingKey) {
  test::TempDir tmp;
  const fs::path logs = tmp / "logs";
  fs::create_directories(logs);
  fs::create_directories(tmp / "Photos");
  fs::create_directories(tmp / "photos");
  const std::string trailing = logs.string() + "/";
  const std::string dotted = (tmp / "." / "logs").string();
  // The trailing slash and the "/./" are two spellings of the log folder. The first spelling given
  // is kept unchanged, and the empty and missing entries are dropped.
  EXPECT_EQ(search_folders({trailing, dotted, "", (tmp / "missing").string()}, logs.string()),
            std::vector<std::string>{trailing});
  // Two folders that differ in case are two folders here.
  EXPECT_EQ(search_folders({(tmp / "Photos").string()}, (tmp / "photos").string()),
            (std::vector<std::string>{(tmp / "Photos").string(), (tmp / "photos").string()}));
}

TEST(BatchDiscovery, AFolderThatCannotBeListedIsReportedAndGivesNoRows) {
  test::TempDir tmp;
  const fs::path logs = tmp / "logs";
  put(logs / "manifest_1.jsonl", LINE_A + "\n");
  put(tmp / "not_a_folder", "x");  // exists, so it is taken; listing it fails
  test::CaptureStderr err;
  const auto rows = discover_batches({(tmp / "not_a_folder").string()}, logs.string());
  const std::string text = err.text();
  // The one row comes from the log folder, so a failed listing does not stop the search of the
  // folders after it.
  EXPECT_EQ(rows.size(), 1u);
  // The expected text ends at the colon because the system's own reason follows it.
  EXPECT_NE(text.find("[ROLLBACK DISCOVER I/O ERROR] Cannot list '" + (tmp / "not_a_folder").string() + "': "),
            std::string::npos)
      << text;
}

TEST(BatchDiscovery, LinesEndedByLfCrOrCrLfAndBlankLinesAreNotCounted) {
  struct Case {
    const char* name;
    std::string bytes;
    long long count;
    std::string key;
    std::size_t debug_lines = 0;  // "Manifest preview parse skip" lines
  };
  const std::string good = R"({"final_dst": "/d/Kestrix Quarantine/x.jpg"})";
  // Each non-blank line counts, even a broken one or a last line with no line end. Lines are
  // parsed only until one gives a destination key: "[1]", "7" and "\"s\"" each log a skip, the
  // fourth line gives "/d", and the count is 4. A null or empty final_dst is passed over without a
  // log line, but a number there logs one. Once the key is known, a broken line adds to the count
  // and logs nothing. The bytes C2 A0 and E2 80 83 are a no-break space and an em space, so
  // Unicode white space is blank too.
  const std::vector<Case> cases = {
      {"crlf", good + "\r\n" + good + "\r\n", 2, "/d"},
      {"cr", good + "\r" + good + "\r" + good, 3, "/d"},
      {"lf with blanks", "\n  \t\n" + good + "\n\xC2\xA0\xE2\x80\x83\n", 1, "/d"},
      {"only blanks", "\n\r\n   \n", 0, ""},
      {"broken first, key from the second", "{not json\n" + good + "\n", 2, "/d", 1},
      {"array, number, text first", "[1]\n7\n\"s\"\n" + good + "\n", 4, "/d", 3},
      {"null or empty final_dst", R"({"final_dst": null})" "\n" R"({"final_dst": ""})" "\n" + good + "\n", 3, "/d"},
      {"non-text final_dst", R"({"final_dst": 12})" "\n", 1, "", 1},
      {"later lines only counted", good + "\n{broken\n", 2, "/d", 0},
      {"root destination", R"({"final_dst": "/Kestrix Quarantine/x.jpg"})" "\n", 1, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case keeps its skip lines from adding to the next case's number.
    test::AppLogCapture log;
    const ManifestPreview p = preview_manifest_bytes(c.bytes, "manifest_t.jsonl");
    EXPECT_EQ(log.starting_with("Manifest preview parse skip in 'manifest_t.jsonl': ").size(), c.debug_lines);
    EXPECT_EQ(p.count, c.count);
    EXPECT_EQ(p.dst_root_key, c.key);
    // Lines that are not valid JSON are not a read error.
    EXPECT_FALSE(p.read_error);
  }
}

TEST(BatchDiscovery, ACopyThatIsNotUtf8OrCannotBeReadIsListedWithTheCountReached) {
  test::TempDir tmp;
  const fs::path logs = tmp / "logs";
  // Reading stops at the 0xff that begins the third line. The two lines before it stay counted,
  // the good line after it is not, and the key from the first line is kept.
  put(logs / "manifest_2.jsonl", LINE_A + "\n" + LINE_A + "\n\xff\xfe broken\n" + LINE_A + "\n");
  // A name that is listed but cannot be read as a file.
  fs::create_directories(logs / "manifest_1.jsonl");
  test::CaptureStderr err;
  const auto rows = discover_batches({}, logs.string());
  const std::string text = err.text();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].count, "2");
  EXPECT_EQ(rows[0].dst_root_key, "/media");
  // The folder cannot be read at all, so its row stays in the list with a count of 0 and no key.
  EXPECT_EQ(rows[1].count, "0");
  EXPECT_EQ(rows[1].dst_root_key, "");
  EXPECT_NE(text.find("[ROLLBACK MANIFEST I/O WARNING] Cannot read 'manifest_2.jsonl': invalid UTF-8 byte 0xff"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[ROLLBACK MANIFEST I/O WARNING] Cannot read 'manifest_1.jsonl': "), std::string::npos) << text;
}

// The zone is set to UTC so that the expected strings hold on any machine, and tzset makes the C
// library take up each change. The setting is removed afterwards so that it does not reach later
// tests.
TEST(BatchDiscovery, TimesBefore1970AreFormattedAsUsual) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Minus 86400 seconds is exactly one day before the start of 1970.
  EXPECT_EQ(format_local_time(-86400), "1969-12-31 00:00:00");
  EXPECT_EQ(format_local_time(0), "1970-01-01 00:00:00");
  ::unsetenv("TZ");
  ::tzset();
}

TEST(DestinationKey, ExamplesInBothPathStyles) {
  // The current folders are passed in, so relative paths resolve the same on any machine: "rel"
  // becomes "/work/rel".
  const CurrentDirs win{"C:\\Work", {}};
  const CurrentDirs posix{"/work", {}};
  struct Case {
    PathStyle style;
    std::string final_dst;
    std::string key;
  };
  // The key is the path above the program's own folder, as in "/mnt/Media" for "/mnt/Media/Kestrix
  // Quarantine/...". With no such folder it is the file's parent, so "G:\Archive\2023\photo.jpg"
  // gives "g:\archive\2023". "Kestrix_Quarantine" with an underscore is an ordinary folder and
  // stays in the key. Windows keys are lowercased and lose the "\\?\" prefix, while POSIX keys
  // keep their case.
  const std::vector<Case> cases = {
      {PathStyle::windows, "D:\\Media\\Kestrix Quarantine\\Similarity_Discards\\IMG_0001.jpg", "d:\\media"},
      {PathStyle::windows, "E:\\Kestrix Documents\\scan.pdf", "e:\\"},
      {PathStyle::windows, "\\\\?\\E:\\Kestrix Documents\\scan.pdf", "e:\\"},
      {PathStyle::windows, "G:\\Archive\\2023\\photo.jpg", "g:\\archive\\2023"},
      {PathStyle::windows, "", ""},
      {PathStyle::posix, "/Kestrix Quarantine/x.jpg", "/"},
      {PathStyle::posix, "/mnt/Media/Kestrix Quarantine/Similarity_Discards/IMG_0001.jpg", "/mnt/Media"},
      {PathStyle::posix, "/mnt/Media/Kestrix_Quarantine/x.jpg", "/mnt/Media/Kestrix_Quarantine"},
      {PathStyle::posix, "/Archive/2023/photo.jpg", "/Archive/2023"},
      {PathStyle::posix, "rel/Kestrix Photos/a.jpg", "/work/rel"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(undo::_infer_manifest_dest_root(c.final_dst, c.style, c.style == PathStyle::windows ? win : posix),
              c.key)
        << c.final_dst;
  }
}

TEST(LifoRule, OnlyTheNewestBatchOfEachDestinationIsReady) {
  // Builds rows from keys alone, newest first as discovery returns them.
  auto rows_of = [](std::vector<std::string> keys) {
    std::vector<BatchHistoryRow> rows;
    for (auto& k : keys) {
      BatchHistoryRow row;
      row.dst_root_key = k;
      rows.push_back(row);
    }
    return rows;
  };
  // Row 2 is blocked by the newer row 0 with the same "/a", while row 1 is the first with "/b".
  // The indexes -1 and 3 lie outside the list and must give false.
  const auto aba = rows_of({"/a", "/b", "/a"});
  EXPECT_TRUE(_is_latest_for_destination(aba, 0));
  EXPECT_TRUE(_is_latest_for_destination(aba, 1));
  EXPECT_FALSE(_is_latest_for_destination(aba, 2));
  EXPECT_FALSE(_is_latest_for_destination(aba, -1));
  EXPECT_FALSE(_is_latest_for_destination(aba, 3));
  // A row with no known destination is ready at the top and does not block the "/a" below it.
  const auto empty_top = rows_of({"", "/a"});
  EXPECT_TRUE(_is_latest_for_destination(empty_top, 0));
  EXPECT_TRUE(_is_latest_for_destination(empty_top, 1));
  // Below another row, an empty key is not ready, even though no newer row has the same key.
  EXPECT_FALSE(_is_latest_for_destination(rows_of({"/a", ""}), 1));
  EXPECT_FALSE(_is_latest_for_destination(rows_of({"/a", "/a"}), 1));
  EXPECT_TRUE(_is_latest_for_destination(rows_of({"/a", "/b"}), 1));
  // Keys are compared as written: case counts.
  EXPECT_TRUE(_is_latest_for_destination(rows_of({"/Media", "/media"}), 1));
}

TEST(RevertTexts, ProgressLineAndDetachTest) {
  EXPECT_EQ(progress_text(4.0, 1, 25), "1/25 (4.0%)...");
  // 13 of 250 is 5.2 percent. The 13.0 keeps the division from being done in integers, which would
  // give 0.
  EXPECT_EQ(progress_text(13.0 / 250 * 100, 13, 250), "13/250 (5.2%)...");
  EXPECT_EQ(progress_text(100.0, 25, 25), "25/25 (100.0%)...");
  const std::vector<std::string> copies = {"/d/Kestrix History/manifest_1.jsonl", "/home/u/.kestrix_logs/manifest_1.jsonl"};
  // The extra "/./" and "//" are normalised before comparing, so this is the second copy. Case
  // still counts, as the ".Kestrix_logs" check shows.
  EXPECT_TRUE(manifest_is_among(copies, copies[0], std::string("/home/u/./.kestrix_logs//manifest_1.jsonl")));
  EXPECT_FALSE(manifest_is_among(copies, copies[0], std::string("/home/u/.kestrix_logs/manifest_2.jsonl")));
  EXPECT_FALSE(manifest_is_among(copies, copies[0], std::string("/home/u/.Kestrix_logs/manifest_1.jsonl")));
  EXPECT_FALSE(manifest_is_among(copies, copies[0], std::nullopt));
  // The row's own path counts even when the list of copies is empty.
  EXPECT_TRUE(manifest_is_among({}, "/x/manifest_1.jsonl", std::string("/x/manifest_1.jsonl")));
}

// The catalog step deletes every reverted row in one transaction even when the list holds more
// paths than SQLite binds in one statement.
TEST(CatalogStep, DeleteByFinalDstsOfManyPathsDeletesAllUnderALoweredBindLimit) {
  test::TempDir tmp;
  const std::string db = (tmp / "media_catalog.db").string();
  // More than 32766, SQLite's usual default for bound values in one statement.
  constexpr int N = 40000;
  std::vector<std::string> paths;
  {
    // Opening the engine creates the catalog table that the plain connection below inserts into.
    SQLiteCatalogEngine engine(db);
    engine.close();
    SQLite::Database conn(db, SQLite::OPEN_READWRITE);
    // One transaction for all the inserts; without it SQLite would commit each of the 40000 rows
    // separately.
    SQLite::Transaction tx(conn);
    SQLite::Statement ins(conn, "INSERT INTO catalog (final_dst, status) VALUES (?, 'COMPLETED');");
    for (int i = 0; i < N; ++i) {
      paths.push_back("/d/Kestrix Photos/2024/f" + std::to_string(i) + ".jpg");
      // A statement that has run must be reset before new values can be bound to it.
      ins.reset();
      ins.bind(1, paths.back());
      ins.exec();
    }
    tx.commit();
  }
  SQLiteCatalogEngine engine(db);
  {
    // The block ends the lock before the delete below uses the same engine.
    CatalogConnectionLock lock = engine.locked_connection();
    ASSERT_TRUE(lock);
    // The limit belongs to a single connection, so it has to be set on the engine's own handle.
    sqlite3_limit(lock.conn()->getHandle(), SQLITE_LIMIT_VARIABLE_NUMBER, 100);
    // A negative value reads the limit without changing it.
    ASSERT_EQ(sqlite3_limit(lock.conn()->getHandle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1), 100);
  }
  EXPECT_EQ(engine.delete_by_final_dsts(paths), N);
  engine.close();
  // A new connection sees only what was committed, so a count of 0 proves that the delete reached
  // the file.
  SQLite::Database conn(db);
  EXPECT_EQ(conn.execAndGet("SELECT COUNT(*) FROM catalog;").getInt(), 0);
}

// A catalog the database engine cannot open is reported with its file name and the others are
// still cleaned; with nothing reverted no catalog is opened at all.
TEST(CatalogStep, ABrokenCatalogIsReportedAndTheOthersAreStillCleaned) {
  test::TempDir tmp;
  const fs::path dest = tmp / "dest";
  const std::string good = (dest / "good_catalog.db").string();
  // 4096 letters are not a SQLite header, so SQLite rejects the file as a database.
  put(dest / "bad_catalog.db", std::string(4096, 'x'));
  const std::string dst = (dest / "Kestrix Photos" / "2024" / "a.jpg").string();
  {
    SQLiteCatalogEngine engine(good);
    engine.register_processed("/origin/a.jpg", 1, "h", "p", "photo", "2024-05-01", "General", dst, "COMPLETED");
    engine.close();
  }
  // The step is given the folder that held the file, not the one with the catalogs, which it has
  // to find two levels up in dest.
  const std::set<std::string> dirs = {(dest / "Kestrix Photos" / "2024").string()};
  {
    test::CaptureStderr err;
    undo::apply_catalog_steps_in_catalogs({}, dirs);
    // The broken catalog is already there, so opening it would have left a message.
    EXPECT_EQ(err.text(), "");
  }
  test::CaptureStderr err;
  // The revert's step that takes the file's row out of the library (no new place).
  undo::apply_catalog_steps_in_catalogs({undo::CatalogFollow{dst, "", false}}, dirs);
  const std::string text = err.text();
  EXPECT_NE(text.find("[ROLLBACK DB ERROR] Unexpected error updating 'bad_catalog.db': "), std::string::npos) << text;
  SQLite::Database conn(good);
  // The only row is gone from the good catalog although the other one failed in the same call.
  EXPECT_EQ(conn.execAndGet("SELECT COUNT(*) FROM catalog;").getInt(), 0);
}
