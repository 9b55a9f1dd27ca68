/*
 * Checks the CSV audit export of the catalog engine down to its bytes, then its behaviour when the
 * catalog or the target path is unusual. Rows go in through the engine's own connection, the
 * export writes a file, and the test reads that file back and compares it. The failure tests swap
 * single file system calls for failing ones while a scope object lives, then check that the old
 * target is intact and what became of the staging file.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog_test_util.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/platform/clock.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;
using test::RawRow;

namespace {

// The UTF-8 byte order mark, expected once at the very start of the file, before the header.
const std::string BOM = "\xEF\xBB\xBF";
const std::string HEADER =
    "ID,Status,Media_Type,Origin_Path,Final_Destination_Path,File_Size_Bytes,Capture_Date,Location,SHA256,"
    "Created_At\r\n";

// Members are built in this order because the path needs the folder and the engine needs both path
// and clock. They go in reverse, so the engine is gone before the clock and folder it uses.
struct AuditExportTest : ::testing::Test {
  test::TempDir tmp;
  std::string db = (tmp / "lib" / "Photos_catalog.db").string();
  platform::FakeClock clock{1000.0};
  SQLiteCatalogEngine engine{db, clock};

  // Files left in `folder` whose name holds ".staging_".
  static std::vector<std::string> staging_files(const fs::path& folder) {
    // Looks at the folder itself, not below it, and throws when the folder does not exist.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().filename().string().find(".staging_") != std::string::npos) out.push_back(e.path().string());
    }
    return out;
  }
};

// The real calls without the waits between replace attempts.
FileSystemOps no_waits() {
  FileSystemOps ops = real_file_system_ops();
  ops.sleep = [](std::chrono::duration<double>) {};
  return ops;
}

}  // namespace

TEST_F(AuditExportTest, GoldenBytes) {
  RawRow a;
  a.file_path = "/src/a,b.jpg";
  a.final_dst = "/lib/say \"hi\".jpg";
  a.file_size = 1234;
  a.capture_date = "2023-05-01 10:00:00";
  a.location = "FR - Paris - IDF";  // a hyphen inside a place is no formula
  a.sha256 = "abc";
  a.created_at = "2024-01-01 00:00:00";
  test::insert_raw(engine, a);

  RawRow b;
  b.status = "HYGIENE";
  b.media_type = "  =cmd";  // guarded after its leading spaces, spaces kept
  b.file_path = "-rm";
  b.final_dst = std::nullopt;
  b.file_size = std::nullopt;  // 0
  b.location = "@home";
  // An empty string here and the NULL hash of the next row must both come out as an empty field.
  b.sha256 = "";
  b.created_at = "=NOW()";  // (the column has numeric affinity: "+1" would be stored as 1)
  test::insert_raw(engine, b);

  RawRow c;
  c.status = "ISOLATED";
  c.media_type = "line\r\nbreak";  // quoted, line break kept as is
  c.file_path = "/src/c.jpg";
  c.final_dst = "/lib/c.jpg";
  c.file_size = -5;  // a size is never guarded
  // A leading carriage return needs both treatments: the apostrophe as guard, and quotes because
  // the field holds a line break character. The tab below gets the apostrophe alone.
  c.capture_date = "\rX";
  c.location = "\tTab";
  c.created_at = "2024-01-02 00:00:00";
  test::insert_raw(engine, c);

  const std::string out = (tmp / "report" / "Kestrix_Audit_Trail.csv").string();
  EXPECT_EQ(engine.export_audit_csv(out), out);
  // The second data row shows the defaults: no destination gives an empty field, a NULL size gives
  // 0, and the NULL capture date is empty too. Lines end in CR LF, while the break inside the
  // quoted media type stays as it was stored.
  const std::string expected = BOM + HEADER +
                                     "1,COMPLETED,.jpg,\"/src/a,b.jpg\",\"/lib/say \"\"hi\"\".jpg\",1234,"
                                     "2023-05-01 10:00:00,FR - Paris - IDF,abc,2024-01-01 00:00:00\r\n"
                                     "2,HYGIENE,'  =cmd,'-rm,,0,,'@home,,'=NOW()\r\n"
                                     "3,ISOLATED,\"line\r\nbreak\",/src/c.jpg,/lib/c.jpg,-5,\"'\rX\",'\tTab,,"
                                     "2024-01-02 00:00:00\r\n";
  EXPECT_EQ(test::read_file(out), expected);
  EXPECT_TRUE(staging_files(tmp / "report").empty());
}

TEST_F(AuditExportTest, HeaderOnlyForAnEmptyClosedOrUnreadableCatalog) {
  const std::string out = (tmp / "a.csv").string();
  engine.export_audit_csv(out);
  EXPECT_EQ(test::read_file(out), BOM + HEADER);

  // With a row registered first, the header-only result below comes from the failed read and not
  // from an empty catalog.
  test::register_row(engine, "/src/x.jpg", "/lib/x.jpg");
  {
    // The table vanishes: the read fails, the file still is replaced, header only.
    test::exec_on(engine, "DROP TABLE catalog;");
    test::CaptureStderr err;
    engine.export_audit_csv(out);
    EXPECT_EQ(err.text(), "[SQLITE CSV QUERY ERROR] Failed reading audit rows: no such table: catalog\n");
    EXPECT_EQ(test::read_file(out), BOM + HEADER);
  }
  // Old content in the target proves that the closed engine still writes the file.
  test::write_file(out, "old");
  engine.close();
  // Capturing starts after the close, so the text holds just what the export prints; unlike a
  // failed read, a closed catalog is no error.
  test::CaptureStderr err;
  engine.export_audit_csv(out);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(test::read_file(out), BOM + HEADER);
}

TEST_F(AuditExportTest, DefaultTargetPendingRowsAndMissingFolders) {
  // Registered, not yet committed: in the export all the same.
  test::register_row(engine, "/src/x.jpg", "/lib/x.jpg");
  // Without a pending row the test would say nothing about uncommitted data.
  ASSERT_GT(engine.uncommitted_ops(), 0);
  // With no path, or an empty one, the export lands beside the database file.
  const std::string expected_target = (tmp / "lib" / "Kestrix_Audit_Trail.csv").string();
  EXPECT_EQ(engine.export_audit_csv(), expected_target);
  EXPECT_EQ(engine.export_audit_csv(""), expected_target);
  const std::string text = test::read_file(expected_target);
  // The leading line break ties the match to the start of a data row. The match stops before
  // Created_At, whose value this test does not set.
  EXPECT_NE(text.find("\r\n1,COMPLETED,.jpg,/src/x.jpg,/lib/x.jpg,1000,2023-05-01 10:00:00,General,ab12,"),
            std::string::npos)
      << text;

  const fs::path deep = tmp / "new" / "er" / "trail.csv";
  EXPECT_EQ(engine.export_audit_csv(deep.string()), deep.string());
  EXPECT_EQ(test::read_file(deep), text);
}

TEST_F(AuditExportTest, InMemoryCatalogNeedsAPath) {
  SQLiteCatalogEngine memory(SQLiteCatalogEngine::MEMORY_PATH, clock);
  test::register_row(memory, "/src/x.jpg", "/lib/x.jpg");
  const fs::path cwd_before = fs::current_path();
  // A file written to a relative default path would land in the temporary folder, where the checks
  // below would find it.
  fs::current_path(tmp.path());
  try {
    memory.export_audit_csv();
    ADD_FAILURE() << "no error";
  } catch (const InvalidArgumentError& e) {
    EXPECT_STREQ(e.what(), "csv_path is required when exporting from an in-memory database.");
  }
  // Restored before the checks, so later tests in this process do not run inside a temporary
  // folder.
  fs::current_path(cwd_before);
  EXPECT_FALSE(fs::exists(tmp / "Kestrix_Audit_Trail.csv"));
  EXPECT_FALSE(fs::exists(tmp / ":memory:"));

  const std::string out = (tmp / "mem.csv").string();
  memory.export_audit_csv(out);
  EXPECT_NE(test::read_file(out).find("1,COMPLETED,"), std::string::npos);
}

TEST_F(AuditExportTest, TargetThatIsAFolderStaysAsItWas) {
  const fs::path target = tmp / "out.csv";
  // A folder holding a file stands where the CSV should go, so the staging file cannot take its
  // place.
  fs::create_directories(target);
  test::write_file(target / "inside.txt", "keep");
  ScopedFileSystemOps fast(no_waits());
  EXPECT_THROW(engine.export_audit_csv(target.string()), OSError);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(test::read_file(target / "inside.txt"), "keep");
  EXPECT_TRUE(staging_files(tmp.path()).empty());
}

TEST_F(AuditExportTest, WriteFailureKeepsThePreviousFileAndRemovesTheStaging) {
  const fs::path target = tmp / "out.csv";
  test::write_file(target, "previous");
  {
    FileSystemOps ops = no_waits();
    // The fake returns an error number and writes nothing, so the failure comes after the staging
    // file exists but before the target is touched.
    ops.write_all = [](int, std::string_view) { return ENOSPC; };
    ScopedFileSystemOps failing(ops);
    try {
      engine.export_audit_csv(target.string());
      ADD_FAILURE() << "no error";
    } catch (const OSError& e) {
      // The error number must reach the caller unchanged, which is why the exception is caught
      // here instead of merely expected.
      EXPECT_EQ(e.error_number(), ENOSPC);
    }
  }
  EXPECT_EQ(test::read_file(target), "previous");
  EXPECT_TRUE(staging_files(tmp.path()).empty());

  // When the staging file cannot be removed either, that is reported and the write error stays.
  {
    FileSystemOps ops = no_waits();
    // Both calls fail with different codes: the failed write must still throw, while the failed
    // removal appears as a warning on standard error.
    ops.write_all = [](int, std::string_view) { return EIO; };
    ops.unlink = [](const std::string&) { return EACCES; };
    ScopedFileSystemOps failing(ops);
    test::CaptureStderr err;
    EXPECT_THROW(engine.export_audit_csv(target.string()), OSError);
    const std::string text = err.text();
    // A reverse search limited to position 0 is a starts-with test. The variable middle of the
    // staging name is skipped, and its end is checked separately below.
    EXPECT_EQ(text.rfind("[AUDIT CSV STAGING WARNING] Cannot remove '" + target.string() + ".staging_", 0), 0u)
        << text;
    EXPECT_NE(text.find(".tmp': Permission denied\n"), std::string::npos) << text;
  }
  EXPECT_EQ(test::read_file(target), "previous");
  // The faked removal left a real staging file behind; the plain library call clears it.
  for (const std::string& left : staging_files(tmp.path())) fs::remove(left);
}

TEST_F(AuditExportTest, ReplacedFileKeepsItsPermissionBits) {
  const fs::path target = tmp / "out.csv";
  test::write_file(target, "previous");
  // Mode 0640. The export puts a new file in place of the old one, so these bits survive only if
  // they are carried over.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  engine.export_audit_csv(target.string());
  // The mask keeps the nine read, write and execute bits and drops the set-id and sticky bits.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(test::read_file(target), BOM + HEADER);
}
