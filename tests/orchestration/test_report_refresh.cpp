// The report refresh on real catalogs: a report from this collection's catalog, the report files
// removed when the catalog holds no preserved file, a simulation that touches nothing, and a
// destination that holds only another collection's catalog.

#include <gtest/gtest.h>

#include <filesystem>

#include "kestrix/orchestration/report_refresh.hpp"
#include "kestrix/catalog/catalog_locator.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// Drives refresh_html_report_safe against real catalog databases in a temporary folder and checks
// both what it leaves on disk and what it tells its host. Each test fills a catalog through
// catalog_with_rows with chosen row statuses, calls the refresh, then looks at the report files,
// the log lines or the last reported path. The host only records what it is told, apart from the
// catalog lookup, which goes to the real locator. The statuses decide the outcome: a preserved row
// leads to a written report, none leads to removal, unless the library folder still holds media
// files.
class RecordingRefreshHost : public orchestration::ReportRefreshHost {
 public:
  std::vector<std::string> log;
  // The marker tells "never called" from "called with an empty path", which is what the refresh
  // passes once it has removed the report.
  std::string last_path = "<unset>";
  void append_log(const std::string& text) override { log.push_back(text); }
  // Uses the real lookup instead of a canned path, so the tests also cover which catalog is picked
  // when this collection has none of its own.
  std::string resolve_existing_catalog_db(const std::string& dst, const std::string& coll,
                                          const std::string& client) override {
    return CatalogLocator::resolve_existing_catalog_db(dst, coll, client, std::nullopt, false);
  }
  JsonValue last_run_before_stats() override { return JsonValue(); }
  void set_last_generated_report_path(const std::string& p) override { last_path = p; }
};

// Writes one row per status. The running number keeps paths and hashes distinct, so two statuses
// give /src/p0.jpg with sha0 and /src/p1.jpg with sha1 and no row stands in for another. Only rows
// are made: the /lib files they name do not exist.
void catalog_with_rows(const std::string& db_path, const std::vector<std::string>& statuses) {
  SQLiteCatalogEngine db(db_path);
  int i = 0;
  for (const auto& status : statuses) {
    const std::string n = std::to_string(i++);
    db.register_processed("/src/p" + n + ".jpg", 10, "sha" + n, "pre" + n, "image", "2020-01-01 00:00:00", "General",
                          "/lib/p" + n + ".jpg", status);
  }
  // Closed here so that the refresh opens the database with no connection of the test still on it.
  db.close();
}

class ReportRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dst = tmp.str();
    folder = (tmp / "Kestrix media").string();
    fs::create_directories(folder);
    // Only the root is set, so the refresh has to arrive at the "Kestrix media" folder from the
    // defaults of RunSettings; the folder name above must keep matching them.
    s.dst_root = dst;
  }
  kestrix::test::TempDir tmp;
  std::string dst, folder;
  orchestration::RunSettings s;
  RecordingRefreshHost host;
};

}  // namespace

TEST_F(ReportRefreshTest, ACatalogWithPreservedFilesGetsItsReportRewritten) {
  // One COMPLETED row is enough to earn a report; the DUPLICATE row does not count as a preserved
  // file.
  catalog_with_rows(CatalogLocator::get_catalog_db_path(dst, "Kestrix media"), {"COMPLETED", "DUPLICATE"});
  orchestration::refresh_html_report_safe(host, dst, s, JsonValue());
  const std::string report = folder + "/Collection_General_Report.html";
  EXPECT_TRUE(fs::exists(report));
  EXPECT_TRUE(fs::exists(folder + "/Kestrix_Audit_Trail.csv"));
  EXPECT_EQ(host.last_path, report);
  EXPECT_EQ(host.log, std::vector<std::string>{"\u2714 Executive HTML Certificate updated with post-refinement metrics."});
}

TEST_F(ReportRefreshTest, AnEmptiedCatalogTakesTheSixReportFilesAndTheEmptyFolderWithIt) {
  // The catalog exists and has a row, but none for a preserved file. That differs from a missing
  // catalog, which removes nothing.
  catalog_with_rows(CatalogLocator::get_catalog_db_path(dst, "Kestrix media"), {"SIMILARITY_DISCARD"});
  for (const char* name : orchestration::REPORT_FILES) kestrix::test::write_file(fs::path(folder) / name, "x");
  orchestration::refresh_html_report_safe(host, dst, s, JsonValue());
  EXPECT_FALSE(fs::exists(folder));
  // An empty path, not the marker: the host is told that the earlier report is gone.
  EXPECT_EQ(host.last_path, "");
  EXPECT_EQ(host.log, std::vector<std::string>{orchestration::NO_REPORT_KEPT_LINE});

  // A skipped-items report left in the folder keeps it.
  fs::create_directories(folder);
  kestrix::test::write_file(fs::path(folder) / "Collection_General_Report.html", "x");
  kestrix::test::write_file(fs::path(folder) / "Kestrix_Skipped_Report.csv", "x");
  // The catalog is found again although the folder was removed and remade, as it does not lie
  // inside it.
  orchestration::refresh_html_report_safe(host, dst, s, JsonValue());
  EXPECT_FALSE(fs::exists(folder + "/Collection_General_Report.html"));
  EXPECT_TRUE(fs::exists(folder + "/Kestrix_Skipped_Report.csv"));

  // Nothing left to take away: no line.
  host.log.clear();
  // Only the skipped-items report is left now, and it is not among the files the refresh removes.
  orchestration::refresh_html_report_safe(host, dst, s, JsonValue());
  EXPECT_TRUE(host.log.empty());
}

TEST_F(ReportRefreshTest, FilesStillInTheLibraryKeepTheirReportAndTheLineSaysTheCatalogLacksThem) {
  // The catalog holds no preserved file, but three photos and a video are in the library (their
  // rows were lost to a full volume); a sidecar, a report and a dot folder do not count.
  catalog_with_rows(CatalogLocator::get_catalog_db_path(dst, "Kestrix media"), {"SIMILARITY_DISCARD"});
  for (const char* rel : {"2021/05/a.jpg", "2021/05/b.JPG", "2021/06/c.heic", "2021/06/v.mp4", "2021/06/c.xmp",
                          ".thumbs/t.jpg"}) {
    fs::create_directories((fs::path(folder) / rel).parent_path());
    kestrix::test::write_file(fs::path(folder) / rel, "x");
  }
  for (const char* name : orchestration::REPORT_FILES) kestrix::test::write_file(fs::path(folder) / name, "x");
  // The 4 are a.jpg, b.JPG, c.heic and v.mp4, so subfolders are walked and the case of the
  // extension does not matter. The report files are written before the count so that it also
  // proves they are left out.
  EXPECT_EQ(orchestration::collection_files_on_disk(folder), 4);
  orchestration::refresh_html_report_safe(host, dst, s, JsonValue());
  for (const char* name : orchestration::REPORT_FILES) EXPECT_TRUE(fs::exists(fs::path(folder) / name)) << name;
  // Unlike the emptied catalog, this case leaves the host's path alone, because the old report
  // stays valid to open.
  EXPECT_EQ(host.last_path, "<unset>");
  EXPECT_EQ(host.log, std::vector<std::string>{"\u26A0\uFE0F No HTML report kept: the catalog of this collection "
                                               "holds none of the 4 file(s) that are in its library folder (their "
                                               "catalog rows could not be written)."});
}

TEST_F(ReportRefreshTest, ASimulationOrAnEmptyRootTouchesNothing) {
  catalog_with_rows(CatalogLocator::get_catalog_db_path(dst, "Kestrix media"), {"HYGIENE"});
  // Rewriting or removing the report would both lose the text "old", so finding it again rules out
  // either.
  kestrix::test::write_file(fs::path(folder) / "Collection_General_Report.html", "old");
  s.dry_run = true;
  orchestration::refresh_html_report_safe(host, dst, s, JsonValue());
  s.dry_run = false;
  // With dry_run off again, the empty argument alone must stop the refresh; s.dst_root still names
  // the real root.
  orchestration::refresh_html_report_safe(host, "", s, JsonValue());
  EXPECT_EQ(kestrix::test::read_file(fs::path(folder) / "Collection_General_Report.html"), "old");
  EXPECT_EQ(host.last_path, "<unset>");
  EXPECT_TRUE(host.log.empty());
}

TEST_F(ReportRefreshTest, OnlyAnotherCollectionsCatalogBuildsNothingAndRemovesNothing) {
  // The other collection has no preserved file: taking its catalog would remove this report.
  catalog_with_rows(CatalogLocator::get_catalog_db_path(dst, "Kestrix other"), {"DUPLICATE"});
  kestrix::test::write_file(fs::path(folder) / "Collection_General_Report.html", "this collection");
  orchestration::refresh_html_report_safe(host, dst, s, JsonValue());
  EXPECT_EQ(kestrix::test::read_file(fs::path(folder) / "Collection_General_Report.html"), "this collection");
  EXPECT_EQ(host.last_path, "<unset>");
  EXPECT_TRUE(host.log.empty());

  // With preserved files it would have become this collection's report.
  catalog_with_rows(CatalogLocator::get_catalog_db_path(dst, "Kestrix other2"), {"COMPLETED"});
  orchestration::refresh_html_report_safe(host, dst, s, JsonValue());
  // The content is compared because a rewrite would leave a file of the same name in place.
  EXPECT_EQ(kestrix::test::read_file(fs::path(folder) / "Collection_General_Report.html"), "this collection");
}

TEST_F(ReportRefreshTest, AReportThatCannotBeWrittenIsOneWarningLine) {
  catalog_with_rows(CatalogLocator::get_catalog_db_path(dst, "Kestrix media"), {"COMPLETED"});
  // A folder where the report file should be: the write fails.
  fs::create_directories(folder + "/Collection_General_Report.html/inside");
  // A path from an earlier success, to show that a failed write does not replace or clear it.
  host.last_path = "/earlier.html";
  orchestration::refresh_html_report_safe(host, dst, s, JsonValue());
  ASSERT_EQ(host.log.size(), 1u);
  // rfind from position 0 matches only at the start, so this checks the prefix and leaves the rest
  // of the line free.
  EXPECT_EQ(host.log[0].rfind("\u26A0\uFE0F [REPORT UPDATE", 0), 0u) << host.log[0];
  EXPECT_EQ(host.last_path, "/earlier.html");
}
