// The hidden lab bridge entry on the real main window: Ctrl+Shift+L, as Tk delivers it,
// opens the window only when the per-user lab configuration exists, and the run guard.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/ui_modals/vault_bridge/window/lab_batch_binding.hpp"
#include "kestrix/ui_modals/vault_bridge/window/quorvane_bridge_modal.hpp"
#include "support/event_pump.hpp"
#include "support/screenshot.hpp"
#include "support/xtest_input.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

class LabBridgeLauncherTest : public test::FreshHome {
 protected:
  fs::path config() const { return home.path() / ".kestrix_logs" / "lab_config.json"; }
  void write_config(const std::string& text) {
    fs::create_directories(config().parent_path());
    std::ofstream(config(), std::ios::binary) << text;
    ::chmod(config().c_str(), 0600);
  }
  // Only the per-user candidate, so that a file beside the test program changes nothing.
  void only_per_user(KestrixApp& app) {
    const std::string p = config().string();
    app._lab_config_candidates = [p] { return std::vector<std::string>{"", "", p}; };
  }
  void settle(KestrixApp& app) {
    for (int i = 0; i < 200; ++i) {
      if (!app.do_one_event(false)) ::usleep(1000);
    }
  }
  // The chord as Tk delivers it to the focused widget: the "all" binding tag, shifted letter
  // reported in either case.
  void press_ctrl_shift_l(KestrixApp& app, const char* keysym = "L") {
    test::pump_events_until(app, [&] { return app.eval("winfo", "viewable", ".") == "1"; });
    app.eval("focus", "-force", ".");
    settle(app);
    app.eval("event", "generate", ".", "<KeyPress>", "-keysym", keysym, "-state", "5", "-when", "now");
    settle(app);
  }
};

}  // namespace

TEST_F(LabBridgeLauncherTest, ChordOpensTheWindowWithAConfiguration) {
  write_config(R"({"worker_url": "https://lab.example.org", "default_staging_dir": "/srv/stage"})");
  KestrixApp app;
  only_per_user(app);
  press_ctrl_shift_l(app);
  auto w = app._last_lab_bridge.lock();
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->winfo_exists());
  EXPECT_EQ(w->form_values().staging, "/srv/stage");
  EXPECT_EQ(w->lab_cfg["worker_url"], "https://lab.example.org");
  test::pump_events_until(app, [&] { return app.eval("winfo", "viewable", w->path()) == "1"; });
  settle(app);
  test::grab_window(app, w->path()).save_png(test::screenshot_dir() + "/lab_bridge_from_chord.png");
  // The lower-case letter is bound too, and from the lab window itself a further window opens.
  app.eval("focus", "-force", w->path());
  app.eval("event", "generate", w->path(), "<KeyPress>", "-keysym", "l", "-state", "5", "-when", "now");
  settle(app);
  auto w2 = app._last_lab_bridge.lock();
  ASSERT_TRUE(w2);
  EXPECT_NE(w2->path(), w->path());
  w2->_on_close();
  w->_on_close();
  settle(app);
}

// The chord as the keyboard sends it: Control and Shift held, L pressed, through the X server to
// the focused main window.
TEST_F(LabBridgeLauncherTest, ChordFromTheKeyboardOpensTheWindow) {
  if (!test::xtest_available()) GTEST_SKIP() << "the display has no XTest extension";
  write_config(R"({"worker_url": "https://lab.example.org"})");
  KestrixApp app;
  only_per_user(app);
  test::pump_events_until(app, [&] { return app.eval("winfo", "viewable", ".") == "1"; });
  app.eval("focus", "-force", ".");
  settle(app);
  test::xtest_key_control_shift("l");
  test::pump_events_until(app, [&] { return static_cast<bool>(app._last_lab_bridge.lock()); });
  auto w = app._last_lab_bridge.lock();
  ASSERT_TRUE(w) << "the chord sent through the X server opened no window";
  EXPECT_TRUE(w->winfo_exists());
  w->_on_close();
  w.reset();
  settle(app);
  ASSERT_FALSE(app._last_lab_bridge.lock());
  // Control and L without Shift is another key: nothing opens.
  app.eval("focus", "-force", ".");
  settle(app);
  test::xtest_key("l", true);
  settle(app);
  EXPECT_FALSE(app._last_lab_bridge.lock());
}

TEST_F(LabBridgeLauncherTest, NoConfigurationOrAnEmptyOneOpensNothing) {
  KestrixApp app;
  only_per_user(app);
  press_ctrl_shift_l(app);
  EXPECT_FALSE(app._last_lab_bridge.lock());
  write_config("{}");
  press_ctrl_shift_l(app);
  EXPECT_FALSE(app._last_lab_bridge.lock());
}

TEST_F(LabBridgeLauncherTest, DuringARunTheWarningBoxIsShownInstead) {
  write_config(R"({"worker_url": "https://lab.example.org"})");
  KestrixApp app;
  only_per_user(app);
  auto dialogs = std::make_unique<ScriptedWindowDialogs>();
  ScriptedWindowDialogs* shown = dialogs.get();
  app._set_window_dialogs(std::move(dialogs));
  app.is_processing = true;
  app._open_vault_bridge_window();
  EXPECT_FALSE(app._last_lab_bridge.lock());
  ASSERT_EQ(shown->shown("warning").size(), 1u);
  EXPECT_EQ(shown->shown("warning")[0].title, "Warning");
  EXPECT_EQ(shown->shown("warning")[0].text, "A process is currently running. Do you really want to stop and exit?");
  app.is_processing = false;
}

TEST_F(LabBridgeLauncherTest, StartRunsABatchOnTheRealWindowsAndHandsTheMainWindowBack) {
  const fs::path stage = home.path() / "stage";
  write_config(R"({"worker_url": "https://lab.example.org", "default_staging_dir": ")" + stage.string() + R"("})");
  KestrixApp app;
  only_per_user(app);
  auto dialogs = std::make_unique<ScriptedWindowDialogs>();
  ScriptedWindowDialogs* shown = dialogs.get();
  app._set_window_dialogs(std::move(dialogs));
  // The user's own interrupted run: its checkpoint survives the batch unchanged.
  ASSERT_FALSE(app.incomplete_session_path.empty());
  fs::create_directories(fs::path(app.incomplete_session_path).parent_path());
  std::ofstream(app.incomplete_session_path, std::ios::binary) << "{\"the user's\": \"run\"}";
  app._open_vault_bridge_window();
  auto w = app._last_lab_bridge.lock();
  ASSERT_TRUE(w);
  app.set_var(w->var_token, "TOKEN-ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  app.set_var(w->var_password, "123456");
  app.set_var(w->var_mode, "local");
  shown->answer_yes_no(true);
  app.eval(w->btn_start, "invoke");
  EXPECT_TRUE(w->state()->_is_running.load());
  // The batch thread gives its claim back just after the window shows the end of the batch.
  test::pump_events_until(app, [&] {
    return !shown->shown("error").empty() && !w->state()->_is_running.load() && !app._lab_batch_active.load();
  }, 20000);
  settle(app);
  ASSERT_EQ(shown->shown("error").size(), 1u);
  EXPECT_EQ(shown->shown("error")[0].title, "Erro no Lote");
  EXPECT_EQ(app.eval(w->btn_start, "cget", "-state"), "normal");
  EXPECT_FALSE(app.is_processing.load());
  EXPECT_FALSE(app._lab_batch_active.load());
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), app.t("status_ready"));
  std::ifstream in(app.incomplete_session_path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"the user's\": \"run\"}");
  EXPECT_FALSE(fs::exists(stage / "02_decrypted_plain"));
  EXPECT_TRUE(fs::is_directory(stage / "01_incoming_enc"));
  w->_on_close();
  settle(app);
}

namespace {

// The application with its organiser's start recorded instead of run.
class RecordingApp : public KestrixApp {
 public:
  void _dispatch_phase1_thread(std::function<void(const ExecutionSnapshot&)> chained_callback,
                               const std::optional<ExecutionSnapshot>& resume_snap) override {
    seen = resume_snap;
    callback = std::move(chained_callback);
  }
  std::optional<ExecutionSnapshot> seen;
  std::function<void(const ExecutionSnapshot&)> callback;
};

}  // namespace

TEST_F(LabBridgeLauncherTest, TheOrganiserRunsOnTheMainWindowsSnapshotAdjustedForTheBatch) {
  RecordingApp app;
  app._cancel_event.set();
  app._pause_event.clear();
  auto port = host_main_window_port({.text = app,
                                     .display = app,
                                     .run_state = app,
                                     .records = app,
                                     .view = app,
                                     .session = app,
                                     .controls = app,
                                     .passes = app});
  vault_bridge::OrganiserRun run;
  run.profile = "movies";
  run.struct_idx = 2;
  run.run_p2 = false;
  run.run_p3 = true;
  run.source_dir = "/stage/02_decrypted_plain";
  run.dst_root = "/stage/03_organized_output";
  run.coll_suffix = "cinema";
  bool done = false;
  const vault_bridge::OrganiserLaunch launch = port->launch_organiser(run, [&] { done = true; });
  ASSERT_TRUE(app.seen);
  const ExecutionSnapshot& s = *app.seen;
  EXPECT_EQ(s.source_dirs, std::vector<std::string>{"/stage/02_decrypted_plain"});
  EXPECT_EQ(s.dst_root, "/stage/03_organized_output");
  EXPECT_EQ(s.profile, "movies");
  EXPECT_EQ(s.coll_suffix, "cinema");
  EXPECT_TRUE(s.exec_p1);
  EXPECT_FALSE(s.batch_p2);
  EXPECT_TRUE(s.batch_p3);
  ASSERT_NE(s.extra("exec_p3"), nullptr);
  EXPECT_EQ(*s.extra("exec_p3"), true);
  EXPECT_FALSE(s.include_photos);
  EXPECT_FALSE(s.include_videos);
  EXPECT_FALSE(s.cinema_online_assist);
  EXPECT_EQ(s.opensub_api_key, "");
  EXPECT_FALSE(s.dry_run);
  EXPECT_TRUE(s.copy_only);
  EXPECT_FALSE(s.shutdown);
  EXPECT_EQ(s.struct_idx, 2);
  EXPECT_EQ(s.client_name, "");
  EXPECT_FALSE(app._cancel_event.is_set());
  EXPECT_TRUE(app._pause_event.is_set());
  EXPECT_EQ(launch.coll_suffix, "cinema");
  // The completion callback only signals the batch.
  ASSERT_TRUE(app.callback);
  app.callback(s);
  EXPECT_TRUE(done);
}
