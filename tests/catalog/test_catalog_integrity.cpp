/*
 * Checks the integrity audit, which compares library rows of the catalog with the files on disk by
 * existence, size and hash. Each test creates files and writes matching or deliberately wrong rows
 * straight into the table. It then runs the audit and compares the returned summary and the
 * recorded progress calls. The later tests cover cancelling, a callback that throws, and catalogs
 * that are empty, closed or unreadable.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "catalog/catalog_test_util.hpp"
#include "kestrix/catalog/catalog_integrity.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/platform/clock.hpp"
#include "kestrix/platform/event.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;
using test::RawRow;

namespace {

using Call = std::tuple<std::int64_t, std::int64_t, std::string>;

// The recording callback keeps a pointer to the fixture and appends to its call list, so a test
// that audits twice must clear the list to see the second run alone.
struct IntegrityAuditTest : ::testing::Test {
  test::TempDir tmp;
  std::string db = (tmp / "Photos_catalog.db").string();
  platform::FakeClock clock{1000.0};
  SQLiteCatalogEngine engine{db, clock};
  std::vector<Call> calls;
  IntegrityProgressCallback record = [this](std::int64_t done, std::int64_t total, const std::string& name) {
    calls.emplace_back(done, total, name);
  };

  // A file of `bytes` in the library folder.
  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path p = tmp / "lib" / name;
    fs::create_directories(p.parent_path());
    test::write_file(p, bytes);
    return p.string();
  }
  // No source path is set, so each row gets a unique one and several rows can name the same
  // destination file. Passing no value stores NULL, which the audit treats differently from an
  // empty string for the destination.
  void row(const std::optional<std::string>& dst, std::optional<std::int64_t> size,
           const std::optional<std::string>& sha, const std::string& status = "COMPLETED") {
    RawRow r;
    r.status = status;
    r.final_dst = dst;
    r.file_size = size;
    r.sha256 = sha;
    test::insert_raw(engine, r);
  }
};

}  // namespace

TEST_F(IntegrityAuditTest, EachCaseEndsInOneList) {
  const std::string good = file("good.jpg", std::string(1000, 'g'));
  // Hashes come from the same function family the product offers, so no digest is written into the
  // test.
  const std::string good_hash = calc_sha256(good);
  const std::string missing = (tmp / "lib" / "missing.jpg").string();
  const std::string resized = file("resized.jpg", std::string(1000, 'r'));
  const std::string no_size = file("no_size.jpg", "abc");
  const std::string rotted = file("rotted.jpg", "changed");
  const std::string no_hash = file("no_hash.jpg", std::string(10, 'n'));
  const std::string null_hash = file("null_hash.jpg", std::string(20, 'n'));
  const std::string upper = file("upper.jpg", "upper");
  // A folder passes the existence check under a file's name, which leads the audit to the read
  // error.
  fs::create_directories(tmp / "lib" / "folder.jpg");
  const std::string folder = (tmp / "lib" / "folder.jpg").string();

  row(good, 1000, good_hash);
  row(missing, 1000, good_hash);
  row(resized, 1024, good_hash);                 // smaller than recorded: not hashed
  row(no_size, std::nullopt, calc_sha256(no_size));  // NULL size: not size-checked
  row(rotted, 0, calc_sha256(good));             // size 0: not size-checked; hash differs
  row(no_hash, 10, "");                          // verified by existence and size
  row(null_hash, std::nullopt, std::nullopt);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  std::string upper_hash = calc_sha256(upper);
  for (char& c : upper_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  row(upper, 5, " \t" + upper_hash + " ");      // upper case and surrounding blanks still match
  row(folder, std::nullopt, "ab12");             // cannot be read as a file
  row("", 5, "ab12");                            // no destination: skipped, not counted
  row(std::nullopt, 5, "ab12");                  // not audited
  // The wrong hash would put this row among the corrupted files if its status did not keep it out.
  row(good, 1000, "bad", "HYGIENE");             // not in the library

  test::CaptureStderr err;
  const IntegrityAuditSummary s = engine.audit_collection_integrity(record);
  EXPECT_NE(err.text().find("[SHA256 I/O ERROR]"), std::string::npos);
  // Twelve rows are written. The NULL destination and the HYGIENE row are not read, which leaves
  // ten, and the empty destination is skipped, which leaves nine.
  EXPECT_EQ(s.total_checked, 9);
  EXPECT_EQ(s.verified_ok, 5);
  // Sizes found on disk are summed, not recorded ones: no_size.jpg adds 3 and null_hash.jpg adds
  // 20 although their recorded sizes are NULL.
  EXPECT_EQ(s.verified_bytes, 1000 + 3 + 10 + 20 + 5);
  EXPECT_EQ(s.missing_files, (std::vector<std::string>{missing}));
  // Entries follow the order of the rows. In the size message the size on disk comes first and the
  // recorded one second.
  EXPECT_EQ(s.corrupted_files, (std::vector<std::pair<std::string, std::string>>{
                                   {resized, "Size mismatch (1000B != 1024B)"},
                                   {rotted, "SHA-256 hash mismatch (Bit-Rot detected)"},
                                   {folder, "I/O read error while computing SHA-256"},
                               }));
  EXPECT_FALSE(s.cancelled);
  EXPECT_EQ(s.error, "");
  // Every checked row ends in exactly one place: 9 = 5 verified + 1 missing + 3 corrupted.
  EXPECT_EQ(s.total_checked, s.verified_ok + static_cast<std::int64_t>(s.missing_files.size() + s.corrupted_files.size()));
  // Ten rows read (not the NULL destination); the last one has no destination, so only
  // position 0 reports.
  EXPECT_EQ(calls, (std::vector<Call>{{1, 10, "good.jpg"}}));
}

TEST_F(IntegrityAuditTest, HeadAndTailFirstOnlyAboveTheWholeHashLimit) {
  const fs::path at_limit = tmp / "lib" / "at_limit.mkv";
  const fs::path above = tmp / "lib" / "above.mkv";
  for (const fs::path& p : {at_limit, above}) {
    fs::create_directories(p.parent_path());
    test::write_file(p, "head");
  }
  // Sparse files with a little content at both ends.
  fs::resize_file(at_limit, IntegrityAuditSummary::WHOLE_HASH_MAX_BYTES);
  // One byte over the limit is the smallest size that takes the head-and-tail route.
  fs::resize_file(above, IntegrityAuditSummary::WHOLE_HASH_MAX_BYTES + 1);
  const std::string at_limit_ht = calc_head_tail_hash_16mb(at_limit.string());
  const std::string above_ht = calc_head_tail_hash_16mb(above.string());
  const std::string above_whole = calc_sha256(above.string());
  // If both hashes were equal, the third row would match at the first try and the fallback to the
  // whole hash would go untested.
  ASSERT_NE(above_ht, above_whole);

  row(at_limit.string(), std::nullopt, at_limit_ht);  // hashed whole: the head-and-tail hash does not match
  row(above.string(), std::nullopt, above_ht);        // matches by its head-and-tail hash
  row(above.string(), std::nullopt, above_whole);     // head-and-tail differs, whole hash matches
  const IntegrityAuditSummary s = engine.audit_collection_integrity();
  EXPECT_EQ(s.verified_ok, 2);
  // Two rows name the same file, and its size counts once for each verified row.
  EXPECT_EQ(s.verified_bytes, 2 * (IntegrityAuditSummary::WHOLE_HASH_MAX_BYTES + 1));
  EXPECT_EQ(s.corrupted_files, (std::vector<std::pair<std::string, std::string>>{
                                   {at_limit.string(), "SHA-256 hash mismatch (Bit-Rot detected)"}}));
}

TEST_F(IntegrityAuditTest, ProgressAtEveryFifteenthRowAndTheLast) {
  for (int i = 0; i < 40; ++i) row(file("f" + std::to_string(i) + ".jpg", "x"), 1, std::nullopt);
  const IntegrityAuditSummary s = engine.audit_collection_integrity(record);
  EXPECT_EQ(s.verified_ok, 40);
  // Reports come at zero-based positions 0, 15 and 30 and at the last, 39; the callback gets the
  // position plus one, hence 1, 16, 31 and 40.
  EXPECT_EQ(calls, (std::vector<Call>{{1, 40, "f0.jpg"}, {16, 40, "f15.jpg"}, {31, 40, "f30.jpg"}, {40, 40, "f39.jpg"}}));
}

TEST_F(IntegrityAuditTest, SingleRowAndAnEmptyLastDestination) {
  row(file("one.jpg", "1"), 1, std::nullopt);
  engine.audit_collection_integrity(record);
  // Position 0 is also the last position here, yet it is reported once.
  EXPECT_EQ(calls, (std::vector<Call>{{1, 1, "one.jpg"}}));

  calls.clear();
  // The new row is last and has no destination. It still counts in the total of 2, but it is
  // skipped before its progress call.
  row("", 1, std::nullopt);
  const IntegrityAuditSummary s = engine.audit_collection_integrity(record);
  EXPECT_EQ(s.total_checked, 1);
  EXPECT_EQ(calls, (std::vector<Call>{{1, 2, "one.jpg"}}));  // no call with done equal to the total
}

TEST_F(IntegrityAuditTest, CancelIsTestedBeforeEachRow) {
  for (int i = 0; i < 5; ++i) row(file("f" + std::to_string(i) + ".jpg", "x"), 1, std::nullopt);
  platform::Event cancel;
  // Set before the audit starts, so not even the first of the five rows is examined.
  cancel.set();
  IntegrityAuditSummary s = engine.audit_collection_integrity(record, &cancel);
  EXPECT_TRUE(s.cancelled);
  EXPECT_EQ(s.total_checked, 0);
  EXPECT_TRUE(calls.empty());

  // Set while the first row is reported: that row is complete, no later one is examined.
  cancel.clear();
  // The callback sets the event during the report of position 0, and the test before the second
  // row then stops the audit.
  s = engine.audit_collection_integrity(
      [&](std::int64_t, std::int64_t, const std::string&) { cancel.set(); }, &cancel);
  EXPECT_TRUE(s.cancelled);
  EXPECT_EQ(s.total_checked, 1);
  EXPECT_EQ(s.verified_ok, 1);
}

TEST_F(IntegrityAuditTest, CallbackFailurePassesOnWithoutTheLock) {
  row(file("a.jpg", "x"), 1, std::nullopt);
  EXPECT_THROW(engine.audit_collection_integrity(
                   [](std::int64_t, std::int64_t, const std::string&) { throw std::runtime_error("callback"); }),
               std::runtime_error);
  // A second audit on the same engine must get the connection again and finish normally after the
  // exception.
  EXPECT_EQ(engine.audit_collection_integrity().verified_ok, 1);
}

TEST_F(IntegrityAuditTest, EmptyClosedAndUnreadableCatalogs) {
  // An empty catalog gives a default summary, with no error and no progress call.
  EXPECT_EQ(engine.audit_collection_integrity(record), IntegrityAuditSummary{});
  EXPECT_TRUE(calls.empty());

  row(file("a.jpg", "x"), 1, std::nullopt);
  // Dropping the table makes the query itself fail while the connection stays open.
  test::exec_on(engine, "DROP TABLE catalog;");
  {
    test::CaptureStderr err;
    const IntegrityAuditSummary s = engine.audit_collection_integrity(record);
    EXPECT_EQ(err.text(), "[BITROT QUERY ERROR] Failed reading catalog rows: no such table: catalog\n");
    // Nothing was checked, and that is a failure, not a clean audit.
    EXPECT_EQ(s.error, "no such table: catalog");
    EXPECT_EQ(s.total_checked, 0);
    EXPECT_EQ(s.verified_ok, 0);
  }
  engine.close();
  // A closed engine gives the same default summary as an empty catalog, so its error text is
  // empty, unlike that of the failed query above.
  EXPECT_EQ(engine.audit_collection_integrity(record), IntegrityAuditSummary{});
}
