// Resuming an interrupted run on the real main window with scripted questions and a recording
// stand-in for the pipeline: the phase decision, the log line, what is started, the "No" paths,
// the restoration table with wrong types, and the follow-up that replaces the ingest worker.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/crypto/secret_wrap.hpp"
#include "kestrix/platform/event.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"

using namespace kestrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Feeds hand-built or saved checkpoints to KestrixApp's resume entry points and checks which work
// they choose. ResumeApp overrides the methods that would start phases, refresh, revert or open
// the rollback window, so each call leaves a line in a shared list instead. Worker threads and the
// test thread both touch that list, which is why a mutex guards it. Tests queue dialog answers
// first, then resume, then wait for an event or close the thread registry before they trust what
// was recorded.
class ResumeApp : public KestrixApp {
 public:
  ResumeApp() {
    auto d = std::make_unique<ScriptedWindowDialogs>();
    dialogs = d.get();
    // Ownership moves to the app here, so the raw pointer kept above is only a handle for queueing
    // answers and reading which questions were shown.
    _set_window_dialogs(std::move(d));
  }
  // Closing has to happen in this destructor, not a base one: by then the mutex, list and event
  // below would be destroyed and the overrides no longer reachable by virtual call.
  ~ResumeApp() override { _thread_registry.close(); }  // the recording bodies use this object

  void _dispatch_phase1_thread(std::function<void(const ExecutionSnapshot&)> chained,
                               const std::optional<ExecutionSnapshot>& resume_snap) override {
    std::lock_guard g(m);
    calls.push_back("phase1");
    // The continuation is stored, not run, so a test decides when phase 1 counts as finished and
    // which snapshot it hands on.
    followup = std::move(chained);
    phase1_snap = resume_snap;
  }
  void _worker_continuous_pipeline(const ExecutionSnapshot& snap) override {
    {
      std::lock_guard g(m);
      calls.push_back("continuous");
      continuous_snap = snap;
    }
    // Set after the snapshot is stored and the lock released, so a test that has returned from the
    // wait can read continuous_snap without taking the mutex.
    continuous_ran.set();
  }
  void _refresh_html_report_safe(const std::string& dst, const std::optional<ExecutionSnapshot>&) override {
    std::lock_guard g(m);
    calls.push_back("refresh " + dst);
  }
  void _revert_manifest_to_original_state(const std::string& manifest, const std::string& dst) override {
    std::lock_guard g(m);
    calls.push_back("revert " + manifest + " " + dst);
  }
  void _open_rollback_center() override {
    std::lock_guard g(m);
    calls.push_back("rollback center");
  }
  // Returns a copy made under the lock, so the comparison in a test can't race with a worker that
  // is still adding entries.
  std::vector<std::string> recorded() {
    std::lock_guard g(m);
    return calls;
  }

  ScriptedWindowDialogs* dialogs = nullptr;
  std::mutex m;
  std::vector<std::string> calls;
  std::function<void(const ExecutionSnapshot&)> followup;
  std::optional<ExecutionSnapshot> phase1_snap;
  std::optional<ExecutionSnapshot> continuous_snap;
  platform::Event continuous_ran;
};

// Tk keeps a final newline of its own in a text widget; "end-1c" stops one character short to
// leave it out.
std::string pane_text(KestrixApp& app) { return app.eval(app.txt_log, "get", "1.0", "end-1c"); }

// True once the log pane shows `line` (log lines reach the pane through the interface queue).
bool pane_shows(KestrixApp& app, const std::string& line) {
  test::pump_until(app, [&] { return pane_text(app).find(line) != std::string::npos; });
  // The pane is read afresh, so the result depends on what is shown now and not on how the pumping
  // ended.
  return pane_text(app).find(line) != std::string::npos;
}

JsonValue checkpoint(JsonValue snapshot, JsonValue completed, const std::string& manifest = "") {
  JsonValue c = JsonValue::object();
  c["version"] = "v6.0.2";
  c["status"] = "running";
  c["saved_at"] = "2026-01-01T00:00:00";
  c["current_phase"] = "phase1";
  c["completed_phases"] = std::move(completed);
  c["manifest_file"] = manifest;
  c["snapshot"] = std::move(snapshot);
  return c;
}

}  // namespace

class ResumeSessionTest : public test::FreshHome {};

TEST_F(ResumeSessionTest, Phase1DoneAndSimilaritySelectedStartsTheContinuousPipelineDirectly) {
  ResumeApp app;
  // Phase 1 is selected but also listed as completed, and batch_p2 is off, so batch_p3 is the one
  // piece of work left. That must go straight to the continuous worker without passing through
  // phase 1.
  const JsonValue snap = {{"dst_root", (home / "Lib").string()}, {"profile", "photos"}, {"exec_p1", true},
                          {"batch_p2", false}, {"batch_p3", true}, {"before_stats", {{"photos", 7}}}};
  // The blanks around the manifest path are deliberate: both the run journal and the
  // _resume_manifest extra are expected to hold the trimmed "/logs/m.jsonl".
  app._resume_incomplete_session(checkpoint(snap, JsonValue::array({"phase1"}), "  /logs/m.jsonl "));
  // The worker runs on its own thread, so the record and continuous_snap mean nothing before this
  // event. Stopping on failure keeps the later checks from reading them too early.
  ASSERT_TRUE(app.continuous_ran.wait_for(30s));
  EXPECT_EQ(app.recorded(), std::vector<std::string>{"continuous"});
  EXPECT_TRUE(app.is_processing.load());
  // The run controls are locked for the run that goes on.
  for (const auto* b : {&app.btn_execute_org, &app.btn_rollback, &app.btn_history})
    EXPECT_EQ(dynamic_cast<RoundedButton&>(**b)._state, "disabled");
  EXPECT_EQ(dynamic_cast<RoundedButton&>(*app.btn_cancel_exec)._state, "normal");
  for (const std::string* chk : {&app.ui.chk_exec_p1, &app.ui.chk_exec_p2, &app.ui.chk_exec_p3})
    EXPECT_EQ(app.eval(*chk, "cget", "-state"), "disabled") << *chk;
  EXPECT_TRUE(pane_shows(app, "(completed phases: ['phase1'])...")) << pane_text(app);
  EXPECT_EQ(app._run_journal().primary().value_or(""), "/logs/m.jsonl");
  ASSERT_TRUE(app.continuous_snap.has_value());
  const ExecutionSnapshot& s = *app.continuous_snap;
  EXPECT_EQ(*s.extra("_is_resume"), true);
  EXPECT_EQ(*s.extra("_completed_phases"), JsonValue::array({"phase1"}));
  EXPECT_EQ(*s.extra("_resume_manifest"), "/logs/m.jsonl");
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(*s.extra("before_stats"), (JsonValue{{"photos", 7}}));
  EXPECT_EQ(app._last_run_before_stats, (JsonValue{{"photos", 7}}));
  EXPECT_EQ(s.dst_root, (home / "Lib").string());
  EXPECT_FALSE(app._restoring_state);
  // The recording worker returns without ending the run, so the flag is still true and is cleared
  // by hand before the app is destroyed.
  app.is_processing = false;
}

TEST_F(ResumeSessionTest, FreshRunChainsTheFollowUpWhichReplacesTheIngestWorkerAndLeavesNoThread) {
  ResumeApp app;
  // The snapshot carries no phase switches at all, and phase 1 is still expected to start: a
  // missing switch doesn't count as switched off.
  app._resume_incomplete_session(checkpoint({{"profile", "photos"}}, JsonValue::array()));
  EXPECT_TRUE(pane_shows(app, "(completed phases: ['none'])..."));
  ASSERT_EQ(app.recorded(), std::vector<std::string>{"phase1"});
  ASSERT_TRUE(app.followup);
  ASSERT_TRUE(app.phase1_snap.has_value());
  // The ingest worker runs in the registry and hands its slot to the follow-up from its own thread.
  ExecutionSnapshot after = *app.phase1_snap;
  // Imitates what a finished ingest hands on: the resume snapshot with phase1 added to its
  // completed list. The continuous worker must receive this copy, not the one the resume began
  // with.
  after.set_extra("_completed_phases", JsonValue::array({"phase1"}));
  // The follow-up is called from inside the worker that holds the active slot. Replacing it can't
  // wait for that worker to end, since a thread that joins itself never returns; the old one has
  // to be retired and joined later.
  app._start_active_worker("IngestWorker", [&app, after](const platform::Event&) { app.followup(after); });
  ASSERT_TRUE(app.continuous_ran.wait_for(30s));
  EXPECT_EQ(*app.continuous_snap->extra("_completed_phases"), JsonValue::array({"phase1"}));
  EXPECT_TRUE(app._thread_registry.wait_for(KestrixHostProtocol::ACTIVE_WORKER_SLOT, 30s));
  // Polls for at most 3000 rounds of about 1 ms. It ends early once a retired thread has been
  // joined or no more than one thread is left unjoined.
  for (int i = 0; i < 3000 && app._thread_registry.join_retired() == 0 && app._thread_registry.unjoined_count() > 1; ++i)
    std::this_thread::sleep_for(1ms);
  app._thread_registry.close();
  EXPECT_EQ(app._thread_registry.unjoined_count(), 0u);
}

TEST_F(ResumeSessionTest, AllPhasesDoneClearsTheCheckpointAndStartsNothing) {
  ResumeApp app;
  // The checkpoint itself is passed as an argument below; this file exists only so that its
  // removal can be seen.
  test::write_file(app.incomplete_session_path, "{\"snapshot\": {}}");
  // Movies: the document pass never runs, even with batch_p2 set.
  app._resume_incomplete_session(checkpoint({{"profile", "movies"}, {"batch_p2", true}},
                                            JsonValue::array({"phase1", "phase3"})));
  EXPECT_TRUE(app.recorded().empty());
  EXPECT_FALSE(fs::exists(app.incomplete_session_path));
  EXPECT_TRUE(pane_shows(app, "\u2714 All phases from checkpoint were already completed."));
  EXPECT_EQ(app.var_profile.get(), "movies");  // the restored settings stay
  EXPECT_FALSE(app.is_processing.load());
}

TEST_F(ResumeSessionTest, NoNoWithEmptyDestinationsStartsNoRefreshAndNoYesWithVanishedManifestOpensRollbackUnlessNothingWasJournalled) {
  {
    ResumeApp app;
    test::write_file(app.incomplete_session_path, "{\"snapshot\": {}}");
    app.var_dst.set("   ");
    // Answers are used in the order queued: the first declines the resume, the second answers the
    // question about undoing the run. False then true therefore leads to a revert or the rollback
    // window.
    app.dialogs->answer_yes_no(false);
    app.dialogs->answer_yes_no(false);
    EXPECT_TRUE(app._handle_incomplete_session_choice(checkpoint({{"dst_root", ""}}, JsonValue::array())));
    // Joins whatever was started, so an empty record means no refresh ran, not that one was still
    // on its way.
    app._thread_registry.close();
    EXPECT_TRUE(app.recorded().empty());
    EXPECT_FALSE(fs::exists(app.incomplete_session_path));
    EXPECT_TRUE(pane_shows(app, "Incomplete process cancelled by user."));
    EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), app.t("status_ready"));
    ASSERT_EQ(app.dialogs->shown("yesno").size(), 2u);
  }
  {
    ResumeApp app;
    app.dialogs->answer_yes_no(false);
    app.dialogs->answer_yes_no(false);
    app._handle_incomplete_session_choice(checkpoint({{"dst_root", " /lib "}}, JsonValue::array()));
    app._thread_registry.close();  // the refresh ran on an owned thread, joined here
    EXPECT_EQ(app.recorded(), std::vector<std::string>{"refresh /lib"});
  }
  {
    // The manifest is gone, its copy in the library's history folder is there: the rollback
    // window can still find the run.
    ResumeApp app;
    fs::create_directories(home / "Lib" / "Kestrix History");
    // An empty file is enough, because the choice rests on a copy with the manifest's file name
    // being there, not on its contents.
    test::write_file(home / "Lib" / "Kestrix History" / "gone.jsonl", "");
    app.dialogs->answer_yes_no(false);
    app.dialogs->answer_yes_no(true);
    app._handle_incomplete_session_choice(
        checkpoint({{"dst_root", (home / "Lib").string()}}, JsonValue::array(), (home / "gone.jsonl").string()));
    EXPECT_EQ(app.recorded(), std::vector<std::string>{"rollback center"});
  }
  {
    // No copy of the manifest anywhere: the run journalled nothing, and its revert says so.
    ResumeApp app;
    app.dialogs->answer_yes_no(false);
    app.dialogs->answer_yes_no(true);
    app._handle_incomplete_session_choice(
        checkpoint({{"dst_root", (home / "Lib2").string()}}, JsonValue::array(), (home / "never.jsonl").string()));
    EXPECT_EQ(app.recorded(),
              std::vector<std::string>{"revert " + (home / "never.jsonl").string() + " " + (home / "Lib2").string()});
  }
  {
    ResumeApp app;
    const std::string manifest = (home / "m.jsonl").string();
    test::write_file(manifest, "");
    app.dialogs->answer_yes_no(false);
    app.dialogs->answer_yes_no(true);
    app._handle_incomplete_session_choice(checkpoint({{"dst_root", "/lib"}}, JsonValue::array(), manifest));
    EXPECT_EQ(app.recorded(), std::vector<std::string>{"revert " + manifest + " /lib"});
  }
}

TEST_F(ResumeSessionTest, RestorationTableTakesOnlyValuesOfTheRightType) {
  ResumeApp app;
  // These start out false so that a loose conversion would show: neither the number 1 nor the text
  // "true" may switch them on.
  app.var_copy_only.set(false);
  app.var_dry_run.set(false);
  app.var_coll_suffix.set("keep");
  const std::string token = dpapi_encrypt_text("the-key");
  std::vector<std::string> many;
  // Twelve folders, then a repeat and a subfolder of one of them, make fourteen entries, of which
  // the restored list keeps ten.
  for (int i = 0; i < 12; ++i) many.push_back("/src/d" + std::to_string(i));
  many.push_back("/src/d1");
  many.push_back("/src/d1/sub");
  const JsonValue snap = {{"source_dirs", many}, {"profile", "docs"},         {"coll_suffix", "   "},
                          {"struct_idx", 99},    {"copy_only", 1},            {"dry_run", "true"},
                          {"shutdown", true},    {"opensub_api_key", token}, {"exec_p1", false},
                          {"batch_p2", false},   {"batch_p3", false}};
  const std::string profile_before = app.var_profile.get();
  app._resume_incomplete_session(checkpoint(snap, JsonValue::array()));  // nothing to run
  EXPECT_FALSE(app._restoring_state);
  EXPECT_EQ(app.source_dirs.size(), 10u);
  EXPECT_EQ(app.var_profile.get(), profile_before);  // "docs" is no profile
  EXPECT_EQ(app.var_coll_suffix.get(), "keep");
  EXPECT_FALSE(app.var_copy_only.get());
  EXPECT_FALSE(app.var_dry_run.get());
  EXPECT_TRUE(app.var_shutdown.get());
  EXPECT_EQ(app.var_opensub_api_key.get(), "the-key");
  const auto values = app.call({app.combo_struct, "cget", "-values"}).as_list();
  // Position 99 is past the end and is pulled back to the last entry, so with n choices the
  // selection is n - 1.
  EXPECT_EQ(app.call({app.combo_struct, "current"}).as_int(), static_cast<long long>(values.size()) - 1);
  // A negative position selects the first; a boolean is no position.
  app._resume_incomplete_session(checkpoint({{"struct_idx", -4}, {"exec_p1", false}, {"batch_p2", false},
                                             {"batch_p3", false}},
                                            JsonValue::array()));
  EXPECT_EQ(app.call({app.combo_struct, "current"}).as_int(), 0);
  app._resume_incomplete_session(checkpoint({{"struct_idx", true}, {"exec_p1", false}, {"batch_p2", false},
                                             {"batch_p3", false}},
                                            JsonValue::array()));
  // The selection was already 0, so this fails if true is taken as the number 1 and picks the
  // second entry.
  EXPECT_EQ(app.call({app.combo_struct, "current"}).as_int(), 0);
  // A missing profile switches to photos.
  app._resume_incomplete_session(checkpoint({{"exec_p1", false}, {"batch_p2", false}, {"batch_p3", false}},
                                            JsonValue::array()));
  // An absent profile and an unknown one differ: "docs" left the current value alone, while no
  // entry at all selects photos.
  EXPECT_EQ(app.var_profile.get(), "photos");
}

TEST_F(ResumeSessionTest, ResumeCancelledButtonDuringARunDoesNothingAndWithoutCheckpointTidiesUp) {
  ResumeApp app;
  app.is_processing = true;
  app._resume_cancelled_button_clicked();
  app.is_processing = false;
  EXPECT_TRUE(app.recorded().empty());
  app._resume_cancelled_button_clicked();  // no checkpoint
  EXPECT_TRUE(app.recorded().empty());
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), app.t("status_ready"));
  // With a checkpoint it resumes at once, without a question.
  ExecutionSnapshot snap;
  snap.dst_root = (home / "Lib").string();
  // A fixed text replaces the time of saving; the resume below works although "t" is no date.
  app._checkpoint_clock = [] { return std::string("t"); };
  // The completed list is empty, so the click that follows has to begin with phase 1.
  app._save_incomplete_session(snap, "phase1", {}, "");
  app._resume_cancelled_button_clicked();
  EXPECT_EQ(app.recorded(), std::vector<std::string>{"phase1"});
  EXPECT_TRUE(app.dialogs->shown("yesno").empty());
}
