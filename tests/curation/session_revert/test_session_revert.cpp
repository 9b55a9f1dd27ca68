// The session revert's engine on the disk: an interrupted run put back whole with its clean-up,
// a bad manifest line anywhere stopping it before the first file, a failed entry keeping the
// manifest, the collection folder's report rule, the catalog search held to the root, and a revert
// killed half-way finished by the rollback window's revert.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "session_revert_util.hpp"
#include "undo_engine/planted_lines.hpp"
#include "support/capture_stderr.hpp"
#include "support/gone_process.hpp"
#include "support/library_holder.hpp"

namespace kestrix::session_revert {
namespace {

using test::exists_entry;
using test::InterruptedRun;
using test::put_file;
using test::RecordingRevertHost;
namespace fs = std::filesystem;

TEST(SessionRevert, PutsEveryFileBackAndCleansUp) {
  InterruptedRun run;
  RecordingRevertHost host;
  // The window names the manifest in another spelling; other phases' manifests stay.
  host.current = run.manifest.parent_path().string() + "//./" + run.manifest.filename().string();
  host.mirror = run.mirror.string();
  host.phases = {{"phase1", run.manifest.string()}, {"phase2", (run.tmp / "logs" / "other.jsonl").string()}};

  const SessionRevertOutcome outcome = run_session_revert(run.request(), host);

  EXPECT_EQ(outcome.reverted, 12);
  EXPECT_EQ(outcome.errors, 0);
  EXPECT_FALSE(outcome.whole_revert_failure);
  run.expect_all_back();
  EXPECT_EQ(run.rows(), 0);
  // No batch is left in the destination: its catalog without a row and its history folder went.
  EXPECT_FALSE(exists_entry(run.db));
  EXPECT_FALSE(exists_entry(fs::path(run.mirror).parent_path()));
  EXPECT_FALSE(exists_entry(run.manifest));
  EXPECT_FALSE(exists_entry(run.mirror));
  EXPECT_FALSE(host.current);
  EXPECT_FALSE(host.mirror);
  EXPECT_EQ(host.phases.size(), 1u);
  EXPECT_EQ(host.phases.count("phase2"), 1u);
  // The collection held only its report: the report and the folder went.
  EXPECT_FALSE(exists_entry(run.coll));
  EXPECT_EQ(host.last_report, "");
  EXPECT_EQ(host.refreshed, std::vector<std::string>{run.root.string()});
  // Progress after entries 0 and 10 and the last (11) of 12.
  ASSERT_EQ(host.progress_values.size(), 3u);
  EXPECT_NEAR(host.progress_values[0], 100.0 / 12, 1e-9);
  EXPECT_NEAR(host.progress_values[1], 1100.0 / 12, 1e-9);
  EXPECT_DOUBLE_EQ(host.progress_values[2], 100.0);
  EXPECT_TRUE(host.log.empty());
}

// While another run holds the library (a process of its own), the revert is refused at its start:
// one line says why, no file, row or manifest changes, and the interrupted run stays to be
// reverted; once that holder is killed, the same revert puts every file back.
TEST(SessionRevert, ALibraryAnotherRunHoldsRefusesTheRevertUntilItIsFree) {
  InterruptedRun run;
  const auto state = [&] {
    std::map<std::string, std::string> out;
    for (const fs::path& top : {run.root, run.src, run.manifest.parent_path()}) {
      for (const auto& e : fs::recursive_directory_iterator(top)) {
        out[e.path().string()] = e.is_regular_file() ? test::read_file(e.path()) : "folder";
      }
    }
    return out;
  };
  {
    test::LibraryHolder other(run.root.string());
    ASSERT_TRUE(other.held());
    const std::map<std::string, std::string> before = state();
    RecordingRevertHost host;
    const SessionRevertOutcome outcome = run_session_revert(run.request(), host);
    EXPECT_TRUE(outcome.library_refused);
    EXPECT_EQ(outcome.reverted, 0);
    EXPECT_EQ(outcome.errors, 1);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0].rfind("\u26D4 Another run is filing into the library '" + run.root.string() + "' right now", 0),
              0u)
        << host.log[0];
    EXPECT_EQ(outcome.whole_revert_failure.value_or(""), host.log[0]);
    EXPECT_EQ(state(), before);
    EXPECT_TRUE(host.refreshed.empty());
  }
  RecordingRevertHost host;
  const SessionRevertOutcome outcome = run_session_revert(run.request(), host);
  EXPECT_FALSE(outcome.library_refused);
  EXPECT_EQ(outcome.reverted, 12);
  EXPECT_EQ(outcome.errors, 0);
  run.expect_all_back();
}

TEST(SessionRevert, ABadLineAnywhereTouchesNothing) {
  struct Case {
    const char* name;
    int at;  // line index where the bad line goes (0 = first)
    std::string text;
  };
  const std::vector<Case> cases = {
      {"not JSON, first line", 0, "{oops"},
      {"not JSON, in the middle", 5, "not json at all"},
      {"an array, in the middle", 6, "[1, 2, 3]"},
      {"a text, before the last", 11, "\"final_dst\""},
      {"a number, first line", 0, "42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InterruptedRun run;
    // Rewrite the manifest with the bad line among the good ones (every line ends in CR LF).
    std::vector<std::string> lines;
    {
      std::ifstream in(run.manifest);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    lines.insert(lines.begin() + c.at, c.text + "\r");
    {
      std::ofstream out(run.manifest, std::ios::binary | std::ios::trunc);
      for (const std::string& line : lines) out << line << "\n";
    }
    RecordingRevertHost host;
    host.current = run.manifest.string();
    const SessionRevertOutcome outcome = run_session_revert(run.request(), host);
    EXPECT_EQ(outcome.reverted, 0);
    EXPECT_EQ(outcome.errors, 1);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0].rfind("\u274C [REVERT ERROR] ", 0), 0u) << host.log[0];
    run.expect_untouched();
    EXPECT_EQ(run.rows(), 12);
    EXPECT_TRUE(exists_entry(run.manifest));
    EXPECT_TRUE(exists_entry(run.mirror));
    EXPECT_TRUE(host.current);
    EXPECT_TRUE(host.refreshed.empty());
    EXPECT_TRUE(host.progress_values.empty());
  }
}

TEST(SessionRevert, AnUnreadableManifestIsAWholeRevertFailure) {
  InterruptedRun run;
  fs::remove(run.manifest);
  RecordingRevertHost host;
  const SessionRevertOutcome outcome = run_session_revert(run.request(), host);
  EXPECT_EQ(outcome.errors, 1);
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0].rfind("\u274C [REVERT ERROR] ", 0), 0u);
  run.expect_untouched();
}

TEST(SessionRevert, ATornLastLineIsLeftOutTheRestRevertedAndTheManifestKept) {
  InterruptedRun run;
  {
    std::ofstream out(run.manifest, std::ios::binary | std::ios::app);
    out << "{\"original_src\": \"/x\", \"final_d";  // an append cut short
  }
  RecordingRevertHost host;
  test::CaptureStderr err;
  const SessionRevertOutcome outcome = run_session_revert(run.request(), host);
  const std::string text = err.text();
  EXPECT_EQ(outcome.reverted, 12);
  EXPECT_EQ(outcome.lines_left, 1);
  EXPECT_EQ(outcome.errors, 1);  // the line it left keeps the manifest for a later look
  EXPECT_NE(text.find("[SESSION REVERT MANIFEST WARNING] Torn last line"), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(run.manifest));
  bool told = false;
  for (const std::string& line : host.log) told = told || line.find("1 unreadable line(s) left in the manifest") != std::string::npos;
  EXPECT_TRUE(told);
  run.expect_all_back();
}

TEST(SessionRevert, LinesOutsideTheLibraryAreRefusedAndKeepTheManifest) {
  InterruptedRun run;
  fs::create_directories(run.tmp / "home");
  test::write_file(run.tmp / "home" / "thesis.odt", "years of work");
  test::write_file(run.tmp / "home" / "notes.txt", "notes");
  const std::string thesis = (run.tmp / "home" / "thesis.odt").string();
  const std::string notes = (run.tmp / "home" / "notes.txt").string();
  test::journal(run.manifest, {{thesis, thesis, "generated_nfo"},
                               {(run.tmp / "elsewhere" / "n.txt").string(), notes, "moved_atomic"}});
  RecordingRevertHost host;
  test::CaptureStderr err;
  const SessionRevertOutcome outcome = run_session_revert(run.request(), host);
  const std::string text = err.text();
  EXPECT_EQ(outcome.reverted, 12);
  EXPECT_EQ(outcome.refused, 2);
  EXPECT_EQ(outcome.errors, 2);
  EXPECT_EQ(test::read_file(thesis), "years of work");
  EXPECT_EQ(test::read_file(notes), "notes");
  EXPECT_FALSE(fs::exists(run.tmp / "elsewhere"));
  EXPECT_TRUE(fs::exists(run.manifest));
  EXPECT_NE(text.find("[SESSION REVERT REFUSED] Left untouched '" + thesis + "': it lies outside"), std::string::npos)
      << text;
  bool told = false;
  for (const std::string& line : host.log) told = told || line.find("2 line(s) of the manifest point outside") != std::string::npos;
  EXPECT_TRUE(told);
}

TEST(SessionRevert, APlantedLineInEitherCopyPutsNothingOutsideTheRunsSources) {
  for (const bool in_mirror : {true, false}) {
    SCOPED_TRACE(in_mirror ? "planted in the library's history copy" : "planted in the log folder's copy");
    InterruptedRun run;
    // The run recorded the folders it read beside its manifest in the log folder.
    write_source_record(source_record_path(run.manifest.string()), run.manifest.filename().string(),
                        describe_source_folders({run.src.string(), run.root.string()}));
    const fs::path planted = run.coll / "2021" / "kx.jpg";
    put_file(planted, "[Desktop Entry]");
    const fs::path autostart = run.tmp / "home" / ".config" / "autostart" / "kx.desktop";
    test::journal(in_mirror ? run.mirror : run.manifest, {{autostart.string(), planted.string(), "moved_atomic"}});
    RecordingRevertHost host;
    session_revert::SessionRevertRequest request = run.request();
    request.log_dir = run.manifest.parent_path().string();
    test::CaptureStderr err;
    const SessionRevertOutcome outcome = run_session_revert(request, host);
    const std::string text = err.text();
    EXPECT_EQ(outcome.reverted, 12);
    EXPECT_EQ(outcome.refused, 1);
    EXPECT_EQ(outcome.errors, 1);
    run.expect_all_back();
    EXPECT_FALSE(exists_entry(run.tmp / "home")) << "a folder was made outside the run's sources";
    EXPECT_TRUE(exists_entry(planted));
    EXPECT_NE(text.find("[SESSION REVERT REFUSED] Left untouched '" + planted.string() + "'"), std::string::npos)
        << text;
    EXPECT_TRUE(exists_entry(run.manifest));
    EXPECT_TRUE(exists_entry(source_record_path(run.manifest.string())));
  }
}

TEST(SessionRevert, LinesOnlyTheHistoryCopyTookRevertAndACleanRevertRemovesTheRecord) {
  // The log volume filled up during the run: its last line reached the history copy only.
  InterruptedRun run;
  write_source_record(source_record_path(run.manifest.string()), run.manifest.filename().string(),
                      describe_source_folders({run.src.string(), run.root.string()}));
  const fs::path late = run.coll / "2021" / "01" / "late.jpg";
  put_file(late, "late bytes");
  test::journal_library_only(run.manifest, run.mirror,
                             {{(run.src / "album9" / "late.jpg").string(), late.string(), "moved_atomic"}});
  RecordingRevertHost host;
  session_revert::SessionRevertRequest request = run.request();
  request.log_dir = run.manifest.parent_path().string();
  const SessionRevertOutcome outcome = run_session_revert(request, host);
  EXPECT_EQ(outcome.reverted, 13);
  EXPECT_EQ(outcome.errors, 0);
  run.expect_all_back();
  EXPECT_EQ(test::read_file(run.src / "album9" / "late.jpg"), "late bytes");
  EXPECT_FALSE(exists_entry(run.manifest));
  EXPECT_FALSE(exists_entry(run.mirror));
  EXPECT_FALSE(exists_entry(source_record_path(run.manifest.string())));
}

// A run without this computer's record acts on nothing, whatever the settings' sources: one
// journalled before runs recorded their folders, one stripped (record removed, proofs taken out),
// one made up whole on the library drive.
TEST(SessionRevert, ARunWithoutItsRecordIsRefusedWholeWhateverTheSettingsSources) {
  enum class Kind { older, stripped, made_up };
  for (const Kind kind : {Kind::older, Kind::stripped, Kind::made_up}) {
    SCOPED_TRACE(static_cast<int>(kind));
    InterruptedRun run(12, /*older=*/true);
    const fs::path late = run.coll / "2021" / "01" / "late.jpg";
    put_file(late, "late bytes");
    const fs::path camera = run.tmp / "camera";
    test::journal_unproven(run.mirror, {{(camera / "late.jpg").string(), late.string(), "moved_atomic"}});
    if (kind != Kind::older) fs::remove(run.manifest);
    if (kind == Kind::made_up) {
      fs::remove(run.mirror);
      test::journal_unproven(run.mirror, {{(camera / "late.jpg").string(), late.string(), "moved_atomic"}});
    }
    RecordingRevertHost host;
    session_revert::SessionRevertRequest request = run.request();
    request.manifest_path = run.mirror.string();
    request.log_dir = run.manifest.parent_path().string();
    test::CaptureStderr err;
    const SessionRevertOutcome outcome = run_session_revert(request, host);
    const std::string text = err.text();
    EXPECT_EQ(outcome.reverted, 0);
    EXPECT_GE(outcome.refused, 1);
    EXPECT_EQ(outcome.errors, outcome.refused);
    EXPECT_FALSE(exists_entry(camera));
    EXPECT_TRUE(exists_entry(late));
    EXPECT_TRUE(exists_entry(run.mirror));
    if (kind != Kind::made_up) run.expect_untouched();
    EXPECT_NE(text.find("the batch is not written by this computer, or already reverted"), std::string::npos)
        << text;
  }
}

TEST(SessionRevert, AFailedEntryKeepsTheManifestAndItsReferences) {
  InterruptedRun run;
  const std::string stuck = run.destinations[4];  // a moved file whose move back is refused
  FileSystemOps ops = real_file_system_ops();
  std::vector<double> waits;
  ops.sleep = [&](std::chrono::duration<double> s) { waits.push_back(s.count()); };
  ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    if (from == stuck) return EACCES;
    return real_file_system_ops().rename_no_replace(from, to);
  };
  RecordingRevertHost host;
  host.current = run.manifest.string();
  SessionRevertOutcome outcome;
  std::string text;
  {
    ScopedFileSystemOps scoped(ops);
    test::CaptureStderr err;
    outcome = run_session_revert(run.request(), host);
    text = err.text();
  }
  EXPECT_EQ(outcome.reverted, 11);
  EXPECT_EQ(outcome.errors, 1);
  EXPECT_EQ(waits, (std::vector<double>{0.4, 0.8}));
  EXPECT_NE(text.find("[SESSION REVERT I/O ERROR] 'IMG_4.jpg': "), std::string::npos) << text;
  EXPECT_TRUE(exists_entry(stuck));
  EXPECT_EQ(run.rows(), 1);  // the stuck file's row stays, the others went
  EXPECT_TRUE(exists_entry(run.manifest));
  EXPECT_TRUE(exists_entry(run.mirror));
  EXPECT_EQ(host.current, run.manifest.string());
  EXPECT_TRUE(exists_entry(run.coll));  // still holds the stuck file
  EXPECT_TRUE(host.log.empty());
}

TEST(SessionRevert, TheCollectionFolderGoesOnlyWhenItHoldsReportsAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;  // files put into the collection folder besides the report
    bool removed;
  };
  const std::vector<Case> cases = {
      {"general report and bit-rot report", {"Kestrix_BitRot_Audit.csv"}, true},
      {"every report name", {"Kestrix_Audit_Trail.csv", "Kestrix_Cinema_Catalog.html", "Kestrix_Cinema_Catalog.csv",
                             "Kestrix_Audio_Catalog.html", "Kestrix_Audio_Catalog.csv", "Kestrix_Skipped_Report.csv",
                             "Kestrix_BitRot_Audit.csv"}, true},
      {"a name in other letter case", {"kestrix_bitrot_audit.csv"}, false},
      {"one further file", {"notes.txt"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InterruptedRun run(3);
    for (const std::string& name : c.extra) put_file(run.coll / name, "x");
    RecordingRevertHost host;
    const SessionRevertOutcome outcome = run_session_revert(run.request(), host);
    EXPECT_EQ(outcome.errors, 0);
    EXPECT_EQ(!exists_entry(run.coll), c.removed);
    EXPECT_EQ(host.last_report.empty(), c.removed);
    if (!c.removed) {
      EXPECT_TRUE(exists_entry(run.coll / "Collection_General_Report.html"));
      for (const std::string& name : c.extra) EXPECT_TRUE(exists_entry(run.coll / name)) << name;
    }
  }
}

TEST(SessionRevert, CatalogsAreSearchedInTheRootAloneAndRowsFollowTheirFile) {
  InterruptedRun run(4);
  // A catalog of the folder above the root lists the same destinations: it is not the run's.
  const std::string outer_db = CatalogLocator::get_catalog_db_path(run.tmp.str(), "Kestrix outer");
  {
    SQLiteCatalogEngine outer(outer_db);
    for (const std::string& dest : run.destinations) {
      outer.register_processed("/elsewhere/" + fs::path(dest).filename().string(), 1, "h", "p", "photo", "2021", "General", dest);
    }
    outer.close();
  }
  RecordingRevertHost host;
  const SessionRevertOutcome outcome = run_session_revert(run.request(), host);
  EXPECT_EQ(outcome.reverted, 4);
  EXPECT_EQ(run.rows(), 0);
  EXPECT_EQ(run.rows(outer_db), 4);
}

TEST(SessionRevert, AnEmptyRootPrunesFoldersButRunsNoRootStep) {
  InterruptedRun run(3);
  auto request = run.request();
  request.dst_root.clear();
  RecordingRevertHost host;
  const SessionRevertOutcome outcome = run_session_revert(request, host);
  EXPECT_EQ(outcome.reverted, 3);
  EXPECT_EQ(outcome.errors, 0);
  EXPECT_EQ(run.rows(), 3);                // no catalog step without a root
  EXPECT_FALSE(exists_entry(run.manifest));
  EXPECT_TRUE(exists_entry(run.mirror));   // only the manifest itself is a candidate
  EXPECT_TRUE(host.refreshed.empty());
  EXPECT_FALSE(exists_entry(run.coll / "2021"));  // emptied dated folders pruned up to the inferred root
  EXPECT_TRUE(exists_entry(run.coll / "Collection_General_Report.html"));
}

TEST(SessionRevert, NothingToUndoStillRemovesTheManifest) {
  InterruptedRun run(2);
  {
    std::ofstream out(run.manifest, std::ios::binary | std::ios::trunc);
    out << "\r\n   \r\n\n";
  }
  RecordingRevertHost host;
  const SessionRevertOutcome outcome = run_session_revert(run.request(), host);
  EXPECT_EQ(outcome.reverted, 0);
  EXPECT_EQ(outcome.errors, 0);
  EXPECT_TRUE(host.progress_values.empty());
  EXPECT_FALSE(exists_entry(run.manifest));
  EXPECT_FALSE(exists_entry(run.mirror));
  EXPECT_EQ(run.rows(), 2);  // nothing reverted, no row touched
}

// A run killed while it indexed journalled no line: no copy of its manifest exists. Its revert
// says that there was nothing to restore, and removes the staging copies the killed process left
// in the library's folders of the run (a gone process's staging name whose bytes are a source's)
// and nothing else: not a live process's, not one whose bytes are nowhere at the sources, not a
// staging copy outside the run's folders, not a file of another name.
TEST(SessionRevert, ARunThatJournalledNothingRestoresNothingSaysSoAndSweepsItsStagingCopies) {
  test::TempDir tmp;
  const fs::path root = tmp / "dest", src = tmp / "src", logs = tmp / "logs";
  const fs::path manifest = logs / "manifest_20240101_101010.jsonl";
  fs::create_directories(logs);
  const std::string a = "photo a " + std::string(20000, 'a'), b = "photo b " + std::string(300, 'b');
  put_file(src / "DCIM" / "IMG_0001.jpg", a);
  put_file(src / "DCIM" / "IMG_0002.jpg", b);
  const std::string dead = std::to_string(test::gone_pid());
  const std::string tag = ".staging_" + dead + "_" + dead + ".tmp";
  const fs::path dated = root / "Kestrix media" / "2021" / "06";
  // Swept: early copies, cut short or whole, in the collection folder and the quarantine.
  const fs::path early_cut = dated / (".kestrix_early_1.jpg" + tag);
  const fs::path early_whole = dated / (".kestrix_early_2.jpg" + tag);
  const fs::path set_aside = root / "Kestrix Quarantine" / "Exact_Duplicates" / ("IMG_0002.jpg" + tag);
  put_file(early_cut, a.substr(0, 9000));
  put_file(early_whole, b);
  put_file(set_aside, b);
  // Kept: a live process's copy, bytes found at no source, a copy outside the run's folders and a
  // file without a staging name.
  const std::string live_tag = ".staging_" + std::to_string(::getpid()) + "_1.tmp";
  const fs::path live = dated / (".kestrix_early_3.jpg" + live_tag);
  const fs::path unknown = dated / (".kestrix_early_4.jpg" + tag);
  const fs::path outside = root / "Other" / ("IMG_0001.jpg" + tag);
  const fs::path plain = dated / "IMG_0001.jpg.tmp";
  put_file(live, a);
  put_file(unknown, "bytes of no source");
  put_file(outside, a);
  put_file(plain, a);

  SessionRevertRequest request;
  request.manifest_path = manifest.string();
  request.dst_root = root.string();
  request.coll_suffix = "media";
  request.log_dir = logs.string();
  request.settings_sources = {src.string()};
  EXPECT_TRUE(run_journalled_nothing(request.manifest_path, request.dst_root, request.log_dir));
  RecordingRevertHost host;
  SessionRevertOutcome outcome;
  {
    test::CaptureStderr err;
    outcome = run_session_revert(request, host);
  }
  EXPECT_TRUE(outcome.nothing_journalled);
  EXPECT_EQ(outcome.reverted, 0);
  EXPECT_EQ(outcome.errors, 0);
  EXPECT_EQ(outcome.staging_removed, 3);
  EXPECT_FALSE(outcome.whole_revert_failure);
  EXPECT_EQ(host.log, (std::vector<std::string>{
                          "\u2139\uFE0F The interrupted run had not filed any file yet (no line of its manifest "
                          "'manifest_20240101_101010.jsonl' was written): nothing to restore.",
                          "\U0001F9F9 Removed 3 staging file(s) left in the library by an interrupted run (their files "
                          "are still at their sources or in the journal).",
                      }));
  for (const fs::path& gone : {early_cut, early_whole, set_aside}) EXPECT_FALSE(exists_entry(gone)) << gone;
  for (const fs::path& kept : {live, unknown, outside, plain}) EXPECT_TRUE(exists_entry(kept)) << kept;
  EXPECT_EQ(test::read_file(src / "DCIM" / "IMG_0001.jpg"), a);
  EXPECT_EQ(test::read_file(src / "DCIM" / "IMG_0002.jpg"), b);
  EXPECT_TRUE(host.refreshed.empty());

  // A run with a copy of its manifest anywhere has journalled something; one without a name, not.
  put_file(fs::path(get_history_dir(root.string())) / manifest.filename(), "");
  EXPECT_FALSE(run_journalled_nothing(request.manifest_path, request.dst_root, request.log_dir));
  EXPECT_FALSE(run_journalled_nothing("", request.dst_root, request.log_dir));
}

// The entries of the destination root, with the entries below them ("name/" for a folder).
std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> out;
  if (!exists_entry(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.insert(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  }
  return out;
}

std::string listed(const std::set<std::string>& entries) {
  std::string out;
  for (const std::string& e : entries) out += (out.empty() ? "" : ", ") + e;
  return out.empty() ? "(nothing)" : out;
}

// What a session revert leaves in the library of a run that journalled nothing (killed before its
// first line) and of a run whose every line it reverted: none of the empty dated and set-aside
// folders the run made, no history folder and no catalog without a row; a folder that was there
// before the run, empty or not, and a user's file stay. While another batch of the destination is
// left in its history, every folder and the catalog stay.
TEST(SessionRevert, ARevertedRunLeavesNoEmptyFolderNorEmptyCatalogItMadeAndKeepsWhatWasThereBefore) {
  struct Case {
    const char* name;
    bool journalled;     // the run journalled its lines (all reverted), or none
    bool another_batch;  // the history holds another run's batch, whose row the catalog holds
  };
  const std::vector<Case> cases = {
      {"killed before its first line", false, false},
      {"every line reverted", true, false},
      {"killed before its first line, another batch kept", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InterruptedRun run(c.journalled ? 4 : 1);
    const fs::path root = run.root;
    // Made by the run and left empty: dated folders for files never filed, the set-aside folders.
    for (const fs::path& made : {run.coll / "2023" / "05", run.coll / "2021" / "11",
                                 root / "Kestrix Quarantine" / "Exact_Duplicates" / "Photos_And_Videos",
                                 root / "Kestrix Quarantine" / "Phase1_Hygiene" / "Photos_And_Videos"}) {
      fs::create_directories(made);
    }
    // There before the run.
    fs::create_directories(root / "Empty before");
    put_file(root / "Family" / "notes.txt", "notes");
    SessionRevertRequest request = run.request();
    if (!c.journalled) {
      // No copy of its manifest anywhere, no file filed (its one photo, copied, is at its source)
      // and no row in the catalog it opened.
      fs::remove(run.manifest);
      fs::remove(run.mirror);
      fs::remove(run.coll / "Collection_General_Report.html");
      fs::remove(run.destinations.at(0));
      SQLite::Database(run.db, SQLite::OPEN_READWRITE).exec("DELETE FROM catalog;");
      ASSERT_TRUE(run_journalled_nothing(request.manifest_path, request.dst_root, request.log_dir));
    }
    if (c.another_batch) {
      put_file(fs::path(run.mirror).parent_path() / "manifest_20231201_090000.jsonl", "{}\r\n");
      SQLiteCatalogEngine engine(run.db);
      engine.register_processed("/elsewhere/IMG_1.jpg", 5, "h", "p", "photo", "2023", "General",
                                (run.coll / "2023" / "01" / "IMG_1.jpg").string());
      engine.close();
      put_file(run.coll / "2023" / "01" / "IMG_1.jpg", "photo");
    }
    RecordingRevertHost host;
    const SessionRevertOutcome outcome = run_session_revert(request, host);
    EXPECT_EQ(outcome.errors, 0);
    EXPECT_EQ(outcome.nothing_journalled, !c.journalled);
    run.expect_all_back();
    const std::set<std::string> left = tree_of(root);
    std::printf("[session revert leftovers] %s: %s\n", c.name, listed(left).c_str());
    if (c.another_batch) {
      EXPECT_TRUE(exists_entry(run.db));
      EXPECT_EQ(run.rows(), 1);
      EXPECT_TRUE(exists_entry(run.coll / "2023" / "05"));
      EXPECT_TRUE(exists_entry(root / "Kestrix Quarantine" / "Exact_Duplicates" / "Photos_And_Videos"));
    } else {
      EXPECT_EQ(left, (std::set<std::string>{"Empty before/", "Family/", "Family/notes.txt"}));
    }
    EXPECT_TRUE(exists_entry(root / "Empty before"));
    EXPECT_EQ(test::read_file(root / "Family" / "notes.txt"), "notes");
  }
}

// A session revert SIGKILLed after some files were put back, then the same manifest reverted by
// the rollback window's worker: every original stands once at its source.
TEST(SessionRevert, KilledHalfWayThenRevertedInTheRollbackWindow) {
  for (int kill_after : {1, 7, 13}) {
    SCOPED_TRACE(kill_after);
    InterruptedRun run(24);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Child: every second rename fails as across devices, so copies back are cut too.
      FileSystemOps ops = real_file_system_ops();
      int renames = 0, commits = 0;
      ops.sleep = [](std::chrono::duration<double>) {};
      ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
        if (from.find(".staging_") == std::string::npos && ++renames % 2 == 0) return EXDEV;
        return real_file_system_ops().rename_no_replace(from, to);
      };
      ScopedFileSystemOps scoped(ops);
      RecordingRevertHost host;
      auto request = run.request();
      request.stage_hook = [&](std::string_view stage) {
        if (stage == "committed" && ++commits == kill_after) ::raise(SIGKILL);
      };
      run_session_revert(request, host);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the revert ended before the kill";

    undo::RevertContext context;
    context.manifest_path = run.manifest.string();
    context.all_paths = std::vector<std::string>{run.manifest.string(), run.mirror.string()};
    context.dst_root_key = run.root.string();
    context.private_log_dir = run.manifest.parent_path().string();
    auto sink = test::run_worker(context);
    ASSERT_EQ(sink->finished.size(), 1u);
    EXPECT_EQ(sink->finished[0].errors, 0);
    run.expect_all_back();
    EXPECT_EQ(run.rows(), 0);
    EXPECT_FALSE(exists_entry(run.manifest));
    EXPECT_FALSE(exists_entry(run.mirror));
  }
}

// The session revert of a run whose manifest `manifest` lies in its log folder `logs`, as the
// application starts it; what standard error said goes to `err_text`.
template <typename Run>
SessionRevertOutcome revert_run(const Run& run, std::string& err_text) {
  SessionRevertRequest request;
  request.manifest_path = run.manifest.string();
  request.dst_root = run.root.string();
  request.log_dir = run.logs.string();
  RecordingRevertHost host;
  test::CaptureStderr err;
  const SessionRevertOutcome outcome = run_session_revert(request, host);
  err_text = err.text();
  return outcome;
}

// A run that read the whole home folder (a temporary HOME), interrupted: lines added to its
// history copy that would make an autostart entry and an SSH key file are refused, however they
// are dressed, and the run's own lines are reverted byte for byte.
TEST(SessionRevert, HomeAsSourceLinesPlantedInTheHistoryCopyAreRefusedAndTheGenuineLinesRevert) {
  for (const test::Plant how : {test::Plant::bare, test::Plant::forged_proof, test::Plant::proof_of_another_batch}) {
    SCOPED_TRACE(static_cast<int>(how));
    test::HomeRun run;
    run_journal::append_whole(run.mirror.string(), test::planted_lines(run, how), true);
    std::string text;
    const SessionRevertOutcome outcome = revert_run(run, text);
    EXPECT_EQ(outcome.reverted, 2);
    EXPECT_EQ(outcome.refused, 2);
    EXPECT_EQ(outcome.errors, 2);
    run.expect_genuine_back();
    run.expect_planted_refused();
    EXPECT_NE(text.find("[SESSION REVERT REFUSED] Left untouched '" + run.planted_entry.string() +
                        "': the line is neither in the log folder's copy of the manifest nor proven"),
              std::string::npos)
        << text;
    EXPECT_TRUE(exists_entry(run.manifest));
    EXPECT_TRUE(exists_entry(run.mirror));
  }
}

TEST(SessionRevert, NoTrailingFormAfterALinkLeadingOutMovesALibraryFileOut) {
  for (const bool with_record : {true, false}) {
    for (const std::string& form : test::kTrailingForms) {
      SCOPED_TRACE(std::string(with_record ? "recorded" : "unrecorded") + " '" + form + "'");
      const test::LinkOutRun run(form, with_record);
      std::string text;
      const SessionRevertOutcome outcome = revert_run(run, text);
      if (!with_record) {
        // Without this computer's record the run is refused whole.
        EXPECT_EQ(outcome.reverted, 0);
        EXPECT_EQ(outcome.refused, 2);
        EXPECT_TRUE(fs::is_empty(run.outside));
        EXPECT_EQ(test::read_file(run.month / "ok.jpg"), "genuine");
        continue;
      }
      EXPECT_EQ(outcome.reverted, 1);
      EXPECT_EQ(outcome.refused, 1);
      run.expect_nothing_out();
      EXPECT_NE(text.find("does not end in a file name"), std::string::npos) << text;
    }
  }
}

TEST(SessionRevert, WithoutALogFolderEveryLineIsRefused) {
  InterruptedRun run;
  SessionRevertRequest request = run.request();
  request.log_dir.clear();
  RecordingRevertHost host;
  test::CaptureStderr err;
  const SessionRevertOutcome outcome = run_session_revert(request, host);
  EXPECT_EQ(outcome.reverted, 0);
  EXPECT_EQ(outcome.refused, 12);
  run.expect_untouched();
  EXPECT_TRUE(exists_entry(run.manifest));
}

}  // namespace
}  // namespace kestrix::session_revert
