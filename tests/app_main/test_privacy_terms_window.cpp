// The privacy-terms window at the start of the real main window: its language choice switches the
// main window, and agreeing goes on as the gate says.

#include <gtest/gtest.h>

#include <filesystem>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/ui_modals/dialogs_basic/tk_confirmation_dialogs.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// Puts the real Tk dialogs in place, so that the terms window is an actual window that the test
// can drive by its widget path. The overridden session check marks the point where the start goes
// on after agreement.
class TermsWindowApp : public KestrixApp {
 public:
  TermsWindowApp() { _set_window_dialogs(std::make_unique<TkConfirmationDialogs>(interp())); }
  // Only counts and does not call the base method, so no session check can open a window of its
  // own.
  void _check_incomplete_session_on_startup() override { ++session_checks; }
  int session_checks = 0;
};

}  // namespace

class TermsWindowTest : public test::FreshHome {};

TEST_F(TermsWindowTest, ChoosingJapaneseSwitchesTheMainWindowAndProceedAgrees) {
  // With no record of acceptance in the home folder the terms window opens.
  fs::remove(home / ".kestrix_terms_accepted");
  TermsWindowApp app;
  const std::string dlg = ".kx_dialog1";
  test::pump_until(app, [&] { return app.eval("winfo", "exists", dlg) == "1"; });
  ASSERT_EQ(app.eval("wm", "title", dlg), t_text("English", "priv_win_title"));
  const std::string combo = dlg + ".header.top_row.lang";
  // Ticked before the language changes, so that the later state of the proceed button shows
  // whether the tick survived.
  app(dlg + ".body.agree", "invoke");
  app(combo, "set", "日本語");
  // Setting a ttk combobox from code does not raise this event, so it is sent by hand, as a choice
  // by the user would.
  app("event", "generate", combo, "<<ComboboxSelected>>");
  EXPECT_EQ(app.eval("wm", "title", dlg), t_text("日本語", "priv_win_title"));
  EXPECT_EQ(app.eval(app.combo_lang, "get"), "日本語");
  EXPECT_EQ(app.current_lang.get(), "日本語");
  EXPECT_EQ(app.eval("wm", "title", "."), t_text("日本語", "title"));
  EXPECT_EQ(app.eval(dlg + ".body.btn_row.proceed", "cget", "-state"), "normal");  // the tick stays
  app(dlg + ".body.btn_row.proceed", "invoke");
  test::pump_until(app, [&] { return app.session_checks > 0; });
  EXPECT_EQ(app.eval("winfo", "exists", dlg), "0");
  EXPECT_TRUE(fs::exists(home / ".kestrix_terms_accepted"));
}
