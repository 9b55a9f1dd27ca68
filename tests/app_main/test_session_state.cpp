// The pending-clusters cache, the privacy-terms gate and the orderly close on the real main window.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/app_state/pending_clusters_cache.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/platform/exit_request.hpp"
#include "kestrix/platform/thread.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "kestrix/thumb_store/thumb_store.hpp"
#include "support/app_log_capture.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The real application with two seams: dialogs answer from a script, and the startup session check
// only records that it ran. The override sees calls made after the KestrixApp constructor has
// finished, because virtual dispatch during that constructor stays in the base class.
class SessionApp : public KestrixApp {
 public:
  SessionApp() {
    auto d = std::make_unique<ScriptedWindowDialogs>();
    // The raw pointer is taken before the move, since d is null afterwards. The application owns
    // the object, so this pointer must not be deleted here or used after the application lets go
    // of it.
    dialogs = d.get();
    _set_window_dialogs(std::move(d));
  }
  void _check_incomplete_session_on_startup() override {
    ++session_checks;
    // Kept so that a test can measure the delay between the terms question and this check.
    session_check_at = std::chrono::steady_clock::now();
  }
  ScriptedWindowDialogs* dialogs = nullptr;
  int session_checks = 0;
  std::chrono::steady_clock::time_point session_check_at;
};

std::string pane_text(KestrixApp& app) { return app.eval(app.txt_log, "get", "1.0", "end-1c"); }

// Leaves dst_root unset. A cluster that comes back from the cache has it filled in from the saved
// destination.
SimilarityCluster cluster(std::string id, std::vector<std::string> items) {
  SimilarityCluster c;
  c.cluster_id = std::move(id);
  c.items = std::move(items);
  c.reason = "near";
  return c;
}

// Reads the size under the list's own lock because worker threads may change the list.
std::size_t pending_count(KestrixApp& app) {
  std::lock_guard lock(app._pending_clusters_lock);
  return app.pending_similarity_clusters.size();
}

// The information sign with its emoji variation selector. The text stops before the number, so it
// matches the restore message for any count.
const std::string RESTORED_LINE_START = "\u2139\uFE0F Restored ";

}  // namespace

class SessionStateTest : public test::FreshHome {
 protected:
  // The folders must exist before a test writes a settings or cache file into them. Both paths are
  // already set here, because member initialisers run before the constructor body.
  SessionStateTest() {
    fs::create_directories(logs);
    fs::create_directories(lib);
  }
  // Creates a real file whose content is its own name and returns its full path. Restoring looks
  // at whether members exist on disk, so a cluster needs such files to survive.
  std::string file(const std::string& name) {
    const fs::path p = lib / name;
    test::write_file(p, name);
    return p.string();
  }
  // A settings file whose destination is the library.
  void destination_saved(bool dry_run = false) {
    // Must be called before the application is constructed: the saved destination is read during
    // construction and decides whether the cache is restored.
    test::write_file(logs / "kestrix_state.json", json_dumps(JsonValue{{"dst_dir", lib.string()}, {"dry_run", dry_run}}));
  }
  const fs::path logs = home / ".kestrix_logs";
  // The space and the accented letter run through every path built from this folder, including the
  // destination comparison and the JSON text.
  const fs::path lib = home / "Library é";
  const fs::path cache = logs / "last_similarity_clusters.json";
};

// ----------------------------------------------------------------------- pending clusters

TEST_F(SessionStateTest, ClustersSavedInOneRunComeBackAtTheNextStartWithoutDeletedMembers) {
  // The name of c holds the single byte E9, which is not valid UTF-8 but is a legal Linux file
  // name. The hex escape ends at the dot; a following hex digit would have been read as part of
  // it.
  const std::string a = file("a.jpg"), b = file("b.jpg"), c = file("c\xE9.jpg"), d = file("d.jpg");
  {
    // The inner block destroys the first application before the second is built, so what comes
    // back can only come from the files on disk.
    SessionApp app;
    app.var_dst.set(lib.string());
    app._save_pending_clusters_cache({cluster("c1", {a, b, c}), cluster("c2", {a, d})}, lib.string(), "photos");
    EXPECT_EQ(pending_count(app), 0u);  // a save never touches the pending list
    // Runs the command registered for the window's close button. The close saves dst_dir, and the
    // next start needs that value to match the cache's dst_root.
    app.call({app.eval("wm", "protocol", ".", "WM_DELETE_WINDOW")});
  }
  const JsonValue saved = json_load_file(cache.string());
  EXPECT_EQ(saved["dst_root"], lib.string());
  EXPECT_EQ(saved["profile"], "photos");
  // The fraction is optional but has exactly six digits when present: both 2026-01-02T03:04:05 and
  // 2026-01-02T03:04:05.000123 match.
  EXPECT_TRUE(std::regex_match(saved["saved_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));
  EXPECT_EQ(saved["clusters"][0]["items"][2].get<std::string>(), c);  // the Latin-1 byte read back
  // The cache is plain ASCII, with other characters escaped. The loop variable must be unsigned:
  // where char is signed, byte E9 would be negative and would pass the comparison.
  for (unsigned char ch : test::read_file(cache)) ASSERT_LT(ch, 0x80);
  // Without b, cluster c1 still has a and c, so it stays. Without d, cluster c2 has only a and is
  // dropped, which leaves one pending cluster.
  fs::remove(b);
  fs::remove(d);

  SessionApp app;
  ASSERT_EQ(pending_count(app), 1u);
  const SimilarityCluster& kept = *app.pending_similarity_clusters[0];
  EXPECT_EQ(kept.cluster_id, "c1");
  EXPECT_EQ(kept.items, (std::vector<std::string>{a, c}));
  EXPECT_EQ(kept.dst_root, lib.string());
  EXPECT_EQ(kept.reason, "near");
  EXPECT_TRUE(fs::exists(cache));
  EXPECT_TRUE(app._unlocked_curations.count("phase3"));
  EXPECT_TRUE((app.ui.btn_curate_p3->_state == "normal"));
  // The message reaches the log pane through the event loop, so it is not there yet when the
  // constructor returns.
  test::pump_until(app, [&] { return pane_text(app).find(RESTORED_LINE_START) != std::string::npos; });
  EXPECT_NE(pane_text(app).find("] " + restored_clusters_log_line(1)), std::string::npos) << pane_text(app);
}

TEST_F(SessionStateTest, WhenNoClusterKeepsTwoMembersTheCacheIsDeletedSilently) {
  const std::string a = file("a.jpg");
  destination_saved();
  // The trailing slash on dst_root still counts as the same destination; otherwise the cache would
  // be left alone. One of the two members does not exist, so the cluster shrinks to one and
  // nothing remains to restore.
  test::write_file(cache, json_dumps(JsonValue{{"dst_root", lib.string() + "/"},
                                               {"clusters", JsonValue::array({JsonValue{{"items", {a, lib.string() + "/gone.jpg"}}}})}}));
  SessionApp app;
  EXPECT_EQ(pending_count(app), 0u);
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_FALSE(app._unlocked_curations.count("phase3"));
  // An absent message cannot be waited for, so twenty turns of the event loop give a late one the
  // chance to appear before the check.
  for (int i = 0; i < 20; ++i) app.do_one_event(false);
  EXPECT_EQ(pane_text(app).find(RESTORED_LINE_START), std::string::npos);
}

TEST_F(SessionStateTest, ATruncatedCacheIsWarnedAboutAtEveryStartAndKept) {
  destination_saved();
  // The text ends right after a comma inside the items list, where a parser needs another value.
  // The error column depends on the length of the library path, so the checks below stop before
  // the number.
  const std::string truncated = "{\"dst_root\": \"" + lib.string() + "\", \"clusters\": [{\"items\": [\"/a\",";
  test::write_file(cache, truncated);
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    // Both captures are set up before the application because the cache is read, and the warning
    // written, during construction.
    test::AppLogCapture log;
    test::CaptureStderr err;
    SessionApp app;
    const std::string text = err.text();
    EXPECT_EQ(text.rfind("[CLUSTERS CACHE PARSE WARNING] Invalid cache file: Expecting value: line 1 column ", 0), 0u)
        << text;
    // One line break means that the warning is the only line on the error stream.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_EQ(log.starting_with("Invalid clusters cache file: Expecting value").size(), 1u);
    EXPECT_EQ(pending_count(app), 0u);
    EXPECT_EQ(test::read_file(cache), truncated);
  }
}

TEST_F(SessionStateTest, RestoreNeedsTheSameDestinationAndLeavesOtherCachesAlone) {
  const std::string a = file("a.jpg"), b = file("b.jpg");
  // In all three caches both members exist, so only the destination can block the restore: a
  // different folder, no dst_root at all, and a path that differs only in the case of one letter.
  const std::string other = json_dumps(JsonValue{{"dst_root", "/media/Other"},
                                                 {"clusters", JsonValue::array({JsonValue{{"items", {a, b}}}})}});
  const std::string no_root = json_dumps(JsonValue{{"clusters", JsonValue::array({JsonValue{{"items", {a, b}}}})}});
  const std::string other_case = json_dumps(JsonValue{{"dst_root", home.str() + "/library é"},
                                                      {"clusters", JsonValue::array({JsonValue{{"items", {a, b}}}})}});
  for (const std::string* text : {&other, &no_root, &other_case}) {
    destination_saved();
    test::write_file(cache, *text);
    test::CaptureStderr err;
    SessionApp app;
    EXPECT_EQ(pending_count(app), 0u);
    EXPECT_EQ(test::read_file(cache), *text);
    EXPECT_EQ(err.text(), "");
  }
  // An empty destination field never restores anything.
  fs::remove(logs / "kestrix_state.json");
  // This cache would be restored if the destination were set to the library: its root matches and
  // both members exist. Only the missing settings file makes the difference.
  test::write_file(cache, json_dumps(JsonValue{{"dst_root", lib.string()},
                                               {"clusters", JsonValue::array({JsonValue{{"items", {a, b}}}})}}));
  SessionApp app;
  EXPECT_EQ(pending_count(app), 0u);
  EXPECT_TRUE(fs::exists(cache));
}

TEST_F(SessionStateTest, WithDryRunOnTheClustersComeBackButTheCurateButtonStaysLocked) {
  const std::string a = file("a.jpg"), b = file("b.jpg");
  destination_saved(true);
  test::write_file(cache, json_dumps(JsonValue{{"dst_root", lib.string()},
                                               {"clusters", JsonValue::array({JsonValue{{"items", {a, b}}}})}}));
  SessionApp app;
  EXPECT_TRUE(app.var_dry_run.get());
  EXPECT_EQ(pending_count(app), 1u);
  // Restoring and unlocking are separate decisions: the cluster is pending and the message still
  // appears, but phase3 is not unlocked.
  EXPECT_FALSE(app._unlocked_curations.count("phase3"));
  EXPECT_FALSE((app.ui.btn_curate_p3->_state == "normal"));
  test::pump_until(app, [&] { return pane_text(app).find(RESTORED_LINE_START) != std::string::npos; });
}

TEST_F(SessionStateTest, WorkersSaveWithTheMirrorsProfileAndClearTheListUnderItsLock) {
  const std::string a = file("a.jpg"), b = file("b.jpg");
  SessionApp app;
  app.var_profile.set("music");
  {
    // The block releases the lock before the clearing thread starts. Held any longer, it would
    // block a thread that needs it while this one waits in join.
    std::lock_guard lock(app._pending_clusters_lock);
    app.pending_similarity_clusters.push_back(std::make_shared<SimilarityCluster>(cluster("x", {a, b})));
  }
  platform::Thread worker("ContinuousPipeline", [&] {
    // The empty profile argument makes the save fall back on the selected profile, so the file
    // says music. The save runs off the main thread, as it does in a real run.
    app._save_pending_clusters_cache({cluster("x", {a, b})}, lib.string(), "");
  });
  worker.join();
  EXPECT_EQ(json_load_file(cache.string())["profile"], "music");
  platform::Thread clearer("ReviewDecisions", [&] { app._clear_pending_clusters_cache(); });
  clearer.join();
  EXPECT_EQ(pending_count(app), 0u);
  EXPECT_FALSE(fs::exists(cache));
  app._clear_pending_clusters_cache();  // nothing to remove: no message
}

TEST_F(SessionStateTest, CacheWriteAndRemoveFailuresAreReported) {
  SessionApp app;
  // A folder with something in it can neither be replaced by a file nor removed as one, so both
  // the save and the clear fail.
  fs::create_directories(cache / "inside");  // a folder where the file belongs
  {
    test::AppLogCapture log;
    test::CaptureStderr err;
    app._save_pending_clusters_cache({cluster("x", {"/a", "/b"})}, lib.string(), "photos");
    const std::string text = err.text();
    EXPECT_EQ(text.rfind("[CLUSTERS CACHE I/O WARNING] Could not persist clusters: ", 0), 0u) << text;
    EXPECT_EQ(log.starting_with("Could not persist clusters cache: ").size(), 1u);
  }
  test::CaptureStderr err;
  app._clear_pending_clusters_cache();
  // The end of the message is the system's own text for removing a folder as if it were a file on
  // Linux.
  EXPECT_EQ(err.text(), "[CLUSTERS CACHE REMOVE WARNING] Cannot remove cache: Is a directory\n");
}

// ------------------------------------------------------------------------- privacy terms

TEST_F(SessionStateTest, AgreeingRecordsTheVersionAndTheSessionCheckFollows) {
  const fs::path terms = home / ".kestrix_terms_accepted";
  // An acceptance recorded for another version does not count: the question is asked again and the
  // line is replaced.
  test::write_file(terms, "v5.0.0 | 2024-01-01T00:00:00");
  SessionApp app;
  app.dialogs->answer_privacy(true);
  std::chrono::steady_clock::time_point asked;
  test::pump_until(app, [&] {
    // A default time point means the question has not been seen yet, so the time is noted once. It
    // may be noted a little late, which can only shorten the gap measured below.
    if (asked == std::chrono::steady_clock::time_point{} && !app.dialogs->shown("privacy").empty()) {
      asked = std::chrono::steady_clock::now();
    }
    return app.session_checks > 0;
  });
  const auto questions = app.dialogs->shown("privacy");
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].parent, ".");
  EXPECT_EQ(questions[0].title, t_text("English", "priv_win_title"));
  EXPECT_EQ(questions[0].text, "English");  // the dialog's language
  ASSERT_EQ(app.dialogs->privacy_requests().size(), 1u);
  EXPECT_EQ(app.dialogs->privacy_requests()[0].combo_lang, app.combo_lang);
  EXPECT_TRUE(app.dialogs->privacy_requests()[0].change_language);
  EXPECT_EQ(app.session_checks, 1);
  EXPECT_GE(app.session_check_at - asked, 170ms);
  const std::string line = test::read_file(terms);
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(v6\.0\.2 \| \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)"))) << line;
  EXPECT_EQ(app.eval("wm", "state", "."), "normal");
  EXPECT_FALSE(fs::exists(logs / "kestrix_state.json"));  // agreeing saves no settings
}

TEST_F(SessionStateTest, AnAcceptanceThatCannotBeWrittenIsReportedAndWorkGoesOn) {
  const fs::path terms = home / ".kestrix_terms_accepted";
  fs::remove(terms);
  fs::create_directories(terms / "x");  // the file cannot replace a non-empty folder
  test::AppLogCapture log;
  test::CaptureStderr err;
  SessionApp app;
  app.dialogs->answer_privacy(true);
  // The session check follows even though the acceptance could not be stored; a failed write does
  // not count as declining.
  test::pump_until(app, [&] { return app.session_checks > 0; });
  const std::string text = err.text();
  EXPECT_NE(text.find("[TERMS SAVE WARNING] Cannot persist acceptance: "), std::string::npos) << text;
  EXPECT_EQ(log.starting_with("Cannot persist terms acceptance: ").size(), 1u);
  EXPECT_EQ(app.session_checks, 1);
  EXPECT_TRUE(fs::is_directory(terms / "x"));
}

TEST_F(SessionStateTest, DecliningDestroysTheWindowEndsWithZeroAndWritesNothing) {
  fs::remove(home / ".kestrix_terms_accepted");
  SessionApp app;
  app.dialogs->answer_privacy(false);
  try {
    // Declining leaves the event loop by an exception, so the line after this is reached only if
    // the loop ends normally.
    app.mainloop();
    ADD_FAILURE() << "the event loop ended without an exit request";
  } catch (const platform::ExitRequest& request) {
    EXPECT_EQ(request.code, 0);
    EXPECT_FALSE(request.leave_now);
  }
  // Tk's own count shows that the window is gone although the application object is still in
  // scope.
  EXPECT_EQ(Tk_GetNumMainWindows(), 0);
  EXPECT_EQ(app.session_checks, 0);
  EXPECT_FALSE(fs::exists(home / ".kestrix_terms_accepted"));
  EXPECT_FALSE(fs::exists(logs / "kestrix_state.json"));
}

TEST_F(SessionStateTest, ATermsDialogOfItsOwnReceivesTheWindowThePaletteAndTheLanguage) {
  fs::remove(home / ".kestrix_terms_accepted");
  SessionApp app;
  std::string parent, theme, lang;
  // Set before the event loop runs, because the question is asked from there and takes the
  // language current at that moment.
  app.current_lang.set("Italiano");
  app._set_privacy_terms_dialog([&](const std::string& p, const Palette& t, std::function<void()> agree,
                                    std::function<void()>, const std::string& l) {
    parent = p;
    theme = std::string(t.name());
    lang = l;
    // Agrees from inside the dialog call itself, so acceptance has to work before the dialog
    // function returns. The second callback is left unnamed and is not used.
    agree();
  });
  test::pump_until(app, [&] { return app.session_checks > 0; });
  EXPECT_EQ(parent, ".");
  EXPECT_EQ(theme, "Dark");
  EXPECT_EQ(lang, "Italiano");
  EXPECT_TRUE(app.dialogs->shown("privacy").empty());
  EXPECT_TRUE(fs::exists(home / ".kestrix_terms_accepted"));
}

// --------------------------------------------------------------------------- orderly close

class CloseTest : public SessionStateTest {
 protected:
  // Asking Tk for the protocol without giving a command returns the registered one, which is then
  // run. This takes the same path as a click on the close button.
  void close(KestrixApp& app) { app.call({app.eval("wm", "protocol", ".", "WM_DELETE_WINDOW")}); }
  const fs::path state = logs / "kestrix_state.json";
};

TEST_F(CloseTest, WithoutARunTheSettingsAreSavedTheStoreClosedAndTheWindowDestroyed) {
  PersistentThumbStore& store = PersistentThumbStore::shared();
  SessionApp app;
  app.var_dst.set("/media/Lib");
  test::AppLogCapture log;
  close(app);
  EXPECT_TRUE(app.dialogs->shown("yesno").empty());
  EXPECT_EQ(json_load_file(state.string())["dst_dir"], "/media/Lib");
  EXPECT_FALSE(store.is_open());
  EXPECT_EQ(Tk_GetNumMainWindows(), 0);
  EXPECT_TRUE(app._closing_in_progress.load());
  EXPECT_TRUE(log.starting_with("Deferring").empty());
  app._on_close();  // a later request returns at once
  EXPECT_TRUE(app.dialogs->shown("yesno").empty());
}

TEST_F(CloseTest, DuringARunAnsweringNoChangesNothingAndTheNextRequestAsksAgain) {
  SessionApp app;
  // The flag alone makes the close ask for confirmation; no worker thread is needed.
  app.is_processing = true;
  close(app);
  const auto asked = app.dialogs->shown("yesno");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, t_text("English", "msg_warning"));
  EXPECT_EQ(asked[0].text, t_text("English", "confirm_abort"));
  // Must be clear again after a no, or the next request would return at once without asking.
  EXPECT_FALSE(app._closing_in_progress.load());
  EXPECT_FALSE(app._cancel_event.is_set());
  EXPECT_TRUE(app.is_processing.load());
  EXPECT_FALSE(fs::exists(state));
  EXPECT_EQ(Tk_GetNumMainWindows(), 1);
  close(app);
  EXPECT_EQ(app.dialogs->shown("yesno").size(), 2u);
  app.is_processing = false;
}

TEST_F(CloseTest, DuringARunAWorkerThatStopsInTimeIsJoinedThenEverythingCloses) {
  SessionApp app;
  app._pause_event.clear();  // the run is paused: the close must wake it
  std::atomic<bool> started{false};
  app.is_processing = true;
  app._start_active_worker("IngestWorker", [&](const platform::Event&) {
    // The test waits for this flag, so the close meets a worker that is already running.
    started = true;
    while (!app._check_pause_or_cancel()) std::this_thread::sleep_for(10ms);
  });
  while (!started) std::this_thread::sleep_for(1ms);
  app.dialogs->answer_yes_no(true);
  test::AppLogCapture log;
  const auto t0 = std::chrono::steady_clock::now();
  close(app);
  // Less than the three seconds a close waits at most, so the join ended because the worker
  // stopped and not because time ran out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_TRUE(app._cancel_event.is_set());
  EXPECT_TRUE(app._pause_event.is_set());
  EXPECT_FALSE(app.is_processing.load());
  EXPECT_FALSE(app._active_worker_alive());
  EXPECT_TRUE(fs::exists(state));
  EXPECT_TRUE(log.starting_with("Deferring").empty());
  EXPECT_EQ(Tk_GetNumMainWindows(), 0);
}

TEST_F(CloseTest, AWorkerThatDoesNotStopIsWaitedForThreeSecondsAndTheStoreIsLeftOpen) {
  SessionApp app;
  std::atomic<bool> release{false};
  app.is_processing = true;
  app._start_active_worker("IngestWorker", [&](const platform::Event&) {
    while (!release) std::this_thread::sleep_for(5ms);  // ignores the cancel
  });
  // The worker still hands work over: dropped once closing has begun.
  app.dialogs->answer_yes_no(true);
  test::AppLogCapture log;
  const auto t0 = std::chrono::steady_clock::now();
  close(app);
  const auto waited = std::chrono::steady_clock::now() - t0;
  // The lower bound sits slightly under three seconds to leave room for timer tolerance.
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 5s);
  EXPECT_FALSE(app.is_processing.load());
  // The run is marked as over although its thread still lives, which is why the store has to stay
  // open: the worker may still be using it.
  EXPECT_TRUE(app._active_worker_alive());
  EXPECT_TRUE(fs::exists(state));
  EXPECT_EQ(log.starting_with("Deferring PersistentThumbStore.close() while worker thread is still alive."),
            std::vector<std::string>{"Deferring PersistentThumbStore.close() while worker thread is still alive."});
  EXPECT_EQ(Tk_GetNumMainWindows(), 0);
  std::atomic<int> ran{0};
  // The callback is discarded, not queued, since the window it would update no longer exists.
  app.safe_update_ui([&] { ++ran; });
  EXPECT_EQ(ran, 0);
  release = true;  // the window object joins it when it goes
}

TEST_F(CloseTest, ASaveThatThrowsIsReportedAndTheWindowStillCloses) {
  SessionApp app;
  app.var_opensub_api_key.set("secret");
  // Saving a non-empty API key needs this key file, and a folder in its place makes the save
  // throw. No settings file is written at all, not even one without the key.
  fs::create_directories(logs / "kestrix_secret.key" / "x");  // the key file cannot be made
  test::AppLogCapture log;
  test::CaptureStderr err;
  close(app);
  const std::string text = err.text();
  EXPECT_NE(text.find("[STATE SAVE CLOSE WARNING] Settings could not be saved while closing: "), std::string::npos)
      << text;
  EXPECT_EQ(text.find("secret\n"), std::string::npos);
  EXPECT_EQ(log.starting_with("Settings could not be saved while closing: ").size(), 1u);
  EXPECT_FALSE(fs::exists(state));
  EXPECT_EQ(Tk_GetNumMainWindows(), 0);
}
