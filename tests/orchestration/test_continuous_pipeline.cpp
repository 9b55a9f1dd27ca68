// The continuous worker of Phases 2 and 3 against a recording host: checkpoints, the phases the
// profile and the completed list allow, the clusters kept for review, cancels, a simulation that
// leaves earlier clusters in place, failures, and exactly one screen in every case.

#include <gtest/gtest.h>

#include "fake_run_host.hpp"
#include "kestrix/orchestration/run_steps.hpp"

using namespace kestrix;
using kestrix::test::FakeRunHost;

namespace {

// The manifest is already set, so the worker goes on with it instead of starting one. Tests about
// starting a manifest have to empty it first.
FakeRunHost host_for(const std::string& profile) {
  FakeRunHost h;
  h.s.dst_root = "/dst";
  h.s.profile = profile;
  h.manifest = "/logs/m.jsonl";
  return h;
}

// Copies each C string into the vector, so a pointer into a temporary string is fine as long as it
// lives until the end of the expression.
std::vector<std::string> names(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

}  // namespace

// Three different counts keep the sources of the messages apart: 4 documents for phase 2, 5
// clusters detected, and 3 left after isolation. The log and the published count must both say 3,
// not 5. Each checkpoint lists what was complete when its phase began, so phase 2 is missing from
// the first and present in the second.
TEST(ContinuousPipeline, BothPhasesWithThreeClustersLeftKeepThemForReview) {
  FakeRunHost h = host_for("photos");
  h.keys["_completed_phases"] = JsonValue::array({"phase1"});
  h.docs = 4;
  h.detected = 5;
  h.left_after_isolation = 3;
  orchestration::worker_continuous_pipeline(h, h, h);
  EXPECT_EQ(h.screens, names({"pipeline"}));
  ASSERT_EQ(h.checkpoints.size(), 2u);
  EXPECT_EQ(h.checkpoints[0].phase, "phase2");
  EXPECT_EQ(h.checkpoints[0].completed, names({"phase1"}));
  EXPECT_EQ(h.checkpoints[1].phase, "phase3");
  EXPECT_EQ(h.checkpoints[1].completed, names({"phase1", "phase2"}));
  EXPECT_EQ(h.checkpoints[1].status, "running");
  EXPECT_EQ(h.checkpoints[1].manifest, "/logs/m.jsonl");
  EXPECT_EQ(h.cleared, 1);
  EXPECT_EQ(h.refreshes, 1);
  EXPECT_EQ(h.published, 3u);
  EXPECT_EQ(h.cache_saves, 1);
  EXPECT_EQ(h.cache_profile, "photos");
  EXPECT_EQ(h.cache_clears, 0);
  EXPECT_EQ(h.curation, names({"phase2", "phase3"}));
  EXPECT_EQ(*h.run_key("_completed_phases"), JsonValue::array({"phase1", "phase2", "phase3"}));
  EXPECT_TRUE(h.logged("\u2714 Phase 2 Completed: 4 document(s) isolated in 'Kestrix Documents'."));
  EXPECT_TRUE(h.logged("\u2714 Phase 3 detected 3 similarity cluster(s). Click Phase 3 'Curate' to review and decide."));
  EXPECT_EQ(h.manifests_started, 0);
}

// A phase can be left out by the profile or by the completed list. Even with both phases already
// done, the run still refreshes the report, clears the checkpoint and shows its one screen.
TEST(ContinuousPipeline, OtherProfilesSkipPhase2AndDoneListsSkipTheirPhases) {
  {
    FakeRunHost h = host_for("music");
    orchestration::worker_continuous_pipeline(h, h, h);
    EXPECT_FALSE(h.called("documents"));
    EXPECT_TRUE(h.called("detect"));
    EXPECT_FALSE(h.logged_prefix("\u25B6 [Phase 2]"));
    EXPECT_EQ(h.screens, names({"pipeline"}));
  }
  {
    FakeRunHost h = host_for("photos");
    h.keys["_completed_phases"] = JsonValue::array({"phase2", "phase3"});
    orchestration::worker_continuous_pipeline(h, h, h);
    EXPECT_TRUE(h.checkpoints.empty());
    EXPECT_FALSE(h.called("documents"));
    EXPECT_FALSE(h.called("detect"));
    EXPECT_EQ(h.cleared, 1);
    EXPECT_EQ(h.refreshes, 1);
    EXPECT_EQ(h.screens, names({"pipeline"}));
  }
}

// Two ways lead to zero clusters: none detected, where isolation is not called, and 2 detected of
// which isolation leaves 0. Both must clear the cache, or clusters from an earlier run would still
// be offered for review.
TEST(ContinuousPipeline, NothingFoundOrEverythingResolvedClearsTheCache) {
  for (const std::size_t detected : {std::size_t{0}, std::size_t{2}}) {
    FakeRunHost h = host_for("photos");
    // With this off, phase 2 opens no curation either, so the empty list below also shows that
    // phase 3 opened none.
    h.s.batch_p2 = false;
    h.detected = detected;
    h.left_after_isolation = 0;
    orchestration::worker_continuous_pipeline(h, h, h);
    EXPECT_EQ(h.called("isolate"), detected > 0);
    EXPECT_EQ(h.cache_clears, 1);
    EXPECT_EQ(h.cache_saves, 0);
    EXPECT_TRUE(h.curation.empty());
    EXPECT_TRUE(h.logged("\u2714 Phase 3 Completed: 0 similar clusters detected."));
    EXPECT_EQ(h.screens, names({"pipeline"}));
  }
}

// The cancel comes once from the run's own flag and once from the phase 2 pass. Either way the
// running checkpoint is followed by a cancelled one whose completed list still holds only phase 1,
// so phase 2 does not count as done.
TEST(ContinuousPipeline, CancelInPhase2LeavesACancelledCheckpointAndSkipsPhase3) {
  for (const bool by_pass : {false, true}) {
    FakeRunHost h = host_for("photos");
    h.keys["_completed_phases"] = JsonValue::array({"phase1"});
    if (by_pass) h.phase2_cancel = true;
    else h.cancel = true;
    orchestration::worker_continuous_pipeline(h, h, h);
    EXPECT_FALSE(h.called("detect"));
    ASSERT_EQ(h.checkpoints.size(), 2u);
    EXPECT_EQ(h.checkpoints[1].phase, "phase2");
    EXPECT_EQ(h.checkpoints[1].status, "cancelled");
    EXPECT_EQ(h.checkpoints[1].completed, names({"phase1"}));
    EXPECT_EQ(h.refreshes, 1);
    EXPECT_EQ(h.cleared, 0);
    EXPECT_TRUE(h.logged("\u23F9 Phase 2 paused/cancelled safely. Checkpoint saved."));
    EXPECT_EQ(h.screens, names({"cancelled"}));
  }
}

// A stop reason wins over a cancel: phase2_cancel alone would end with the "cancelled" screen, but
// with a reason set the error screen appears. In the second round nothing cancels, and the reason
// still turns the end into an error and keeps the checkpoint.
TEST(ContinuousPipeline, AStopForSafetyInPhase2OrAfterPhase3EndsWithTheErrorScreen) {
  for (const bool in_phase2 : {true, false}) {
    FakeRunHost h = host_for("photos");
    h.keys["_completed_phases"] = JsonValue::array({"phase1"});
    h.stop_reason = "The library folder '/dst' is gone";
    if (in_phase2) h.phase2_cancel = true;
    orchestration::worker_continuous_pipeline(h, h, h);
    EXPECT_TRUE(h.called("guards(/dst)"));
    EXPECT_EQ(h.screens, names({"error: The library folder '/dst' is gone"})) << in_phase2;
    EXPECT_EQ(h.cleared, 0);
    EXPECT_TRUE(h.logged("\u274C [PIPELINE ERROR] The library folder '/dst' is gone"));
  }
}

// No step throws here; the refused folder alone turns the end into an error, and the checkpoint is
// not cleared.
TEST(ContinuousPipeline, LibraryFoldersThatLeadOutEndThePipelineWithTheErrorScreen) {
  FakeRunHost h = host_for("photos");
  h.keys["_completed_phases"] = JsonValue::array({"phase1"});
  h.refused_folders = {"/dst/Kestrix Quarantine"};
  orchestration::worker_continuous_pipeline(h, h, h);
  const std::string text =
      "The library folder(s) '/dst/Kestrix Quarantine' lead outside the library through a link: their files were "
      "not written and stay at their sources";
  EXPECT_EQ(h.screens, std::vector<std::string>{"error: " + text});
  EXPECT_EQ(h.cleared, 0);
  EXPECT_TRUE(h.logged("\u274C [PIPELINE ERROR] " + text));
}

// Files left behind do not cut the run short: the report is refreshed once before the error
// screen, whereas a step that throws skips the refresh.
TEST(ContinuousPipeline, FilesOfThePassesThatDidNotReachTheirPlaceEndWithTheErrorAndTheirCount) {
  FakeRunHost h = host_for("photos");
  h.keys["_completed_phases"] = JsonValue::array({"phase1"});
  h.not_transferred = 2;
  orchestration::worker_continuous_pipeline(h, h, h);
  const std::string text =
      "2 file(s) could not be put into the library (each stays where it was). See the log for each one.";
  EXPECT_EQ(h.screens, names({("error: " + text).c_str()}));
  EXPECT_TRUE(h.logged("\u274C [PIPELINE ERROR] " + text));
  EXPECT_EQ(h.refreshes, 1) << "the report still shows what went in";
}

// The movies profile has no phase 2, so the two checkpoints are the running and the cancelled one
// of phase 3. Saves and clears must both be 0: a count taken from a cancelled detection is no
// ground for replacing or dropping the cached clusters.
TEST(ContinuousPipeline, CancelDuringDetectionCachesNothingAndDoesNotIsolate) {
  FakeRunHost h = host_for("movies");
  h.detected = 3;
  // The lambda holds a reference to the host that stores it, so the host must not be copied or
  // moved after this.
  h.during_detection = [&h] { h.cancel = true; };
  orchestration::worker_continuous_pipeline(h, h, h);
  EXPECT_FALSE(h.called("isolate"));
  EXPECT_FALSE(h.called("publish"));
  EXPECT_EQ(h.cache_saves + h.cache_clears, 0);
  ASSERT_EQ(h.checkpoints.size(), 2u);
  EXPECT_EQ(h.checkpoints[1].phase, "phase3");
  EXPECT_EQ(h.checkpoints[1].status, "cancelled");
  EXPECT_EQ(h.screens, names({"cancelled"}));
}

// Two clusters are left after isolation, which in a real run would be published and cached. Here
// the cache is neither written nor cleared. The host itself drops checkpoints in a dry run, so the
// empty list does not show whether the worker asked for one.
TEST(ContinuousPipeline, ADryRunLeavesTheClustersAnEarlierRunKeptForReview) {
  FakeRunHost h = host_for("photos");
  h.s.dry_run = true;
  h.manifest = "";
  h.detected = 2;
  h.left_after_isolation = 2;
  orchestration::worker_continuous_pipeline(h, h, h);
  EXPECT_EQ(h.manifests_started, 0);
  EXPECT_TRUE(h.checkpoints.empty());
  EXPECT_FALSE(h.called("publish"));
  EXPECT_EQ(h.cache_saves, 0);
  EXPECT_EQ(h.cache_clears, 0) << "a simulation changes nothing";
  // (the curation buttons themselves stay locked while the dry-run setting is on)
  EXPECT_EQ(h.curation, names({"phase2"}));
  EXPECT_FALSE(h.logged_prefix("\u2714 Phase 3 detected"));
  EXPECT_EQ(h.screens, names({"pipeline"}));
}

// A resume manifest takes precedence over the current one, and the spaces around its path are
// trimmed. One made only of spaces counts as absent; with no current manifest either, a new one
// starts, early enough for the first checkpoint to carry its path.
TEST(ContinuousPipeline, TheManifestOfTheRunGoesOnOrANewOneStarts) {
  {
    FakeRunHost h = host_for("music");
    h.manifest = "/logs/current.jsonl";
    h.keys["_resume_manifest"] = " /logs/resumed.jsonl ";
    orchestration::worker_continuous_pipeline(h, h, h);
    EXPECT_EQ(h.manifest, "/logs/resumed.jsonl");
    EXPECT_EQ(h.manifests_started, 0);
  }
  {
    FakeRunHost h = host_for("music");
    h.manifest = "";
    h.keys["_resume_manifest"] = "   ";
    orchestration::worker_continuous_pipeline(h, h, h);
    EXPECT_EQ(h.manifests_started, 1);
    EXPECT_EQ(h.checkpoints[0].manifest, "/logs/manifest_new.jsonl");
  }
}

// A throw in phase 2 leaves one running checkpoint, with no refresh and no clearing. In the cancel
// case the failure hits the saving of the cancelled checkpoint itself, and the run must still end
// with "cancelled" alone, not with an error or a second screen.
TEST(ContinuousPipeline, FailuresEndWithTheErrorScreenAndACancelBranchStillEndsCancelledOnce) {
  {
    FakeRunHost h = host_for("photos");
    h.fail.insert("documents");
    orchestration::worker_continuous_pipeline(h, h, h);
    EXPECT_FALSE(h.called("detect"));
    EXPECT_EQ(h.screens, names({"error: injected documents failure"}));
    EXPECT_TRUE(h.logged("\u274C [PIPELINE ERROR] injected documents failure"));
    ASSERT_EQ(h.checkpoints.size(), 1u);
    EXPECT_EQ(h.checkpoints[0].status, "running");
    EXPECT_EQ(h.refreshes, 0);
    EXPECT_EQ(h.cleared, 0);
  }
  {
    FakeRunHost h = host_for("photos");
    h.fail.insert("manifest");
    // Without this the worker would keep the manifest from host_for, and the injected failure
    // would not be reached.
    h.manifest = "";
    orchestration::worker_continuous_pipeline(h, h, h);
    EXPECT_EQ(h.screens, names({"error: injected manifest failure"}));
  }
  {
    FakeRunHost h = host_for("photos");
    h.cancel = true;
    h.fail.insert("cancel_checkpoint");
    orchestration::worker_continuous_pipeline(h, h, h);
    EXPECT_EQ(h.screens, names({"cancelled"}));
    EXPECT_FALSE(h.logged_prefix("\u274C [PIPELINE ERROR]"));
  }
}

TEST(ContinuousPipeline, TheEndNamesAReportTheRefreshCouldNotWriteAndForgetsOneItWroteAgain) {
  // Phase 1 could not write its page; the refresh at the end writes it: a plain success.
  {
    FakeRunHost h = host_for("photos");
    h.s.source_dirs = {"/src"};
    h.fail.insert("report");
    // Phase 1 gets the pipeline as its continuation, on the same host, so the failed page is
    // carried over to the refresh. The single "pipeline" screen shows that phase 1 put up none of
    // its own.
    orchestration::worker_phase1(h, h, h, [&] { orchestration::worker_continuous_pipeline(h, h, h); });
    EXPECT_EQ(h.screens, names({"pipeline"}));
  }
  // The refresh cannot write it either: the end says so.
  {
    FakeRunHost h = host_for("music");
    h.fail.insert("refresh");
    orchestration::worker_continuous_pipeline(h, h, h);
    EXPECT_EQ(h.screens, names({"pipeline unwritten: Collection_General_Report.html: injected refresh failure"}));
  }
}
