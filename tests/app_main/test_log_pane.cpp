/*
 * Checks how log messages get their colour tag and how the log pane shows them, first through the
 * tag function alone and then through a running application. Messages go in with append_log and
 * may reach the pane later, so the tests pump the event loop until the expected text is there
 * before they read it. The fixture's helpers read the pane's text and line count straight from the
 * Tk widget.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "support/screenshot.hpp"

using namespace kestrix;

TEST(LogTags, MarkerRulesInTheirOrder) {
  // An empty tag means that no rule matched. Markers also match inside longer words, so
  // "unfinished business" counts as a success.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Copy failed for a.jpg", "log_error"},
      {"completed with error", "log_error"},  // the error rule comes first
      {"\u2716 gone", "log_error"},
      {"\u274C no", "log_error"},
      {"ERRO ao copiar", "log_error"},       // lower-cased it holds "erro "
      {"ERRO: x", ""},                        // no space after the word
      {"[IO ERROR] disk", "log_error"},
      {"terror in errors", "log_error"},      // inside longer words
      {"\u26A0 plain sign", ""},              // without U+FE0F
      {"\u26A0\uFE0F careful", "log_warn"},
      {"\U0001F9EA lab", "log_warn"},
      {"3 files skipped", "log_warn"},
      {"Run PAUSED", "log_warn"},
      {"Aviso: x", "log_warn"},
      {"cancelled by user", "log_warn"},
      {"Tudo CONCLUÍDO", "log_success"},      // full Unicode lower-casing
      {"Cópia concluída", "log_success"},
      {"\u2705 done", "log_success"},
      {"\u2714 ok", "log_success"},
      {"unfinished business", "log_success"},
      {"Phase 1 completed", "log_success"},
      {"plain line", ""},
  };
  for (const auto& [message, tag] : cases) EXPECT_EQ(log_tag_for(message), tag) << message;
}

class LogPaneTest : public test::FreshHome {
 protected:
  // Tk keeps a line feed of its own at the end of a text widget; "end-1c" leaves it out.
  std::string pane(KestrixApp& app) { return app.eval(app.txt_log, "get", "1.0", "end-1c"); }
  // The index has the form "line.column", and the part before the dot is the count. It includes
  // the empty line after a final line feed.
  long pane_lines(KestrixApp& app) {
    std::string idx = app.eval(app.txt_log, "index", "end-1c");
    return std::stol(idx.substr(0, idx.find('.')));
  }
};

TEST_F(LogPaneTest, TclMetacharactersAreShownAsTextAndLinesCarryTheirTag) {
  // If Tcl ran the bracketed command, its relative path would put the file in this directory,
  // where the check below looks.
  std::filesystem::current_path(home.path());
  KestrixApp app;
  const std::string nasty = "[exec touch INJECTED] {unbalanced $HOME \\ \"q\" failed";
  app.append_log(nasty);
  app.append_log("two\nlines warning");
  test::pump_until(app, [&] { return pane(app).find("lines warning") != std::string::npos; });
  EXPECT_FALSE(std::filesystem::exists(home / "INJECTED"));
  const std::string text = pane(app);
  EXPECT_NE(text.find("] " + nasty + "\n"), std::string::npos) << text;
  // The nasty line is red; both lines of the two-line message are yellow.
  auto ranges = [&](const char* tag) { return app.call({app.txt_log, "tag", "ranges", tag}).as_list().size(); };
  EXPECT_EQ(ranges("log_error"), 2u);  // one range: start and end
  std::string warn = app.call({app.txt_log, "tag", "ranges", "log_warn"}).str();
  EXPECT_EQ(warn, "3.0 5.0");
  EXPECT_EQ(app.eval(app.txt_log, "cget", "-state"), "disabled");
  EXPECT_EQ(app.eval(app.txt_log, "tag", "cget", "log_error", "-foreground"), "#FF4D4D");
  EXPECT_EQ(app.eval(app.txt_log, "tag", "cget", "log_warn", "-foreground"), "#FFD60A");
  EXPECT_EQ(app.eval(app.txt_log, "tag", "cget", "log_success", "-foreground"), "#00FF66");
  test::grab_window(app, ".").save_png(test::screenshot_dir() + "/log_pane_tags.png");
}

TEST_F(LogPaneTest, TrimsPastThreeThousandLinesToTheNewestTwoAndAHalfThousand) {
  KestrixApp app;
  test::pump_until(app, [&] { return pane_lines(app) > 1; });  // the greeting line is in
  const long greeting = pane_lines(app) - 1;
  // Starting after the greeting makes each number equal its line in the pane.
  for (long i = greeting + 1; i <= 2999; ++i) app.append_log("line " + std::to_string(i));
  test::pump_until(app, [&] { return pane(app).find("line 2999\n") != std::string::npos; });
  EXPECT_EQ(pane_lines(app), 3000);  // 2999 lines and the empty line after the last line feed
  app.append_log("line 3000");
  test::pump_until(app, [&] { return pane(app).find("line 3000\n") != std::string::npos; });
  // The newest 2500 of 3000 lines stay, 501 to 3000, plus the empty last line.
  EXPECT_EQ(pane_lines(app), 2501);
  EXPECT_EQ(app.eval(app.txt_log, "get", "1.0", "1.end").substr(11), "line 501");
}

TEST_F(LogPaneTest, WorkersWriteThroughTheHandOffAndTheLanguageIsReadAtEachCall) {
  KestrixApp app;
  // The join comes before any pumping, so append_log must return without waiting for the window's
  // thread, or this would hang.
  platform::Thread("Worker", [&] { app.append_log("from a worker"); }).join();
  test::pump_until(app, [&] { return pane(app).find("from a worker") != std::string::npos; });
  EXPECT_NE(pane(app).find("] from a worker\n"), std::string::npos);

  EXPECT_EQ(app.t("no_such_key_anywhere"), "no_such_key_anywhere");
  EXPECT_EQ(app.t_list("struct_opts_photos").size(), 4u);
  const std::string english = app.t("msg_warning");
  // Setting the variable is enough for t to answer in the new language.
  app.current_lang.set("Français");
  EXPECT_NE(app.t("msg_warning"), english);
  app.current_lang.set("Klingon");  // not in the table: English
  EXPECT_EQ(app.t("msg_warning"), english);
}
