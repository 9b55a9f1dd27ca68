// The run journal and the run controls on the real main window: manifests from many threads,
// dry runs, failures in the log pane, the skipped-items report through the window's settings,
// the pause gate, and the pause/resume and cancel buttons as a person sees them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/ingest/run_journal/journal_appender.hpp"
#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "support/screenshot.hpp"

using namespace kestrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs the journal, the skipped-items report and the pause gate on a real window whose dialogs are
// scripted, so a confirmation gets its answer from the test instead of waiting for a person. Files
// on disk show what was written; the log pane, the status label and the buttons show what the user
// is told. Log pane text is awaited by pumping the event loop before it is checked. The gate tests
// hold a second thread in `_check_pause_or_cancel` while the test thread works the buttons. Tests
// that need a run under way set `is_processing` themselves.
class ControlsApp : public KestrixApp {
 public:
  ControlsApp() {
    auto d = std::make_unique<ScriptedWindowDialogs>();
    dialogs = d.get();
    _set_window_dialogs(std::move(d));
  }
  ScriptedWindowDialogs* dialogs = nullptr;
};

// One manifest line into the application's journal as an engine writes it: a dry run left out is
// the window's dry-run setting (read from the settings mirror, as the engines' hosts do).
void append_line(KestrixApp& app, const std::string& original_src, const std::string& final_dst,
                 const std::string& action, std::optional<bool> dry_run = std::nullopt) {
  // The appender is a temporary made for each call, so threads that append at the same time share
  // only the application's journal. An explicit dry-run value wins over the window's setting.
  run_journal::JournalAppender(app._run_journal())
      .append_placed(original_src, final_dst, action, run_journal::PlacedBytes(1, std::string(64, 'a')),
                     dry_run.value_or(app.settings_mirror.get().dry_run));
}

// A Tk text widget keeps a newline of its own at the end; "end-1c" leaves it out.
std::string pane_text(KestrixApp& app) { return app.eval(app.txt_log, "get", "1.0", "end-1c"); }

// Splits on CRLF only, so a bare newline stays inside its line. "a\r\nb\r\n" gives two lines, an
// empty input gives none, and a tail without its CRLF is kept as a last line, so a torn write
// shows up in the counts.
std::vector<std::string> crlf_lines(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) {
      out.push_back(bytes.substr(at));
      break;
    }
    out.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

RoundedButton& button(const std::shared_ptr<tk::Widget>& w) { return *dynamic_cast<RoundedButton*>(w.get()); }

// A fresh look at the whole window, with other tests' windows out of the way.
test::Screenshot fresh_shot(KestrixApp& app, const std::string& name) {
  // Hiding the window and mapping it again brings it up afresh. The `update` in between makes the
  // hiding take effect before the window is asked to return.
  app("wm", "withdraw", ".");
  app("update");
  app("wm", "deiconify", ".");
  test::pump_until(app, [&] { return app.eval("winfo", "ismapped", ".") == "1"; });
  // A bounded number of rounds works off events that follow the mapping, such as redraws, before
  // the pixels are read.
  for (int i = 0; i < 50; ++i) app.do_one_event(false);
  test::Screenshot shot = test::grab_window(app, ".");
  shot.save_png(test::screenshot_dir() + "/" + name);
  return shot;
}

// The colour near the left edge of a button, half-way down (its body, clear of the label).
std::string body_colour(KestrixApp& app, const test::Screenshot& shot, const RoundedButton& b) {
  // Root coordinates are positions on the screen; subtracting the main window's own gives the
  // place within the screenshot.
  const long x = app.call({"winfo", "rootx", b.path()}).as_int() - app.call({"winfo", "rootx", "."}).as_int();
  const long y = app.call({"winfo", "rooty", b.path()}).as_int() - app.call({"winfo", "rooty", "."}).as_int();
  // Six pixels in from the left edge, at half the height: a button at y 10 with height 40 is
  // sampled at y 30.
  return shot.hex(static_cast<int>(x) + 6, static_cast<int>(y + app.call({"winfo", "height", b.path()}).as_int() / 2));
}

// Screenshot colours come as lower-case hex while theme colours may hold capitals. The cast to
// unsigned char is needed because `tolower` is undefined for negative values.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The steady clock does not jump when the system time is set, so the short limits below hold.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

class RunControlsTest : public test::FreshHome {
 protected:
  // Built from `home` in the base fixture, which is complete before these members are initialised.
  const fs::path logs = home / ".kestrix_logs";
  const fs::path lib = home / "Library";
};

// ------------------------------------------------------------------------------ manifest

TEST_F(RunControlsTest, EightThreadsAppendWholeLinesInTheSameOrderToPrimaryAndMirror) {
  ControlsApp app;
  app.var_dst.set("  " + lib.string() + "  ");  // the mirror follows the field; the path is trimmed
  const std::string primary = app._start_new_manifest();
  ASSERT_FALSE(primary.empty());
  EXPECT_EQ(fs::path(primary).parent_path(), logs);
  ASSERT_TRUE(app._run_journal().mirror().has_value());
  const std::string mirror = *app._run_journal().mirror();
  EXPECT_EQ(fs::path(mirror).parent_path(), lib / "Kestrix History");
  EXPECT_EQ(fs::path(mirror).filename(), fs::path(primary).filename());
  // Starting a manifest only fixes its name; the file appears with the first line appended.
  EXPECT_FALSE(fs::exists(primary));

  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while earlier threads are still
    // running.
    threads.emplace_back([&app, t] {
      for (int i = 0; i < 100; ++i) {
        append_line(app, "/src/t" + std::to_string(t) + "/f" + std::to_string(i) + ".jpg",
                    "/lib/t" + std::to_string(t) + "/f" + std::to_string(i) + ".jpg", "copied");
      }
    });
  }
  for (auto& th : threads) th.join();

  const std::string bytes = test::read_file(primary);
  // Equal bytes mean that both files hold the lines in one common order, however the threads
  // interleaved.
  EXPECT_EQ(bytes, test::read_file(mirror));
  const std::vector<std::string> lines = crlf_lines(bytes);
  // 8 threads with 100 lines each; a torn or merged line would change the count or fail to parse
  // below.
  ASSERT_EQ(lines.size(), 800u);
  const auto key = JournalKey::read(logs.string());
  ASSERT_NE(key, nullptr);
  std::map<int, int> next_of_thread;
  for (const std::string& line : lines) {
    const JsonValue entry = json_loads(line);
    ASSERT_EQ(entry.size(), 7u);  // the four members, the bytes the line placed and its proof
    // The proof is checked against the exact line text, the manifest's file name and the key in
    // the log folder.
    EXPECT_EQ(journal_line_proof(entry, line, fs::path(primary).filename().string(), key.get()), LineProofState::valid)
        << line;
    const std::string src = entry.at("original_src");
    // "/src/t" is six characters, so for "/src/t3/f42.jpg" the number read here is 3, with `stoi`
    // stopping at the slash; the text after "/f" gives 42.
    const int t = std::stoi(src.substr(6));
    const int i = std::stoi(src.substr(src.find("/f") + 2));
    // A thread's counter starts at 0 on first use and must match each of its lines in turn, so a
    // lost, repeated or swapped line fails here.
    EXPECT_EQ(i, next_of_thread[t]++) << src;  // each thread's lines in its own order
    EXPECT_EQ(entry.at("action"), "copied");
  }
}

TEST_F(RunControlsTest, DryRunsAndNoCurrentManifestCreateNothing) {
  ControlsApp app;
  app.var_dst.set(lib.string());
  // A manifest that journals nothing leaves no file, only the history folder.
  const std::string unused = app._start_new_manifest();
  EXPECT_TRUE(fs::is_directory(lib / "Kestrix History"));
  // Clears what the first start made, so that the later check on the library folder shows whether
  // a dry run or a start without a destination made it again.
  fs::remove_all(lib);
  // A dry run given by the caller, or taken from the window's setting.
  EXPECT_EQ(app._start_new_manifest(true, lib.string()), "");
  // The dry start also dropped the manifest of the start before it, so the next append has no file
  // to go to.
  EXPECT_FALSE(app._run_journal().primary().has_value());
  EXPECT_FALSE(app._run_journal().mirror().has_value());
  append_line(app, "/a", "/b", "copied", false);  // no manifest is current
  app.var_dry_run.set(true);
  // Without a value from the caller, the window's setting decides.
  EXPECT_EQ(app._start_new_manifest(std::nullopt, lib.string()), "");
  app.var_dry_run.set(false);
  app.var_dst.set(" ");  // no destination: no mirror
  const std::string primary = app._start_new_manifest(std::nullopt, "");
  EXPECT_FALSE(app._run_journal().mirror().has_value());
  ASSERT_FALSE(primary.empty());
  // The two dry ways in turn: given by the caller while the setting is off, then left out while
  // the setting is on.
  append_line(app, "/a", "/b", "copied", true);
  app.var_dry_run.set(true);
  append_line(app, "/a", "/b", "copied");
  EXPECT_FALSE(fs::exists(primary));
  EXPECT_FALSE(fs::exists(lib));
  EXPECT_FALSE(fs::exists(logs / fs::path(unused).filename()));
  app.var_dry_run.set(false);
  // A real append at last, with backslashes that JSON must escape. It shows that the manifest was
  // usable all along, so the file was absent before because of the dry runs.
  append_line(app, "\\\\?\\C:\\x", "/b", "copied");
  EXPECT_EQ(crlf_lines(test::read_file(primary)).size(), 1u);
}

TEST_F(RunControlsTest, AFailedPrimaryAppendIsReportedInTheLogPaneOnly) {
  ControlsApp app;
  const std::string primary = app._start_new_manifest(false, "");
  // A folder in the file's place makes the open fail for every user, which permission bits would
  // not do for root.
  fs::create_directories(primary);  // the primary cannot be opened for appending
  // The caller must not see the failure as an exception; it is told in the log pane instead.
  EXPECT_NO_THROW(append_line(app, "/a", "/b", "moved_atomic", false));
  EXPECT_NO_THROW(append_line(app, "/c", "/d", "moved_atomic", false));
  const std::string line = "[MANIFEST ERROR] Critical failure persisting rollback transaction: ";
  test::pump_until(app, [&] {
    const std::string pane = pane_text(app);
    const auto first = pane.find(line);
    // Waits for a second occurrence, as two appends failed and each is reported.
    return first != std::string::npos && pane.find(line, first + 1) != std::string::npos;
  });
  EXPECT_NE(pane_text(app).find(line + "Cannot open '" + primary + "'"), std::string::npos) << pane_text(app);
}

TEST_F(RunControlsTest, LinesThatGoWithoutTheirProofAreReportedOncePerManifest) {
  ControlsApp app;
  const std::string primary = app._start_new_manifest(false, "");
  // After the start, something that is no key takes the key's place: no proof can be made.
  fs::remove(logs / JOURNAL_KEY_FILE_NAME);
  // Being a folder, it cannot be read as a key file.
  fs::create_directories(logs / JOURNAL_KEY_FILE_NAME);
  append_line(app, "/a", "/b", "moved_atomic", false);
  append_line(app, "/c", "/d", "moved_atomic", false);
  EXPECT_EQ(crlf_lines(test::read_file(primary)).size(), 2u);  // the lines themselves are journalled
  const std::string line = "[MANIFEST WARNING] The run's manifest lines go without the proof that this computer wrote";
  test::pump_until(app, [&] { return pane_text(app).find(line) != std::string::npos; });
  const std::string pane = pane_text(app);
  // The search starts one character past the first hit, so it finds only a second warning. Both
  // lines were appended before the pane was read.
  EXPECT_EQ(pane.find(line, pane.find(line) + 1), std::string::npos) << pane;
}

// ------------------------------------------------------------------------------ skipped items

TEST_F(RunControlsTest, SkippedItemsFollowTheWindowsDryRunSetting) {
  ControlsApp app;
  const fs::path coll = lib / "Kestrix Media";
  app.var_dry_run.set(true);
  app._init_skipped_csv_report(coll.string());
  EXPECT_TRUE(app._skipped_csv_targets().empty());
  app.var_dry_run.set(false);
  // Sent before any report is open and marked as a dry run; the count of 1 further down shows that
  // it left no trace.
  app._record_skipped_item("FILE", "photos", "io_transfer_error", "/a.jpg", "x", true);
  app._init_skipped_csv_report(coll.string());
  ASSERT_EQ(app._skipped_csv_targets().size(), 3u);
  // Without its last argument the call follows the window's setting, now off, so this is the one
  // item that counts.
  app._record_skipped_item("FILE", "photos", "io_transfer_error", "/a.jpg", "x");
  app._record_skipped_item("FILE", "photos", "io_transfer_error", "/b.jpg", "x", true);
  EXPECT_EQ(app._skipped_csv_count(), 1);
  for (const std::string& target : app._skipped_csv_targets()) {
    // The recorded row and the one line that comes before it.
    EXPECT_EQ(crlf_lines(test::read_file(target)).size(), 2u) << target;
  }
  // The third target is the private one; the next test relies on this position.
  EXPECT_EQ(fs::path(app._skipped_csv_targets()[2]).parent_path(), logs);
  EXPECT_EQ(PipelineIngestMixin::_build_skip_explanation("x", "y"), "Skipped (x) (y)");
}

TEST_F(RunControlsTest, OnceTheLibraryIsGoneSkippedRowsGoToThePrivateLogFolderOnly) {
  ControlsApp app;
  fs::create_directories(lib);
  const fs::path coll = lib / "Kestrix Media";
  app.var_dry_run.set(false);
  app.is_processing = true;
  // The guards learn the library's root while it still exists, so its loss later in the run can be
  // noticed.
  app._begin_run_guards(lib.string());
  app._init_skipped_csv_report(coll.string());
  // A copy, because the application's own list shrinks once the library is gone.
  const std::vector<std::string> targets = app._skipped_csv_targets();
  ASSERT_EQ(targets.size(), 3u);
  app._record_skipped_item("FILE", "photos", "io_transfer_error", "/a.jpg", "x", false);
  for (const std::string& target : targets) EXPECT_EQ(crlf_lines(test::read_file(target)).size(), 2u) << target;

  // The drive goes: its mount point is a bare folder of the system disk, or nothing at all.
  fs::remove_all(lib);
  app._record_skipped_item("FILE", "photos", "io_transfer_error", "/b.jpg", "x", false);
  app._record_skipped_item("FILE", "photos", "io_transfer_error", "/c.jpg", "x", false);
  EXPECT_FALSE(fs::exists(lib)) << "nothing is made where the library was";
  EXPECT_EQ(app._skipped_csv_targets(), std::vector<std::string>{targets[2]});
  EXPECT_EQ(fs::path(targets[2]).parent_path(), logs);
  // The opening line plus the rows for a, b and c: the private file misses nothing from before or
  // after the loss.
  EXPECT_EQ(crlf_lines(test::read_file(targets[2])).size(), 4u);
  EXPECT_EQ(app._skipped_csv_count(), 3);
  app.is_processing = false;
  app._end_run_guards();
}

// ------------------------------------------------------------------------------ the gate

TEST_F(RunControlsTest, GateRunsFreeWhenNeitherPausedNorCancelled) {
  ControlsApp app;
  app._pause_total_sec = 0.0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(app._check_pause_or_cancel());
  // A wait of even one millisecond in each of the 100 calls would use up this limit.
  EXPECT_LT(seconds_since(start), 0.1);
  EXPECT_EQ(app._pause_total_sec.load(), 0.0);
  app._cancel_event.set();  // cancel while running: true at once, nothing added
  EXPECT_TRUE(app._check_pause_or_cancel());
  EXPECT_EQ(app._pause_total_sec.load(), 0.0);
}

TEST_F(RunControlsTest, PausedGateLeavesSoonAfterResumeAndCountsTheWait) {
  ControlsApp app;
  app.is_processing = true;
  app._pause_total_sec = 0.0;
  // The toggle acts only during a run, hence the flag set above.
  app._toggle_pause_resume();
  ASSERT_TRUE(app._is_paused.load());
  ASSERT_FALSE(app._pause_event.is_set());
  // Starts as true, so the false expected later can only come from the gate's return.
  std::atomic<bool> result{true};
  std::atomic<bool> returned{false};
  // A plain value is enough here: the thread writes it, and the test reads it only after `join`,
  // which orders the two.
  std::chrono::steady_clock::time_point left;
  std::thread pass([&] {
    result = app._check_pause_or_cancel();
    left = std::chrono::steady_clock::now();
    returned = true;
  });
  std::this_thread::sleep_for(300ms);
  // Still inside the gate after 300 ms, so the pause really holds the pass.
  EXPECT_FALSE(returned.load());
  const auto resumed = std::chrono::steady_clock::now();
  app._toggle_pause_resume();
  pass.join();
  EXPECT_FALSE(result.load());
  EXPECT_LT(std::chrono::duration<double>(left - resumed).count(), 0.15);
  // Slightly under the 300 ms slept, as the thread may enter the gate a moment after the sleep
  // begins.
  EXPECT_GE(app._pause_total_sec.load(), 0.29);
  EXPECT_LT(app._pause_total_sec.load(), 1.0);
  EXPECT_FALSE(app._is_paused.load());
  EXPECT_EQ(button(app.btn_pause_resume)._text, app.t("btn_pause"));
  EXPECT_EQ(button(app.btn_pause_resume)._bg_color, "#F59E0B");
  EXPECT_EQ(button(app.btn_pause_resume)._fg_color, "#FFFFFF");  // the Dark theme
  EXPECT_EQ(button(app.btn_pause_resume)._hover_color, "#FBBF24");
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), "\u25B6 Resuming execution...");
  // Waits for the later of the two messages, so the one about the pause is already in the pane
  // when it is looked for next.
  test::pump_until(app, [&] { return pane_text(app).find("Execution resumed.") != std::string::npos; });
  EXPECT_NE(pane_text(app).find("Execution paused safely at file boundary."), std::string::npos);
}

// ------------------------------------------------------------------------------ the buttons

TEST_F(RunControlsTest, PauseShowsResumeAndAConfirmedCancelDisablesBothButtons) {
  ControlsApp app;
  RoundedButton& pause = button(app.btn_pause_resume);
  RoundedButton& cancel = button(app.btn_cancel_exec);
  // No run: both clicks change nothing and ask nothing.
  app._toggle_pause_resume();
  app._request_cancel_execution();
  EXPECT_FALSE(app._is_paused.load());
  EXPECT_TRUE(app._pause_event.is_set());
  // With no run going, not even the confirmation is asked.
  EXPECT_TRUE(app.dialogs->shown().empty());

  app.is_processing = true;
  // No run was started through the window, so the test enables both buttons itself; otherwise
  // their disabled state at the end would prove nothing.
  pause.config({{"state", "normal"}});
  cancel.config({{"state", "normal"}});
  app._toggle_pause_resume();
  EXPECT_EQ(pause._text, app.t("btn_resume"));
  EXPECT_EQ(pause._bg_color, std::string(app.t_cfg.at("btn_accent_bg")));
  EXPECT_EQ(pause._fg_color, "#FFFFFF");
  EXPECT_EQ(pause._hover_color, std::string(app.t_cfg.at("btn_accent_hover")));
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), app.t("status_paused"));
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-fg"), std::string(app.t_cfg.at("warning")));
  const test::Screenshot paused = fresh_shot(app, "run_controls_paused.png");
  EXPECT_EQ(body_colour(app, paused, pause), lower(std::string(app.t_cfg.at("btn_accent_bg"))));

  // A pass held in the gate; the cancel is declined first: nothing changes.
  std::atomic<bool> returned{false};
  // Starts as false, so a true result shows that the gate itself reported the cancel.
  std::atomic<bool> result{false};
  std::chrono::steady_clock::time_point left;
  std::thread pass([&] {
    result = app._check_pause_or_cancel();
    left = std::chrono::steady_clock::now();
    returned = true;
  });
  // The answer is set first, because the request asks its question and acts on the reply within
  // the same call.
  app.dialogs->answer_yes_no(false);
  app._request_cancel_execution();
  ASSERT_EQ(app.dialogs->shown("yesno").size(), 1u);
  EXPECT_EQ(app.dialogs->shown("yesno")[0].title, app.t("msg_warning"));
  EXPECT_EQ(app.dialogs->shown("yesno")[0].text, app.t("confirm_cancel_exec"));
  EXPECT_TRUE(app._is_paused.load());
  EXPECT_FALSE(app._cancel_event.is_set());
  EXPECT_EQ(cancel._state, "normal");
  // Gives the pass time to leave if the declined cancel had wrongly released it. This wait also
  // feeds the pause total checked below.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(returned.load());

  app.dialogs->answer_yes_no(true);
  const auto confirmed = std::chrono::steady_clock::now();
  app._request_cancel_execution();
  pass.join();
  // The same gate that answers false after a resume answers true here, which tells the pass to
  // stop.
  EXPECT_TRUE(result.load());
  EXPECT_LT(std::chrono::duration<double>(left - confirmed).count(), 0.15);
  EXPECT_GT(app._pause_total_sec.load(), 0.15);
  EXPECT_TRUE(app._cancel_event.is_set());
  // The cancel also opens the pause gate; a paused pass would otherwise go on waiting and not see
  // the cancel.
  EXPECT_TRUE(app._pause_event.is_set());
  EXPECT_FALSE(app._is_paused.load());
  EXPECT_EQ(pause._state, "disabled");
  EXPECT_EQ(cancel._state, "disabled");
  EXPECT_EQ(pause._text, app.t("btn_resume"));  // kept until an end-of-run screen resets it
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), app.t("status_cancelling"));
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-fg"), std::string(app.t_cfg.at("btn_danger_bg")));
  test::pump_until(app, [&] { return pane_text(app).find("Cancellation requested") != std::string::npos; });
  EXPECT_NE(pane_text(app).find("Cancellation requested \u2014 stopping cleanly after current atomic file commit..."),
            std::string::npos);

  // What a person sees: both buttons drawn in their disabled colours.
  const test::Screenshot shot = fresh_shot(app, "run_controls_cancelled.png");
  // Reads the drawn pixels, since the `_state` fields checked above would not show a missed
  // redraw.
  EXPECT_EQ(body_colour(app, shot, pause), lower(pause._disabled_bg));
  EXPECT_EQ(body_colour(app, shot, cancel), lower(cancel._disabled_bg));
}

TEST_F(RunControlsTest, AMissingOrDestroyedButtonIsSkipped) {
  ControlsApp app;
  app.is_processing = true;
  // Destroys only the Tk widget; the C++ object stays behind its pointer. The cancel button below
  // is the other case, where the pointer itself is empty.
  app("destroy", app.btn_pause_resume->path());
  app._toggle_pause_resume();
  // The pause takes effect and the status line follows, although there is no button left to
  // relabel.
  EXPECT_TRUE(app._is_paused.load());
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), app.t("status_paused"));
  app.btn_cancel_exec.reset();
  app.dialogs->answer_yes_no(true);
  app._request_cancel_execution();
  EXPECT_TRUE(app._cancel_event.is_set());
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), app.t("status_cancelling"));
}
