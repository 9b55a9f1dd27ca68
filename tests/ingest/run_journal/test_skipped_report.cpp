// The skipped-items report: explanations, targets, header and byte-order mark across runs,
// guarded cells and per-target failures.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/ingest/run_journal/skipped_report.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "support/capture_stderr.hpp"
#include "support/full_volume.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::run_journal;
namespace fs = std::filesystem;

namespace {

const std::string BOM = "\xEF\xBB\xBF";
const std::string HEADER = "Timestamp,Item_Type,Profile,Reason_Code,Trigger_Detail,Client_Explanation,Path\r\n";

std::vector<std::string> rows_of(std::string bytes) {
  if (bytes.rfind(BOM, 0) == 0) bytes.erase(0, BOM.size());
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", at);
    out.push_back(bytes.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return out;
}

// The row without its time column.
std::string after_time(const std::string& row) {
  const std::string_view shape = "dddd-dd-dd dd:dd:dd,";
  bool ok = row.size() > shape.size();
  for (std::size_t i = 0; ok && i < shape.size(); ++i) {
    ok = shape[i] == 'd' ? (row[i] >= '0' && row[i] <= '9') : row[i] == shape[i];
  }
  EXPECT_TRUE(ok) << row;
  return row.substr(shape.size());
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(SkipExplanation, Table) {
  struct Case {
    std::string code, trigger, expected;
  };
  const std::vector<Case> cases = {
      {"software_or_executable_folder", "setup.exe",
       "Skipped for safety: folder contains executable/software files (setup.exe)"},
      {"software_or_executable_folder", "", "Skipped for safety: folder contains executable/software files"},
      {"downloads_declined_by_user", "x", "Skipped by user choice: Downloads folder contains executables (x)"},
      {"system_or_hidden_folder", ".git", "Skipped system, hidden, or Kestrix output folder (.git)"},
      {"commercial_cinema_in_photos", "ignored",
       "Skipped in Photos profile: detected commercial movie/series (organize in Movies profile)"},
      {"personal_media_in_cinema", "",
       "Skipped in Movies profile: detected personal/home video (organize in Photos profile)"},
      {"ffprobe_transient_error", "t", "Skipped due to transient ffprobe read error (file preserved safely in source)"},
      {"symlink_or_junction", "NTFS Reparse/Symlink", "Skipped (symlink_or_junction) (NTFS Reparse/Symlink)"},
      {"io_transfer_error", "", "Skipped (io_transfer_error)"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_skip_explanation(c.code, c.trigger), c.expected) << c.code;
}

TEST(SkippedTargets, HistoryCopyOnlyBesideAStandardCollectionFolder) {
  EXPECT_EQ(skipped_report_targets("/lib/Kestrix Media", "/home/u/.kestrix_logs", "20260101_010203"),
            (std::vector<std::string>{"/lib/Kestrix Media/Kestrix_Skipped_Report.csv",
                                      "/lib/Kestrix History/skipped_20260101_010203.csv",
                                      "/home/u/.kestrix_logs/skipped_20260101_010203.csv"}));
  // Any letter case, and the folder normalised first.
  EXPECT_EQ(skipped_report_targets("/lib//x/../KESTRIX cinema/", "", "s")[1], "/lib/Kestrix History/skipped_s.csv");
  EXPECT_EQ(skipped_report_targets("/lib/Family", "/logs", "s"),
            (std::vector<std::string>{"/lib/Family/Kestrix_Skipped_Report.csv", "/logs/skipped_s.csv"}));
  EXPECT_EQ(skipped_report_targets("/lib/Kestrixmedia", "", "s").size(), 1u);
  EXPECT_EQ(skipped_report_targets("", "/logs", "s"), (std::vector<std::string>{"/logs/skipped_s.csv"}));
}

TEST(SkippedReport, DryRunAndUnpreparedRecordNothing) {
  test::TempDir dir;
  SkippedItemsReport report;
  report.record("FILE", "photos", "io_transfer_error", "/x", "", false);  // before any preparation
  EXPECT_EQ(report.count(), 0);
  report.init((dir / "Kestrix Media").string(), (dir / "logs").string(), /*dry_run=*/true);
  EXPECT_TRUE(report.targets().empty());
  for (int i = 0; i < 3; ++i) report.record("FILE", "photos", "io_transfer_error", "/x", "", false);
  EXPECT_EQ(report.count(), 0);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SkippedReport, TwoRunsIntoOneCollectionFolder) {
  test::TempDir dir;
  const std::string coll = (dir / "Kestrix Media").string();
  const std::string logs = (dir / "logs").string();
  SkippedItemsReport report;
  const auto run1 = std::chrono::system_clock::now() - std::chrono::hours(2);
  report.init(coll, logs, false, run1);
  const std::vector<std::string> first_targets = report.targets();
  ASSERT_EQ(first_targets.size(), 3u);
  report.record("FOLDER", "photos", "system_or_hidden_folder", coll + "/../src/.git", ".git", false);
  report.record("FILE", "photos", "compressed_archive_ignored", "/src/a, \"b\".zip",
                ".zip (extract archive first to organize)", false);
  EXPECT_EQ(report.count(), 2);

  report.init(coll, logs, false);
  EXPECT_EQ(report.count(), 0);
  const std::vector<std::string> second_targets = report.targets();
  ASSERT_EQ(second_targets.size(), 3u);
  EXPECT_EQ(second_targets[0], first_targets[0]);
  EXPECT_NE(second_targets[1], first_targets[1]);
  report.record("FILE", "movies", "personal_media_in_cinema", "/src/home.mp4", "", false);
  EXPECT_EQ(report.count(), 1);

  const std::string collection = test::read_file(first_targets[0]);
  EXPECT_EQ(collection.rfind(BOM + HEADER, 0), 0u);
  EXPECT_EQ(count_of(collection, BOM), 1);
  EXPECT_EQ(count_of(collection, "Timestamp,Item_Type"), 1);
  const std::vector<std::string> rows = rows_of(collection);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(after_time(rows[1]), "FOLDER,photos,system_or_hidden_folder,.git,"
                                 "\"Skipped system, hidden, or Kestrix output folder (.git)\"," +
                                     coll + "/../src/.git");
  EXPECT_EQ(after_time(rows[2]), "FILE,photos,compressed_archive_ignored,.zip (extract archive first to organize),"
                                 "Skipped (compressed_archive_ignored) (.zip (extract archive first to organize)),"
                                 "\"/src/a, \"\"b\"\".zip\"");
  EXPECT_EQ(after_time(rows[3]), "FILE,movies,personal_media_in_cinema,,"
                                 "Skipped in Movies profile: detected personal/home video (organize in Photos "
                                 "profile),/src/home.mp4");
  // Each run's copies hold that run only, each with its header.
  for (const auto& [target, n] : {std::pair{first_targets[1], 2}, {first_targets[2], 2}, {second_targets[1], 1},
                                  {second_targets[2], 1}}) {
    const std::string copy = test::read_file(target);
    EXPECT_EQ(copy.rfind(BOM + HEADER, 0), 0u) << target;
    EXPECT_EQ(rows_of(copy).size(), static_cast<std::size_t>(n + 1)) << target;
  }
}

TEST(SkippedReport, EmptyFileGetsHeaderAndFormulaCellsAreGuarded) {
  test::TempDir dir;
  const std::string coll = (dir / "Family").string();
  fs::create_directories(coll);
  test::write_file(dir / "Family" / "Kestrix_Skipped_Report.csv", "");
  SkippedItemsReport report;
  report.init(coll, "", false);
  report.record("FILE", "=photos", "  @code", "  =cmd|' /C calc'!A0", "-1+1", false);
  const std::string bytes = test::read_file(dir / "Family" / "Kestrix_Skipped_Report.csv");
  EXPECT_EQ(bytes.rfind(BOM + HEADER, 0), 0u);
  const std::vector<std::string> rows = rows_of(bytes);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(after_time(rows[1]), "FILE,'=photos,'  @code,'-1+1,Skipped (  @code) (-1+1),'  =cmd|' /C calc'!A0");
}

TEST(SkippedReport, ANameThatIsNotUtf8IsWrittenReplaced) {
  test::TempDir dir;
  const std::string coll = (dir / "Family").string();
  fs::create_directories(coll);
  SkippedItemsReport report;
  report.init(coll, "", false);
  report.record("FILE", "music", "SHORT_AUDIO", "/src/Caf\xE9 Noir - Chanson.mp3", "12s", false);
  const std::string bytes = test::read_file(dir / "Family" / "Kestrix_Skipped_Report.csv");
  EXPECT_EQ(utf8_invalid_offset(bytes), std::string_view::npos);
  EXPECT_NE(bytes.find("/src/Caf\xEF\xBF\xBD Noir - Chanson.mp3"), std::string::npos);
}

TEST(SkippedReport, ADirectoryAtOneTargetWarnsForThatTargetOnly) {
  test::TempDir dir;
  const std::string coll = (dir / "Kestrix Media").string();
  const std::string logs = (dir / "logs").string();
  SkippedItemsReport report;
  report.init(coll, logs, false);
  const std::vector<std::string> targets = report.targets();
  ASSERT_EQ(targets.size(), 3u);
  fs::create_directories(targets[1]);  // the history copy cannot be written
  std::string warnings;
  {
    test::CaptureStderr err;
    report.record("FILE", "photos", "io_transfer_error", "/a.jpg", "boom", false);
    report.record("FILE", "photos", "io_transfer_error", "/b.jpg", "boom", false);
    warnings = err.text();
  }
  EXPECT_EQ(count_of(warnings, "[SKIPPED CSV WRITE WARNING] "), 2) << warnings;
  EXPECT_EQ(report.count(), 2);
  for (const std::size_t i : {0u, 2u}) {
    const std::string bytes = test::read_file(targets[i]);
    EXPECT_EQ(rows_of(bytes).size(), 3u) << targets[i];
    EXPECT_EQ(count_of(bytes, "Timestamp,"), 1);
  }
  // Once it can be written again, the target gets its header at its first row.
  fs::remove(targets[1]);
  report.record("FILE", "photos", "io_transfer_error", "/c.jpg", "", false);
  const std::string history = test::read_file(targets[1]);
  EXPECT_EQ(history.rfind(BOM + HEADER, 0), 0u);
  EXPECT_EQ(rows_of(history).size(), 2u);
}

TEST(SkippedReport, FileRemovedDuringTheRunComesBackWithoutHeader) {
  test::TempDir dir;
  SkippedItemsReport report;
  report.init("", (dir / "logs").string(), false);
  report.record("FILE", "photos", "io_transfer_error", "/a", "", false);
  const std::string target = report.targets().at(0);
  fs::remove(target);
  report.record("FILE", "photos", "io_transfer_error", "/b", "", false);
  const std::string bytes = test::read_file(target);
  EXPECT_NE(bytes.substr(0, 3), BOM);
  EXPECT_EQ(rows_of(bytes).size(), 1u);
}

TEST(SkippedReport, APrivateCopyOnlyRunWritesNothingBesideTheCollection) {
  test::TempDir dir;
  SkippedItemsReport report;
  const fs::path lib = dir / "lib";
  report.init((lib / "Kestrix Media").string(), (dir / "logs").string(), false);
  const std::vector<std::string> all = report.targets();
  ASSERT_EQ(all.size(), 3u);
  report.keep_private_copy_only();
  EXPECT_EQ(report.targets(), std::vector<std::string>{all[2]});
  report.record("FILE", "photos", "io_transfer_error", "/x", "", false);
  EXPECT_EQ(report.count(), 1);
  EXPECT_FALSE(fs::exists(lib));
  EXPECT_TRUE(fs::exists(all[2]));
  // The next run has all its copies again.
  report.init((lib / "Kestrix Media").string(), (dir / "logs").string(), false);
  EXPECT_EQ(report.targets().size(), 3u);
  // Without a log folder nothing is left to write to.
  report.init((lib / "Kestrix Media").string(), "", false);
  report.keep_private_copy_only();
  EXPECT_TRUE(report.targets().empty());
}

// A library volume that fills up while a run records its skipped items: the copies on it keep
// whole rows only, a copy that got no row is not left empty on the volume, the copy in the log
// folder holds every row, and the run's end names each copy that misses rows (how many, why) and
// the copy that holds them all as the one saved, never a copy that misses rows.
TEST(SkippedReport, AFullLibraryVolumeLeavesNoEmptyOrTornCopyAndTheEndSaysWhichCopyHoldsTheRows) {
  for (const std::size_t rows_on_volume : {0u, 2u}) {
    SCOPED_TRACE(std::to_string(rows_on_volume) + " row(s) fit on the volume");
    test::TempDir dir;
    const fs::path lib = dir / "lib";
    fs::create_directories(lib);
    const std::string coll = (lib / "Kestrix media").string();
    SkippedItemsReport report;
    report.init(coll, (dir / "logs").string(), false);
    const std::vector<std::string> targets = report.targets();
    ASSERT_EQ(targets.size(), 3u);
    // Room for the first rows; then 50 bytes, a part of the next row of the collection's report.
    test::FullVolume volume(lib.string(), rows_on_volume == 0 ? 0 : 1 << 20);
    ScopedFileSystemOps seam(volume.ops());
    std::string warnings;
    {
      test::CaptureStderr err;
      for (std::size_t i = 0; i < 6; ++i) {
        report.record("FILE", "photos", "io_transfer_error", "/card/IMG_000" + std::to_string(i) + ".jpg",
                      "No space left on device", false);
        if (rows_on_volume > 0 && i + 1 == rows_on_volume) volume.set_free_bytes(50);
      }
      warnings = err.text();
    }
    EXPECT_EQ(report.count(), 6);
    // The copy in the log folder holds the header and every row.
    EXPECT_EQ(rows_of(test::read_file(targets[2])).size(), 7u);
    std::vector<SkippedItemsReport::Miss> expected;
    for (std::size_t t = 0; t < 2; ++t) {
      SCOPED_TRACE(targets[t]);
      if (rows_on_volume == 0) {
        EXPECT_FALSE(fs::exists(targets[t])) << "a copy that holds no row is not left behind";
        expected.push_back({targets[t], 6, "No space left on device"});
      } else {
        const std::string bytes = test::read_file(targets[t]);
        EXPECT_EQ(bytes.rfind(BOM + HEADER, 0), 0u);
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << "no torn row";
        EXPECT_EQ(rows_of(bytes).size(), 1 + rows_on_volume);
        expected.push_back({targets[t], static_cast<std::int64_t>(6 - rows_on_volume), "No space left on device"});
      }
    }
    EXPECT_EQ(report.misses(), expected);
    EXPECT_EQ(count_of(warnings, "[SKIPPED CSV WRITE WARNING] "), 12 - 2 * static_cast<int>(rows_on_volume))
        << warnings;
    EXPECT_GT(volume.refused_writes(), 0);
    const std::vector<std::string> lines = skipped_report_end_lines(6, report);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "\u26A0\uFE0F [REPORT ERROR] Could not write " + targets[0] + " (" +
                            std::to_string(expected[0].rows_missed) + " of 6 item(s) missing): No space left on device");
    EXPECT_EQ(lines[1], "\u26A0\uFE0F [REPORT ERROR] Could not write " + targets[1] + " (" +
                            std::to_string(expected[1].rows_missed) + " of 6 item(s) missing): No space left on device");
    EXPECT_EQ(lines[2], "\U0001F4CB Skipped Report CSV saved (6 item(s)): " + targets[2]);
  }
}

// A run whose copies all took every row names the collection's report as saved, as always; one
// that recorded nothing has no line.
TEST(SkippedReport, TheEndNamesTheCollectionReportWhenEveryCopyHoldsEveryRow) {
  test::TempDir dir;
  SkippedItemsReport report;
  report.init((dir / "lib" / "Kestrix media").string(), (dir / "logs").string(), false);
  EXPECT_TRUE(skipped_report_end_lines(0, report).empty());
  report.record("FILE", "photos", "io_transfer_error", "/a.jpg", "", false);
  EXPECT_TRUE(report.misses().empty());
  EXPECT_EQ(skipped_report_end_lines(1, report),
            std::vector<std::string>{"\U0001F4CB Skipped Report CSV saved (1 item(s)): " + report.targets()[0]});
}
