/*
 * Builds the main window under a test home folder and checks what start-up leaves behind:
 * settings, a private log folder, drawn colours, and the hook chosen from the terms file. Start-up
 * reads the home folder, so a test prepares its files before it constructs the application. Hooks
 * and log lines arrive through the event loop, which is why the tests pump events until an effect
 * shows and only then check it. Other tests drive the key chord, the close handler, the pause wait
 * on a worker thread and the window icon.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "app_fixture.hpp"
#include "kestrix/app_info.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/window_placement/window_icons.hpp"
#include "support/capture_stderr.hpp"
#include "support/offscreen_window.hpp"
#include "support/screenshot.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// The application with the start-up hooks and the lab bridge observed.
class ObservedApp : public KestrixApp {
 public:
  // Counters instead of flags, so that a hook running twice is noticed. The overrides do not call
  // the base versions, so no dialog opens and no terms get accepted.
  int prompts = 0, session_checks = 0, bridges = 0;
  void _prompt_privacy_terms() override { ++prompts; }
  void _check_incomplete_session_on_startup() override { ++session_checks; }
  void _open_vault_bridge_window() override { ++bridges; }
};

std::string pane_text(KestrixApp& app) { return app.eval(app.txt_log, "get", "1.0", "end-1c"); }

}  // namespace

class KestrixAppTest : public test::FreshHome {};

TEST_F(KestrixAppTest, StartsWithTheInitialSettingsAndShowsTheThemedWindow) {
  ObservedApp app;
  EXPECT_EQ(app.current_lang.get(), "English");
  EXPECT_EQ(app.current_theme, "Dark");
  EXPECT_EQ(app.t_cfg.name(), "Dark");
  EXPECT_TRUE(app.source_dirs.empty());
  EXPECT_EQ(app.var_dst.get(), "");
  EXPECT_EQ(app.var_profile.get(), "photos");
  EXPECT_EQ(app.var_coll_suffix.get(), "media");
  EXPECT_TRUE(app.var_include_photos.get());
  EXPECT_TRUE(app.var_include_videos.get());
  EXPECT_TRUE(app.var_cinema_nfo_poster.get());
  EXPECT_FALSE(app.var_cinema_online_assist.get());
  EXPECT_TRUE(app.var_exec_p1.get() && app.var_exec_p2.get() && app.var_exec_p3.get());
  EXPECT_FALSE(app.var_copy_only.get() || app.var_dry_run.get() || app.var_shutdown.get());
  EXPECT_FALSE(app.is_processing.load());
  // Set means running: a worker waits while this event is cleared, so it has to start out set.
  EXPECT_TRUE(app._pause_event.is_set());
  EXPECT_FALSE(app._cancel_event.is_set());
  EXPECT_FALSE(app._active_worker_alive());
  EXPECT_EQ(app._thread_registry.unjoined_count(), 0u);
  EXPECT_FALSE(app._run_journal().primary().has_value());

  const std::string logs = home.str() + "/.kestrix_logs";
  EXPECT_EQ(app.log_dir, logs);
  struct stat st {};
  ASSERT_EQ(::stat(logs.c_str(), &st), 0);
  // The mask removes the file-type bits that `st_mode` also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(app.clusters_cache_path, logs + "/last_similarity_clusters.json");
  EXPECT_EQ(app.incomplete_session_path, logs + "/incomplete_session.json");

  EXPECT_EQ(app.eval("wm", "title", "."), app.t("title"));
  EXPECT_NE(app.t("title").find(std::string(APP_VERSION)), std::string::npos);
  EXPECT_EQ(app.eval("winfo", "ismapped", "."), "1");

  // The pane's first line greets with the version; around the pane the window shows the theme.
  test::pump_until(app, [&] { return !pane_text(app).empty(); });
  // `regex_match` must cover the whole text and `.` does not match a newline, so this also proves
  // that the pane holds exactly one line, such as `[10:20:30] text`.
  EXPECT_TRUE(std::regex_match(pane_text(app), std::regex("\\[\\d\\d:\\d\\d:\\d\\d\\] .*\\n")));
  EXPECT_NE(pane_text(app).find("] " + app.t("log_init", {{"version", std::string(APP_VERSION)}})),
            std::string::npos);
  // Other tests' windows may cover this one: keep its pixels off screen, then let it draw again.
  test::keep_offscreen_pixels(app, ".");
  app("wm", "withdraw", ".");
  app("update");
  app("wm", "deiconify", ".");
  test::pump_until(app, [&] { return app.eval("winfo", "ismapped", ".") == "1"; });
  // Mapping the window does not mean it has been painted; these turns let the pending redraws run
  // before the picture is taken.
  for (int i = 0; i < 50; ++i) app.do_one_event(false);
  auto shot = test::grab_window(app, ".");
  shot.save_png(test::screenshot_dir() + "/app_window_dark.png");
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // The header and the log pane in their palette colours.
  auto at = [&](const std::string& path, int dx, int dy) {
    // Both positions are screen coordinates; their difference is the position within the picture.
    // A widget at 110 in a window at 100 with `dx` 3 is sampled at 13.
    const long x = app.call({"winfo", "rootx", path}).as_int() - app.call({"winfo", "rootx", "."}).as_int();
    const long y = app.call({"winfo", "rooty", path}).as_int() - app.call({"winfo", "rooty", "."}).as_int();
    return shot.hex(static_cast<int>(x) + dx, static_cast<int>(y) + dy);
  };
  EXPECT_EQ(at(app.header, 3, 3), lower(std::string(app.t_cfg.at("card_bg"))));
  // Sampled 4 pixels above the pane's lower edge, because the greeting at the top could put a
  // letter's colour under the point.
  EXPECT_EQ(at(app.txt_log, 20, static_cast<int>(app.call({"winfo", "height", app.txt_log}).as_int()) - 4),
            lower(std::string(app.t_cfg.at("input_bg"))));
}

TEST_F(KestrixAppTest, WithoutAcceptedTermsThePromptComesFirst) {
  fs::remove(home / ".kestrix_terms_accepted");
  ObservedApp app;
  test::pump_until(app, [&] { return app.prompts > 0; });
  EXPECT_EQ(app.prompts, 1);
  // The session check must not run beside the prompt; it belongs to the path where the terms are
  // already accepted.
  EXPECT_EQ(app.session_checks, 0);
}

TEST_F(KestrixAppTest, TermsOfTheRunningVersionLeadToTheIncompleteSessionCheck) {
  // The version stands before the ` | `; it has to equal the running one for the prompt to be
  // skipped.
  test::write_file(home / ".kestrix_terms_accepted", std::string(APP_VERSION) + " | 2026-12-21T10:00:00");
  ObservedApp app;
  test::pump_until(app, [&] { return app.session_checks > 0; });
  EXPECT_EQ(app.session_checks, 1);
  EXPECT_EQ(app.prompts, 0);
}

TEST_F(KestrixAppTest, TermsOfAnEarlierVersionAskAgain) {
  test::write_file(home / ".kestrix_terms_accepted", "v5.9.0 | 2025-01-01T10:00:00");
  ObservedApp app;
  test::pump_until(app, [&] { return app.prompts > 0; });
  EXPECT_EQ(app.prompts, 1);
  EXPECT_EQ(app.session_checks, 0);
}

TEST_F(KestrixAppTest, UnreadableTermsFileWarnsOnceAndAsks) {
  fs::remove(home / ".kestrix_terms_accepted");
  fs::create_directory(home / ".kestrix_terms_accepted");  // exists, but cannot be read as a file
  // Capturing has to begin before the application exists, since the warning is written during its
  // start.
  test::CaptureStderr err;
  ObservedApp app;
  test::pump_until(app, [&] { return app.prompts > 0; });
  std::string text = err.text();
  EXPECT_EQ(app.prompts, 1);
  const std::string expected = "[TERMS I/O WARNING] Cannot read '" + (home / ".kestrix_terms_accepted").string() + "': ";
  // Position 0 means nothing was printed before the warning. The system's reason after the colon
  // is left open.
  EXPECT_EQ(text.find(expected), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(KestrixAppTest, CtrlShiftLFromAnyWidgetOpensTheLabBridgePath) {
  // Key presses go to the focused window: alone on a display, no other test can take the focus.
  test::PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  ObservedApp app;
  app("focus", "-force", app.txt_log);
  app("update");
  // The key symbol can arrive in either case, for example with Caps Lock on, so both need a
  // binding. A total of 2 shows that each press fires once.
  for (const char* seq : {"<Control-Shift-KeyPress-L>", "<Control-Shift-KeyPress-l>"}) {
    app("event", "generate", app.txt_log, seq);
    app("update");
  }
  EXPECT_EQ(app.bridges, 2);
}

TEST_F(KestrixAppTest, TheCloseButtonGoesThroughTheCloseHandler) {
  ObservedApp app;
  // Without a command argument, `wm protocol` returns the registered handler; calling it does what
  // the window manager's close request would do.
  const std::string handler = app.eval("wm", "protocol", ".", "WM_DELETE_WINDOW");
  ASSERT_FALSE(handler.empty());
  app.call({handler});
  EXPECT_TRUE(app._closing_in_progress.load());
  // Counts Tk main windows, not just this one, so an application left over from an earlier test
  // would show here too.
  EXPECT_EQ(Tk_GetNumMainWindows(), 0);
  app.append_log("lost");  // dropped: closing has begun
}

TEST_F(KestrixAppTest, PausedWorkerWaitsAddsThePausedTimeAndLeavesOnCancel) {
  ObservedApp app;
  // Neither paused nor cancelled, the check returns false at once and can be called on this thread
  // without blocking.
  EXPECT_FALSE(app._check_pause_or_cancel());
  app._pause_event.clear();
  std::atomic<bool> result{false}, entered{false}, done{false};
  platform::Thread worker("Worker", [&] {
    entered = true;
    result = app._check_pause_or_cancel();
    done = true;
  });
  test::pump_until(app, [&] { return entered.load(); });
  ::usleep(400000);  // a few wait steps
  // `entered` is set just before the call, so only the still missing `done` after the sleep shows
  // that the worker is held inside it.
  EXPECT_FALSE(done);
  // The pause event stays cleared, so the cancel alone must end the wait. The time spent paused is
  // still added to the total.
  app._cancel_event.set();
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_GT(app._pause_total_sec.load(), 0.0);
}

TEST_F(KestrixAppTest, MainWindowCarriesTheProgramIcon) {
  ObservedApp app;
  const auto photos = icon_photo_refs(app, ".");
  ASSERT_FALSE(photos.empty());
  // Tk raises an error for the width of an image that no longer exists, so this also shows that
  // the icon's photos are still alive.
  for (const auto& p : photos) EXPECT_GT(app.call({"image", "width", p}).as_int(), 0) << p;
}

// The log folder is made private when the program starts, not only when a run starts: one left
// open to all (0777) becomes 0700, and the pane says so. One that is a link is left as it is and
// named as a link: nothing in it is trusted.
TEST_F(KestrixAppTest, TheLogFolderIsMadePrivateAtTheStart) {
  const fs::path logs = home / ".kestrix_logs";
  fs::create_directories(logs);
  // Set separately because the mode of a newly created folder is cut down by the umask.
  ASSERT_EQ(::chmod(logs.c_str(), 0777), 0);
  {
    // The inner scope ends the first application before its log folder is moved away.
    ObservedApp app;
    struct stat st {};
    ASSERT_EQ(::stat(logs.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    test::pump_until(app, [&] { return pane_text(app).find("made private (0700)") != std::string::npos; });
    EXPECT_NE(pane_text(app).find("[MANIFEST WARNING] The log folder '" + logs.string() +
                                  "' could be read or written by other users; it was made private (0700)"),
              std::string::npos)
        << pane_text(app);
  }
  fs::rename(logs, home / "elsewhere");
  // `chmod` follows links, so a start-up that tightened the link's path would change this target
  // to 0700. The mode still being 0777 at the end shows that it was left alone.
  ASSERT_EQ(::chmod((home / "elsewhere").c_str(), 0777), 0);
  fs::create_symlink(home / "elsewhere", logs);
  ObservedApp app;
  test::pump_until(app, [&] { return pane_text(app).find("is a link") != std::string::npos; });
  EXPECT_NE(pane_text(app).find("The log folder is not used: '" + logs.string() + "' is a link, not a folder"),
            std::string::npos)
      << pane_text(app);
  struct stat st {};
  ASSERT_EQ(::stat((home / "elsewhere").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);
}
