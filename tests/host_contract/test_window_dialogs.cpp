// The toolkit's dialogs behind the controllers' dialog interface: texts reach the box as they
// are (never read as script) and the answer comes back.

#include <gtest/gtest.h>

#include <string>

#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/tk/interp.hpp"

using namespace kestrix;

namespace {

// Presses `button` of the open message box once it is shown, noting its title and message.
void answer_box_later(tk::Interp& tk, const std::string& button, std::string& title, std::string& message,
                      int tries = 200) {
  tk.after(20, [&tk, button, &title, &message, tries] {
    const std::string box = ".__tk__messagebox";
    if (tk.eval("winfo", "exists", box) != "1" || tk.eval("winfo", "ismapped", box) != "1") {
      if (tries > 0) answer_box_later(tk, button, title, message, tries - 1);
      return;
    }
    title = tk.eval("wm", "title", box);
    message = tk.eval(box + ".msg", "cget", "-text");
    tk(box + "." + button, "invoke");
  });
}

}  // namespace

TEST(WindowDialogs, QuestionShowsTextsLiterallyAndReturnsTheAnswer) {
  tk::Interp tk;
  tk("wm", "geometry", ".", "300x200+0+0");
  tk.update();
  TkWindowDialogs dialogs(tk);
  const std::string title = "Lookup [exec echo hi] $env(HOME)";
  const std::string text = "Allow {braces} and \"quotes\"?";
  for (const auto& [button, expected] : std::vector<std::pair<std::string, bool>>{{"yes", true}, {"no", false}}) {
    std::string seen_title, seen_message;
    answer_box_later(tk, button, seen_title, seen_message);
    EXPECT_EQ(dialogs.ask_yes_no(".", title, text), expected);
    EXPECT_EQ(seen_title, title);
    EXPECT_EQ(seen_message, text);
  }
}

TEST(WindowDialogs, WarningBoxIsClosedWithOk) {
  tk::Interp tk;
  tk("wm", "geometry", ".", "300x200+0+0");
  tk.update();
  TkWindowDialogs dialogs(tk);
  std::string seen_title, seen_message;
  answer_box_later(tk, "ok", seen_title, seen_message);
  dialogs.show_warning(".", "Warning", "Maximum of 10 source folders reached.");
  EXPECT_EQ(seen_title, "Warning");
  EXPECT_EQ(seen_message, "Maximum of 10 source folders reached.");
}

TEST(WindowDialogs, ScriptedDialogsRecordAndAnswerInOrder) {
  ScriptedWindowDialogs d;
  d.answer_yes_no(true);
  d.answer_directory("/a");
  EXPECT_TRUE(d.ask_yes_no(".", "T", "Q"));
  EXPECT_FALSE(d.ask_yes_no(".", "T", "Q"));  // unscripted: No
  EXPECT_EQ(d.choose_directory(".", "Pick", "/home"), "/a");
  EXPECT_EQ(d.choose_directory(".", "Pick", "/home"), "");  // unscripted: cancelled
  d.show_error(".", "Error", "E");
  ASSERT_EQ(d.shown().size(), 5u);
  EXPECT_EQ(d.shown("directory").at(0).text, "/home");
  EXPECT_EQ(d.shown("error").at(0).title, "Error");
}

TEST(WindowDialogs, ScriptedConfirmationDialogsAnswerThroughTheirCallbacks) {
  ScriptedWindowDialogs d;
  d.answer_preflight(true);
  d.answer_deferred({"/m/a", "/m/c"});
  d.answer_privacy(true);
  int confirmed = 0, agreed = 0, declined = 0;
  std::vector<std::vector<std::string>> chosen;
  PreflightChecklistRequest pre;
  pre.lang = "日本語";
  pre.on_confirm = [&] { ++confirmed; };
  d.open_preflight_checklist(pre);
  d.open_preflight_checklist(pre);  // unscripted: cancelled, nothing called
  DeferredFoldersRequest def;
  def.on_done = [&](std::vector<std::string> folders) { chosen.push_back(std::move(folders)); };
  d.open_deferred_folders(def);
  d.open_deferred_folders(def);  // unscripted: skipped
  PrivacyTermsRequest priv;
  priv.on_agree = [&] { ++agreed; };
  priv.on_decline = [&] { ++declined; };
  d.open_privacy_terms(priv);
  d.open_privacy_terms(priv);  // unscripted: declined
  EXPECT_EQ(confirmed, 1);
  EXPECT_EQ(chosen, (std::vector<std::vector<std::string>>{{"/m/a", "/m/c"}, {}}));
  EXPECT_EQ(agreed, 1);
  EXPECT_EQ(declined, 1);
  EXPECT_EQ(d.shown("preflight").at(0).title, t_text("日本語", "pf_win_title"));
  EXPECT_EQ(d.preflight_requests().size(), 2u);
  d.answer_yes_no(true);
  EXPECT_TRUE(d.ask_yes_no_warning(".", "Downloads", "Q"));
  EXPECT_EQ(d.shown("yesno_warning").size(), 1u);
}

TEST(WindowDialogs, WarningQuestionReturnsTheAnswer) {
  tk::Interp tk;
  tk("wm", "geometry", ".", "300x200+0+0");
  tk.update();
  TkWindowDialogs dialogs(tk);
  std::string seen_title, seen_message;
  answer_box_later(tk, "yes", seen_title, seen_message);
  EXPECT_TRUE(dialogs.ask_yes_no_warning(".", "Downloads [exec x]", "Scan it?"));
  EXPECT_EQ(seen_title, "Downloads [exec x]");
  EXPECT_EQ(seen_message, "Scan it?");
}
