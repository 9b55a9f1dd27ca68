/*
 * Checks how registrations change the rows of a SQLite catalog and how the lookup by size and hash
 * chooses a copy from them. Tests write rows through one engine, then look at them from two sides:
 * through that engine's connection, which also sees its open transaction, and through the database
 * file, where just committed rows show. The lookup prefers a library row, may fall back to
 * quarantined ones, and deletes rows whose destination has vanished from disk. Error cases inject
 * failing statements and compare the text on stderr with the state that is left.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "catalog/catalog_test_util.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/platform/clock.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// The lookups here are of the rows alone: every destination counts as holding the bytes.
bool any_file(const std::string&) { return true; }

using Answer = std::pair<bool, std::optional<std::string>>;
// The whole pair is compared, so a lookup that finds nothing must return an empty optional as well
// as false.
const Answer NO_COPY{false, std::nullopt};

// Members are built in this order and destroyed in reverse: the engine needs the path and the
// clock at construction, and it goes away before the temporary folder that holds its file. Keep
// the engine last.
struct CatalogRegistrationTest : ::testing::Test {
  test::TempDir tmp;
  std::string db = (tmp / "Photos_catalog.db").string();
  // No test here advances this clock, so the one-second commit rule never fires. Registrations
  // stay in the open transaction until a flush, a close or a prune commits them; a test reaching
  // fifty pending rows would also set off a batch commit.
  platform::FakeClock clock{1000.0};
  SQLiteCatalogEngine engine{db, clock};

  // A destination that exists on disk.
  std::string existing(const std::string& name) {
    const fs::path p = tmp / "lib" / name;
    fs::create_directories(p.parent_path());
    test::write_file(p, "data");
    return p.string();
  }
  std::string missing(const std::string& name) { return (tmp / "gone" / name).string(); }
  // The size is fixed at 1000 and the hash defaults to h1, so rows added without a hash are copies
  // of one another to the lookup. The source is the unique key: adding the same one again replaces
  // the earlier row.
  void add(const std::string& src, const std::string& dst, const std::string& status, const std::string& hash = "h1") {
    test::register_row(engine, src, dst, status, 1000, hash);
  }
};

}  // namespace

TEST_F(CatalogRegistrationTest, SamePathTwiceLeavesOneRowWithTheSecondValuesAndANewId) {
  engine.register_processed("/src/a.jpg", 10, "h1", "p1", ".jpg", "2020-01-01 00:00:00", "Paris", "/lib/a.jpg");
  // This is a count of the rows with id 1, not an id. It proves that the first registration got id
  // 1, which makes the id 2 expected below a new one.
  const auto first_id = test::own_rows(engine, "id = 1");
  ASSERT_EQ(first_id, 1);
  engine.register_processed("/src/a.jpg", 20, "h2", "p2", ".png", "2021-02-02", "Rome", "/lib/b.png", "HYGIENE",
                            "Canon");
  // The tool reads the database file through a connection of its own, so the pending rows have to
  // be committed by close() first.
  engine.close();
  EXPECT_EQ(test::sqlite3_tool(db, "SELECT id, file_path, file_size, sha256, prehash, media_type, capture_date, "
                                   "location, final_dst, status, camera_model, created_at IS NOT NULL FROM catalog;"),
            "2|/src/a.jpg|20|h2|p2|.png|2021-02-02|Rome|/lib/b.png|HYGIENE|Canon|1");
}

TEST_F(CatalogRegistrationTest, DefaultsAreCompletedAndAnEmptyCameraModel) {
  engine.register_processed("/src/a.jpg", 10, "h1", "", ".jpg", "2020-01-01", "General", "/lib/a.jpg");
  engine.close();
  // quote() prints an empty string as '' and a missing value as NULL, which would look alike in
  // the tool's plain output.
  EXPECT_EQ(test::sqlite3_tool(db, "SELECT status, quote(camera_model) FROM catalog;"), "COMPLETED|''");
}

TEST_F(CatalogRegistrationTest, CompletedRegistrationRemovesQuarantineRowsAtItsSourcePath) {
  // The source path in its three forms: as passed, plain, and absolute normalised.
  const std::string src = "/q/bucket/./item.jpg";
  const char* quarantine[] = {"HYGIENE", "DUPLICATE", "SIMILARITY_DISCARD", "DOCUMENT", "MESSENGER", "ISOLATED"};
  for (const char* status : quarantine) {
    SCOPED_TRACE(status);
    // These rows stand for files now lying in quarantine: their destination is the path that is
    // registered as a source below. The first stores it with the "./" and the second without, and
    // both must go, because the source is compared in several spellings and not just as it was
    // passed.
    add("/old/1-" + std::string(status), src, status);
    add("/old/2-" + std::string(status), "/q/bucket/item.jpg", status);
    add("/old/3-" + std::string(status), "/q/bucket/Item.jpg", status);  // another name: stays
    add("/old/completed-" + std::string(status), src, "COMPLETED");     // a library row: stays
    // The registration under test. Its source equals the destination of the rows above, which
    // means that the file has left quarantine for the library. In later rounds it also replaces
    // its own row from the round before, since the source path is the same.
    add(src, "/lib/item.jpg", "COMPLETED");
    EXPECT_EQ(test::own_rows(engine, "file_path LIKE '/old/1-%' OR file_path LIKE '/old/2-%'"), 0);
    EXPECT_EQ(test::own_rows(engine, "file_path = '/old/3-" + std::string(status) + "'"), 1);
    EXPECT_EQ(test::own_rows(engine, "file_path = '/old/completed-" + std::string(status) + "'"), 1);
  }
}

TEST_F(CatalogRegistrationTest, RelativeSourcePathMatchesItsAbsoluteForm) {
  const std::string abs = (fs::current_path() / "rel" / "x.jpg").string();
  // The stored destination is absolute while the next call passes a relative source, so the two
  // match only if the source is resolved against the current directory. The test creates no file
  // at that path, so the match cannot depend on one.
  add("/old/1", abs, "HYGIENE");
  add("rel/x.jpg", "/lib/x.jpg", "COMPLETED");
  EXPECT_EQ(test::own_rows(engine, "file_path = '/old/1'"), 0);
}

TEST_F(CatalogRegistrationTest, OtherStatusesAndEmptySourcePathsDeleteNothing) {
  add("/old/1", "/q/item.jpg", "HYGIENE");
  // The source equals the destination of /old/1, as in the tests above, but the new status is not
  // COMPLETED, so the quarantine row must survive. The MESSENGER call then replaces this row and
  // must spare /old/1 too.
  add("/q/item.jpg", "/q2/item.jpg", "DUPLICATE");
  add("/q/item.jpg", "/m/item.jpg", "MESSENGER");
  EXPECT_EQ(test::own_rows(engine, "file_path = '/old/1'"), 1);
  // An empty destination would equal the empty source of the next call. If empty paths took part
  // in the match, that call would delete this unrelated row.
  add("/old/2", "", "HYGIENE");
  add("", "/lib/new.jpg", "COMPLETED");  // deletes nothing and still inserts
  EXPECT_EQ(test::own_rows(engine, "file_path = '/old/2'"), 1);
  EXPECT_EQ(test::own_rows(engine, "file_path = '' AND final_dst = '/lib/new.jpg'"), 1);
}

TEST_F(CatalogRegistrationTest, FailedInsertIsReportedAndLeavesTheCountAsItWas) {
  add("/old/1", "/q/bad.jpg", "HYGIENE");
  test::fail_statements(engine, "fail_insert", "INSERT", "NEW.file_path = '/q/bad.jpg'");
  test::CaptureStderr err;
  // The call first deletes the quarantine row /old/1, whose destination is this source, and then
  // fails on the insert. The count therefore stays at 1, from the first add, while the delete
  // remains in the open transaction. After close() the catalog is empty: the old row is gone and
  // the new one was never written.
  add("/q/bad.jpg", "/lib/bad.jpg", "COMPLETED");
  EXPECT_EQ(err.text(), "[SQLITE ERROR] Failed to register 'bad.jpg' in catalog: injected failure\n");
  EXPECT_EQ(engine.uncommitted_ops(), 1);
  EXPECT_EQ(engine.failed_row_writes(), 1) << "a run with this row never ends as a success";
  // The quarantine row's delete of the failed call stays pending and goes with the next commit.
  engine.close();
  EXPECT_EQ(test::sqlite3_tool(db, "SELECT COUNT(*) FROM catalog;"), "0");
}

TEST_F(CatalogRegistrationTest, LookupTable) {
  struct Row {
    const char* status;
    bool on_disk;
  };
  // Both answer and pruned hold indexes into rows, which are registered in that order. A row in
  // neither must still be in the catalog after the lookup.
  struct Case {
    const char* name;
    std::vector<Row> rows;
    bool include_quarantined;
    int answer;  // index of the answering row, -1 for none
    std::vector<int> pruned;
  };
  // The better copy stands second in the first three cases, so an answer by order of insertion
  // would fail them. In the fourth case row 0 is a library row without a file: it would win by
  // status, but it is pruned and the answer is row 1.
  const std::vector<Case> cases = {
      {"library copy beats messenger copy", {{"MESSENGER", true}, {"COMPLETED", true}}, true, 1, {}},
      {"messenger copy beats hygiene copy", {{"HYGIENE", true}, {"MESSENGER", true}}, true, 1, {}},
      {"messenger copy beats document copy", {{"DOCUMENT", true}, {"MESSENGER", true}}, true, 1, {}},
      {"vanished library copy is pruned, messenger answers", {{"COMPLETED", false}, {"MESSENGER", true}}, true, 1, {0}},
      {"every copy gone: all pruned", {{"COMPLETED", false}, {"HYGIENE", false}}, true, -1, {0, 1}},
      {"quarantined rows do not count without the flag", {{"HYGIENE", true}, {"DOCUMENT", true}, {"MESSENGER", true}},
       false, -1, {}},
      {"duplicate, discard and isolated rows never answer",
       {{"DUPLICATE", true}, {"SIMILARITY_DISCARD", true}, {"ISOLATED", true}}, true, -1, {}},
      {"library copy without the flag", {{"COMPLETED", true}}, false, 0, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one catalog. A hash of its own keeps each case from seeing the rows of the
    // others, and its number is the position of the case in the table.
    const std::string hash = "hash" + std::to_string(n++);
    std::vector<std::string> dsts;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const std::string name = hash + "-" + std::to_string(i) + ".jpg";
      dsts.push_back(c.rows[i].on_disk ? existing(name) : missing(name));
      add("/src/" + name, dsts.back(), c.rows[i].status, hash);
    }
    const Answer got = engine.is_exact_duplicate(1000, hash, c.include_quarantined, any_file);
    if (c.answer < 0) {
      EXPECT_EQ(got, NO_COPY);
    } else {
      EXPECT_EQ(got, Answer(true, dsts[static_cast<std::size_t>(c.answer)]));
    }
    // Each row is checked by its destination, kept ones included, so a lookup that prunes too much
    // fails as well as one that prunes too little.
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const bool pruned = std::find(c.pruned.begin(), c.pruned.end(), static_cast<int>(i)) != c.pruned.end();
      EXPECT_EQ(test::own_rows(engine, "final_dst = '" + dsts[i] + "'"), pruned ? 0 : 1) << dsts[i];
    }
  }
  // Prunes are committed at once.
  EXPECT_EQ(test::committed_rows(db, "sha256 = 'hash3' AND status = 'COMPLETED'"), 0);
}

TEST_F(CatalogRegistrationTest, RowWithEmptyOrNullDestinationIsStaleAndPruned) {
  add("/src/1", "", "COMPLETED");
  // The helper takes a string and cannot store NULL, so the value is set afterwards. The predicate
  // accepts any path, so what rules out both rows is the absence of a destination, not the bytes.
  test::exec_on(engine, "UPDATE catalog SET final_dst = NULL WHERE file_path = '/src/1';");
  add("/src/2", "", "COMPLETED");
  EXPECT_EQ(engine.is_exact_duplicate(1000, "h1", false, any_file), NO_COPY);
  EXPECT_EQ(test::own_rows(engine), 0);
}

TEST_F(CatalogRegistrationTest, SizeAndHashMustBothMatch) {
  const std::string dst = existing("a.jpg");
  add("/src/a", dst, "COMPLETED", "h1");
  EXPECT_EQ(engine.is_exact_duplicate(999, "h1", false, any_file), NO_COPY);
  EXPECT_EQ(engine.is_exact_duplicate(1000, "h2", false, any_file), NO_COPY);
  EXPECT_EQ(engine.is_exact_duplicate(1000, "h1", false, any_file), Answer(true, dst));
}

TEST_F(CatalogRegistrationTest, LookupSeesUncommittedRowsOfTheSameEngine) {
  const std::string dst = existing("a.jpg");
  add("/src/a", dst, "COMPLETED");
  ASSERT_EQ(test::committed_rows(db), 0);
  // The check above shows that the file holds no row yet, so this answer can only come from the
  // engine's own open transaction.
  EXPECT_EQ(engine.is_exact_duplicate(1000, "h1", true, any_file), Answer(true, dst));
  EXPECT_EQ(engine.uncommitted_ops(), 1);  // the lookup does not flush
}

TEST_F(CatalogRegistrationTest, EmptyHashIsAnsweredWithoutTakingTheLock) {
  // The row carries the empty hash and a file that exists, so a lookup that did search would find
  // a copy. NO_COPY then shows that the empty hash is turned away beforehand.
  add("/src/a", existing("a.jpg"), "COMPLETED", "");
  // A lookup that took the lock would wait for this holder.
  std::optional<CatalogConnectionLock> held(engine.locked_connection());
  // The lookup runs on another thread because this one holds the lock. The wait is bounded, so a
  // lookup that blocks becomes a failed expectation and not a hung test.
  auto lookup = std::async(std::launch::async, [&] { return engine.is_exact_duplicate(1000, "", true, any_file); });
  const bool answered = lookup.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The lock is released before any expectation and before get(). Otherwise a blocked lookup could
  // never finish, and get() or the future's destructor would wait for it forever.
  held.reset();
  EXPECT_TRUE(answered);
  EXPECT_EQ(lookup.get(), NO_COPY);
}

TEST_F(CatalogRegistrationTest, InMemoryCatalogAnswersWithoutADiskTest) {
  SQLiteCatalogEngine dry(":memory:", clock);
  // No file exists at this destination. In a catalog on disk the row would be pruned as stale; in
  // memory it answers.
  dry.register_processed("/src/a", 5, "h", "", ".jpg", "2020-01-01", "General", "/nowhere/a.jpg");
  EXPECT_EQ(dry.is_exact_duplicate(5, "h", false, any_file), Answer(true, "/nowhere/a.jpg"));
  EXPECT_EQ(test::own_rows(dry), 1);  // nothing pruned
  // The first row answers even when its destination is NULL: then no copy, and no other row tried.
  dry.register_processed("/src/b", 6, "g", "", ".jpg", "2020-01-01", "General", "/nowhere/b.jpg", "MESSENGER");
  dry.register_processed("/src/c", 6, "g", "", ".jpg", "2020-01-01", "General", "/nowhere/c.jpg");
  test::exec_on(dry, "UPDATE catalog SET final_dst = NULL WHERE file_path = '/src/c';");
  // Row c is COMPLETED and comes before the messenger row b. Its destination is NULL, so the
  // result is no copy, although b has a path and the flag would admit it.
  EXPECT_EQ(dry.is_exact_duplicate(6, "g", true, any_file), NO_COPY);
  EXPECT_EQ(test::own_rows(dry), 3);
  dry.close();
}

// A row counts only when its destination holds the bytes asked for: one that does not is passed
// over and kept, and the next row answers.
TEST_F(CatalogRegistrationTest, ARowWhoseDestinationDoesNotHoldTheBytesIsPassedOver) {
  const std::string other = existing("other.jpg");
  const std::string there = existing("there.jpg");
  add("/src/a", other, "COMPLETED");
  add("/src/b", there, "MESSENGER");
  // Both files exist, so nothing is stale and the predicate alone decides. The library row is
  // tried first and refused, then the messenger row is accepted; without the flag there is no
  // second row to try.
  const auto holds = [&there](const std::string& dst) { return dst == there; };
  EXPECT_EQ(engine.is_exact_duplicate(1000, "h1", true, holds), Answer(true, there));
  EXPECT_EQ(engine.is_exact_duplicate(1000, "h1", false, holds), NO_COPY);
  EXPECT_EQ(engine.is_exact_duplicate(1000, "h1", true, [](const std::string&) { return false; }), NO_COPY);
  EXPECT_EQ(test::own_rows(engine), 2);
}

TEST_F(CatalogRegistrationTest, QueryErrorMeansNoDuplicate) {
  add("/src/a", existing("a.jpg"), "COMPLETED");
  // Commits the registration first, so that the rename below does not share a transaction with a
  // pending row.
  engine.flush_pending();
  test::exec_on(engine, "ALTER TABLE catalog RENAME TO catalog_away;");
  test::CaptureStderr err;
  EXPECT_EQ(engine.is_exact_duplicate(1000, "h1", true, any_file), NO_COPY);
  // rfind with position 0 finds the text only at the very start, so this tests the prefix and
  // leaves SQLite's own message open.
  EXPECT_EQ(err.text().rfind("[SQLITE DUPLICATE QUERY ERROR] ", 0), 0u);
  test::exec_on(engine, "ALTER TABLE catalog_away RENAME TO catalog;");
}

TEST_F(CatalogRegistrationTest, PruneErrorKeepsTheStaleRowsAndTheAnswer) {
  const std::string gone = missing("a.jpg");
  const std::string there = existing("b.jpg");
  add("/src/a", gone, "COMPLETED");
  add("/src/b", there, "MESSENGER");
  // Only the delete of the vanished row fails. The lookup has its answer from the other row, and a
  // failed clean-up must not take that away.
  test::fail_statements(engine, "fail_prune", "DELETE", "OLD.final_dst = '" + gone + "'");
  test::CaptureStderr err;
  EXPECT_EQ(engine.is_exact_duplicate(1000, "h1", true, any_file), Answer(true, there));
  EXPECT_EQ(err.text(), "[SQLITE PRUNE ERROR] Failed pruning stale duplicate rows: injected failure\n");
  EXPECT_EQ(test::own_rows(engine, "final_dst = '" + gone + "'"), 1);
  // The registrations flushed before the prune were committed.
  EXPECT_EQ(test::committed_rows(db), 2);
}

TEST_F(CatalogRegistrationTest, ClosedEngineRegistersNothingAndFindsNothing) {
  const std::string dst = existing("a.jpg");
  add("/src/a", dst, "COMPLETED");
  engine.close();
  test::CaptureStderr err;
  // The destination exists on disk and its row was committed by close(). The empty answer, the
  // silence on stderr and the count of 1 thus all come from the engine being closed.
  add("/src/b", dst, "COMPLETED");
  EXPECT_EQ(engine.is_exact_duplicate(1000, "h1", true, any_file), NO_COPY);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(test::sqlite3_tool(db, "SELECT COUNT(*) FROM catalog;"), "1");
}
