// The isolation launcher of the curator window over the real main window: confirmation, locked
// controls while the worker runs, the result step and its box.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app_main/app_fixture.hpp"
#include "kestrix/platform/thread_pool.hpp"
// (the pool before the toolkit headers)
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/monitors.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/document_curator_modal.hpp"
#include "ui_modals/widgets/ui_test_util.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

class AnswerDialogs final : public WindowDialogs {
 public:
  bool answer = true;
  std::vector<std::string> infos, questions;
  void show_warning(const std::string&, const std::string&, const std::string&) override {}
  void show_error(const std::string&, const std::string&, const std::string&) override {}
  void show_info(const std::string&, const std::string& title, const std::string& text) override {
    infos.push_back(title + "|" + text);
  }
  bool ask_yes_no(const std::string&, const std::string& title, const std::string& text) override {
    questions.push_back(title + "|" + text);
    return answer;
  }
  bool ask_yes_no_warning(const std::string&, const std::string&, const std::string&) override { return false; }
  void open_preflight_checklist(PreflightChecklistRequest) override {}
  void open_deferred_folders(DeferredFoldersRequest) override {}
  void open_privacy_terms(PrivacyTermsRequest) override {}
  std::string choose_directory(const std::string&, const std::string&, const std::string&) override { return ""; }
  std::string ask_open_filename(const std::string&, const std::string&,
                                const std::vector<std::pair<std::string, std::string>>&) override {
    return "";
  }
};

class DialogApp : public KestrixApp {
 public:
  DialogApp() {
    auto d = std::make_unique<AnswerDialogs>();
    dialogs = d.get();
    _set_window_dialogs(std::move(d));
  }
  void _prompt_privacy_terms() override {}
  void _check_incomplete_session_on_startup() override {}
  AnswerDialogs* dialogs = nullptr;
};

}  // namespace

class CuratorIsolateWindowTest : public test::FreshHome {
 protected:
  CuratorIsolateWindowTest()
      : monitors(std::make_shared<StaticMonitorProvider>(
            std::vector<MonitorInfo>{MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}})) {
    app.update();
  }
  ~CuratorIsolateWindowTest() override {
    if (auto w = cur.lock(); w && w->winfo_exists()) w->_close_cleanly();
    settle(30);
  }
  ScopedMonitorProvider monitors;
  test::TempDir dst;
  test::TempDir logs;
  DialogApp app;
  std::weak_ptr<DocumentCuratorModal> cur;

  void settle(int ms = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      if (!app.do_one_event(false)) ::usleep(500);
    }
    app.update();
  }
};

TEST_F(CuratorIsolateWindowTest, LibraryItemToDocumentsWithTheBoxAndUnlockedControls) {
  const fs::path month = dst.path() / "Kestrix media" / "2021" / "07";
  fs::create_directories(month);
  std::ofstream(month / "IMG_0001.JPG") << "jpeg";
  std::ofstream(month / "IMG_0001.AAE") << "aae";
  app.var_dst.set(dst.str());
  CuratorArgs a;
  a.dst_root = dst.str();
  a.log_dir = logs.str();
  a.theme_cfg = &app.t_cfg;
  a.initial_source = "catalog_all";
  int restored = 0;
  a.on_restore_callback = [&](int n) { restored = n; };
  cur = DocumentCuratorModal::open(app, a);
  auto w = cur.lock();
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", w->path()) == "1"; });
  settle(100);
  ASSERT_EQ(w->file_list.size(), 1u);

  // Nothing marked: only the selection box.
  w->_execute_isolate_from_library("docs");
  ASSERT_EQ(app.dialogs->infos.size(), 1u);
  EXPECT_EQ(app.dialogs->infos[0], "Warning|Select one or more items (green border) to restore.");
  EXPECT_TRUE(app.dialogs->questions.empty());

  // Answered No: nothing changes.
  w->selected_files.insert(w->file_list[0]);
  app.dialogs->answer = false;
  w->_execute_isolate_from_library("docs");
  ASSERT_EQ(app.dialogs->questions.size(), 1u);
  EXPECT_EQ(app.dialogs->questions[0], "Information|Move 1 selected item(s) from the library to 'Kestrix Documents'?");
  EXPECT_FALSE(w->_action_running);
  EXPECT_TRUE(fs::exists(month / "IMG_0001.JPG"));

  app.dialogs->answer = true;
  w->_execute_isolate_from_library("docs");
  EXPECT_EQ(app.eval(w->btn_to_docs, "cget", "-state"), "disabled");
  EXPECT_EQ(app.eval(w->combo_session, "cget", "-state"), "disabled");
  // A second click while it runs starts nothing.
  w->_execute_isolate_from_library("docs");
  EXPECT_EQ(app.dialogs->questions.size(), 2u);
  test::pump_until(app, [&] { return !w->_action_running; });
  settle(50);
  ASSERT_EQ(app.dialogs->infos.size(), 2u);
  EXPECT_EQ(app.dialogs->infos[1], "Information|2 item(s) moved to 'Kestrix Documents' atomically!");
  EXPECT_EQ(restored, 2);
  EXPECT_TRUE(w->file_list.empty());
  EXPECT_TRUE(w->selected_files.empty());
  EXPECT_EQ(app.eval(w->btn_to_docs, "cget", "-state"), "normal");
  EXPECT_EQ(app.eval(w->btn_to_docs, "cget", "-cursor"), "hand2");
  EXPECT_EQ(app.eval(w->combo_session, "cget", "-state"), "readonly");
  EXPECT_FALSE(fs::exists(month / "IMG_0001.JPG"));
  EXPECT_FALSE(fs::exists(dst.path() / "Kestrix media" / "2021"));
  // A chronological name of the capture date (here the file time), the companion beside it.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dst.path() / "Kestrix Documents")) names.insert(e.path().filename().string());
  ASSERT_EQ(names.size(), 2u);
  const std::string aae = *names.begin(), jpg = *names.rbegin();
  EXPECT_EQ(jpg.rfind("photo_", 0), 0u) << jpg;
  EXPECT_EQ(fs::path(jpg).extension(), ".jpg");
  EXPECT_EQ(fs::path(aae).extension(), ".aae");
  EXPECT_EQ(fs::path(aae).stem(), fs::path(jpg).stem());
}
