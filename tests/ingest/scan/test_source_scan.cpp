/*
 * Runs the phase 1 source scan and the audio collector over real temporary folders, then compares
 * the returned paths with what the recording host was told. Tree builds the shared folder on disk
 * and cases() holds the results expected from it for each profile, so a change to one usually
 * needs a change to the other. The remaining tests mostly build small trees of their own.
 * SourceScanSeams injects listing errors, status errors, cloud attributes and a fake clock, and
 * local host subclasses change state in the middle of a scan. Directory order is not fixed, so
 * results are sorted unless order is the point.
 */
#include "kestrix/ingest/scan/source_scan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/platform/clock.hpp"
#include "scan_fixture.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;
using kestrix::test::RecordingScanHost;
using kestrix::test::SkipRow;
using kestrix::test::sorted_copy;
using kestrix::test::TempDir;
using kestrix::test::write_file;
namespace fs = std::filesystem;

namespace {

// Log lines are compared byte for byte, so the variation selector and the trailing space are part
// of the expected prefix.
const std::string SHIELD = "\U0001F6E1\uFE0F ";
const std::string ARCHIVE_SUMMARY_1 =
    "\U0001F4E6 Compressed Archives Ignored: 1 compressed file(s) (.zip/.rar/.7z) found in source and skipped \u2014 "
    "extract first to organize (logged to Kestrix_Skipped_Report.csv).";

// Photos take videos as well as images, which is why clip.MOV is expected under both "photos" and
// "movies". The .xmp and .aae entries widen the target set, but the tree has no such file.
ExtSet photos_targets() {
  ExtSet s = {".xmp", ".aae"};
  s.insert(IMAGE_EXTS.begin(), IMAGE_EXTS.end());
  s.insert(VIDEO_EXTS.begin(), VIDEO_EXTS.end());
  return s;
}

// The shared fixture: a source folder `src` with every kind of entry the rules tell apart, and a
// folder `outside` that only links lead to.
struct Tree {
  TempDir tmp;
  std::string src;
  std::string out;
  Tree() {
    const fs::path s = tmp / "src";
    const fs::path o = tmp / "outside";
    src = s.string();
    out = o.string();
    fs::create_directories(o);
    write_file(o / "secret.jpg", "outside");
    write_file(o / "inner.mp3", "outside");
    // Several names are near misses. IMG_1.jpg.exe counts by its last extension, .jpg has no stem
    // and is not collected, and My AppData merely contains a system name and is walked. The
    // setup.exe at the top does not turn the source itself into a software folder.
    for (const char* f : {"IMG_1.JPG", "IMG_1.jpg.exe", ".jpg", "notes.txt", "setup.exe", "clip.MOV", "song.mp3",
                          "Backup.ZIP", "README", "System32/a.jpg", "node_modules/b.jpg", ".thumbnails/c.jpg",
                          "Kestrix Quarantine/d.jpg", "My AppData/e.jpg", "Assets/f.jpg", "Download/setup.exe",
                          "Download/g.jpg", "Download/h.mp3", "Downloads/readme.txt", "Downloads/i.jpg",
                          "Music Pack/player.exe", "Music Pack/01.mp3", "Music Pack/02.mp3", "Album/track.flac",
                          "Album/cover.jpg", "Album/sub/deep.jpg", "Album/.hidden/k.jpg"}) {
      fs::create_directories((s / f).parent_path());
      write_file(s / f, "data");
    }
    // The links cover three cases: a folder link met in the walk, a file link met in the walk, and
    // a file link inside a folder that music defers.
    fs::create_directory_symlink(o, s / "to_outside");
    fs::create_symlink(o / "secret.jpg", s / "link_photo.jpg");
    fs::create_symlink(o / "inner.mp3", s / "Music Pack" / "linked.mp3");
  }
  std::string at(const std::string& rel) const { return src + "/" + rel; }
};

// One profile's input and everything expected from it. The vectors left empty in a case are
// compared too, so an unexpected question or deferred folder fails the test.
struct ProfileCase {
  std::string prof;
  ExtSet targets;
  bool downloads_answer = false;
  std::vector<std::string> collected;
  std::vector<SkipRow> rows;
  std::vector<std::string> logs;  // in any order, the summary lines last and in order
  std::vector<std::string> summaries;
  std::vector<std::string> asked;
  std::vector<DeferredExecutableFolder> deferred;
};

// Rows that come out the same whatever the profile. Album/.hidden shows that folder names are
// tested below the top level too; its trigger is the bare name, while the path is full.
std::vector<SkipRow> common_rows(const Tree& t) {
  return {{"FOLDER", "system_or_hidden_folder", t.at("System32"), "System32"},
          {"FOLDER", "system_or_hidden_folder", t.at("node_modules"), "node_modules"},
          {"FOLDER", "system_or_hidden_folder", t.at(".thumbnails"), ".thumbnails"},
          {"FOLDER", "system_or_hidden_folder", t.at("Kestrix Quarantine"), "Kestrix Quarantine"},
          {"FOLDER", "system_or_hidden_folder", t.at("Album/.hidden"), ".hidden"},
          {"FOLDER", "symlink_or_junction", t.at("to_outside"), "NTFS Reparse/Symlink"},
          {"FILE", "compressed_archive_ignored", t.at("Backup.ZIP"), ".zip (extract archive first to organize)"}};
}

std::vector<ProfileCase> cases(const Tree& t) {
  std::vector<ProfileCase> out;
  {
    ProfileCase c;
    c.prof = "photos";
    c.targets = photos_targets();
    // Download holds setup.exe, so its files are reached only through this yes; that is how
    // Download/g.jpg gets into the collected list.
    c.downloads_answer = true;
    c.collected = {t.at("IMG_1.JPG"), t.at("clip.MOV"), t.at("My AppData/e.jpg"), t.at("Download/g.jpg"),
                   t.at("Downloads/i.jpg"), t.at("Album/cover.jpg"), t.at("Album/sub/deep.jpg")};
    c.rows = common_rows(t);
    // Assets contains a single picture and no executable: the name alone rejects it, and the
    // trigger carries the name in lower case.
    c.rows.push_back({"FOLDER", "software_or_executable_folder", t.at("Assets"), "folder_name:assets"});
    c.rows.push_back({"FOLDER", "software_or_executable_folder", t.at("Music Pack"), "player.exe"});
    // Only photos expect this row. A linked .jpg is not a target of movies or music, so those
    // profiles pass over it without reporting it.
    c.rows.push_back({"FILE", "symlink_or_junction", t.at("link_photo.jpg"), "NTFS Reparse/Symlink"});
    c.logs = {SHIELD + "Skipped software/executable folder (folder_name:assets): " + t.at("Assets"),
              SHIELD + "Skipped software/executable folder (player.exe): " + t.at("Music Pack"),
              "\u2714 User authorized Downloads folder containing executables: " + t.at("Download")};
    c.summaries = {ARCHIVE_SUMMARY_1};
    // Downloads is absent here because it holds only a text file and a picture; the question needs
    // an executable in the folder.
    c.asked = {t.at("Download") + "|Deutsch"};
    out.push_back(c);
  }
  {
    ProfileCase c;
    c.prof = "movies";
    c.targets = VIDEO_EXTS;
    c.downloads_answer = false;
    c.collected = {t.at("clip.MOV")};
    c.rows = common_rows(t);
    c.rows.push_back({"FOLDER", "software_or_executable_folder", t.at("Assets"), "folder_name:assets"});
    c.rows.push_back({"FOLDER", "software_or_executable_folder", t.at("Music Pack"), "player.exe"});
    // The question is asked even though Download has no video to gain, and a no is recorded under
    // its own reason, not as a software folder.
    c.rows.push_back({"FOLDER", "downloads_declined_by_user", t.at("Download"), "setup.exe"});
    c.logs = {SHIELD + "Skipped software/executable folder (folder_name:assets): " + t.at("Assets"),
              SHIELD + "Skipped software/executable folder (player.exe): " + t.at("Music Pack"),
              SHIELD + "User declined Downloads folder containing executables (setup.exe): " + t.at("Download")};
    c.summaries = {ARCHIVE_SUMMARY_1};
    c.asked = {t.at("Download") + "|Deutsch"};
    out.push_back(c);
  }
  {
    ProfileCase c;
    c.prof = "music";
    c.targets = AUDIO_EXTS;
    // This yes goes unused: music defers a folder with an executable and audio instead of asking,
    // so asked stays empty for this case.
    c.downloads_answer = true;
    c.collected = {t.at("song.mp3"), t.at("Album/track.flac")};
    c.rows = common_rows(t);
    c.rows.push_back({"FOLDER", "software_or_executable_folder", t.at("Assets"), "folder_name:assets"});
    // Assets has no audio, so even music skips it at once. The count of 3 for Music Pack is
    // 01.mp3, 02.mp3 and linked.mp3; Download has h.mp3 alone, hence 1.
    c.logs = {SHIELD + "Skipped software/executable folder (folder_name:assets): " + t.at("Assets"),
              "\u23F3 Deferred audio folder containing executable (player.exe, 3 audio file(s)) \u2014 will ask at "
              "the end of Phase 1: " +
                  t.at("Music Pack"),
              "\u23F3 Deferred audio folder containing executable (setup.exe, 1 audio file(s)) \u2014 will ask at "
              "the end of Phase 1: " +
                  t.at("Download")};
    c.summaries = {ARCHIVE_SUMMARY_1};
    // A link among a deferred folder's audio files is taken; the walk would have reported it.
    c.deferred = {{t.at("Music Pack"), "player.exe",
                   {t.at("Music Pack/01.mp3"), t.at("Music Pack/02.mp3"), t.at("Music Pack/linked.mp3")}},
                  {t.at("Download"), "setup.exe", {t.at("Download/h.mp3")}}};
    out.push_back(c);
  }
  return out;
}

}  // namespace

TEST(SourceScan, EachProfileCollectsDefersAndReportsExactlyWhatItsRulesSay) {
  Tree t;
  for (const ProfileCase& c : cases(t)) {
    SCOPED_TRACE(c.prof);
    RecordingScanHost host;
    host.downloads_answer = c.downloads_answer;
    SourceScanResult r = scan_phase1_sources(host, {t.src}, c.prof, c.targets, false, "Deutsch");
    EXPECT_EQ(sorted_copy(r.collected), sorted_copy(c.collected));
    // A prefix test: no collected path may start with the outside folder, which would mean a link
    // had been resolved and followed.
    for (const std::string& p : r.collected) EXPECT_EQ(p.rfind(t.out, 0), std::string::npos) << p;
    // Deferred folders come in walk order; compare them as a set of triples.
    auto by_folder = [](std::vector<DeferredExecutableFolder> v) {
      // Only the folders are reordered; the audio files inside each entry keep the order the scan
      // gave them.
      std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.folder < b.folder; });
      return v;
    };
    EXPECT_EQ(by_folder(r.deferred_exec_audio_folders), by_folder(c.deferred));
    EXPECT_EQ(sorted_copy(host.rows), sorted_copy(c.rows));
    for (const std::string& p : host.profiles) EXPECT_EQ(p, c.prof);
    // Has to stop the test on failure, because the next two lines step back from end() by this
    // many entries and would otherwise leave the vector.
    ASSERT_GE(host.logs.size(), c.summaries.size());
    // Splits the log in two: with 4 photos lines and 1 summary, the first 3 are compared in any
    // order and the last must be the summary itself.
    const std::vector<std::string> body(host.logs.begin(), host.logs.end() - static_cast<long>(c.summaries.size()));
    const std::vector<std::string> tail(host.logs.end() - static_cast<long>(c.summaries.size()), host.logs.end());
    EXPECT_EQ(sorted_copy(body), sorted_copy(c.logs));
    EXPECT_EQ(tail, c.summaries);
    EXPECT_EQ(host.asked, c.asked);
    // Accepted files match the collected ones and not the deferred ones: music accepts 2 files
    // while 4 more wait in deferred folders.
    EXPECT_EQ(host.accepted.size(), c.collected.size());
  }
}

TEST(SourceScan, AFolderIsListedBeforeItsSubfoldersAndTheirFilesFollowDepthFirst) {
  TempDir tmp;
  for (const char* f : {"top.jpg", "A/a.jpg", "A/deep/x.jpg", "B/b.jpg"}) {
    fs::create_directories((tmp / f).parent_path());
    write_file(tmp / f, "x");
  }
  RecordingScanHost host;
  SourceScanResult r = scan_phase1_sources(host, {tmp.str()}, "photos", IMAGE_EXTS, false, "English");
  ASSERT_EQ(r.collected.size(), 4u);
  EXPECT_EQ(r.collected[0], tmp.str() + "/top.jpg");
  const auto at = [&](const std::string& rel) {
    return std::find(r.collected.begin(), r.collected.end(), tmp.str() + "/" + rel) - r.collected.begin();
  };
  // Whether A or B is walked first is open, so the positions may be 1 and 2 or 2 and 3. A
  // difference of 1 shows that B did not come between A and its subfolder.
  EXPECT_EQ(std::abs(at("A/a.jpg") - at("A/deep/x.jpg")), 1);
  EXPECT_LT(at("A/a.jpg"), at("A/deep/x.jpg"));
}

TEST(SourceScan, AnUnlistableFolderGivesOneStderrLineAndOneLogLineAndTheRestIsScanned) {
  Tree t;
  SourceScanSeams seams;
  // The error is injected for one path and the folder on disk stays readable, so the result does
  // not depend on the rights of the user running the test.
  seams.before_list = [&](const std::string& path) -> std::error_code {
    if (path == t.at("Album")) return {EACCES, std::generic_category()};
    return {};
  };
  RecordingScanHost host;
  test::CaptureStderr err;
  SourceScanResult r = scan_phase1_sources(host, {t.src}, "photos", photos_targets(), false, "English", seams);
  const std::string stderr_text = err.text();
  EXPECT_EQ(stderr_text, "[PHASE 1 SCAN LIST WARNING] Cannot list '" + t.at("Album") + "': Permission denied\n");
  EXPECT_EQ(std::count(r.collected.begin(), r.collected.end(), t.at("Album/cover.jpg")), 0);
  // A folder beside the failed one is still collected, so the error ends that branch and not the
  // scan.
  EXPECT_EQ(std::count(r.collected.begin(), r.collected.end(), t.at("My AppData/e.jpg")), 1);
  ASSERT_FALSE(host.logs.empty());
  // Backup.ZIP gives this scan an archive summary as well, so checking the last line also fixes
  // that the unreadable-folder summary comes after it.
  EXPECT_EQ(host.logs.back(), scan_unreadable_summary_line(1));
  EXPECT_NE(host.logs.back().find(" 1 folder(s) could not be listed"), std::string::npos);
}

TEST(SourceScan, ADryRunWritesNoReportRowAndTheSameLogLines) {
  std::vector<std::string> logs[2];
  std::string report_text[2];
  // Pass 0 is the real run and pass 1 the dry one. Each gets a new tree and collection folder, so
  // the second cannot see a report left by the first.
  for (int dry = 0; dry < 2; ++dry) {
    Tree t;
    TempDir coll;
    run_journal::SkippedItemsReport report;
    report.init(coll.str(), (coll / "logs").string(), dry == 1);
    RecordingScanHost host;
    host.report = &report;
    host.downloads_answer = false;
    scan_phase1_sources(host, {t.src}, "photos", photos_targets(), dry == 1, "English");
    for (const SkipRow& row : host.rows) EXPECT_EQ(row.dry_run, dry == 1);
    // Taken by value because the line is edited: the source path becomes <src>, which makes the
    // two runs comparable.
    for (std::string line : host.logs) {
      // The paths differ between the two trees; the lines must not.
      const std::size_t at = line.find(t.src);
      if (at != std::string::npos) line.replace(at, t.src.size(), "<src>");
      logs[dry].push_back(line);
    }
    const fs::path csv = coll / "Kestrix_Skipped_Report.csv";
    report_text[dry] = fs::exists(csv) ? test::read_file(csv) : "";
    // The host receives rows in both runs, flagged with dry_run; it is the report that leaves them
    // out. A real run must count as many as the host saw, a dry run 0.
    EXPECT_EQ(report.count(), dry == 1 ? 0 : static_cast<std::int64_t>(host.rows.size()));
  }
  EXPECT_EQ(sorted_copy(logs[0]), sorted_copy(logs[1]));
  EXPECT_NE(report_text[0].find("system_or_hidden_folder"), std::string::npos);
  EXPECT_EQ(report_text[1], "");
}

TEST(SourceScan, SevenCloudOnlyFilesGiveFiveLinesSevenRowsAndTheSummaryBeforeTheArchiveLine) {
  TempDir tmp;
  for (int i = 1; i <= 7; ++i) write_file(tmp / ("c" + std::to_string(i) + ".jpg"), "x");
  write_file(tmp / "local.jpg", "x");
  write_file(tmp / "pack.rar", "x");
  SourceScanSeams seams;
  // Sets the recall bit on top of the real attributes, so ordinary local files look like cloud
  // placeholders to the scan. local.jpg and pack.rar keep their own status.
  seams.adjust_status = [](const std::string& path, FileInfo& info) -> std::error_code {
    if (path.find("/c") != std::string::npos) info.attributes |= WIN_FILE_ATTR_RECALL_ON_DATA_ACCESS;
    return {};
  };
  RecordingScanHost host;
  SourceScanResult r = scan_phase1_sources(host, {tmp.str()}, "photos", IMAGE_EXTS, false, "English", seams);
  EXPECT_EQ(r.collected, std::vector<std::string>{tmp.str() + "/local.jpg"});
  int cloud_rows = 0;
  for (const SkipRow& row : host.rows) {
    // Filtered by reason because pack.rar adds a row of its own to the seven.
    if (row.reason == "cloud_only_placeholder_offline") {
      ++cloud_rows;
      EXPECT_EQ(row.trigger, "OneDrive/Cloud Files On-Demand (not hydrated locally)");
      EXPECT_EQ(row.item_type, "FILE");
    }
  }
  EXPECT_EQ(cloud_rows, 7);
  // Seven lines are 5 for single files, 1 cloud summary and 1 archive summary. Files six and seven
  // get a row but no line, while the summary still counts all 7.
  ASSERT_EQ(host.logs.size(), 7u);
  for (int i = 0; i < 5; ++i) {
    // The comparison stops after "/c" because the listing order decides which five of the seven
    // files are named.
    EXPECT_EQ(host.logs[i].rfind("\u2601\uFE0F Skipped cloud-only file not downloaded locally "
                                 "(OneDrive/Cloud Files On-Demand): " + tmp.str() + "/c", 0),
              0u)
        << host.logs[i];
  }
  EXPECT_EQ(host.logs[5], "\u2601\uFE0F Cloud Files Protection: Skipped 7 cloud-only placeholder file(s) not "
                          "downloaded to disk (logged to Kestrix_Skipped_Report.csv).");
  EXPECT_EQ(host.logs[6].rfind("\U0001F4E6 Compressed Archives Ignored: 1 ", 0), 0u);
}

TEST(SourceScan, AFileWhoseStatusCannotBeReadIsNamedOnStderrAndAcceptedWithSizeZero) {
  TempDir tmp;
  write_file(tmp / "refused.jpg", "12345");
  write_file(tmp / "fine.jpg", "12345");
  SourceScanSeams seams;
  // Fails the status of one file and leaves the other alone. The warning expected below gives the
  // bare file name, unlike the listing warning, which gives the full path.
  seams.adjust_status = [](const std::string& path, FileInfo&) -> std::error_code {
    if (path.ends_with("refused.jpg")) return {EACCES, std::generic_category()};
    return {};
  };
  RecordingScanHost host;
  test::CaptureStderr err;
  SourceScanResult r = scan_phase1_sources(host, {tmp.str()}, "photos", IMAGE_EXTS, false, "English", seams);
  EXPECT_EQ(err.text(), "[PHASE 1 SCAN STAT WARNING] 'refused.jpg': Permission denied\n");
  EXPECT_EQ(r.collected.size(), 2u);
  std::map<std::string, std::int64_t> sizes(host.accepted.begin(), host.accepted.end());
  // The file is kept although its size is unknown: it counts as 0 bytes, while its readable
  // neighbour reports the 5 bytes written above.
  EXPECT_EQ(sizes["refused.jpg|.jpg"], 0);
  EXPECT_EQ(sizes["fine.jpg|.jpg"], 5);
}

TEST(SourceScan, TheStatusLineChangesOnTheFirstFileAndThenAtMostEveryPointFourSeconds) {
  TempDir tmp;
  for (int i = 0; i < 6; ++i) write_file(tmp / ("p" + std::to_string(i) + ".jpg"), "x");
  platform::FakeClock clock(500.0);
  SourceScanSeams seams;
  seams.clock = &clock;
  RecordingScanHost host;
  int accepted = 0;
  struct Host : RecordingScanHost {
    platform::FakeClock* clock = nullptr;
    int* n = nullptr;
    void record_accepted_file(const std::string& name, const std::string& ext, std::int64_t size) override {
      RecordingScanHost::record_accepted_file(name, ext, size);
      // The scan records a file before it considers the status line, so the step counts for that
      // same file. File 3 is at 0.375 s, under 0.4, and shows nothing; file 4 is at 0.40625 s and
      // updates the line. File 5 comes 3661 s later, shown as 1:01:01, and file 6 adds no time and
      // no line.
      if (++*n == 3) clock->advance(0.375);  // binary-exact steps: 0.375 s, then 0.40625 s
      if (*n == 4) clock->advance(0.03125);
      if (*n == 5) clock->advance(3661.0);
    }
  } h;
  h.clock = &clock;
  h.n = &accepted;
  scan_phase1_sources(h, {tmp.str()}, "photos", IMAGE_EXTS, false, "English", seams);
  EXPECT_EQ(h.statuses, (std::vector<std::string>{"Phase 1: Scanning folders... (1 media files found | 0:00:00)",
                                                  "Phase 1: Scanning folders... (4 media files found | 0:00:00)",
                                                  "Phase 1: Scanning folders... (5 media files found | 1:01:01)"}));
}

TEST(SourceScan, ACancelEndsTheScanAfterTheFolderBeingVisitedWithItsSummaries) {
  TempDir tmp;
  for (const char* f : {"a.jpg", "z.zip", "sub/b.jpg"}) {
    fs::create_directories((tmp / f).parent_path());
    write_file(tmp / f, "x");
  }
  TempDir second;
  write_file(second / "c.jpg", "x");
  RecordingScanHost host;
  int tests = 0;
  // The third check, due before sub is entered, answers yes, and so does every later one; neither
  // sub/b.jpg nor the second source is reached.
  host.cancel_when = [&] { return ++tests > 2; };  // the first source's check and its top folder
  SourceScanResult r = scan_phase1_sources(host, {tmp.str(), second.str()}, "photos", IMAGE_EXTS, false, "English");
  EXPECT_EQ(r.collected, std::vector<std::string>{tmp.str() + "/a.jpg"});
  // z.zip lies in the folder that was finished, so its summary is still written after the cancel.
  ASSERT_EQ(host.logs.size(), 1u);
  EXPECT_EQ(host.logs[0].rfind("\U0001F4E6 Compressed Archives Ignored: 1 ", 0), 0u);
}

TEST(SourceScan, ADownloadsFolderIsAskedAboutOncePerScanAndOneWithoutExecutablesNever) {
  TempDir tmp;
  // DOWNLOADS shows that the name matches in any case and that an .msi counts as an executable;
  // Download has neither kind of program and is walked without a question.
  for (const char* f : {"DOWNLOADS/tool.msi", "DOWNLOADS/x.jpg", "My Downloads/setup.exe", "Download/y.jpg"}) {
    fs::create_directories((tmp / f).parent_path());
    write_file(tmp / f, "x");
  }
  RecordingScanHost host;
  host.downloads_answer = true;
  // The same source twice: the answer about its folder is reused.
  SourceScanResult r = scan_phase1_sources(host, {tmp.str(), tmp.str()}, "photos", IMAGE_EXTS, false, "English");
  EXPECT_EQ(host.asked, std::vector<std::string>{tmp.str() + "/DOWNLOADS|English"});
  // Two, because a source given twice is scanned twice: the answer is remembered, but the files
  // are not merged.
  EXPECT_EQ(std::count(r.collected.begin(), r.collected.end(), tmp.str() + "/DOWNLOADS/x.jpg"), 2);
  EXPECT_EQ(std::count(r.collected.begin(), r.collected.end(), tmp.str() + "/Download/y.jpg"), 2);
  // My Downloads is no Downloads folder: a software folder, skipped without a question.
  EXPECT_EQ(std::count(host.rows.begin(), host.rows.end(),
                       SkipRow{"FOLDER", "software_or_executable_folder", tmp.str() + "/My Downloads", "setup.exe"}),
            2);
}

TEST(SourceScan, MissingSourcesAndAnEmptyListGiveNothingAndSayNothing) {
  TempDir tmp;
  write_file(tmp / "file.jpg", "x");
  RecordingScanHost host;
  test::CaptureStderr err;
  SourceScanResult r =
      scan_phase1_sources(host, {"", (tmp / "nope").string(), (tmp / "file.jpg").string()}, "photos", IMAGE_EXTS, false, "English");
  SourceScanResult empty = scan_phase1_sources(host, {}, "photos", IMAGE_EXTS, false, "English");
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(r.collected.empty());
  EXPECT_TRUE(empty.collected.empty());
  // Summaries with a count of zero are left out, and with no accepted file there is no status line
  // either.
  EXPECT_TRUE(host.logs.empty());
  EXPECT_TRUE(host.statuses.empty());
}

TEST(SourceScan, ASourceNamedLikeASystemFolderOrReachedThroughALinkIsWalked) {
  TempDir tmp;
  fs::create_directories(tmp / "Windows");
  fs::create_directories(tmp / ".git");
  write_file(tmp / "Windows" / "w.jpg", "x");
  write_file(tmp / ".git" / "g.jpg", "x");
  // The name and link rules apply to what is found inside a source, not to the source itself,
  // which the user chose by giving it.
  fs::create_directory_symlink(tmp / "Windows", tmp / "linked");
  RecordingScanHost host;
  SourceScanResult r = scan_phase1_sources(host, {(tmp / "Windows").string(), (tmp / ".git").string(), (tmp / "linked").string()},
                                           "photos", IMAGE_EXTS, false, "English");
  // Paths keep the spelling of the source, so the same w.jpg appears once under Windows and once
  // under linked. The order is that of the sources, and one file in each makes it certain without
  // sorting.
  EXPECT_EQ(r.collected, (std::vector<std::string>{(tmp / "Windows/w.jpg").string(), (tmp / ".git/g.jpg").string(),
                                                   (tmp / "linked/w.jpg").string()}));
  EXPECT_TRUE(host.rows.empty());
}

TEST(AudioCollector, TakesAudioSortedByNameLeavesOutHiddenSystemLinkedAndCloudSilently) {
  TempDir tmp;
  for (const char* f : {"b.mp3", "B.flac", "a.MP3", "cover.jpg", "setup.exe", ".hidden/h.mp3", "AppData/x.mp3",
                        "disc2/t.ogg"}) {
    fs::create_directories((tmp / f).parent_path());
    write_file(tmp / f, "x");
  }
  TempDir other;
  write_file(other / "o.mp3", "x");
  fs::create_directory_symlink(other.path(), tmp / "linked");
  // Names sort by byte value, so B.flac comes before a.MP3 and b.mp3. The linked folder is not
  // entered, although a linked file directly in a deferred folder is taken.
  EXPECT_EQ(collect_audio_files_under_dir(tmp.str()),
            (std::vector<std::string>{tmp.str() + "/B.flac", tmp.str() + "/a.MP3", tmp.str() + "/b.mp3",
                                      tmp.str() + "/disc2/t.ogg"}));
  // A missing folder and a path that is a file both give an empty list, not an error.
  EXPECT_TRUE(collect_audio_files_under_dir((tmp / "none").string()).empty());
  EXPECT_TRUE(collect_audio_files_under_dir((tmp / "b.mp3").string()).empty());
}

TEST(AudioCollector, AMusicSoftwareFolderWhoseOnlyAudioIsCloudOnlyIsSkippedWithARow) {
  TempDir tmp;
  fs::create_directories(tmp / "Tools");
  write_file(tmp / "Tools" / "run.exe", "x");
  write_file(tmp / "Tools" / "cloud.mp3", "x");
  SourceScanSeams seams;
  seams.adjust_status = [](const std::string& path, FileInfo& info) -> std::error_code {
    // Uses the other recall attribute than the seven-file test, so both are covered as marks of a
    // cloud-only file.
    if (path.ends_with("cloud.mp3")) info.attributes |= WIN_FILE_ATTR_RECALL_ON_OPEN;
    return {};
  };
  RecordingScanHost host;
  SourceScanResult r = scan_phase1_sources(host, {tmp.str()}, "music", AUDIO_EXTS, false, "English", seams);
  // With its one audio file left out, Tools has nothing to ask about later and falls back to the
  // plain software-folder skip. The exact lists below also show that cloud.mp3 gets no row or line
  // of its own.
  EXPECT_TRUE(r.deferred_exec_audio_folders.empty());
  EXPECT_EQ(host.rows, (std::vector<SkipRow>{{"FOLDER", "software_or_executable_folder", tmp.str() + "/Tools", "run.exe"}}));
  EXPECT_EQ(host.logs, std::vector<std::string>{SHIELD + "Skipped software/executable folder (run.exe): " + tmp.str() + "/Tools"});
}

TEST(FolderKey, IsTheAbsoluteNormalisedPathWithItsCaseKept) {
  // Here b/.. cancels out, and the doubled and trailing slashes go. The test creates none of these
  // folders, so the key must not need them to exist.
  EXPECT_EQ(folder_comparison_key("/a/b/../Music//x/"), "/a/Music/x");
  EXPECT_NE(folder_comparison_key("/a/Music"), folder_comparison_key("/a/music"));
}

TEST(SourceScan, TheStatusLineGroupsTheCountInThousands) {
  TempDir tmp;
  constexpr int kFiles = 12345;
  for (int i = 0; i < kFiles; ++i) write_file(tmp / ("f" + std::to_string(i) + ".jpg"), "");
  platform::FakeClock clock(10.0);
  SourceScanSeams seams;
  seams.clock = &clock;
  struct Host : RecordingScanHost {
    platform::FakeClock* clock = nullptr;
    int n = 0;
    void record_accepted_file(const std::string& name, const std::string& ext, std::int64_t size) override {
      // Time stands still until the last file, so just two status lines can appear: one for the
      // first file and one for file 12,345, a second later. The base method is not called, so this
      // host keeps no accepted list.
      if (++n == kFiles) clock->advance(1.0);
      (void)name, (void)ext, (void)size;
    }
  } h;
  h.clock = &clock;
  scan_phase1_sources(h, {tmp.str()}, "photos", IMAGE_EXTS, false, "English", seams);
  ASSERT_EQ(h.statuses.size(), 2u);
  EXPECT_EQ(h.statuses.back(), "Phase 1: Scanning folders... (12,345 media files found | 0:00:01)");
}

TEST(SourceScan, ACancelWhileTheDownloadsQuestionIsOpenDeclinesTheFolderAndEndsAtTheNextFolder) {
  TempDir tmp;
  for (const char* f : {"Downloads/setup.exe", "Downloads/x.jpg", "Other/y.jpg"}) {
    fs::create_directories((tmp / f).parent_path());
    write_file(tmp / f, "x");
  }
  write_file(tmp / "top.jpg", "x");
  struct Host : RecordingScanHost {
    bool cancelled = false;
    bool cancel_is_set() const override { return cancelled; }
    // The base call still records the question; the flag set after it is what cancel_is_set
    // returns from then on.
    bool ask_downloads_authorization(const std::string& folder, const std::string& lang) override {
      RecordingScanHost::ask_downloads_authorization(folder, lang);
      cancelled = true;  // the run is cancelled while the question is open: the answer is no
      return false;
    }
  } h;
  SourceScanResult r = scan_phase1_sources(h, {tmp.str()}, "photos", IMAGE_EXTS, false, "English");
  // The folder being visited is finished (its files too); no other folder is entered.
  EXPECT_EQ(r.collected, std::vector<std::string>{tmp.str() + "/top.jpg"});
  // The no given during the cancel is reported like any other decline, with its row and its log
  // line.
  EXPECT_EQ(h.rows, (std::vector<SkipRow>{{"FOLDER", "downloads_declined_by_user", tmp.str() + "/Downloads", "setup.exe"}}));
  EXPECT_EQ(h.logs, std::vector<std::string>{SHIELD + "User declined Downloads folder containing executables (setup.exe): " +
                                             tmp.str() + "/Downloads"});
}
