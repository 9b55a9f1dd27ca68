// The bit-rot audit's engine: the report's exact bytes over a generated collection (a flipped
// byte, a truncated file, a deleted one, a name with a comma), the cancelled audit that never
// reads as healthy, the failed audit that writes no report, and the outcome's order of tests.

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <string>
#include <vector>

#include "kestrix/curation/integrity_audit/bitrot_audit.hpp"
#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::integrity_audit {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// A collection of five photos with their catalog rows; then some of them damaged.
struct Collection {
  TempDir tmp;
  fs::path root = tmp / "dest";
  fs::path coll = root / "Kestrix media";
  std::string db = CatalogLocator::get_catalog_db_path(root.string(), "Kestrix media");
  std::vector<std::string> files;

  explicit Collection(int n = 5) {
    fs::create_directories(coll / "2020");
    SQLiteCatalogEngine engine(db);
    const std::vector<std::string> names = {"a.jpg", "flip.jpg", "short.jpg", "gone.jpg", "=a,b.jpg"};
    for (int i = 0; i < n; ++i) {
      const fs::path p = coll / "2020" / names[static_cast<std::size_t>(i) % names.size()];
      const std::string bytes(4096 + i * 100, static_cast<char>('A' + i));
      write_file(p, bytes);
      engine.register_processed("/src/" + std::to_string(i), static_cast<std::int64_t>(bytes.size()),
                                calc_sha256(p.string()), "pre", "photo", "2020", "General", p.string());
      files.push_back(p.string());
    }
    engine.close();
  }
  void damage() {
    std::string flipped = read_file(files[1]);
    flipped[100] = static_cast<char>(flipped[100] ^ 0x01);
    write_file(files[1], flipped);
    fs::resize_file(files[2], 1000);
    fs::remove(files[3]);
    std::string comma = read_file(files[4]);
    comma[0] = 'z';
    write_file(files[4], comma);
  }
  BitrotAuditRequest request() const {
    BitrotAuditRequest r;
    r.db_candidate = db;
    r.coll_dir = coll.string();
    return r;
  }
  fs::path report() const { return coll / "Kestrix_BitRot_Audit.csv"; }
};

TEST(BitrotAudit, TheReportOfADamagedCollectionHasItsExactBytes) {
  Collection c;
  c.damage();
  const BitrotAuditResult result = run_bitrot_audit(c.request());
  ASSERT_TRUE(result.error.empty()) << result.error;
  EXPECT_TRUE(result.report_written);
  EXPECT_EQ(result.res.total_checked, 5);
  EXPECT_EQ(result.res.verified_ok, 1);
  EXPECT_EQ(classify_bitrot_outcome(result), BitrotOutcome::alert);
  const std::string d = (c.coll / "2020").string() + "/";
  const std::string expected = std::string("\xEF\xBB\xBF") +
                               "Issue_Type,File_Path,Diagnostic_Detail\r\n"
                               "CORRUPTED_OR_MODIFIED," + d + "flip.jpg,SHA-256 hash mismatch (Bit-Rot detected)\r\n"
                               "CORRUPTED_OR_MODIFIED," + d + "short.jpg,Size mismatch (1000B != 4296B)\r\n"
                               "CORRUPTED_OR_MODIFIED,\"" + d + "=a,b.jpg\",SHA-256 hash mismatch (Bit-Rot detected)\r\n"
                               "MISSING_FROM_DISK," + d + "gone.jpg,File missing from final_dst\r\n";
  EXPECT_EQ(read_file(c.report()), expected);
}

TEST(BitrotAudit, ANameThatIsNotUtf8IsReportedReplacedAndTheReportIsWritten) {
  Collection c(1);
  const fs::path latin1 = c.coll / "2020" / "caf\xE9.jpg";
  fs::rename(c.files[0], latin1);
  {
    SQLiteCatalogEngine engine(c.db);
    engine.register_processed("/src/x", 4096, calc_sha256(latin1.string()), "pre", "photo", "2020", "General",
                              latin1.string());
    engine.close();
  }
  fs::remove(latin1);
  const BitrotAuditResult result = run_bitrot_audit(c.request());
  ASSERT_TRUE(result.error.empty()) << result.error;
  EXPECT_TRUE(result.report_written);
  const std::string bytes = read_file(c.report());
  EXPECT_NE(bytes.find("MISSING_FROM_DISK," + (c.coll / "2020").string() + "/caf\xEF\xBF\xBD.jpg,"),
            std::string::npos)
      << bytes;
}

TEST(BitrotAudit, AHealthyCollectionGetsTheHealthyRecord) {
  Collection c;
  const BitrotAuditResult result = run_bitrot_audit(c.request());
  EXPECT_EQ(classify_bitrot_outcome(result), BitrotOutcome::passed);
  EXPECT_EQ(result.res.verified_ok, 5);
  EXPECT_EQ(read_file(c.report()), std::string("\xEF\xBB\xBF") + "Issue_Type,File_Path,Diagnostic_Detail\r\n" +
                                       "HEALTHY," + c.coll.string() + ",All 5 files verified SHA-256 OK\r\n");
}

TEST(BitrotAudit, CellsThatBeginWithAFormulaCharacterAreGuarded) {
  IntegrityAuditSummary res;
  res.corrupted_files = {{"=a,b.jpg", "-detail"}, {" +x.jpg", "ok \"q\""}};
  res.missing_files = {"@m.jpg"};
  EXPECT_EQ(build_bitrot_report(res, "/c"),
            std::string("\xEF\xBB\xBF") + "Issue_Type,File_Path,Diagnostic_Detail\r\n" +
                "CORRUPTED_OR_MODIFIED,\"'=a,b.jpg\",'-detail\r\n"
                "CORRUPTED_OR_MODIFIED,' +x.jpg,\"ok \"\"q\"\"\"\r\n"
                "MISSING_FROM_DISK,'@m.jpg,File missing from final_dst\r\n");
  IntegrityAuditSummary healthy;
  EXPECT_EQ(build_bitrot_report(healthy, "=c"), std::string("\xEF\xBB\xBF") +
                                                   "Issue_Type,File_Path,Diagnostic_Detail\r\n"
                                                   "HEALTHY,'=c,All 0 files verified SHA-256 OK\r\n");
}

TEST(BitrotAudit, ACancelledAuditNeverReadsAsHealthy) {
  {
    SCOPED_TRACE("cancelled before the first file");
    Collection c;
    platform::Event cancel;
    cancel.set();
    auto request = c.request();
    request.cancel_event = &cancel;
    const BitrotAuditResult result = run_bitrot_audit(request);
    EXPECT_TRUE(result.res.cancelled);
    EXPECT_EQ(classify_bitrot_outcome(result), BitrotOutcome::cancelled);
    EXPECT_EQ(read_file(c.report()), std::string("\xEF\xBB\xBF") + "Issue_Type,File_Path,Diagnostic_Detail\r\n");
  }
  {
    SCOPED_TRACE("cancelled after the first rows, problems found so far");
    Collection c(20);
    c.damage();
    platform::Event cancel;
    auto request = c.request();
    request.cancel_event = &cancel;
    request.progress = [&](std::int64_t done, std::int64_t, const std::string&) {
      if (done >= 1) cancel.set();  // the row in hand finishes, then the audit stops
    };
    const BitrotAuditResult result = run_bitrot_audit(request);
    EXPECT_TRUE(result.res.cancelled);
    EXPECT_LT(result.res.total_checked, 20);
    const std::string text = read_file(c.report());
    EXPECT_EQ(text.find("HEALTHY"), std::string::npos) << text;
  }
}

TEST(BitrotAudit, AFailedAuditWritesNoReportAndKeepsTheOldOne) {
  Collection c;
  write_file(c.report(), "previous report");
  write_file(c.db, std::string(8192, '\x5A'));  // not a database
  const BitrotAuditResult result = run_bitrot_audit(c.request());
  EXPECT_FALSE(result.error.empty());
  EXPECT_FALSE(result.report_written);
  EXPECT_EQ(classify_bitrot_outcome(result), BitrotOutcome::failed);
  EXPECT_EQ(read_file(c.report()), "previous report");
}

TEST(BitrotAudit, ACatalogWhoseTableIsGoneIsAFailureNotAPass) {
  Collection c;
  write_file(c.report(), "previous report");
  {
    SQLite::Database conn(c.db, SQLite::OPEN_READWRITE);
    conn.exec("DROP TABLE catalog; CREATE VIEW catalog AS SELECT 1 AS x;");
  }
  const BitrotAuditResult result = run_bitrot_audit(c.request());
  EXPECT_FALSE(result.error.empty());
  EXPECT_EQ(result.res.total_checked, 0);
  EXPECT_EQ(classify_bitrot_outcome(result), BitrotOutcome::failed);
  EXPECT_EQ(read_file(c.report()), "previous report");
}

TEST(BitrotAudit, ADryRunOrAMissingCollectionFolderWritesNoReport) {
  Collection c;
  auto dry = c.request();
  dry.dry_run = true;
  EXPECT_FALSE(run_bitrot_audit(dry).report_written);
  EXPECT_FALSE(fs::exists(c.report()));
  auto elsewhere = c.request();
  elsewhere.coll_dir = (c.root / "Kestrix other").string();
  const BitrotAuditResult result = run_bitrot_audit(elsewhere);
  EXPECT_EQ(classify_bitrot_outcome(result), BitrotOutcome::passed);
  EXPECT_FALSE(result.report_written);
}

TEST(BitrotAudit, TheOutcomeTestsFailureFirst) {
  struct Case {
    const char* name;
    std::string error;
    bool cancelled;
    int corrupted;
    int missing;
    BitrotOutcome expected;
  };
  const std::vector<Case> cases = {
      {"an error with an all-zero summary", "database disk image is malformed", false, 0, 0, BitrotOutcome::failed},
      {"an error beside a cancel", "boom", true, 1, 0, BitrotOutcome::failed},
      {"cancelled with problems", "", true, 1, 1, BitrotOutcome::cancelled},
      {"nothing found", "", false, 0, 0, BitrotOutcome::passed},
      {"one missing", "", false, 0, 1, BitrotOutcome::alert},
      {"one corrupted", "", false, 1, 0, BitrotOutcome::alert},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitrotAuditResult r;
    r.error = c.error;
    r.res.cancelled = c.cancelled;
    for (int i = 0; i < c.corrupted; ++i) r.res.corrupted_files.push_back({"p", "d"});
    for (int i = 0; i < c.missing; ++i) r.res.missing_files.push_back("m");
    EXPECT_EQ(classify_bitrot_outcome(r), c.expected);
  }
  EXPECT_DOUBLE_EQ(bitrot_progress_pct(0, 0), 100.0);
  EXPECT_NEAR(bitrot_progress_pct(16, 120), 13.333333, 1e-5);
}

}  // namespace
}  // namespace kestrix::integrity_audit
