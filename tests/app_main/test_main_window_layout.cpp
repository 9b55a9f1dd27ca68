// The application object builds the whole main window: the controls the host contract names are
// set and exist, each card and rounded button of the layout stands with its translated text, and
// the controls whose subsystems are not built yet change nothing when used.

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "kestrix/app_info.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "support/offscreen_window.hpp"
#include "support/screenshot.hpp"

using namespace kestrix;

namespace {

class QuietApp : public KestrixApp {
 public:
  void _prompt_privacy_terms() override {}
  void _check_incomplete_session_on_startup() override {}
};

bool exists(KestrixApp& app, const std::string& path) {
  return !path.empty() && app.eval("winfo", "exists", path) == "1";
}

}  // namespace

class MainWindowAppTest : public test::FreshHome {};

TEST_F(MainWindowAppTest, TheApplicationShowsTheWholeWindow) {
  QuietApp app;
  for (const std::string* p : {&app.left_col, &app.right_col, &app.body, &app.header, &app.bottom_bar, &app.list_src,
                               &app.txt_log, &app.lbl_status, &app.lbl_calc_info, &app.progress_bar, &app.combo_lang,
                               &app.combo_theme, &app.combo_struct}) {
    EXPECT_TRUE(exists(app, *p)) << *p;
  }
  for (const auto* b : {&app.btn_execute_org, &app.btn_pause_resume, &app.btn_cancel_exec, &app.btn_resume_cancelled,
                        &app.btn_rollback, &app.btn_history, &app.btn_bitrot_audit, &app.btn_curate_p1,
                        &app.btn_curate_lowres, &app.btn_curate_p2, &app.btn_curate_p3}) {
    ASSERT_NE(*b, nullptr);
    EXPECT_TRUE((*b)->exists()) << (*b)->path();
  }
  EXPECT_EQ(app.btn_execute_org.get(), app.ui.btn_execute_org.get());
  EXPECT_EQ(app.help_icons, app.ui.help_icons);
  EXPECT_EQ(app.help_icons.size(), 6u);
  for (const auto* b : app.ui.rounded_buttons()) EXPECT_TRUE(b->exists()) << b->path();
  for (const auto* c : app.ui.cards()) EXPECT_TRUE(c->exists()) << c->path();
  EXPECT_EQ(app.ui.btn_execute_org->_text, app.t("btn_execute_org"));
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), app.t("status_ready"));
  EXPECT_EQ(app.eval(app.ui.chk_copy, "cget", "-variable"), app.var_copy_only.name());
  EXPECT_EQ(app.eval(app.ui.ent_dst, "cget", "-textvariable"), app.var_dst.name());

  // The log's first line is the start line; the pane is the application's.
  test::pump_until(app, [&] { return !app.eval(app.txt_log, "get", "1.0", "end-1c").empty(); });
  EXPECT_NE(app.eval(app.txt_log, "get", "1.0", "end-1c").find(app.t("log_init", {{"version", std::string(APP_VERSION)}})),
            std::string::npos);

  // The shipped logo stands in the header at its height.
  ASSERT_TRUE(app.ui.logo._has_header_logo);
  EXPECT_EQ(app.eval("image", "height", app.eval(app.ui.lbl_app_logo, "cget", "-image")), "58");

  // Stand-ins: clicking the run button, ticking an option or using a picker changes nothing else.
  const std::string before = app.eval(app.lbl_status, "cget", "-text");
  app.ui.btn_execute_org->_on_press();
  UiEvent inside;
  inside.x = 4;
  inside.y = 4;
  app.ui.btn_execute_org->_on_release(inside);
  app(app.ui.chk_exec_p1, "invoke");
  app("event", "generate", app.combo_theme, "<<ComboboxSelected>>");
  app("update");
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), before);
  EXPECT_EQ(app.current_theme, "Dark");
  EXPECT_FALSE(app.var_exec_p1.get());

  test::keep_offscreen_pixels(app, ".");
  app("wm", "withdraw", ".");
  app("update");
  app("wm", "deiconify", ".");
  test::pump_until(app, [&] { return app.eval("winfo", "ismapped", ".") == "1"; });
  for (int i = 0; i < 50; ++i) app.do_one_event(false);
  test::grab_window(app, ".").save_png(test::screenshot_dir() + "/app_main_window_en_dark.png");
}
