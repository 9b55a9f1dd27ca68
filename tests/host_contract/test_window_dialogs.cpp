// The toolkit's dialogs behind the controllers' dialog interface: texts reach the box as they
// are (never read as script) and the answer comes back.

#include <gtest/gtest.h>

#include <string>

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
