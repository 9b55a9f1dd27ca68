// Cancel pressed while a run ends, on the real main window with the toolkit's own boxes, as a
// person sees them: the question outlives the end box, the answer is taken when it is given, and a
// cancel that came after the end is said to have come too late.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "quiet_app.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "support/message_box_watch.hpp"

using namespace kestrix;

namespace {

std::string pane_text(KestrixApp& app) { return app.eval(app.txt_log, "get", "1.0", "end-1c"); }

}  // namespace

class CancelAtRunEndTest : public test::FreshHome {};

TEST_F(CancelAtRunEndTest, TheQuestionOutlivesTheEndBoxAndALateYesIsToldTheRunHadEnded) {
  // The run ends while the question is open (its end box waits), or the person says Yes after the
  // worker's last step but before its end screen ran.
  for (const bool end_before_answer : {true, false}) {
    SCOPED_TRACE(end_before_answer ? "end before the answer" : "answer before the end screen");
    test::QuietApp app;
    app.update();
    app.is_processing = true;
    app._set_pipeline_buttons_state(false);  // a run is going: Cancel is enabled
    auto& cancel = *dynamic_cast<RoundedButton*>(app.btn_cancel_exec.get());

    bool question_at_end = false;
    std::string status_at_answer;
    test::MessageBoxWatch watch(app, [&](const test::MessageBoxWatch::Seen& box, std::size_t index) {
      if (index > 0) {
        app(box.path + ".ok", "invoke");
        return;
      }
      if (end_before_answer) {
        // The worker's end screen arrives while the question waits.
        app.safe_update_ui([&, box] {
          app._finish_phase1_ui();
          question_at_end = app.eval("winfo", "ismapped", box.path) == "1" &&
                            app.eval(box.path + ".msg", "cget", "-text") == app.t("confirm_cancel_exec");
          app(box.path + ".yes", "invoke");
        });
      } else {
        app(box.path + ".yes", "invoke");
        // The end screen the worker had queued before it could see the cancel.
        app.safe_update_ui([&] {
          status_at_answer = app.eval(app.lbl_status, "cget", "-text");
          app._finish_phase1_ui();
        });
      }
    });
    cancel._on_press();
    cancel._on_release();  // the click's command: the question, answered by the watch above
    test::pump_until(app, [&] { return watch.seen.size() >= 3 && app.eval("winfo", "exists", watch.seen[2].path) == "0"; });

    ASSERT_EQ(watch.seen.size(), 3u);
    EXPECT_EQ(watch.seen[0].title, app.t("msg_warning"));
    EXPECT_EQ(watch.seen[0].message, app.t("confirm_cancel_exec"));
    EXPECT_EQ(watch.seen[1].message, app.t("msg_phase1_done"));
    EXPECT_EQ(watch.seen[2].title, app.t("msg_info"));
    EXPECT_EQ(watch.seen[2].message, app.t("msg_cancel_after_end"));
    if (end_before_answer) {
      EXPECT_TRUE(question_at_end) << "the end box did not take the question away";
    } else {
      EXPECT_EQ(status_at_answer, app.t("status_cancelling")) << "the answer was taken when it was given";
      EXPECT_NE(pane_text(app).find("\u23F9 Cancellation requested \u2014 stopping cleanly"), std::string::npos);
    }
    EXPECT_NE(pane_text(app).find("\u23F9 Cancellation requested after the run had already ended"), std::string::npos);
    EXPECT_FALSE(app.is_processing.load());
    EXPECT_FALSE(app._cancel_event.is_set());
  }
}
