// Theme and language switching through the main window's own choosers, and the responsive
// display of the real window: the control column in its viewport, the density of the tier.

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/constants_i18n/palettes.hpp"
#include "support/offscreen_window.hpp"
#include "support/screenshot.hpp"

using namespace kestrix;

namespace {

// Switches language and theme on the real main window by setting a chooser and then calling its
// change handler directly, and reads the outcome back from Tk and from the widgets' own fields.
// The subclass silences the privacy and incomplete-session prompts and replaces saving with a
// counter. That counter runs on through a test, so each expected number depends on the switches
// made before it.
class SwitchingApp : public KestrixApp {
 public:
  int saves = 0;
  void _prompt_privacy_terms() override {}
  void _check_incomplete_session_on_startup() override {}
  void _save_app_state() override { ++saves; }
};

// Tk's "font actual" reports the family it resolved the widget's font to, not the one asked for,
// so the expected names depend on the fonts installed.
std::string family(KestrixApp& app, const std::string& widget) {
  return app.eval("font", "actual", app.call({widget, "cget", "-font"}), "-family");
}

}  // namespace

class DisplaySwitchingAppTest : public test::FreshHome {};

TEST_F(DisplaySwitchingAppTest, JapaneseAndBackRelabelsTheWindowAndChangesItsFonts) {
  SwitchingApp app;
  MainWindowWidgets& w = app.ui;
  // Taken before any switch, so that the return to English can be compared with the very texts the
  // window opened with.
  const std::string english_theme_lbl = app.eval(w.lbl_theme_title, "cget", "-text");
  const std::string english_execute = w.btn_execute_org->_text;
  EXPECT_EQ(family(app, w.lbl_theme_title), "DejaVu Sans");

  app(w.combo_lang, "set", "日本語");
  app._change_language();
  EXPECT_EQ(app.current_lang.get(), "日本語");
  EXPECT_EQ(app.eval("wm", "title", "."), t_text("日本語", "title"));
  EXPECT_EQ(app.eval(w.lbl_theme_title, "cget", "-text"), t_text("日本語", "theme_lbl"));
  EXPECT_NE(app.eval(w.lbl_theme_title, "cget", "-text"), english_theme_lbl);
  EXPECT_EQ(w.btn_execute_org->_text, t_text("日本語", "btn_execute_org"));
  EXPECT_EQ(w.card_dirs->_title_text, t_text("日本語", "card_dirs"));
  EXPECT_EQ(family(app, w.lbl_theme_title), "Noto Sans CJK JP");
  EXPECT_EQ(family(app, w.chk_copy), "Noto Sans CJK JP");
  EXPECT_EQ(app.eval("font", "actual", "TkDefaultFont", "-family"), "Noto Sans CJK JP");
  // This reads the first item of the button's own font description instead of asking Tk, hence
  // another family name than in the checks above.
  EXPECT_EQ(w.btn_execute_org->_font.items().at(0), "Yu Gothic UI");
  EXPECT_EQ(app.saves, 1);

  // A theme switch under Japanese keeps the headings in the Japanese family.
  app(w.combo_theme, "set", "Metal");
  app._change_theme();
  EXPECT_EQ(app.eval("font", "actual", app.call({"ttk::style", "lookup", "Treeview.Heading", "-font"}), "-family"),
            "Noto Sans CJK JP");
  EXPECT_EQ(app.saves, 2);

  app(w.combo_lang, "set", "English");
  app._change_language();
  EXPECT_EQ(app.eval(w.lbl_theme_title, "cget", "-text"), english_theme_lbl);
  EXPECT_EQ(w.btn_execute_org->_text, english_execute);
  EXPECT_EQ(family(app, w.lbl_theme_title), "DejaVu Sans");
  EXPECT_EQ(app.saves, 3);

  // A name the table does not know keeps the language; the change still runs and saves.
  app(w.combo_lang, "set", "Klingon");
  app._change_language();
  // The unknown name leaves the last valid choice, English, in place.
  EXPECT_EQ(app.current_lang.get(), "English");
  EXPECT_EQ(app.saves, 4);
}

TEST_F(DisplaySwitchingAppTest, ThemeSwitchRecoloursTheWholeWindowAndItsViewport) {
  SwitchingApp app;
  MainWindowWidgets& w = app.ui;
  // Stops the test here on failure, because the loop reads the viewport's canvas and host.
  ASSERT_TRUE(app._left_viewport.wrapped);  // the real control column scrolls in its viewport
  EXPECT_EQ(app.eval("winfo", "manager", w.left_col), "canvas");
  for (const auto& theme : PALETTES) {
    SCOPED_TRACE(std::string(theme.name));
    app(w.combo_theme, "set", std::string(theme.name));
    app._change_theme();
    EXPECT_EQ(app.current_theme, theme.name);
    EXPECT_EQ(app.t_cfg.name(), theme.name);
    const std::string bg_root(theme.palette["bg_root"]);
    EXPECT_EQ(app.eval(".", "cget", "-bg"), bg_root);
    EXPECT_EQ(app.eval(app._left_viewport.l_canvas, "cget", "-bg"), bg_root);
    EXPECT_EQ(app.eval(app._left_viewport.left_host, "cget", "-bg"), bg_root);
    EXPECT_EQ(w.card_log->_card_bg, std::string(theme.palette["card_bg"]));
    // The trough colour depends on the theme: bg_root under Dark, card_bg under every other one.
    EXPECT_EQ(app.eval("ttk::style", "lookup", "Vertical.TScrollbar", "-troughcolor"),
              std::string(theme.palette[theme.name == "Dark" ? "bg_root" : "card_bg"]));
  }
  // One save per pass: three palettes give 3, so a palette added to the table changes this number.
  EXPECT_EQ(app.saves, 3);
}
