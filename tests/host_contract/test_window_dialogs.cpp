// The toolkit's dialogs behind the controllers' dialog interface: texts reach the box as they
// are (never read as script) and the answer comes back.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/tk/interp.hpp"
#include "support/event_pump.hpp"
#include "support/message_box_watch.hpp"

using namespace kestrix;

namespace {

// Presses `button` of the open message box once it is shown, noting its title and message.
void answer_box_later(tk::Interp& tk, const std::string& button, std::string& title, std::string& message,
                      int tries = 200) {
  // The dialog call blocks until it is answered, so the answer is scheduled beforehand and runs
  // from the event loop while the box waits. A box that is not yet up is looked for again every 20
  // ms; with 200 retries that is about four seconds, after which nothing is pressed. The
  // interpreter and both output strings are captured by reference and must outlive the callback;
  // the button name is copied.
  tk.after(20, [&tk, button, &title, &message, tries] {
    const std::string box = ".__tk__messagebox";
    // The existence test comes first because Tk reports an error when asked whether a missing
    // window is mapped.
    if (tk.eval("winfo", "exists", box) != "1" || tk.eval("winfo", "ismapped", box) != "1") {
      if (tries > 0) answer_box_later(tk, button, title, message, tries - 1);
      return;
    }
    // Title and message are read before the button is pressed, since the answer takes the box
    // away.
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
  // Evaluated as script, the bracketed part would be replaced by the command's output and
  // $env(HOME) by the variable's value, and the title read back from the box would differ from
  // this string.
  const std::string title = "Lookup [exec echo hi] $env(HOME)";
  const std::string text = "Allow {braces} and \"quotes\"?";
  // Both answers go through the same dialogs object, so the second round also needs the first box
  // to have left nothing behind that blocks a new one.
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
  // There is no result to check; the strings compared next are filled only if the call waits until
  // the box has been answered.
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
  // Two questions, two folder choices and one error make five: calls without a scripted answer are
  // recorded as well.
  ASSERT_EQ(d.shown().size(), 5u);
  // For a folder choice the start folder is what is recorded as the text.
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
  // The callback runs for the skipped request too, with an empty list, which is why two entries
  // are expected below; a cancelled checklist calls nothing.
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
  // The recorded title is the translated one for the language of the request, not a text the
  // caller passed.
  EXPECT_EQ(d.shown("preflight").at(0).title, t_text("日本語", "pf_win_title"));
  EXPECT_EQ(d.preflight_requests().size(), 2u);
  d.answer_yes_no(true);
  // The warning question takes its answer from the same script as the plain one but is recorded
  // under a kind of its own.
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

TEST(WindowDialogs, ANoticeAskedForWhileAQuestionWaitsOpensAfterTheAnswerIsHandled) {
  tk::Interp tk;
  tk("wm", "geometry", ".", "300x200+0+0");
  tk.update();
  TkWindowDialogs dialogs(tk);
  bool question_kept = false;
  // The handler runs while ask_yes_no is still waiting, and index tells which box it is dealing
  // with: 0 is the question, 1 the notice.
  test::MessageBoxWatch watch(tk, [&](const test::MessageBoxWatch::Seen& box, std::size_t index) {
    if (index == 0) {
      // The end of a run comes while the question is open: its box must not take the question away.
      dialogs.show_info(".", "Information", "The run ended.");
      // The message is compared as well as the path, because a notice reusing the same window path
      // would pass a mere existence test. Getting here at all needs show_info to return without
      // waiting for its own box, as "yes" is pressed only afterwards.
      question_kept = tk.eval("winfo", "exists", box.path) == "1" &&
                      tk.eval(box.path + ".msg", "cget", "-text") == "Stop the run?";
      tk(box.path + ".yes", "invoke");
    } else {
      tk(box.path + ".ok", "invoke");
    }
  });
  EXPECT_TRUE(dialogs.ask_yes_no(".", "Warning", "Stop the run?"));
  EXPECT_TRUE(question_kept);
  EXPECT_EQ(watch.seen.size(), 1u) << "the caller acts on the answer before the next box opens";
  // The notice needs the event loop to run again, which nothing does once ask_yes_no has returned.
  test::pump_events_until(tk, [&] { return watch.seen.size() >= 2; });
  ASSERT_EQ(watch.seen.size(), 2u);
  EXPECT_EQ(watch.seen[1].title, "Information");
  EXPECT_EQ(watch.seen[1].message, "The run ended.");
}

TEST(WindowDialogs, AQuestionAskedWhileABoxWaitsOpensAfterItsAnswerAndBothAnswersAreKept) {
  struct Case {
    std::string outer_button, inner_button;
    bool outer, inner;
  };
  // The two answers differ in each case, and both orders are tried, so an answer that overwrites
  // the other or reaches the wrong caller is noticed.
  for (const Case& c : {Case{"yes", "no", true, false}, Case{"no", "yes", false, true}}) {
    tk::Interp tk;
    tk("wm", "geometry", ".", "300x200+0+0");
    tk.update();
    TkWindowDialogs dialogs(tk);
    // Empty means that the inner question never returned, which a plain bool could not tell from a
    // No.
    std::optional<bool> inner;
    bool outer_hidden = false;
    std::string outer_path;
    test::MessageBoxWatch watch(tk, [&](const test::MessageBoxWatch::Seen& box, std::size_t index) {
      if (index == 0) {
        outer_path = box.path;
        // While the first question waits, queued work asks another; then the person answers the first.
        tk.after_idle([&] { inner = dialogs.ask_yes_no(".", "Close", "Close the window?"); });
        // Idle callbacks run in the order they were queued: the first enters the inner question,
        // and this one answers the outer box from within that nested wait. The box is copied
        // because the callback runs after the handler has returned.
        tk.after_idle([&tk, box, &c] { tk(box.path + "." + c.outer_button, "invoke"); });
      } else {
        // The outer call cannot return before the inner one nested inside it, so its window still
        // exists here; it must be unmapped, not merely answered.
        outer_hidden = tk.eval("winfo", "ismapped", outer_path) == "0";
        tk(box.path + "." + c.inner_button, "invoke");
      }
    });
    EXPECT_EQ(dialogs.ask_yes_no(".", "Warning", "Stop the run?"), c.outer);
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(*inner, c.inner);
    ASSERT_EQ(watch.seen.size(), 2u);
    EXPECT_EQ(watch.seen[0].message, "Stop the run?");
    EXPECT_EQ(watch.seen[1].message, "Close the window?");
    EXPECT_NE(watch.seen[1].path, watch.seen[0].path) << "a window of its own";
    EXPECT_TRUE(outer_hidden) << "the answered box is out of sight";
  }
}
