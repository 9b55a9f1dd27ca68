// The run-button switch, the resume-cancelled button as the checkpoint says, and the live
// progress line with its trackers, on the real main window.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "support/screenshot.hpp"

using namespace kestrix;

namespace {

// Builds a real main window under a fresh home, calls its end-of-run and button-switch methods
// directly, and reads the outcome back through Tk queries, button fields and, in one test, screen
// pixels. No pipeline runs: a test sets `is_processing` itself before the call that should react
// to it. Two subclasses keep the window from waiting or acting outside the test, one by silencing
// the start-up question, the other by scripting the dialogs and counting shutdown requests.
// Tracker checks read the map under the application's own lock.
RoundedButton& button(const std::shared_ptr<tk::Widget>& w) { return *dynamic_cast<RoundedButton*>(w.get()); }

// Wall-clock seconds with their fraction, the form in which these tests hand a pass's start time
// to the ETA update.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// `winfo manager` names the geometry manager in charge of a widget and is empty once the widget is
// unpacked, so this tells hidden from shown without needing the window on screen.
bool packed(KestrixApp& app, const std::shared_ptr<tk::Widget>& w) {
  return app.eval("winfo", "manager", button(w).path()) == "pack";
}

}  // namespace

class RunButtonsTest : public test::FreshHome {};

// Needs no window: the line is built by a static method from the counts and figures alone, hence a
// plain TEST without the fixture.
TEST(ProgressLine, Table) {
  struct Case {
    std::int64_t processed, total;
    // Percentage, items per second and the remaining time as text, in that order.
    EtaUpdate figures;
    std::string expected;
  };
  // Figures are rounded to one decimal (21.73 gives 21.7%, 12.34 gives 12.3/s). A rate of 0.0
  // drops the rate part, and a time still unknown ("...") goes without the tilde.
  const Case cases[] = {
      {1234, 5678, {21.73, 12.34, "0:05:59"}, "Phase 1 (Photos): 1,234/5,678 (21.7%) | 12.3/s | ETA: ~0:05:59"},
      {1, 5678, {0.0, 0.0, "..."}, "Phase 1 (Photos): 1/5,678 (0.0%) | ETA: ..."},
      {1000000, 1000000, {100.0, 2.0, "0:00:00"}, "Phase 1 (Photos): 1,000,000/1,000,000 (100.0%) | 2.0/s | ETA: ~0:00:00"},
      {0, 12, {0.0, 0.0, "..."}, "Phase 1 (Photos): 0/12 (0.0%) | ETA: ..."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PipelineIngestMixin::_progress_line("Phase 1 (Photos)", c.processed, c.total, c.figures), c.expected);
}

TEST_F(RunButtonsTest, TrackersKeyedByLabelAndStartWithLagAndAtMostSix) {
  KestrixApp app;
  // Thirty seconds back, so that a tracker counting from its first update instead of the pass's
  // start would show almost nothing elapsed.
  const double start = now_seconds() - 30.0;
  app._update_pipeline_ui_eta(1, 100, start, "Phase 1 (Photos)");
  {
    // The guard lives in its own block, so the test has let go of the trackers' lock before it
    // calls the application again.
    std::lock_guard g(app._eta_trackers_lock);
    ASSERT_EQ(app._eta_trackers.size(), 1u);
    EXPECT_GE(app._eta_trackers.begin()->second.active_elapsed(), 29.9);  // counts from the pass's start
  }
  // Same label, but another start time: the key is the pair of both, so a second tracker appears
  // beside the first.
  app._update_pipeline_ui_eta(1, 100, now_seconds() + 100.0, "Phase 1 (Photos)");  // future: lag 0
  {
    std::lock_guard g(app._eta_trackers_lock);
    ASSERT_EQ(app._eta_trackers.size(), 2u);
    for (auto& [key, tracker] : app._eta_trackers) {
      // Picks out the future tracker: its key holds about start + 130, while the other key holds
      // start itself.
      if (key.second > start + 60) {
        EXPECT_LT(tracker.active_elapsed(), 5.0);
      }
    }
  }
  // Label and start match the first tracker, so the new total of 200 takes over that entry and the
  // map stays at two.
  app._update_pipeline_ui_eta(2, 200, start, "Phase 1 (Photos)");  // another total: replaced
  {
    std::lock_guard g(app._eta_trackers_lock);
    EXPECT_EQ(app._eta_trackers.size(), 2u);
  }
  // Four new labels on top of the two trackers present bring the map to its limit of six.
  for (int i = 0; i < 4; ++i) app._update_pipeline_ui_eta(1, 10, start, "Pass " + std::to_string(i));
  {
    std::lock_guard g(app._eta_trackers_lock);
    EXPECT_EQ(app._eta_trackers.size(), 6u);
  }
  // A new key that meets a full map empties it first, which leaves this tracker alone.
  app._update_pipeline_ui_eta(1, 10, start, "Seventh");
  {
    std::lock_guard g(app._eta_trackers_lock);
    ASSERT_EQ(app._eta_trackers.size(), 1u);
    EXPECT_EQ(app._eta_trackers.begin()->first.first, "Seventh");
  }
  // Six trackers again, then one of them reports another total: the map is emptied first, so
  // only its fresh tracker remains.
  for (int i = 0; i < 5; ++i) app._update_pipeline_ui_eta(1, 10, start, "Pass " + std::to_string(i));
  {
    // "Seventh" from the step before plus "Pass 0" to "Pass 4" make six.
    std::lock_guard g(app._eta_trackers_lock);
    ASSERT_EQ(app._eta_trackers.size(), 6u);
  }
  app._update_pipeline_ui_eta(1, 20, start, "Pass 2");
  {
    std::lock_guard g(app._eta_trackers_lock);
    ASSERT_EQ(app._eta_trackers.size(), 1u);
    EXPECT_EQ(app._eta_trackers.begin()->first.first, "Pass 2");
    EXPECT_EQ(app._eta_trackers.begin()->second.total(), 20);
  }
  app._update_pipeline_ui_eta(1, 10, start, "Seventh");
  // `rfind(prefix, 0) == 0` asks whether the text starts with the prefix. The percentage, rate and
  // time after it are left out of the comparison because the last two depend on when the test
  // runs.
  test::pump_until(app, [&] { return app.eval(app.lbl_status, "cget", "-text").rfind("Seventh: 1/10 (", 0) == 0; });
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text").rfind("Seventh: 1/10 (", 0), 0u);
}

namespace {

// The main window without its start-up question about an incomplete session: the checkpoint this
// test writes would otherwise be asked about once the start-up timer fires (on a slow run, inside
// one of the test's `update` calls), and the question would wait for an answer.
class NoStartupQuestionApp : public KestrixApp {
 public:
  void _check_incomplete_session_on_startup() override {}
};

}  // namespace

TEST_F(RunButtonsTest, RunningLocksTheButtonsAndHidesResumeIdleShowsItWhileACheckpointExists) {
  NoStartupQuestionApp app;
  ExecutionSnapshot snap;
  // The checkpoint must exist before the switch to idle below, since the resume button is shown
  // only while there is one to resume.
  app._save_incomplete_session(snap, "phase1", {}, "", "cancelled");
  app._set_pipeline_buttons_state(true);
  EXPECT_TRUE(packed(app, app.btn_resume_cancelled));
  EXPECT_EQ(app.eval("pack", "info", button(app.btn_resume_cancelled).path()).find("-padx {8 0}") != std::string::npos,
            true)
      << app.eval("pack", "info", button(app.btn_resume_cancelled).path());
  EXPECT_EQ(button(app.btn_pause_resume)._state, "disabled");
  EXPECT_EQ(button(app.btn_execute_org)._state, "normal");
  // The rows hold widget paths; taking their addresses lets one loop query the three phase
  // checkboxes without copying the strings.
  for (const std::string* chk : {&app.ui.chk_exec_p1, &app.ui.chk_exec_p2, &app.ui.chk_exec_p3})
    EXPECT_EQ(app.eval(*chk, "cget", "-state"), "normal") << *chk;
  // Lets Tk lay out and draw the packed button before the window is grabbed.
  app("update");
  const test::Screenshot idle = test::grab_window(app, ".");
  idle.save_png(test::screenshot_dir() + "/run_bar_idle_with_checkpoint.png");
  // Where the resume button stands while idle, in window coordinates (its centre).
  const std::string resume = button(app.btn_resume_cancelled).path();
  // Both root positions are screen coordinates, so their difference is the offset within the
  // window. With the button at 500, the window at 100 and a width of 60, the centre is 500 - 100 +
  // 30 = 430. It has to be measured now, while the button is still packed.
  const int rx = static_cast<int>(app.call({"winfo", "rootx", resume}).as_int() - app.call({"winfo", "rootx", "."}).as_int() +
                                  app.call({"winfo", "width", resume}).as_int() / 2);
  const int ry = static_cast<int>(app.call({"winfo", "rooty", resume}).as_int() - app.call({"winfo", "rooty", "."}).as_int() +
                                  app.call({"winfo", "height", resume}).as_int() / 2);

  app.is_processing = true;
  app._set_pipeline_buttons_state(false);
  EXPECT_FALSE(packed(app, app.btn_resume_cancelled));
  EXPECT_EQ(button(app.btn_execute_org)._state, "disabled");
  EXPECT_EQ(button(app.btn_rollback)._state, "disabled");
  EXPECT_EQ(button(app.btn_pause_resume)._state, "normal");
  EXPECT_EQ(button(app.btn_cancel_exec)._state, "normal");
  // A set pause event means "not paused", so a new run starts with its gate open and no cancel
  // pending.
  EXPECT_TRUE(app._pause_event.is_set());
  EXPECT_FALSE(app._cancel_event.is_set());
  for (const std::string* chk : {&app.ui.chk_exec_p1, &app.ui.chk_exec_p2, &app.ui.chk_exec_p3})
    EXPECT_EQ(app.eval(*chk, "cget", "-state"), "disabled") << *chk;
  app("update");
  const test::Screenshot running = test::grab_window(app, ".");
  running.save_png(test::screenshot_dir() + "/run_bar_running.png");
  // What a person sees: the resume button's place shows the run bar, not the button, while running.
  EXPECT_NE(idle.hex(rx, ry), running.hex(rx, ry)) << "at " << rx << "," << ry;

  app.is_processing = false;
  app._set_pipeline_buttons_state(true);
  EXPECT_TRUE(packed(app, app.btn_resume_cancelled));
  EXPECT_EQ(app.eval(app.ui.chk_exec_p2, "cget", "-state"), "normal");
  // The checkpoint goes first, because the sync call decides from what is stored at that moment.
  app._clear_incomplete_session();
  app._sync_resume_cancelled_button();
  EXPECT_FALSE(packed(app, app.btn_resume_cancelled));
}

namespace {

class ScreensApp : public KestrixApp {
 public:
  // The raw pointer is taken before the move, since `d` is empty afterwards. The application owns
  // the dialogs from then on; the test only looks at them through `dialogs`.
  ScreensApp() {
    auto d = std::make_unique<ScriptedWindowDialogs>();
    dialogs = d.get();
    _set_window_dialogs(std::move(d));
  }
  // Replaces the real action, so tests that switch the shutdown setting on count requests and
  // leave the machine running.
  void _schedule_system_shutdown() override { ++shutdowns; }
  ScriptedWindowDialogs* dialogs = nullptr;
  int shutdowns = 0;
};

}  // namespace

TEST_F(RunButtonsTest, PipelineDoneNamesPendingClustersOrSchedulesTheShutdown) {
  ScreensApp app;
  // Empty clusters are enough: the message gives only their number.
  for (int i = 0; i < 3; ++i) app.pending_similarity_clusters.push_back(std::make_shared<SimilarityCluster>());
  app.is_processing = true;
  app.var_shutdown.set(false);
  app._finish_pipeline_ui();
  EXPECT_FALSE(app.is_processing.load());
  ASSERT_EQ(app.dialogs->shown("info").size(), 1u);
  EXPECT_EQ(app.dialogs->shown("info")[0].text,
            app.t("msg_pipeline_done") + "\n\n" +
                "Phase 3 detected 3 similarity cluster(s). Click Phase 3 'Curate' to review and decide.");
  EXPECT_EQ(app.eval(app.progress_bar, "cget", "-value"), "100");
  EXPECT_EQ(app.shutdowns, 0);

  // Forgets the first screen's box, so the emptiness check below speaks for the phase 1 screen
  // alone.
  app.dialogs->clear();
  app.var_shutdown.set(true);
  app._finish_phase1_ui();
  EXPECT_TRUE(app.dialogs->shown("info").empty());
  EXPECT_EQ(app.shutdowns, 1);
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), app.t("msg_phase1_done"));

  // The shutdown setting is still on here, so the unchanged count comes from the cancelled screen
  // itself.
  app._finish_cancelled_ui();  // never shuts down
  EXPECT_EQ(app.shutdowns, 1);
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), app.t("status_cancelled"));
}

TEST_F(RunButtonsTest, ErrorScreenCutsTheStatusAtEightyCharactersNotBytes) {
  ScreensApp app;
  app.var_shutdown.set(true);
  std::string long_text;
  // Each of these characters takes two bytes in UTF-8, so a cut at 80 bytes would leave only 40 of
  // them.
  for (int i = 0; i < 200; ++i) long_text += "\xC3\xA9";  // 200 characters, 400 bytes
  app._finish_pipeline_error_ui(long_text);
  std::string cut;
  for (int i = 0; i < 80; ++i) cut += "\xC3\xA9";
  // A cut text says so.
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), "Error: " + cut + "\u2026");
  ASSERT_EQ(app.dialogs->shown("error").size(), 1u);
  // Only the status line is shortened; the box carries the full text.
  EXPECT_EQ(app.dialogs->shown("error")[0].text, long_text);
  // Without a message the status drops the colon, and the box falls back to the bare word instead
  // of showing nothing.
  app._finish_pipeline_error_ui("");
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), "Error");
  // Index 1, because the dialogs were not cleared and the first error box is still at index 0.
  EXPECT_EQ(app.dialogs->shown("error")[1].text, "Error");
  // Eighty characters show whole.
  app._finish_pipeline_error_ui(cut);
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), "Error: " + cut);
  // Three error screens ran with the shutdown setting on, and none of them asked for a shutdown.
  EXPECT_EQ(app.shutdowns, 0);
}

TEST_F(RunButtonsTest, AnEndWithAReportNotWrittenNamesItInAWarningNeverASuccess) {
  const std::string unwritten = "Collection_General_Report.html: [Errno 28] No space left on device";
  struct Case {
    const char* screen;
    std::string key;
  };
  for (const Case& c : {Case{"phase1", "msg_phase1_done_no_report"}, Case{"pipeline", "msg_pipeline_done_no_report"}}) {
    SCOPED_TRACE(c.screen);
    ScreensApp app;
    app.var_shutdown.set(false);
    app.is_processing = true;
    if (std::string(c.screen) == "phase1") {
      app._finish_phase1_ui(unwritten);
    } else {
      app._finish_pipeline_ui(unwritten);
    }
    const std::string text = app.t(c.key, {{"reports", unwritten}});
    // Guards the comparisons below: if the translated text had no place for the report names,
    // screen and expectation would agree while naming nothing.
    EXPECT_NE(text.find(unwritten), std::string::npos);
    EXPECT_TRUE(app.dialogs->shown("info").empty()) << "no success box";
    ASSERT_EQ(app.dialogs->shown("warning").size(), 1u);
    EXPECT_EQ(app.dialogs->shown("warning")[0].title, app.t("msg_warning"));
    EXPECT_EQ(app.dialogs->shown("warning")[0].text, text);
    EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), text);
    EXPECT_NE(app.eval(app.lbl_status, "cget", "-text"), app.t("msg_phase1_done"));
    EXPECT_FALSE(app.is_processing.load());
  }
  // A cancelled run names them in its status line, a warning; a cancel shows no box.
  {
    // A new window starts with an empty dialog record, so the two emptiness checks concern this
    // cancel only.
    ScreensApp app;
    app.var_shutdown.set(false);
    app.is_processing = true;
    app._finish_cancelled_ui(unwritten);
    const std::string text = app.t("status_cancelled_no_report", {{"reports", unwritten}});
    EXPECT_NE(text.find(unwritten), std::string::npos);
    EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), text);
    EXPECT_TRUE(app.dialogs->shown("warning").empty());
    EXPECT_TRUE(app.dialogs->shown("info").empty());
    EXPECT_FALSE(app.is_processing.load());
  }
  // Every language has texts of its own, and the end names the report in each.
  for (const auto& [lang, iso] : LANG_TO_ISO_CODE) {
    SCOPED_TRACE(std::string(lang));
    for (const char* key : {"msg_phase1_done_no_report", "msg_pipeline_done_no_report", "status_cancelled_no_report",
                            "msg_cancel_after_end"}) {
      const std::string text = t_text(lang, key, {{"reports", unwritten}});
      // This one message is not required to name the reports; it is checked only for having a
      // translation.
      if (std::string(key) != "msg_cancel_after_end") {
        EXPECT_NE(text.find(unwritten), std::string::npos) << key;
      }
      // English would be compared with itself. For the other languages, a text equal to the
      // English one would mean the key is not translated.
      if (lang != "English") {
        EXPECT_NE(text, t_text("English", key, {{"reports", unwritten}})) << key;
      }
    }
  }
}
