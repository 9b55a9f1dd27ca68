// The collection report: its figures and rows byte for byte, the page as an HTML5 parser and a
// browser see it, the audit-trail request and the catalog gates.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/reports/cinema_catalog.hpp"
#include "kestrix/reports/collection_report.hpp"
#include "kestrix/io_atomic/formats/html_escape.hpp"
#include "kestrix/app_info.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "page_test_util.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using namespace collection_report;
using test::CaptureStderr;
using test::ParsedPage;
using test::read_file;
using test::TempDir;
using test::write_file;

// Checks the collection report from single table rows up to a full run. The row functions and
// render_report_page return text, which is compared with literals, a stored page or parsed cells.
// generate_report also works on disk, where it writes the page, exports the audit trail and calls
// the catalog gates. Tests pass in gates of their own to record calls or throw, and replace file
// operations to make one chosen write fail. sample_metrics() and sample_before() hold figures that
// agree with each other, so changing one value shifts results expected elsewhere.
constexpr std::int64_t GIB = 1073741824;

// The figures tie together: 1000 + 200 + 30 + 4 items make the 1,234 files, and 4.5 + 2.5 + 0.25 +
// 0.25 GiB make the 7.5 GiB total. The five set-aside counts, 2 + 1 + 3 + 4 + 5, give the 15 shown
// as isolated.
CatalogSummaryMetrics sample_metrics() {
  CatalogSummaryMetrics m;
  m.total_files = 1234;
  // Multiplying before dividing keeps the half in integer arithmetic; 15 / 2 on its own would be
  // 7.
  m.total_bytes = GIB * 15 / 2;
  m.duplicate_files = 2;
  m.hygiene_files = 1;
  m.doc_files = 3;
  m.messenger_files = 4;
  m.similarity_discards = 5;
  m.years_distribution = {{"2019", 29}, {"2020", 100}, {"2021", 0}};
  m.top_locations = {{"Lisbon, PT", 1200}};
  m.detected_trips = std::vector<CatalogTripEntry>{{"2020-01-01", "2020-01-03", "Porto", 12},
                                                   {"2020-02-02", "2020-02-02", "Faro", 3}};
  m.detected_events = std::vector<CatalogEventEntry>{{"2021-05-05", 1500}};
  m.after_breakdown = MediaBreakdown{1000, GIB * 9 / 2, 200, GIB * 5 / 2, 30, GIB / 4, 4, GIB / 4};
  return m;
}

// Read against sample_metrics(), 10 GiB before and 7.5 GiB after give 2.50 GB reclaimed, or 25.0%.
// The four kinds add up to the totals here too: 6 + 3 + 0.5 + 0.5 GiB and 1500 + 300 + 100 + 100
// files.
BeforeStats sample_before() {
  BeforeStats b;
  b.total_files = 2000;
  b.total_bytes = 10 * GIB;
  b.breakdown.photos_count = 1500;
  b.breakdown.photos_bytes = 6 * GIB;
  b.breakdown.videos_count = 300;
  b.breakdown.videos_bytes = 3 * GIB;
  b.breakdown.audio_count = 100;
  b.breakdown.audio_bytes = GIB / 2;
  b.breakdown.other_count = 100;
  b.breakdown.other_bytes = GIB / 2;
  return b;
}

TEST(CollectionReportRows, TwoRowComparisonWithoutBeforeFigures) {
  CatalogSummaryMetrics m = sample_metrics();
  m.total_bytes = 3 * GIB;
  const std::string expected =
      "<tr><td><strong>Total Audited Files</strong></td><td>1,249 items</td><td><strong>1,234</strong> (Clean "
      "Organized Library) + <strong>15</strong> (Quarantine &amp; Documents Isolated)</td></tr>"
      "<tr><td><strong>Total Data Volume</strong></td><td>\u2014</td><td><strong>3.00 GB</strong></td></tr>";
  // Without earlier figures the before column is derived: 1,234 kept plus 15 isolated gives 1,249
  // items, while the volume has nothing to be derived from and shows a dash.
  EXPECT_EQ(before_after_rows(m, std::nullopt, "English"), expected);
  BeforeStats zero = sample_before();
  // A before record with zero files counts as no record, even though its bytes and breakdown are
  // filled in.
  zero.total_files = 0;
  EXPECT_EQ(before_after_rows(m, zero, "English"), expected);
}

TEST(CollectionReportRows, SixRowComparison) {
  EXPECT_EQ(before_after_rows(sample_metrics(), sample_before(), "English"),
            "<tr><td><strong>Total Audited Files</strong></td><td>2,000 items</td><td><strong>1,234</strong> (Clean "
            "Organized Library) + <strong>15</strong> (Quarantine &amp; Documents Isolated)</td></tr>"
            "<tr><td><strong>Total Data Volume</strong></td><td>10.00 GB</td><td><strong>7.50 GB</strong> (Storage "
            "Optimized / Deduplicated: <span style='color:#34D399;'>-2.50 GB / 25.0%</span>)</td></tr>"
            "<tr><td>Photos &amp; Images</td><td>1,500 (6.00 GB)</td><td><strong>1,000</strong> (4.50 GB)</td></tr>"
            "<tr><td>Videos</td><td>300 (3.00 GB)</td><td><strong>200</strong> (2.50 GB)</td></tr>"
            "<tr><td>Audio &amp; Music</td><td>100 (0.50 GB)</td><td><strong>30</strong> (0.25 GB)</td></tr>"
            "<tr><td>Sidecars &amp; Metadata</td><td>100 (0.50 GB)</td><td><strong>4</strong> (0.25 GB)</td></tr>");
}

TEST(CollectionReportRows, ReclaimedIsNeverNegativeAndZeroBeforeVolumeGivesZeroPercent) {
  CatalogSummaryMetrics m = sample_metrics();
  BeforeStats b = sample_before();
  b.total_bytes = 5 * GIB;  // smaller than after
  // 5 GiB minus 7.5 GiB would be negative, so the reclaimed amount is held at zero and the leading
  // minus sign is dropped with it.
  std::string rows = before_after_rows(m, b, "English");
  EXPECT_NE(rows.find("<span style='color:#34D399;'>0.00 GB / 0.0%</span>"), std::string::npos);
  // total_files is still 2000, so the longer form is used and the percentage has to cope with a
  // zero divisor.
  b.total_bytes = 0;
  rows = before_after_rows(m, b, "English");
  EXPECT_NE(rows.find("<td>0.00 GB</td>"), std::string::npos);
  EXPECT_NE(rows.find("0.00 GB / 0.0%"), std::string::npos);
}

TEST(CollectionReportRows, BarWidths) {
  // The width is a truncated percentage with a floor of 2, so an empty year still shows a bar. 29
  // of 100 gives 28, not 29, because 0.29 * 100 in doubles comes out just below 29. 1 of 1000
  // truncates to 0 and is raised to 2.
  const std::tuple<std::int64_t, std::int64_t, int> cases[] = {
      {29, 100, 28}, {100, 100, 100}, {0, 100, 2}, {5, 20, 25}, {20, 20, 100}, {1, 1000, 2}};
  for (const auto& [count, max, width] : cases) EXPECT_EQ(bar_width(count, max), width) << count << "/" << max;
  const std::string chart = year_chart(sample_metrics(), "English");
  EXPECT_NE(chart.find("width:28%;"), std::string::npos);
  EXPECT_NE(chart.find("width:100%;"), std::string::npos);
  EXPECT_NE(chart.find("width:2%;"), std::string::npos);
  EXPECT_EQ(year_chart(CatalogSummaryMetrics{}, "English"),
            "<p style='color:#94A3B8;'>No chronological data available.</p>");
}

TEST(CollectionReportRows, LocationsTripsAndEvents) {
  CatalogSummaryMetrics m = sample_metrics();
  m.top_locations = {{"Caf\u00e9 <b>", 1200}};
  EXPECT_EQ(location_rows(m, "English"), "<tr><td>Caf\u00e9 &lt;b&gt;</td><td><strong>1,200</strong> items</td></tr>");
  EXPECT_EQ(location_rows(CatalogSummaryMetrics{}, "English"),
            "<tr><td colspan='2'>No GPS coordinates identified in media files.</td></tr>");
  // A trip with different dates shows an arrow between them, and one that starts and ends on the
  // same day shows the date once. Events have no place name, so a fixed label fills that cell;
  // they follow the trips.
  EXPECT_EQ(trip_and_event_rows(m, "English"),
            "<tr><td>2020-01-01 \u2192 2020-01-03</td><td><strong>Porto</strong></td><td><strong>12</strong> "
            "items</td></tr>"
            "<tr><td>2020-02-02</td><td><strong>Faro</strong></td><td><strong>3</strong> items</td></tr>"
            "<tr><td>2021-05-05</td><td><strong>Camera / Event Session (No GPS)</strong></td><td><strong>1,500"
            "</strong> items</td></tr>");
  m.detected_trips = std::vector<CatalogTripEntry>{};
  EXPECT_EQ(trip_and_event_rows(m, "English").find("Porto"), std::string::npos);
  EXPECT_EQ(trip_and_event_rows(CatalogSummaryMetrics{}, "English"),
            "<tr><td colspan='3'>No multi-item GPS trips or events grouped yet.</td></tr>");
}

TEST(CollectionReportPage, LayoutAndLanguage) {
  const std::string page =
      HTMLReportEngine::render_report_page(sample_metrics(), "Fam", true, "English", sample_before());
  // rfind with position 0 can match just at the start, so a result of 0 means the page begins with
  // this text.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n    <head>\n        <meta charset=\"UTF-8\">\n", 0), 0u);
  EXPECT_EQ(page.substr(page.size() - 7), "</html>");
  EXPECT_NE(page.find("\n            body { font-family: 'Segoe UI', Tahoma, Geneva, Verdana, sans-serif; "
                      "background-color: #0F172A; color: #F8FAFC; margin: 0; padding: 30px; }\n"),
            std::string::npos);
  EXPECT_NE(page.find("\n            <div class=\"card\"><h3>Source Integrity</h3><p style=\"color:#34D399; "
                      "font-size:16px;\">100% Intact (Copy Mode)</p></div>\n"),
            std::string::npos);
  EXPECT_NE(page.find("\n                <tbody><tr><td><strong>Total Audited Files"), std::string::npos);
  // An unknown language falls back to English, and the false flag switches the integrity card from
  // copy mode to move mode.
  const std::string moved = HTMLReportEngine::render_report_page(sample_metrics(), "Fam", false, "Klingon", std::nullopt);
  EXPECT_EQ(moved.rfind("<!DOCTYPE html>\n<html lang=\"en\">", 0), 0u);
  EXPECT_NE(moved.find("Atomic Staging (Move Mode)"), std::string::npos);
  const std::string french = HTMLReportEngine::render_report_page(sample_metrics(), "Fam", false, "Fran\u00e7ais", std::nullopt);
  EXPECT_EQ(french.rfind("<!DOCTYPE html>\n<html lang=\"fr\">", 0), 0u);
}

TEST(CollectionReportPage, GoldenTwoRowPage) {
  CatalogSummaryMetrics m;
  m.total_files = 3;
  m.total_bytes = GIB;
  const std::string page = HTMLReportEngine::render_report_page(m, "Tom & Jerry", true, "English", std::nullopt);
  const fs::path golden = fs::path(KESTRIX_TEST_DATA_DIR) / "catalog_reports/report_two_row.html";
  // KESTRIX_UPDATE_GOLDEN=1 rewrites the golden file after a deliberate change of the page.
  if (std::getenv("KESTRIX_UPDATE_GOLDEN")) write_file(golden, page);
  // With KESTRIX_UPDATE_GOLDEN set to any value the file was rewritten just above, so such a run
  // compares the page with itself; a run without the variable compares it with the stored page.
  EXPECT_EQ(page, read_file(golden));
}

TEST(CollectionReportPage, ParsesWithCardsTablesAndHostileNamesAsText) {
  const std::vector<std::string> hostile = {"<script>alert(1)</script>", "\"><img src=x onerror=alert(1)>",
                                            "' onmouseover='x"};
  CatalogSummaryMetrics m = sample_metrics();
  m.top_locations = {{hostile[0], 3}, {hostile[1], 2}, {hostile[2], 1}};
  m.years_distribution = {{hostile[2], 4}};
  // The trip's start, end and place take three different strings, so the checks on row 9 below
  // also show that no field moved to another column.
  m.detected_trips = std::vector<CatalogTripEntry>{{hostile[0], hostile[1], hostile[2], 3}};
  m.detected_events = std::vector<CatalogEventEntry>{{hostile[1], 30}};
  TempDir dir;
  const fs::path coll = dir / "Report";
  fs::create_directories(coll);
  const std::string path =
      HTMLReportEngine::generate_report(coll.string(), m, hostile[1], true, false, "English", sample_before(), "photos");
  const std::string page = read_file(path);
  ParsedPage parsed(page);
  // Unlike the cinema catalog, this page has no script and no event handlers of its own, so any
  // found here would come from a name.
  EXPECT_TRUE(parsed.by_tag("script").empty());
  EXPECT_TRUE(parsed.by_tag("img").empty());
  EXPECT_TRUE(parsed.event_attributes().empty());
  EXPECT_EQ(parsed.by_class("card").size(), 7u);
  EXPECT_EQ(parsed.by_tag("table").size(), 3u);
  EXPECT_EQ(parsed.by_tag("title").at(0).text, "Curatorship & Preservation Report \u2014 " + hostile[1]);
  const auto rows = parsed.body_rows();
  // Six comparison rows, three locations, then one trip and one event. The indexes below rest on
  // this order: 6 to 8 are locations, 9 the trip and 10 the event.
  ASSERT_EQ(rows.size(), 6u + 3u + 2u);
  EXPECT_EQ(rows[6][0], hostile[0]);
  EXPECT_EQ(rows[7][0], hostile[1]);
  EXPECT_EQ(rows[8][0], hostile[2]);
  EXPECT_EQ(rows[9][0], hostile[0] + " \u2192 " + hostile[1]);
  EXPECT_EQ(rows[9][1], hostile[2]);
  EXPECT_EQ(rows[10][0], hostile[1]);

  if (test::chromium_path().empty()) GTEST_SKIP() << "no chromium installed; the gumbo parse stands alone";
  ParsedPage rendered(test::chromium_dump_dom(path));
  EXPECT_TRUE(rendered.by_tag("script").empty());
  EXPECT_TRUE(rendered.by_tag("img").empty());
  EXPECT_EQ(rendered.by_class("card").size(), 7u);
  EXPECT_EQ(rendered.body_rows().size(), rows.size());
  test::chromium_screenshot(path, "collection_report_hostile.png");
  const std::string plain = HTMLReportEngine::generate_report((dir / "Plain").string(), sample_metrics(), "Family",
                                                              false, false, "English", sample_before(), "photos");
  test::chromium_screenshot(plain, "collection_report.png");
}

TEST(CollectionReport, DryRunWritesNothing) {
  TempDir dir;
  const fs::path coll = dir / "Kestrix Family";
  fs::create_directories(coll / "Movies");
  int gate_calls = 0;
  CollectionReportGates gates;
  // Both gates share one counter through the captured reference, which the copy into gates.audio
  // keeps, so zero means that neither ran.
  gates.cinema = [&](const std::string&, bool, const std::string&) -> std::optional<std::string> { ++gate_calls; return std::nullopt; };
  gates.audio = gates.cinema;
  EXPECT_EQ(HTMLReportEngine::generate_report(coll.string(), sample_metrics(), "Family", true, true, "English",
                                              std::nullopt, "", true, gates),
            coll.string() + "/Collection_General_Report.html");
  EXPECT_EQ(gate_calls, 0);
  // Movies is the one entry put there beforehand, so a count of 1 means nothing was added.
  EXPECT_EQ(std::distance(fs::directory_iterator(coll), fs::directory_iterator()), 1);
  // The trailing slash is dropped from the returned path, and a folder that does not exist is not
  // created.
  EXPECT_EQ(HTMLReportEngine::generate_report((dir / "Missing").string() + "/", sample_metrics(), "Family", true, true),
            (dir / "Missing").string() + "/Collection_General_Report.html");
  EXPECT_FALSE(fs::exists(dir / "Missing"));
}

TEST(CollectionReport, GatesByProfile) {
  TempDir dir;
  struct Case {
    std::string profile;
    bool include;
    std::vector<std::string> calls;
  };
  // An empty profile runs both gates, cinema first; "movies" and "music" narrow it to one, and
  // "photos" to none. With the include flag off no gate runs, whatever the profile asks for.
  const Case cases[] = {{"", true, {"cinema", "audio"}}, {"movies", true, {"cinema"}}, {"music", true, {"audio"}},
                        {"photos", true, {}},             {"", false, {}},             {"movies", false, {}}};
  for (const auto& c : cases) {
    std::vector<std::string> calls;
    CollectionReportGates gates;
    gates.cinema = [&](const std::string&, bool dry, const std::string&) -> std::optional<std::string> {
      EXPECT_FALSE(dry);
      calls.push_back("cinema");
      return std::nullopt;
    };
    gates.audio = [&](const std::string&, bool dry, const std::string&) -> std::optional<std::string> {
      EXPECT_FALSE(dry);
      calls.push_back("audio");
      return std::nullopt;
    };
    HTMLReportEngine::generate_report(dir.str(), sample_metrics(), "C", true, false, "English", std::nullopt,
                                      c.profile, c.include, gates);
    EXPECT_EQ(calls, c.calls) << c.profile << " " << c.include;
  }
}

TEST(CollectionReport, AFailingGateIsReportedAndTheOtherStillRuns) {
  TempDir dir;
  bool audio_ran = false;
  CollectionReportGates gates;
  // An OSError gets the I/O warning text while the logic_error below gets the general one, so the
  // two gates together cover both ways of reporting a failure.
  gates.cinema = [](const std::string&, bool, const std::string&) -> std::optional<std::string> {
    throw OSError(EACCES, "Permission denied: 'Kestrix_Cinema_Catalog.csv'");
  };
  gates.audio = [&](const std::string&, bool, const std::string&) -> std::optional<std::string> {
    audio_ran = true;
    throw std::logic_error("bad entry");
  };
  CaptureStderr err;
  CollectionReportOutcome outcome;
  const std::string path = HTMLReportEngine::generate_report(dir.str(), sample_metrics(), "C", true, false, "English",
                                                             std::nullopt, "", true, gates, &outcome);
  const std::string text = err.text();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(audio_ran);
  EXPECT_NE(text.find("[CINEMA CATALOG I/O WARNING] Cannot write catalog: "), std::string::npos) << text;
  EXPECT_NE(text.find("[AUDIO CATALOG WARNING] Failed generating catalog: bad entry\n"), std::string::npos) << text;
  // The caller learns what was written and what was not, to say so at the end of the run.
  EXPECT_EQ(outcome.written, std::vector<std::string>{"Collection_General_Report.html"});
  // Failures are listed in the order the gates run, with the exception's text in the reason. No
  // audit trail is named in either list, since this folder has no catalog to export.
  ASSERT_EQ(outcome.unwritten.size(), 2u);
  EXPECT_EQ(outcome.unwritten[0].name, "Kestrix_Cinema_Catalog.html");
  EXPECT_NE(outcome.unwritten[0].reason.find("Permission denied"), std::string::npos);
  EXPECT_EQ(outcome.unwritten[1].name, "Kestrix_Audio_Catalog.html");
  EXPECT_EQ(outcome.unwritten[1].reason, "bad entry");
}

TEST(CollectionReport, NamesThatAreNotUtf8AreShownReplacedAndThePageIsWritten) {
  TempDir dir;
  CatalogSummaryMetrics m = sample_metrics();
  // The lone E9 byte is followed by a space, and F0 9F 8E is a four-byte character cut short. Each
  // becomes one U+FFFD, so the second gives one mark, not three.
  m.top_locations = {{"Caf\xE9 \xF0\x9F\x8E", 3}, {"S\xC3\xA3o Paulo", 2}};
  const std::string path =
      HTMLReportEngine::generate_report(dir.str(), m, "Caf\xE9", true, false, "English", std::nullopt, "photos");
  const std::string page = read_file(path);
  EXPECT_EQ(utf8_invalid_offset(page), std::string_view::npos);
  // Each maximal ill-formed part is one U+FFFD; well-formed names stay as they are.
  EXPECT_NE(page.find("<td>Caf\xEF\xBF\xBD \xEF\xBF\xBD</td>"), std::string::npos);
  EXPECT_NE(page.find("S\xC3\xA3o Paulo"), std::string::npos);
  EXPECT_NE(page.find("<strong>Caf\xEF\xBF\xBD</strong>"), std::string::npos);
}

TEST(CollectionReport, ExtraScanDirs) {
  // The parent folder is scanned too when the last component begins with "Kestrix " in either
  // letter case. The path is normalised as well, so a trailing slash or a ".." step still leads to
  // /dst. "KestrixFamily" lacks the space and does not qualify.
  EXPECT_EQ(extra_scan_dirs("/dst/Kestrix Family"), std::vector<std::string>{"/dst"});
  EXPECT_EQ(extra_scan_dirs("/dst/KESTRIX family/"), std::vector<std::string>{"/dst"});
  EXPECT_EQ(extra_scan_dirs("/dst/x/../Kestrix Family"), std::vector<std::string>{"/dst"});
  EXPECT_TRUE(extra_scan_dirs("/dst/Family").empty());
  EXPECT_TRUE(extra_scan_dirs("/dst/KestrixFamily").empty());
  EXPECT_TRUE(extra_scan_dirs("/").empty());
  EXPECT_TRUE(extra_scan_dirs("").empty());
}

// A destination with two collections' catalogs: the collection folder "Kestrix Family" sits
// directly under it.
struct Destination {
  // dir has to be declared before coll, whose initialiser uses it; members are initialised in
  // declaration order.
  TempDir dir;
  fs::path coll = dir / "Kestrix Family";
  // Opens the database that belongs to the named collection, located from the destination root and
  // not from the collection folder, and registers one file in it. The engine is closed here,
  // before a report reads the database.
  void add_catalog(const std::string& coll_name, const std::string& origin) {
    SQLiteCatalogEngine engine(CatalogLocator::get_catalog_db_path(dir.str(), coll_name));
    engine.register_processed(origin, 10, "ab", "", ".jpg", "2020-01-01", "", origin + ".dst");
    engine.close();
  }
};

TEST(CollectionReport, ExportsThisCollectionsAuditTrail) {
  Destination d;
  fs::create_directories(d.coll);
  d.add_catalog("Family", "/src/family.jpg");
  d.add_catalog("Other", "/src/other.jpg");
  // Both databases belong to the same destination, so the name "Family" has to select the right
  // one. Finding "/src/other.jpg" in the export would mean that collections were mixed.
  HTMLReportEngine::generate_report(d.coll.string(), sample_metrics(), "Family", true, false, "English", std::nullopt,
                                    "photos");
  const std::string csv = read_file(d.coll / "Kestrix_Audit_Trail.csv");
  EXPECT_NE(csv.find("/src/family.jpg"), std::string::npos);
  EXPECT_EQ(csv.find("/src/other.jpg"), std::string::npos);
}

TEST(CollectionReport, AnotherCollectionsCatalogIsNeverExportedAsThisOnes) {
  Destination d;
  fs::create_directories(d.coll);
  d.add_catalog("Other", "/src/other.jpg");
  CaptureStderr err;
  HTMLReportEngine::generate_report(d.coll.string(), sample_metrics(), "Family", true, false, "English", std::nullopt,
                                    "photos");
  // A collection without a catalog of its own is a normal case: no warning, no audit file, and the
  // page is still written.
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(fs::exists(d.coll / "Collection_General_Report.html"));
  EXPECT_FALSE(fs::exists(d.coll / "Kestrix_Audit_Trail.csv"));
}

TEST(CollectionReport, AFailingAuditExportStillReturnsThePathAndRunsBothGates) {
  Destination d;
  fs::create_directories(d.coll / "Movies");
  d.add_catalog("Family", "/src/family.jpg");
  FileSystemOps ops = real_file_system_ops();
  // The capture copies the original function before the assignment, so the wrapper can pass other
  // files on without calling itself. Failure is reported as a returned error number, here ENOSPC
  // when the target is the audit file's final name.
  ops.replace = [real = ops.replace](const std::string& from, const std::string& to) {
    // The length check comes first because size() - 23 is unsigned and would wrap for a shorter
    // path. 23 is the length of the file name.
    if (to.size() >= 23 && to.compare(to.size() - 23, 23, "Kestrix_Audit_Trail.csv") == 0) return ENOSPC;
    return real(from, to);
  };
  // Waits in the file operations return at once, so any retries cost no time.
  ops.sleep = [](std::chrono::duration<double>) {};
  std::vector<std::string> calls;
  CollectionReportGates gates;
  // Records the call and then runs the real gate, so both the order and the written catalog can be
  // checked.
  gates.cinema = [&](const std::string& dir, bool dry, const std::string& lang) -> std::optional<std::string> {
    calls.push_back("cinema");
    return CinemaCatalogEngine::generate_catalog_if_cinema(dir, dry, lang);
  };
  gates.audio = [&](const std::string& dir, bool dry, const std::string& lang) -> std::optional<std::string> {
    calls.push_back("audio");
    return AudioCatalogEngine::generate_catalog_if_audio(dir, dry, lang);
  };
  std::string path;
  // Declared outside the block because the capture ends with it; the file checks below then run
  // with the replaced operations out of scope.
  std::string text;
  {
    ScopedFileSystemOps scoped(ops);
    CaptureStderr err;
    path = HTMLReportEngine::generate_report(d.coll.string(), sample_metrics(), "Family", true, false, "English",
                                             std::nullopt, "", true, gates);
    text = err.text();
  }
  EXPECT_EQ(path, d.coll.string() + "/Collection_General_Report.html");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(d.coll / "Kestrix_Audit_Trail.csv"));
  EXPECT_NE(text.find("[AUDIT CSV EXPORT I/O WARNING] Cannot write 'Kestrix_Audit_Trail.csv': "), std::string::npos)
      << text;
  EXPECT_EQ(calls, (std::vector<std::string>{"cinema", "audio"}));
  EXPECT_TRUE(fs::exists(d.coll / "Kestrix_Cinema_Catalog.html"));
}

// A page that cannot be written (its volume takes no more) stops none of the other reports: the
// audit trail and both catalogs are still written, the outcome names the page with its reason,
// and the page's failure then reaches the caller.
TEST(CollectionReport, ABlockedPageStillWritesTheAuditTrailAndTheCatalogsAndIsNamed) {
  Destination d;
  fs::create_directories(d.coll / "Movies");
  d.add_catalog("Family", "/src/family.jpg");
  FileSystemOps ops = real_file_system_ops();
  ops.replace = [real = ops.replace](const std::string& from, const std::string& to) {
    if (to.size() >= 30 && to.compare(to.size() - 30, 30, "Collection_General_Report.html") == 0) return ENOSPC;
    return real(from, to);
  };
  ops.sleep = [](std::chrono::duration<double>) {};
  std::vector<std::string> calls;
  CollectionReportGates gates;
  gates.cinema = [&](const std::string& dir, bool dry, const std::string& lang) -> std::optional<std::string> {
    calls.push_back("cinema");
    return CinemaCatalogEngine::generate_catalog_if_cinema(dir, dry, lang);
  };
  gates.audio = [&](const std::string& dir, bool dry, const std::string& lang) -> std::optional<std::string> {
    calls.push_back("audio");
    return AudioCatalogEngine::generate_catalog_if_audio(dir, dry, lang);
  };
  // Passed by pointer, the outcome is filled even though generate_report ends with an exception
  // and returns no path.
  CollectionReportOutcome outcome;
  bool raised = false;
  {
    ScopedFileSystemOps scoped(ops);
    CaptureStderr err;
    try {
      HTMLReportEngine::generate_report(d.coll.string(), sample_metrics(), "Family", true, false, "English",
                                        std::nullopt, "", true, gates, &outcome);
    } catch (const std::exception& e) {
      // The exception is caught as the base type and then classified, so a failure of another kind
      // leaves raised false.
      raised = is_os_error(e);
    }
  }
  EXPECT_TRUE(raised) << "the page's own failure reaches the caller";
  EXPECT_FALSE(fs::exists(d.coll / "Collection_General_Report.html"));
  const std::string csv = read_file(d.coll / "Kestrix_Audit_Trail.csv");
  EXPECT_NE(csv.find("/src/family.jpg"), std::string::npos);
  EXPECT_EQ(calls, (std::vector<std::string>{"cinema", "audio"}));
  EXPECT_TRUE(fs::exists(d.coll / "Kestrix_Cinema_Catalog.html"));
  ASSERT_EQ(outcome.unwritten.size(), 1u);
  EXPECT_EQ(outcome.unwritten[0].name, "Collection_General_Report.html");
  EXPECT_FALSE(outcome.unwritten[0].reason.empty());
  EXPECT_NE(std::find(outcome.written.begin(), outcome.written.end(), "Kestrix_Audit_Trail.csv"),
            outcome.written.end());
  EXPECT_EQ(std::find(outcome.written.begin(), outcome.written.end(), "Collection_General_Report.html"),
            outcome.written.end());
}

// The page's last line is in the page's language like every other text of it.
TEST(CollectionReport, TheClosingLineFollowsThePagesLanguage) {
  for (const auto& [lang, iso] : LANG_TO_ISO_CODE) {
    const std::string language(lang);
    const std::string page =
        HTMLReportEngine::render_report_page(sample_metrics(), "Family", true, language, std::nullopt);
    // The page holds the line in escaped form, so the expected text is escaped too; a translation
    // with an apostrophe or ampersand would otherwise not match.
    const std::string closing =
        html_escape(t_text(language, "rpt_closing_line", {{"version", std::string(APP_VERSION)}}));
    EXPECT_NE(page.find("<p>" + closing + "</p>"), std::string::npos) << language;
    // Finding the version in the looked-up text shows that the placeholder was filled for this
    // language.
    EXPECT_NE(closing.find(std::string(APP_VERSION)), std::string::npos) << language;
    // The English phrase in a page of another language would mean that the closing line was left
    // untranslated.
    if (iso != "en") {
      EXPECT_EQ(page.find("offline collection report"), std::string::npos) << language;
    }
  }
}

}  // namespace
}  // namespace kestrix
