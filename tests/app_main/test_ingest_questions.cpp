// The two questions the ingest worker puts to the person, on the real main window: the Downloads
// question inside the source scan, the deferred audio folders, cancels while a question is open,
// a window that is gone, and the refusal to ask from the interface thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"

using namespace kestrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Dialogs whose questions a test answers by a function, run where the real box would run (on the
// interface thread, inside the box's own event loop).
class QuestionDialogs final : public WindowDialogs {
 public:
  struct Asked {
    std::string parent, title, text;
  };
  // A test that sets no answer gets No, so a question nobody expected is declined and still shows
  // up in `asked`.
  std::function<bool()> yes_no_warning = [] { return false; };
  std::vector<Asked> asked;
  // Requests are only stored, never answered here. A test calls the stored `on_done` itself, which
  // lets it choose whether the answer comes in time, late or not at all.
  std::vector<DeferredFoldersRequest> deferred;

  void show_warning(const std::string&, const std::string&, const std::string&) override {}
  void show_error(const std::string&, const std::string&, const std::string&) override {}
  void show_info(const std::string&, const std::string&, const std::string&) override {}
  bool ask_yes_no(const std::string&, const std::string&, const std::string&) override { return false; }
  bool ask_yes_no_warning(const std::string& parent, const std::string& title, const std::string& text) override {
    // Recorded before the answer function runs, since that function may pump events for a long
    // time, as a modal box would.
    asked.push_back({parent, title, text});
    return yes_no_warning();
  }
  void open_preflight_checklist(PreflightChecklistRequest) override {}
  void open_deferred_folders(DeferredFoldersRequest request) override { deferred.push_back(std::move(request)); }
  void open_privacy_terms(PrivacyTermsRequest) override {}
  std::string choose_directory(const std::string&, const std::string&, const std::string&) override { return ""; }
  std::string ask_open_filename(const std::string&, const std::string&,
                                const std::vector<std::pair<std::string, std::string>>&) override {
    return "";
  }
};

class QuestionApp : public KestrixApp {
 public:
  QuestionApp() {
    auto d = std::make_unique<QuestionDialogs>();
    // The plain pointer has to be taken before the move, which leaves `d` empty.
    dialogs = d.get();
    _set_window_dialogs(std::move(d));
  }
  QuestionDialogs* dialogs = nullptr;
  std::string status() { return eval(lbl_status, "cget", "-text"); }
  // `end-1c` drops the newline that a Tk text widget keeps after its last character.
  std::string pane() { return eval(txt_log, "get", "1.0", "end-1c"); }
};

// Runs `fn` on a worker thread while the test's thread keeps the interface live.
template <class T>
T on_worker(QuestionApp& app, std::function<T()> fn) {
  // Needs no lock: the worker writes it before setting `done`, and this thread reads it only after
  // the join.
  std::optional<T> result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = fn();
    done = true;
  });
  // Pumping must come before the join. The worker waits for an answer given on this thread, so
  // joining first would leave both threads waiting for each other.
  test::pump_until(app, [&] { return done.load(); });
  worker.join();
  return *result;
}

class IngestQuestionsTest : public test::FreshHome {};

}  // namespace

TEST_F(IngestQuestionsTest, YesWalksTheDownloadsFolderAndNoGivesTheDeclinedRow) {
  test::TempDir tree;
  fs::create_directories(tree / "Download");
  // The executable raises the question; the photo beside it shows by its presence in the result
  // whether the folder was walked.
  test::write_file(tree / "Download" / "setup.exe", "x");
  test::write_file(tree / "Download" / "photo.jpg", "x");
  for (bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    QuestionApp app;
    test::TempDir coll;
    // Points the skipped-files report at this pass's own folder, so a row written in one pass
    // cannot be found in the other.
    app._init_skipped_csv_report(coll.str(), false);
    app.dialogs->yes_no_warning = [yes] { return yes; };
    const SourceScanResult r = on_worker<SourceScanResult>(
        app, [&] { return app._scan_phase1_sources({tree.str()}, "photos", IMAGE_EXTS, false, "English"); });
    // One question per folder: the scan must not ask again for the second file in it.
    ASSERT_EQ(app.dialogs->asked.size(), 1u);
    const auto& q = app.dialogs->asked[0];
    EXPECT_EQ(q.parent, ".");
    EXPECT_EQ(q.title, "Downloads Folder Contains Executable Files");
    EXPECT_EQ(q.text, t_text("English", "downloads_exec_msg", {{"path", tree.str() + "/Download"}}));
    // Checked apart from the catalogue comparison above, which would also hold if the translated
    // text had lost its path placeholder.
    EXPECT_NE(q.text.find("'" + tree.str() + "/Download'"), std::string::npos);
    const std::string csv = (coll / "Kestrix_Skipped_Report.csv").string();
    if (yes) {
      EXPECT_EQ(r.collected, std::vector<std::string>{tree.str() + "/Download/photo.jpg"});
      // With Yes there is nothing to report, so the file itself must be missing, not merely empty.
      // The executable is left out of the photo list without a row.
      EXPECT_FALSE(fs::exists(csv));
    } else {
      EXPECT_TRUE(r.collected.empty());
      const std::string rows = test::read_file(csv);
      EXPECT_NE(rows.find("downloads_declined_by_user"), std::string::npos);
      EXPECT_NE(rows.find("setup.exe"), std::string::npos);
    }
    const std::string line = yes ? "\u2714 User authorized Downloads folder containing executables: " + tree.str() + "/Download"
                                 : "User declined Downloads folder containing executables (setup.exe): " + tree.str() + "/Download";
    // The scan's return does not mean its log line has been drawn, so events are pumped until the
    // pane holds it.
    test::pump_until(app, [&] { return app.pane().find(line) != std::string::npos; });
    EXPECT_NE(app.pane().find(line), std::string::npos) << app.pane();
  }
}

TEST_F(IngestQuestionsTest, TheQuestionShowsItsFolderInTheStatusLineInTheRunsLanguage) {
  QuestionApp app;
  std::string status_while_asked;
  app.dialogs->yes_no_warning = [&] {
    // Read inside the answer function because that is the moment the question is open; afterwards
    // the line could have changed.
    status_while_asked = app.status();
    return true;
  };
  const bool yes = on_worker<bool>(app, [&] { return app._prompt_downloads_exec_authorization("/media/x/Downloads", "English"); });
  EXPECT_TRUE(yes);
  // The line joins the question's title and the last part of the path: `/media/x/Downloads` gives
  // `Downloads`.
  EXPECT_EQ(status_while_asked, "\u23F8 Downloads Folder Contains Executable Files: Downloads");
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-fg"), app.t_cfg.at("warning"));
}

TEST_F(IngestQuestionsTest, ACancelWhileTheQuestionIsOpenReturnsWhileTheBoxIsOpenAndTheLateAnswerChangesNothing) {
  QuestionApp app;
  std::atomic<bool> worker_done{false};
  std::atomic<bool> box_answered{false};
  bool returned_while_open = false;
  app.dialogs->yes_no_warning = [&] {
    // The box is on screen: the run is cancelled; the person answers Yes only after the worker
    // has returned (or the wait's bound has passed, which fails the test).
    app._cancel_event.set();
    // A nested pump, like the event loop of a real box. It keeps the interface live while the
    // worker notices the cancel and leaves.
    test::pump_until(app, [&] { return worker_done.load(); });
    returned_while_open = worker_done.load();
    box_answered = true;
    // Yes on purpose: if the late answer were used, the result would be true and the check for
    // false below would fail.
    return true;
  };
  std::optional<bool> answer;
  std::thread worker([&] {
    answer = app._prompt_downloads_exec_authorization("/x/Download", "English");
    worker_done = true;
  });
  // Waits for the box, not for the worker, so the late Yes has been given before the result is
  // examined.
  test::pump_until(app, [&] { return box_answered.load(); });
  worker.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(*answer);
  EXPECT_TRUE(returned_while_open);
  EXPECT_EQ(app.dialogs->asked.size(), 1u);
}

TEST_F(IngestQuestionsTest, CancelBeforeTheCallShowsNothingAndLeavesTheStatusLine) {
  QuestionApp app;
  const std::string before = app.status();
  app._cancel_event.set();
  EXPECT_FALSE(on_worker<bool>(app, [&] { return app._prompt_downloads_exec_authorization("/x/Download"); }));
  const auto keys = on_worker<std::set<std::string>>(app, [&] {
    // Each entry holds the folder, what triggered the deferral, and the audio files found in it.
    return app._prompt_deferred_exec_audio_folders({{"/x/A", "a.exe", {"/x/A/1.mp3"}}});
  });
  EXPECT_TRUE(keys.empty());
  // Gives a box that was queued for the interface thread the chance to open. Without these turns
  // the empty lists could just mean that it had not been delivered yet.
  for (int i = 0; i < 20; ++i) app.do_one_event(false);
  EXPECT_TRUE(app.dialogs->asked.empty());
  EXPECT_TRUE(app.dialogs->deferred.empty());
  EXPECT_EQ(app.status(), before);
}

TEST_F(IngestQuestionsTest, ADestroyedMainWindowGivesNoBoxAndTheNeutralAnswers) {
  QuestionApp app;
  // Only the Tk window goes; the C++ object lives on, so a worker can still call into it and must
  // get an answer instead of waiting for a box.
  app("destroy", ".");
  EXPECT_FALSE(on_worker<bool>(app, [&] { return app._prompt_downloads_exec_authorization("/x/Download"); }));
  const auto keys = on_worker<std::set<std::string>>(app, [&] {
    return app._prompt_deferred_exec_audio_folders({{"/x/A", "a.exe", {"/x/A/1.mp3"}}});
  });
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(app.dialogs->asked.empty());
  EXPECT_TRUE(app.dialogs->deferred.empty());
}

TEST_F(IngestQuestionsTest, ThreeDeferredFoldersWithTwoTickedGiveExactlyThoseTwoKeys) {
  QuestionApp app;
  // The triggers differ in form: one file name, a folder-name rule and a list of names. The second
  // folder has two audio files so that its count cannot be mistaken for a fixed 1.
  const std::vector<DeferredExecutableFolder> list = {{"/m/One", "a.exe", {"/m/One/1.mp3"}},
                                                      {"/m/Two", "folder_name:bin", {"/m/Two/1.mp3", "/m/Two/2.mp3"}},
                                                      {"/m/Three", "b.dll, c.dll", {"/m/Three/1.mp3"}}};
  std::optional<std::set<std::string>> keys;
  std::atomic<bool> done{false};
  // Started by hand because `on_worker` returns only when the call has ended, while this test must
  // answer in the middle of it.
  std::thread worker([&] {
    keys = app._prompt_deferred_exec_audio_folders(list, "Deutsch");
    done = true;
  });
  test::pump_until(app, [&] { return !app.dialogs->deferred.empty(); });
  ASSERT_EQ(app.dialogs->deferred.size(), 1u);
  // This reference into the vector holds only as long as no further request is pushed.
  DeferredFoldersRequest& req = app.dialogs->deferred[0];
  EXPECT_EQ(req.parent, ".");
  EXPECT_EQ(req.lang, "Deutsch");
  ASSERT_EQ(req.rows.size(), 3u);
  EXPECT_EQ(req.rows[0].folder, "/m/One");
  EXPECT_EQ(req.rows[1].trigger, "folder_name:bin");
  EXPECT_EQ(req.rows[1].audio_files, 2);
  EXPECT_EQ(req.rows[2].folder, "/m/Three");
  EXPECT_EQ(app.status(), t_text("Deutsch", "def_exec_title"));
  // Opening the dialog does not end the call; the worker stays blocked until `on_done` is called.
  EXPECT_FALSE(done.load());
  // Two ways of writing one of the folders count once.
  req.on_done({"/m/One", "/m/./Three/", "/m/Three"});
  test::pump_until(app, [&] { return done.load(); });
  worker.join();
  // `/m/./Three/` is reduced to `/m/Three`, so three ticked strings give two keys. `/m/Two` was
  // not ticked and is absent.
  EXPECT_EQ(*keys, (std::set<std::string>{"/m/One", "/m/Three"}));
}

TEST_F(IngestQuestionsTest, ACancelWhileTheDeferredDialogIsOpenGivesNothingAndItsLateChoiceChangesNothing) {
  QuestionApp app;
  std::optional<std::set<std::string>> keys;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    keys = app._prompt_deferred_exec_audio_folders({{"/m/One", "a.exe", {"/m/One/1.mp3"}}});
    done = true;
  });
  test::pump_until(app, [&] { return !app.dialogs->deferred.empty(); });
  // Only the cancel is given; `on_done` stays uncalled, so nothing else can release the worker.
  app._cancel_event.set();
  test::pump_until(app, [&] { return done.load(); });
  EXPECT_TRUE(done.load());  // returned with the dialog still open
  worker.join();
  EXPECT_TRUE(keys->empty());
  // The prompt has already returned, so whatever this callback writes to must outlive that call.
  app.dialogs->deferred[0].on_done({"/m/One"});  // the late answer lands safely and is dropped
  EXPECT_TRUE(keys->empty());
}

TEST_F(IngestQuestionsTest, TheQuestionsRefuseToRunOnTheInterfaceThread) {
  QuestionApp app;
  // Waiting here would block the very event loop that has to deliver the answer, so the call
  // throws instead, before a box is shown.
  EXPECT_THROW(app._prompt_downloads_exec_authorization("/x/Download"), std::logic_error);
  EXPECT_THROW(app._prompt_deferred_exec_audio_folders({{"/m/One", "a.exe", {"/m/One/1.mp3"}}}), std::logic_error);
  EXPECT_TRUE(app.dialogs->asked.empty());
}
