// The ingest worker, its body and its finalisation against a recording host: the four endings,
// each injected failure (one screen each, the error screen for errors, never the screen of a
// success), the manifest of a resumed run, the extension sets and the already-done lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fake_run_host.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/orchestration/report_refresh.hpp"
#include "kestrix/orchestration/run_steps.hpp"
#include "kestrix/ingest/run_journal/already_processed.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using kestrix::test::FakeRunHost;
namespace fs = std::filesystem;

namespace {

// A host with nothing but a library root and one source folder set; the profile, language and
// options keep the defaults of the host. "/dst" comes back inside the recorded strings the tests
// compare, such as "summary(/dst)" or "/dst|Kestrix media", so a change here has to be followed
// there.
FakeRunHost photos_host() {
  FakeRunHost h;
  h.s.dst_root = "/dst";
  h.s.source_dirs = {"/src"};
  return h;
}

// Turns the literals into the vector of strings that the host's records are compared with. The
// parentheses of the call also keep the commas of the list inside one argument of the EXPECT
// macros, which a bare braced list would not.
std::vector<std::string> names(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

}  // namespace

// The plain good ending. The one checkpoint on record is the "running" one: a run that ends well
// with no follow-up clears it and does not save a second one.
TEST(Phase1Endings, FinishedWithoutFollowUpClearsTheCheckpointAndShowsPhase1Done) {
  FakeRunHost h = photos_host();
  // One host fills all three roles the worker asks for, so every record lands in the same object.
  // The empty callback means that no phase follows.
  orchestration::worker_phase1(h, h, h, {});
  EXPECT_EQ(h.screens, names({"phase1"}));
  ASSERT_EQ(h.checkpoints.size(), 1u);
  EXPECT_EQ(h.checkpoints[0].phase, "phase1");
  EXPECT_EQ(h.checkpoints[0].status, "running");
  EXPECT_EQ(h.checkpoints[0].manifest, "/logs/manifest_new.jsonl");
  EXPECT_EQ(h.cleared, 1);
  EXPECT_EQ(h.curation, names({"phase1"}));
  EXPECT_EQ(h.phase_manifests.at("phase1"), "/logs/manifest_new.jsonl");
  EXPECT_EQ(h.catalog_path_asked, "/dst|Kestrix media");
  EXPECT_EQ(h.last_report_path, h.report_path);
  EXPECT_TRUE(h.logged("\u2714 Forensic HTML Report generated: Collection_General_Report.html"));
  EXPECT_TRUE(h.logged("\u2714 Phase 1 completed for profile PHOTOS! (Integrated Hygiene isolated: 0)"));
  EXPECT_EQ(*h.run_key("_completed_phases"), JsonValue::array({"phase1"}));
  EXPECT_EQ(*h.run_key("_resume_manifest"), "/logs/manifest_new.jsonl");
  EXPECT_TRUE(h.called("reset_live_diag"));
  EXPECT_TRUE(h.called("already(,verify)"));
  EXPECT_TRUE(h.called("summary(/dst)"));
  EXPECT_FALSE(h.report_included_subcatalogs);
  EXPECT_TRUE(h.catalog_closed);
}

// An empty library is no error: the run still ends on the phase 1 screen, but the report is left
// out and a log line says why.
TEST(Phase1Endings, NothingInTheLibraryWritesNoReportAndSaysWhy) {
  FakeRunHost h = photos_host();
  h.library_files = 0;
  // A marker value: it is still there at the end just when the run set no new report path.
  h.last_report_path = "untouched";
  orchestration::worker_phase1(h, h, h, {});
  EXPECT_EQ(h.screens, names({"phase1"}));
  EXPECT_FALSE(h.logged_prefix("\u2714 Forensic HTML Report generated"));
  EXPECT_TRUE(h.logged(orchestration::NO_REPORT_KEPT_LINE));
  EXPECT_EQ(h.last_report_path, "untouched");
  // A simulation writes no report either way and keeps its own line.
  FakeRunHost dry = photos_host();
  dry.library_files = 0;
  dry.s.dry_run = true;
  orchestration::worker_phase1(dry, dry, dry, {});
  EXPECT_FALSE(dry.logged(orchestration::NO_REPORT_KEPT_LINE));
  EXPECT_TRUE(dry.logged("\U0001F9EA [DRY-RUN] Simulation completed with 0 disk mutations."));
}

// The two ways to cancel have to end alike: the processor's own answer says so (by_event false),
// or the cancel flag is raised once the processor is through (by_event true).
TEST(Phase1Endings, CancelledByTheProcessorOrByTheEventLeavesACancelledCheckpoint) {
  for (const bool by_event : {false, true}) {
    FakeRunHost h = photos_host();
    if (by_event) {
      // The hook is stored in the host it captures by reference. A copy of the host would still
      // change the original, so the hook is set on the very object that is run.
      h.after_processor = [&h] { h.cancel = true; };
    } else {
      h.answer = {3, true};
    }
    bool chained = false;
    orchestration::worker_phase1(h, h, h, [&] { chained = true; });
    EXPECT_FALSE(chained);
    EXPECT_EQ(h.screens, names({"cancelled"})) << by_event;
    // The first record is the "running" checkpoint saved on the way in, the second the "cancelled"
    // one. The ASSERT ends the test before the index below could read past the end.
    ASSERT_EQ(h.checkpoints.size(), 2u);
    EXPECT_EQ(h.checkpoints[1].phase, "phase1");
    EXPECT_EQ(h.checkpoints[1].status, "cancelled");
    // Phase 1 must not be listed as completed here, neither in the checkpoint nor in the run's
    // keys, since it was cut short and has to be taken up again.
    EXPECT_TRUE(h.checkpoints[1].completed.empty());
    EXPECT_EQ(h.cleared, 0);
    EXPECT_TRUE(h.curation.empty());
    EXPECT_FALSE(h.run_key("_completed_phases").has_value());
    EXPECT_TRUE(h.logged("\u23F9 Phase 1 paused/cancelled safely at atomic boundary. Checkpoint saved."));
  }
}

// A stop reason outranks the cancel flag. Both are set here, and the screen has to carry the
// reason while the checkpoint still gets the status "cancelled", uncleared, so that the run can be
// resumed.
TEST(Phase1Endings, ARunStoppedForSafetyEndsWithTheErrorScreenAndAResumableCheckpoint) {
  FakeRunHost h = photos_host();
  // The stop cancels the loops too: the run still ends with the error, not as cancelled.
  h.after_processor = [&h] {
    h.stop_reason = "The run manifest cannot be written (no space)";
    h.cancel = true;
  };
  bool chained = false;
  orchestration::worker_phase1(h, h, h, [&] { chained = true; });
  EXPECT_FALSE(chained);
  EXPECT_TRUE(h.called("guards(/dst)"));
  EXPECT_EQ(h.screens, names({"error: The run manifest cannot be written (no space)"}));
  ASSERT_EQ(h.checkpoints.size(), 2u);
  EXPECT_EQ(h.checkpoints[1].status, "cancelled");
  EXPECT_EQ(h.cleared, 0);
  EXPECT_TRUE(h.logged("\u274C [PHASE 1 FATAL ERROR] The run manifest cannot be written (no space)"));
  // This test sets no report path, so "<unset>" is the value the host began with: the worker did
  // not touch it.
  EXPECT_EQ(h.last_report_path, "<unset>") << "no report is written into a library the run stopped for";
  EXPECT_FALSE(h.logged("\u2714 Phase 1 completed for profile PHOTOS! (Integrated Hygiene isolated: 0)"));
}

// Refused folders turn a run that otherwise went through into one with errors: no follow-up, no
// line of success, and a checkpoint that stays. The text names each folder in quotes, in the order
// the host gave them, joined by a comma.
TEST(Phase1Endings, LibraryFoldersThatLeadOutEndTheRunWithErrorsNamingThem) {
  FakeRunHost h = photos_host();
  // Set from the hook, so the folders are refused only once the processor has run, as a link met
  // during the work would be.
  h.after_processor = [&h] { h.refused_folders = {"/dst/Kestrix Quarantine", "/dst/Kestrix media/2021"}; };
  bool chained = false;
  orchestration::worker_phase1(h, h, h, [&] { chained = true; });
  EXPECT_FALSE(chained);
  // The ingest's manifest was started for the run's own sources (recorded beside it).
  EXPECT_EQ(h.manifest_sources, h.s.source_dirs);
  const std::string text =
      "The library folder(s) '/dst/Kestrix Quarantine', '/dst/Kestrix media/2021' lead outside the library through a "
      "link: their files were not written and stay at their sources";
  EXPECT_EQ(h.screens, std::vector<std::string>{"error: " + text});
  EXPECT_TRUE(h.logged("\u274C [PHASE 1 ERRORS] " + text));
  ASSERT_EQ(h.checkpoints.size(), 2u);
  EXPECT_EQ(h.checkpoints[1].status, "cancelled");
  EXPECT_EQ(h.cleared, 0);
  EXPECT_FALSE(h.logged("\u2714 Phase 1 completed for profile PHOTOS! (Integrated Hygiene isolated: 0)"));
}

// Makes the next `n` registrations of the catalog fail (its table is gone), as rows of a full
// volume fail.
void fail_registrations(SQLiteCatalogEngine& db, int n) {
  {
    // The inner block gives the locked connection back before the registrations below begin. A
    // failed ASSERT in a helper leaves only the helper, not the test that called it, and it
    // compiles only because the helper returns void.
    CatalogConnectionLock access = db.locked_connection();
    ASSERT_TRUE(access);
    access.conn()->exec("DROP TABLE catalog");
  }
  // The table is dropped even for n = 0, but then no registration is tried and no failed row is
  // counted. For n = 2 the sources are /src/p0.jpg and /src/p1.jpg, each one a failed row.
  for (int i = 0; i < n; ++i) db.register_processed("/src/p" + std::to_string(i) + ".jpg", 1, "aa", "", "photo", "", "", "/dst/p.jpg");
}

// Each row gives the failures to inject and the exact text they must end in. With 159 files and 4
// rows the text has both parts, joined by a semicolon; a count of zero drops its part. The last
// row also cancels the run: the failed files still win, and the screen is the error, not
// "cancelled".
TEST(Phase1Endings, FilesOrRowsThatDidNotReachTheLibraryEndWithTheErrorAndTheirCounts) {
  const struct {
    std::int64_t files;
    int rows;
    bool cancelled;
    const char* text;
  } rows[] = {
      {159, 4, false,
       "159 file(s) could not be put into the library (each stays where it was); 4 catalog row(s) could not be "
       "written. See the log for each one."},
      {1, 0, false, "1 file(s) could not be put into the library (each stays where it was). See the log for each one."},
      {0, 2, false, "2 catalog row(s) could not be written. See the log for each one."},
      {3, 0, true, "3 file(s) could not be put into the library (each stays where it was). See the log for each one."},
  };
  for (const auto& row : rows) {
    FakeRunHost h = photos_host();
    // The failures are put in after the processor and before the worker adds up the end. `row` is
    // captured by reference, which holds because the worker runs within the same turn of the loop.
    h.after_processor = [&h, &row] {
      h.not_transferred = row.files;
      fail_registrations(*h.catalog, row.rows);
      h.cancel = row.cancelled;
    };
    bool chained = false;
    orchestration::worker_phase1(h, h, h, [&] { chained = true; });
    EXPECT_FALSE(chained);
    EXPECT_EQ(h.screens, std::vector<std::string>{std::string("error: ") + row.text});
    ASSERT_EQ(h.checkpoints.size(), 2u);
    EXPECT_EQ(h.checkpoints[1].status, "cancelled") << "a resume takes the files left behind again";
    EXPECT_EQ(h.cleared, 0);
    EXPECT_TRUE(h.logged(std::string("\u274C [PHASE 1 ERRORS] ") + row.text));
    EXPECT_FALSE(h.logged_prefix("\u2714 Phase 1 completed"));
    // Unlike a run stopped for safety, a run that only lost some files or rows still writes its
    // report and keeps the path.
    EXPECT_EQ(h.last_report_path, h.report_path) << "the files that went in are reported";
  }
  // A simulation counts nothing as failed.
  FakeRunHost dry = photos_host();
  dry.s.dry_run = true;
  // Five files are marked as failed on purpose: the dry run has to ignore the number and end on
  // the ordinary screen.
  dry.after_processor = [&dry] { dry.not_transferred = 5; };
  orchestration::worker_phase1(dry, dry, dry, {});
  EXPECT_EQ(dry.screens, names({"phase1"}));
}

TEST(Phase1Endings, FilesInTheLibraryThatTheCatalogCouldNotRecordAreNotCalledAbsent) {
  // A full volume took the rows of the five photos that are in the library: the log says that
  // the catalog holds none of them, never that no file is there, and the end counts the rows.
  FakeRunHost h = photos_host();
  // The two counts disagree by design: 0 files for the report, 5 in the library folder. That
  // difference picks the "catalog holds none" line over the plain "no report kept" line.
  h.library_files = 0;
  h.files_on_disk = 5;
  h.after_processor = [&h] { fail_registrations(*h.catalog, 5); };
  orchestration::worker_phase1(h, h, h, {});
  EXPECT_FALSE(h.logged(orchestration::NO_REPORT_KEPT_LINE));
  // The line is checked twice: here through its text key, and below as written-out English. The
  // first check ties the log to the key, the second notices a change of the wording itself.
  EXPECT_TRUE(h.logged("\u26A0\uFE0F " + t_text("English", "msg_no_report_catalog_short", {{"files", 5}})));
  EXPECT_TRUE(h.logged("\u26A0\uFE0F No HTML report kept: the catalog of this collection holds none of the 5 file(s) "
                       "that are in its library folder (their catalog rows could not be written)."));
  const std::string end = "5 catalog row(s) could not be written. See the log for each one.";
  EXPECT_EQ(h.screens, std::vector<std::string>{"error: " + end});
  // In the run's language.
  FakeRunHost pt = photos_host();
  pt.s.lang = "Português (BR/PT)";
  pt.library_files = 0;
  pt.files_on_disk = 2;
  // No registration fails in this run. The two counts alone are enough to choose the line, and its
  // text follows the language of the run.
  orchestration::worker_phase1(pt, pt, pt, {});
  EXPECT_TRUE(pt.logged("\u26A0\uFE0F " + t_text("Português (BR/PT)", "msg_no_report_catalog_short", {{"files", 2}})));
}

// A simulation must leave no trace to resume from: no checkpoint, no phase manifest, no curation,
// no lookup of files already done, and a catalog that lives in memory only. A follow-up that was
// passed in is not called; it only changes which screen ends the run.
TEST(Phase1Endings, DryRunUsesAMemoryCatalogAndSkipsTheFollowUp) {
  for (const bool with_callback : {false, true}) {
    FakeRunHost h = photos_host();
    h.s.dry_run = true;
    // Four skipped items are set so that the missing "Skipped Report CSV saved" line below proves
    // something: with a count of zero its absence would say nothing.
    h.skipped = 4;
    bool chained = false;
    orchestration::ChainedCallback cb;
    if (with_callback) cb = [&] { chained = true; };
    orchestration::worker_phase1(h, h, h, cb);
    EXPECT_FALSE(chained);
    EXPECT_EQ(h.opened_catalog, ":memory:");
    EXPECT_TRUE(h.catalog_path_asked.empty());
    EXPECT_TRUE(h.checkpoints.empty());
    EXPECT_TRUE(h.phase_manifests.empty());
    EXPECT_TRUE(h.curation.empty());
    EXPECT_FALSE(h.called("already(,verify)"));
    // The summary is asked for with an empty root here, where a real run passes "/dst".
    EXPECT_TRUE(h.called("summary()"));
    EXPECT_EQ(h.last_report_path, "<unset>");
    EXPECT_TRUE(h.logged("\U0001F9EA [DRY-RUN] Simulation completed with 0 disk mutations."));
    EXPECT_FALSE(h.logged_prefix("\U0001F4CB Skipped Report CSV saved"));
    EXPECT_EQ(h.screens, names({with_callback ? "pipeline" : "phase1"}));
    // Compares two booleans: the line about the skipped phases must be there with a follow-up and
    // must be missing without one.
    EXPECT_EQ(h.logged("\U0001F9EA [DRY-RUN] Phases 2 & 3 refinement skipped on simulation mode (destination empty on "
                       "disk)."),
              with_callback);
  }
}

// The next phase depends on two settings. Photos go to phase2 when batch_p2 is set and straight to
// phase3 when it is not; music and movies go to phase3 although batch_p2 is set.
TEST(Phase1Endings, ChainedRunSavesTheNextPhasePausesAndCallsTheFollowUpWithoutAScreen) {
  struct Case {
    std::string profile;
    bool batch_p2;
    std::string next;
  };
  for (const Case& c : {Case{"photos", true, "phase2"}, Case{"photos", false, "phase3"}, Case{"music", true, "phase3"},
                        Case{"movies", true, "phase3"}}) {
    FakeRunHost h = photos_host();
    h.s.profile = c.profile;
    h.s.batch_p2 = c.batch_p2;
    // The key already holds phase1 before the run. The check at the end expects a list of one, so
    // the worker may add the phase only when it is not there yet.
    h.keys["_completed_phases"] = JsonValue::array({"phase1"});  // never twice
    std::vector<std::string> seen_at_call;
    // The calls are copied at the moment the follow-up runs. Reading h.calls after the worker
    // returned could not tell whether the pause came before the follow-up or after it.
    orchestration::worker_phase1(h, h, h, [&] { seen_at_call = h.calls; });
    EXPECT_TRUE(h.screens.empty()) << c.profile;
    ASSERT_EQ(h.checkpoints.size(), 2u);
    EXPECT_EQ(h.checkpoints[1].phase, c.next) << c.profile << c.batch_p2;
    EXPECT_EQ(h.checkpoints[1].status, "running");
    EXPECT_EQ(h.checkpoints[1].completed, names({"phase1"}));
    ASSERT_FALSE(seen_at_call.empty());
    EXPECT_EQ(seen_at_call.back(), "pause") << "the follow-up comes after the pause";
    EXPECT_EQ(*h.run_key("_completed_phases"), JsonValue::array({"phase1"}));
    // The checkpoint has to outlive this phase: it now names the next one, and clearing it would
    // leave nothing to resume from if that phase broke off.
    EXPECT_EQ(h.cleared, 0);
    EXPECT_EQ(h.report_included_subcatalogs, c.profile != "photos");
    EXPECT_TRUE(h.called(c.profile));
  }
}

// One failing step per case. The flag checkpoint_stays_running marks where the first checkpoint
// falls: a failure up to the opening of the catalog leaves none, one from the scan on leaves the
// "running" checkpoint for a resume.
TEST(Phase1Endings, EveryInjectedFailureEndsWithOneErrorScreenAndNoSuccessScreen) {
  struct Case {
    std::string step;
    bool chained;
    bool checkpoint_stays_running;
  };
  const std::vector<Case> cases = {
      {"manifest", false, false},  {"skipped", false, false},  {"catalog_path", false, false},
      {"open_catalog", false, false}, {"scan", false, true},    {"processor", false, true},
      {"flush", false, true},      {"summary", false, true},   {"callback", true, true},
  };
  for (const Case& c : cases) {
    FakeRunHost h = photos_host();
    h.fail.insert(c.step);
    h.skipped = 2;
    orchestration::ChainedCallback cb;
    // This failure comes from the follow-up itself: an exception thrown out of the callback has to
    // end in the same error screen as a failing step of the host.
    if (c.chained) cb = [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); };
    orchestration::worker_phase1(h, h, h, cb);
    ASSERT_EQ(h.screens.size(), 1u) << c.step;
    EXPECT_EQ(h.screens[0].rfind("error: ", 0), 0u) << c.step << " " << h.screens[0];
    EXPECT_TRUE(h.logged_prefix("\u274C [PHASE 1 FATAL ERROR] ")) << c.step;
    EXPECT_EQ(h.cleared, 0) << c.step;
    if (c.checkpoint_stays_running) {
      ASSERT_FALSE(h.checkpoints.empty()) << c.step;
      // The last checkpoint is checked, not the first: by the time a follow-up throws, a second
      // one for the next phase has been saved, and it too must still say "running".
      EXPECT_EQ(h.checkpoints.back().status, "running") << c.step;
    } else {
      EXPECT_TRUE(h.checkpoints.empty()) << c.step;
    }
    // The early cases may end with no catalog at all. Wherever there is one, it has to be closed
    // on the way out of a failure as well.
    if (h.catalog != nullptr) {
      EXPECT_TRUE(h.catalog_closed) << c.step;
    }
    // The fatal line comes first, the skipped-items line after it.
    std::size_t fatal = h.log.size(), skipped = h.log.size();
    // Both positions start at the size of the log, which stands for "not found". The check for the
    // manifest and skipped steps relies on it: their skipped-items line must not appear at all.
    for (std::size_t i = 0; i < h.log.size(); ++i) {
      if (h.log[i].rfind("\u274C [PHASE 1 FATAL ERROR] ", 0) == 0) fatal = i;
      if (h.log[i].rfind("\U0001F4CB Skipped Report CSV saved (2 item(s)): ", 0) == 0) skipped = i;
    }
    if (c.step == "manifest" || c.step == "skipped") {
      // The count is not this run's before its report was prepared.
      EXPECT_EQ(skipped, h.log.size()) << c.step;
      continue;
    }
    ASSERT_LT(fatal, skipped) << c.step;
    EXPECT_EQ(h.log[skipped], "\U0001F4CB Skipped Report CSV saved (2 item(s)): /dst/Kestrix media/Kestrix_Skipped_Report.csv");
  }
}

// A report that fails is not fatal: the run logs it, keeps the path of the earlier report and goes
// on to the follow-up. The two steps differ in their line: "report_os" must give the I/O wording,
// "report" the general one.
TEST(Phase1Endings, AReportFailureIsLoggedAndTheRunStillChains) {
  for (const std::string step : {"report_os", "report"}) {
    FakeRunHost h = photos_host();
    h.fail.insert(step);
    h.last_report_path = "/earlier.html";
    bool chained = false;
    orchestration::worker_phase1(h, h, h, [&] { chained = true; });
    EXPECT_TRUE(chained) << step;
    EXPECT_TRUE(h.screens.empty());
    EXPECT_EQ(h.last_report_path, "/earlier.html");
    EXPECT_TRUE(h.logged_prefix(step == "report_os" ? "\u26A0\uFE0F [REPORT I/O ERROR] Could not write HTML report: "
                                                    : "\u26A0\uFE0F [REPORT ERROR] Could not generate HTML report: "))
        << step;
  }
}

// A resumed run goes on writing to the manifest it was stopped with and starts no new one.
TEST(Phase1Endings, AResumedRunJournalsIntoItsManifestAndCountsWhatIsDone) {
  FakeRunHost h = photos_host();
  h.keys["_is_resume"] = true;
  // The blanks around the path are there on purpose: the manifest in use has to come out as
  // "/logs/old.jsonl", trimmed.
  h.keys["_resume_manifest"] = "  /logs/old.jsonl ";
  h.already = {{"/src/img_1.jpg", "/dst/Kestrix media/2020/a.jpg"}, {"/src/img_1.aae", "/dst/x.aae"}};
  orchestration::worker_phase1(h, h, h, {});
  EXPECT_EQ(h.manifest, "/logs/old.jsonl");
  EXPECT_EQ(h.manifests_started, 0);
  EXPECT_EQ(h.phase_manifests.at("phase1"), "/logs/old.jsonl");
  EXPECT_TRUE(h.called("already(/logs/old.jsonl,any)"));
  // The tiles count the resumed run from zero: its scan and the files its interrupted part filed.
  EXPECT_TRUE(h.called("reset_live_diag"));
  EXPECT_TRUE(h.logged("\U0001F504 Resuming Phase 1 from checkpoint (2 file(s) already committed)..."));
  // Keyed by folder and lower-case stem; the sidecar gives no parent.
  ASSERT_EQ(h.parents_seen.size(), 1u);
  EXPECT_EQ(h.parents_seen.begin()->second, "/dst/Kestrix media/2020/a.jpg");
  EXPECT_EQ(h.parents_seen.begin()->first.second, "img_1");
}

// The steps build on each other in one settings object. With photos and videos both off, the
// sidecar types .aae and .xmp remain; switching photos on adds .jpg but not .mp4.
TEST(Phase1Endings, ExtensionSetsFollowTheProfileAndTheIncludeOptions) {
  orchestration::RunSettings s;
  s.include_photos = false;
  s.include_videos = false;
  EXPECT_EQ(orchestration::phase1_target_exts(s), (ExtSet{".aae", ".xmp"}));
  s.include_photos = true;
  EXPECT_EQ(orchestration::phase1_target_exts(s).count(".jpg"), 1u);
  EXPECT_EQ(orchestration::phase1_target_exts(s).count(".mp4"), 0u);
  s.profile = "movies";
  // include_videos is still false here: the movies profile takes the full video set whatever the
  // include options say, and music does the same with the audio set.
  EXPECT_EQ(orchestration::phase1_target_exts(s), VIDEO_EXTS);
  s.profile = "music";
  EXPECT_EQ(orchestration::phase1_target_exts(s), AUDIO_EXTS);
}

TEST(Phase1Endings, TheReportComparesWithTheHostsCountsWhenTheSnapshotHasNone) {
  FakeRunHost h = photos_host();
  // An object without any counts, as opposed to a missing key: the worker has to see that it holds
  // nothing and fall back to last_before, whose total of 9 must reach the report.
  h.keys["before_stats"] = JsonValue::object();
  BeforeStats last;
  last.total_files = 9;
  h.last_before = last.to_json();
  orchestration::worker_phase1(h, h, h, {});
  ASSERT_TRUE(h.report_before.has_value());
  EXPECT_EQ(h.report_before->total_files, 9);
}

// With no follow-up to hand over to, a failed report shows on the closing screen, which names the
// file and the reason. It remains a phase 1 ending, not an error screen, and the checkpoint is
// cleared.
TEST(Phase1Endings, AReportThatCouldNotBeWrittenIsNamedAtTheEndNeverASuccess) {
  struct Case {
    std::string fail;
    std::string screen_prefix;
  };
  const Case cases[] = {
      {"report_os", "phase1 unwritten: Collection_General_Report.html: "},
      {"report", "phase1 unwritten: Collection_General_Report.html: injected report failure"},
      {"audit_trail", "phase1 unwritten: Kestrix_Audit_Trail.csv: injected failure"},
  };
  for (const Case& c : cases) {
    FakeRunHost h = photos_host();
    h.fail.insert(c.fail);
    orchestration::worker_phase1(h, h, h, {});
    ASSERT_EQ(h.screens.size(), 1u) << c.fail;
    // Only the beginning is compared, so the "report_os" case fixes the file name and leaves the
    // system's own error text open.
    EXPECT_EQ(h.screens[0].rfind(c.screen_prefix, 0), 0u) << h.screens[0];
    EXPECT_EQ(h.cleared, 1) << "the files are all in: nothing to resume";
  }
  // The audit trail's failure is a log line of its own.
  FakeRunHost h = photos_host();
  h.fail.insert("audit_trail");
  orchestration::worker_phase1(h, h, h, {});
  EXPECT_TRUE(h.logged("\u26A0\uFE0F [REPORT ERROR] Could not write Kestrix_Audit_Trail.csv: injected failure"));
}

TEST(Phase1Endings, APageThatCouldNotBeWrittenLeavesTheOtherReportsNamedAtTheEnd) {
  // The page and the audit trail both failed while the cinema catalog was written: the end names
  // each missing one, and each has its log line.
  FakeRunHost h = photos_host();
  // A single injected step that makes two files fail. The screen lists the page first and the
  // audit trail second, parted by a semicolon.
  h.fail.insert("page_blocked");
  orchestration::worker_phase1(h, h, h, {});
  EXPECT_EQ(h.screens, std::vector<std::string>{"phase1 unwritten: Collection_General_Report.html: No space left on "
                                                "device; Kestrix_Audit_Trail.csv: injected failure"});
  EXPECT_TRUE(h.logged_prefix("\u26A0\uFE0F [REPORT I/O ERROR] Could not write HTML report: "));
  EXPECT_TRUE(h.logged("\u26A0\uFE0F [REPORT ERROR] Could not write Kestrix_Audit_Trail.csv: injected failure"));
  EXPECT_FALSE(h.logged_prefix("\u26A0\uFE0F [REPORT ERROR] Could not write Collection_General_Report.html"))
      << "the page's failure has one line";
  EXPECT_EQ(h.last_report_path, "<unset>");
  // A cancelled run's end names them too.
  FakeRunHost cancelled = photos_host();
  cancelled.fail.insert("audit_trail");
  // The cancel comes after the processor, so the run ends as cancelled and its screen still has to
  // name the missing CSV.
  cancelled.after_processor = [&cancelled] { cancelled.cancel = true; };
  orchestration::worker_phase1(cancelled, cancelled, cancelled, {});
  EXPECT_EQ(cancelled.screens, std::vector<std::string>{"cancelled unwritten: Kestrix_Audit_Trail.csv: injected failure"});
}

// Every text of a run's end with files or rows that did not reach the library, or folders that
// lead out through a link, is in the run's language: the error box, the status line made of it
// and the log's line.
TEST(Phase1Endings, TheErrorsOfAFrenchRunAreFrench) {
  const struct {
    std::int64_t files;
    int rows;
    std::vector<std::string> refused;
    std::string text;
  } rows[] = {
      {3, 0, {}, t_text("Français", "run_err_files_not_filed", {{"files", 3}})},
      {0, 2, {}, t_text("Français", "run_err_rows_not_written", {{"rows", 2}})},
      {4, 1, {}, t_text("Français", "run_err_files_and_rows", {{"files", 4}, {"rows", 1}})},
      {0, 0, {"/dst/Kestrix media/2021"}, t_text("Français", "run_err_link_folders", {{"folders", "'/dst/Kestrix media/2021'"}})},
  };
  for (const auto& row : rows) {
    FakeRunHost h = photos_host();
    h.s.lang = "Français";
    // Set before the run instead of from the hook. Rows without refused folders assign an empty
    // list, which leaves the file and row counts to decide the ending.
    h.refused_folders = row.refused;
    h.after_processor = [&h, &row] {
      h.not_transferred = row.files;
      fail_registrations(*h.catalog, row.rows);
    };
    orchestration::worker_phase1(h, h, h, {});
    EXPECT_EQ(h.screens, std::vector<std::string>{"error: " + row.text});
    EXPECT_TRUE(h.logged("\u274C [PHASE 1 ERRORS] " + row.text)) << row.text;
    // The expected text and the logged one are both looked up by key, so they would agree even if
    // the French entry were English. These checks on the words themselves catch that.
    EXPECT_EQ(row.text.find("could not"), std::string::npos) << row.text;
    EXPECT_EQ(row.text.find("lead outside"), std::string::npos) << row.text;
    // Picks the word to look for by the first kind of failure in the row: files give "fichier(s)",
    // otherwise rows give "ligne(s)", otherwise the folder word. The row with 4 files and 1
    // catalog row is looked up by its files.
    EXPECT_NE(row.text.find(row.files > 0 ? "fichier(s)" : row.rows > 0 ? "ligne(s)" : "dossier(s)"),
              std::string::npos)
        << row.text;
  }
  // The English texts stand as they were.
  EXPECT_EQ(orchestration::run_failures_text(2, 3, "English"),
            "2 file(s) could not be put into the library (each stays where it was); 3 catalog row(s) could not be "
            "written. See the log for each one.");
}

// A resumed run counts the files its interrupted part filed away from the sources (a move),
// which its scan no longer finds: as the scan counted them, and under the tile of the set-aside
// folder they went to. A file still at its source is the scan's, and a line whose source lies
// outside the run's source folders, or whose file is gone, counts nothing.
TEST(Phase1Endings, AResumedRunCountsTheFilesItsInterruptedPartMoved) {
  // Real folders are used here, because the outcome depends on which of the filed files exist and
  // how large they are.
  test::TempDir dir;
  const fs::path src = dir / "src";
  const fs::path dst = dir / "dst";
  // Creates a file of exactly `size` bytes and returns its path. The stream is a temporary that
  // closes at the end of its statement, so the full size is on disk before the worker looks.
  auto file = [](const fs::path& p, std::size_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    return p.string();
  };
  FakeRunHost h;
  h.s.dst_root = dst.string();
  h.s.source_dirs = {src.string()};
  h.keys["_is_resume"] = true;
  h.keys["_resume_manifest"] = (dir / "run.jsonl").string();
  // The set-aside folder comes from the same function the program offers for it, so the copy
  // placed in it can be matched to the "dups" tile.
  const std::string dups = get_quarantine_dir(dst.string(), "Exact_Duplicates", "photos");
  h.scanned = {(src / "DCIM" / "still_here.jpg").string()};
  // Six entries, three of which count: moved.jpg, copy.jpg and clip.mp4. still_here.jpg is also in
  // the scan, gone.jpg has a destination path but no file was made for it, and doc.jpg has its
  // source under dst, not under src. The sizes all differ, so a wrong entry would show in the
  // result.
  h.already = {
      {run_journal::source_key((src / "DCIM" / "moved.jpg").string()),
       file(dst / "Kestrix media" / "2021" / "06" / "photo_2021_06_01_000001.jpg", 2000)},
      {run_journal::source_key((src / "DCIM" / "copy.jpg").string()), file(fs::path(dups) / "copy.jpg", 3000)},
      {run_journal::source_key((src / "DCIM" / "clip.mp4").string()),
       file(dst / "Kestrix media" / "2021" / "06" / "video_2021_06_01_000001.mp4", 4000)},
      {run_journal::source_key((src / "DCIM" / "still_here.jpg").string()),
       file(dst / "Kestrix media" / "2021" / "06" / "photo_2021_06_01_000002.jpg", 5000)},
      {run_journal::source_key((src / "DCIM" / "gone.jpg").string()),
       (dst / "Kestrix media" / "2021" / "06" / "photo_2021_06_01_000003.jpg").string()},
      {run_journal::source_key((dst / "Kestrix media" / "2021" / "06" / "doc.jpg").string()),
       file(dst / "Kestrix Documents" / "doc.jpg", 6000)},
  };
  orchestration::worker_phase1(h, h, h, {});
  EXPECT_TRUE(h.called("already(" + (dir / "run.jsonl").string() + ",verify)"));
  // Sorted copy, since the order in which the files are counted is not part of what is checked.
  std::vector<std::string> counted = h.filed_before_resume;
  std::sort(counted.begin(), counted.end());
  // Each record is the name, the size and the tile, parted by blanks. A file that went into the
  // library proper has no tile, hence the trailing blank in "moved.jpg 2000 ".
  EXPECT_EQ(counted, (std::vector<std::string>{"clip.mp4 4000 ", "copy.jpg 3000 dups", "moved.jpg 2000 "}));
  // A run that is not a resume counts nothing of the kind.
  FakeRunHost fresh;
  // Settings, scan and filed entries are the same as before; the keys are not copied, so the
  // resume flag is the thing that is missing.
  fresh.s = h.s;
  fresh.scanned = h.scanned;
  fresh.already = h.already;
  orchestration::worker_phase1(fresh, fresh, fresh, {});
  EXPECT_TRUE(fresh.filed_before_resume.empty());
}
