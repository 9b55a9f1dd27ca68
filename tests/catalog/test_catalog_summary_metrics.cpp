#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog_test_util.hpp"
#include "kestrix/catalog/catalog_summary_metrics.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/platform/clock.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;
using test::RawRow;

namespace {

struct SummaryMetricsTest : ::testing::Test {
  test::TempDir tmp;
  std::string db = (tmp / "Photos_catalog.db").string();
  fs::path dst = tmp / "dst";
  platform::FakeClock clock{1000.0};
  SQLiteCatalogEngine engine{db, clock};

  // `n` library rows of one day at one place (none: NULL).
  void day(const std::string& date, const std::optional<std::string>& place, int n) {
    RawRow r;
    r.capture_date = date + " 12:00:00";
    r.location = place;
    test::insert_raw(engine, r, n);
  }
  // A library row with this capture-date text.
  void day_text(const std::string& text, const std::string& place) {
    RawRow r;
    r.capture_date = text;
    r.location = place;
    test::insert_raw(engine, r);
  }
  // A library row without capture date.
  void undated(const std::optional<std::string>& place, const std::optional<std::string>& type,
               std::optional<std::int64_t> size) {
    RawRow r;
    r.location = place;
    r.media_type = type;
    r.file_size = size;
    test::insert_raw(engine, r);
  }
  void status_rows(const std::string& status, int n) {
    RawRow r;
    r.status = status;
    // Dated and placeless like an event day: only library rows may count there.
    r.capture_date = "2021-06-01 09:00:00";
    r.location = "General";
    test::insert_raw(engine, r, n);
  }
  void file(const fs::path& p) {
    fs::create_directories(p.parent_path());
    test::write_file(p, "x");
  }
};

std::vector<std::string> key_names(const CatalogSummaryMetrics& m) {
  std::vector<std::string> out;
  for (std::string_view k : m.keys()) out.emplace_back(k);
  return out;
}

// "2023-01-DD".
std::string fmt_day(int d) { return std::string("2023-01-") + (d < 10 ? "0" : "") + std::to_string(d); }

const std::vector<std::string> TWELVE_KEYS = {
    "total_files", "total_bytes", "duplicate_files", "hygiene_files",  "doc_files",       "messenger_files",
    "similarity_discards", "years_distribution", "top_locations", "detected_trips", "detected_events",
    "after_breakdown"};

}  // namespace

TEST_F(SummaryMetricsTest, FixtureOfEdgeCasesGivesTheTwelveFigures) {
  // Trips: Paris joins over a one-day gap; Lisbon splits at a three-day gap (2 + 1, neither kept).
  day("2020-01-01", "Paris", 2);
  day("2020-01-03", "Paris", 1);
  day("2020-02-01", "Lisbon", 2);
  day("2020-02-04", "Lisbon", 1);
  // A thirtieth of February: no trip, still counted in its year.
  day("2020-02-30", "Rome", 3);
  // Alternating places: Alpha and Beta on one day, Alpha the next: three trips.
  day("2020-03-10", "Alpha", 3);
  day("2020-03-10", "Beta", 3);
  day("2020-03-11", "Alpha", 3);
  // One day of three captures is a trip; a no-place word with a trailing space is a place.
  day("2020-04-05", "Kyoto", 3);
  day("2020-04-20", "General ", 3);
  // Ten earlier trips make sixteen: the earliest built is dropped.
  const char* oslo_days[] = {"2019-01-01", "2019-01-10", "2019-01-19", "2019-01-28", "2019-02-06",
                             "2019-02-15", "2019-02-24", "2019-03-05", "2019-03-14", "2019-03-23"};
  for (const char* d : oslo_days) day(d, "Oslo", 3);
  // Events: 25 placeless rows make one, 24 do not, 2000-01-01 never, "Cinema" is no material.
  day("2021-06-01", "General", 25);
  day("2021-06-02", std::nullopt, 24);
  day("2000-01-01", "Unknown", 30);
  day("2021-06-03", "Cinema", 25);
  day("2021-06-04", std::nullopt, 10);
  day("2021-06-04", "  ", 5);
  day("2021-06-04", "Unknown_Location", 5);
  day("2021-06-04", "Restored", 5);
  // Dates without a year, and a date with leading spaces.
  undated("Paris", ".jpg", 100);
  day_text("unknown", "General");
  day_text("  2019-05-05 08:00", "Bergen");
  // Media types (undated, no place).
  undated(std::nullopt, " .JPG ", 1000);
  undated(std::nullopt, ".m4b", 2000);
  undated(std::nullopt, std::nullopt, 3000);
  undated(std::nullopt, ".pdf", 4000);
  undated(std::nullopt, ".mp4", 5000);
  undated(std::nullopt, ".jpg", std::nullopt);
  // Set-aside rows.
  status_rows("DUPLICATE", 1);
  status_rows("HYGIENE", 2);
  status_rows("DOCUMENT", 3);
  status_rows("MESSENGER", 4);
  status_rows("SIMILARITY_DISCARD", 5);
  status_rows("ISOLATED", 2);

  // Output folders: three duplicates inside a profile folder; hygiene files in three of the
  // seven buckets; a link to a folder of files is neither counted nor entered; a bucket that
  // is not counted.
  const fs::path q = dst / "Kestrix Quarantine";
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg.xmp"}) file(q / "Exact_Duplicates" / "Photos_And_Videos" / n);
  file(q / "Phase1_Hygiene" / "Photos_And_Videos" / "h.png");
  file(q / "Trash" / "t.tmp");
  file(q / "Short_Audio" / "2021" / "s.m4a");
  for (const char* n : {"1", "2", "3", "4", "5"}) file(q / "Orphan_Sidecars" / n);
  file(tmp / "elsewhere" / "x1");
  file(tmp / "elsewhere" / "x2");
  fs::create_directories(q / "Music_Album_Duplicates");
  fs::create_directory_symlink(tmp / "elsewhere", q / "Music_Album_Duplicates" / "linked");
  file(dst / "Kestrix Documents" / "d.pdf");
  file(dst / "Kestrix Messengers" / "WhatsApp" / "w1.jpg");
  file(dst / "Kestrix Messengers" / "WhatsApp" / "w2.jpg");

  const CatalogSummaryMetrics m = engine.get_summary_metrics(dst.string());
  ASSERT_TRUE(m.complete());
  EXPECT_EQ(key_names(m), TWELVE_KEYS);
  EXPECT_EQ(m.total_files, 192);
  EXPECT_EQ(m.total_bytes, 186 * 100 + 15000);
  EXPECT_EQ(m.duplicate_files, 3);      // the disk wins
  EXPECT_EQ(m.hygiene_files, 3);        // the disk wins (1 + 1 + 1 against 2 rows)
  EXPECT_EQ(m.doc_files, 3);            // the rows win
  EXPECT_EQ(m.messenger_files, 4);
  EXPECT_EQ(m.similarity_discards, 5);
  EXPECT_EQ(m.years_distribution, (CatalogCountList{{"2000", 30}, {"2019", 31}, {"2020", 24}, {"2021", 99}}));
  EXPECT_EQ(m.top_locations, (CatalogCountList{{"Oslo", 30},
                                               {"Alpha", 6},
                                               {"Paris", 4},
                                               {"Beta", 3},
                                               {"General ", 3},
                                               {"Kyoto", 3},
                                               {"Lisbon", 3},
                                               {"Rome", 3},
                                               {"Bergen", 1}}));
  std::vector<CatalogTripEntry> trips = {
      {"2020-04-20", "2020-04-20", "General ", 3}, {"2020-04-05", "2020-04-05", "Kyoto", 3},
      {"2020-03-11", "2020-03-11", "Alpha", 3},    {"2020-03-10", "2020-03-10", "Beta", 3},
      {"2020-03-10", "2020-03-10", "Alpha", 3},    {"2020-01-01", "2020-01-03", "Paris", 3},
  };
  for (int i = 9; i >= 1; --i) trips.push_back({oslo_days[i], oslo_days[i], "Oslo", 3});
  EXPECT_EQ(m.trips(), trips);
  EXPECT_EQ(m.events(), (std::vector<CatalogEventEntry>{{"2021-06-04", 25}, {"2021-06-01", 25}}));
  EXPECT_EQ(m.breakdown(), (MediaBreakdown{188, 186 * 100 + 1000, 1, 5000, 1, 2000, 2, 7000}));

  // Without a destination root only the rows count.
  const CatalogSummaryMetrics rows_only = engine.get_summary_metrics();
  EXPECT_EQ(rows_only.duplicate_files, 1);
  EXPECT_EQ(rows_only.hygiene_files, 2);
  EXPECT_EQ(rows_only.doc_files, 3);
  EXPECT_EQ(rows_only.messenger_files, 4);
  EXPECT_EQ(rows_only.trips(), m.trips());

  // The map of named values keeps the order and the entry shapes.
  const auto j = m.to_json();
  std::vector<std::string> json_keys;
  for (const auto& [k, v] : j.items()) json_keys.push_back(k);
  EXPECT_EQ(json_keys, TWELVE_KEYS);
  EXPECT_EQ(j["detected_trips"][5].dump(),
            R"({"start_date":"2020-01-01","end_date":"2020-01-03","location":"Paris","count":3})");
  EXPECT_EQ(j["years_distribution"].dump(), R"({"2000":30,"2019":31,"2020":24,"2021":99})");
  EXPECT_EQ(j["after_breakdown"].dump(),
            R"({"photos_count":188,"photos_bytes":19600,"videos_count":1,"videos_bytes":5000,"audio_count":1,)"
            R"("audio_bytes":2000,"other_count":2,"other_bytes":7000})");
}

TEST_F(SummaryMetricsTest, EmptyCatalogHasTwelveKeysAndTheDiskCounts) {
  file(dst / "Kestrix Quarantine" / "Similarity_Discards" / "Photos_And_Videos" / "s.jpg");
  const CatalogSummaryMetrics m = engine.get_summary_metrics(dst.string());
  EXPECT_EQ(key_names(m), TWELVE_KEYS);
  CatalogSummaryMetrics expected;
  expected.similarity_discards = 1;
  expected.detected_trips.emplace();
  expected.detected_events.emplace();
  expected.after_breakdown.emplace();
  EXPECT_EQ(m, expected);
}

TEST_F(SummaryMetricsTest, ClosedEngineAndFailingStatementGiveTheNineKeyForm) {
  status_rows("DUPLICATE", 2);
  const std::vector<std::string> nine(TWELVE_KEYS.begin(), TWELVE_KEYS.begin() + 9);
  {
    // The table vanishes under the engine: every statement fails.
    test::exec_on(engine, "DROP TABLE catalog;");
    test::CaptureStderr err;
    const CatalogSummaryMetrics m = engine.get_summary_metrics(dst.string());
    EXPECT_EQ(err.text(), "[SQLITE METRICS ERROR] Failed querying summary metrics: no such table: catalog\n");
    EXPECT_FALSE(m.complete());
    EXPECT_EQ(key_names(m), nine);
    EXPECT_EQ(m, CatalogSummaryMetrics{});
    EXPECT_EQ(m.to_json().size(), 9u);
    // Readers take the absent entries as zeros and empty lists.
    EXPECT_TRUE(m.trips().empty());
    EXPECT_TRUE(m.events().empty());
    EXPECT_EQ(m.breakdown(), MediaBreakdown{});
  }
  engine.close();
  test::CaptureStderr err;
  const CatalogSummaryMetrics m = engine.get_summary_metrics(dst.string());
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(key_names(m), nine);
}

TEST_F(SummaryMetricsTest, DiskCountsOnlyForACatalogFileWithADestination) {
  status_rows("DUPLICATE", 5);
  // A missing duplicates folder: the rows count.
  EXPECT_EQ(engine.get_summary_metrics(dst.string()).duplicate_files, 5);
  for (int i = 0; i < 7; ++i) file(dst / "Kestrix Quarantine" / "Music_Album_Duplicates" / "Album" / std::to_string(i));
  EXPECT_EQ(engine.get_summary_metrics(dst.string()).duplicate_files, 7);

  // An in-memory catalog walks no folder.
  SQLiteCatalogEngine memory(SQLiteCatalogEngine::MEMORY_PATH, clock);
  RawRow r;
  r.status = "DUPLICATE";
  test::insert_raw(memory, r, 2);
  EXPECT_EQ(memory.get_summary_metrics(dst.string()).duplicate_files, 2);
}

TEST_F(SummaryMetricsTest, ListsAreCutByTheDatabase) {
  // Seventeen places: the fifteen largest, ties in place order.
  for (int i = 0; i < 17; ++i) day("2022-0" + std::to_string(1 + i % 9) + "-15", "P" + std::to_string(10 + i), 1 + i / 8);
  // Thirteen event days: the twelve latest.
  for (int d = 1; d <= 13; ++d) day(fmt_day(d), "General", 25);
  const CatalogSummaryMetrics m = engine.get_summary_metrics();
  ASSERT_EQ(m.top_locations.size(), 15u);
  EXPECT_EQ(m.top_locations.front(), (std::pair<std::string, std::int64_t>{"P26", 3}));
  EXPECT_EQ(m.top_locations[1], (std::pair<std::string, std::int64_t>{"P18", 2}));
  EXPECT_EQ(m.top_locations.back(), (std::pair<std::string, std::int64_t>{"P15", 1}));
  ASSERT_EQ(m.events().size(), 12u);
  EXPECT_EQ(m.events().front(), (CatalogEventEntry{"2023-01-13", 25}));
  EXPECT_EQ(m.events().back(), (CatalogEventEntry{"2023-01-02", 25}));
}

TEST_F(SummaryMetricsTest, PendingRegistrationsCountAndReconcileDropsVanishedFiles) {
  file(tmp / "lib" / "kept.jpg");
  test::register_row(engine, "/src/kept.jpg", (tmp / "lib" / "kept.jpg").string());
  test::register_row(engine, "/src/gone.jpg", (tmp / "lib" / "gone.jpg").string());
  ASSERT_GT(engine.uncommitted_ops(), 0);
  EXPECT_EQ(engine.get_summary_metrics().total_files, 2);
  EXPECT_EQ(engine.uncommitted_ops(), 0);
  EXPECT_EQ(engine.get_summary_metrics("", true).total_files, 1);
  EXPECT_EQ(test::committed_rows(db, "status = 'ISOLATED'"), 1);
}

TEST(CountFiles, EveryFileOfTheTreeAndNothingBehindLinks) {
  test::TempDir tmp;
  EXPECT_EQ(catalog::_count_files((tmp / "missing").string()), 0);
  EXPECT_EQ(catalog::_count_files(""), 0);
  test::write_file(tmp / "plain_file", "x");
  EXPECT_EQ(catalog::_count_files((tmp / "plain_file").string()), 0);

  const fs::path top = tmp / "top";
  fs::create_directories(top / "a" / "b" / "c");
  fs::create_directories(top / "empty");
  for (const fs::path& p : {top / ".hidden", top / "a" / "x.jpg", top / "a" / "x.jpg.xmp", top / "a" / "b" / "c" / "y"}) {
    test::write_file(p, "x");
  }
  fs::create_symlink(top / "a" / "x.jpg", top / "link_to_file");       // a link to a file counts
  fs::create_symlink(tmp / "nowhere", top / "dangling");               // so does a dangling link
  fs::create_directory_symlink(top / "a", top / "link_to_folder");     // a link to a folder does not
  EXPECT_EQ(catalog::_count_files(top.string()), 6);
  // A relative path is taken from the current folder.
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  EXPECT_EQ(catalog::_count_files("top/a"), 3);
  fs::current_path(before);
}
