// The duplicate finder window opened over the real main window, with the application's thread
// registry and hand-off: the theme chosen in its header and a dry run through its buttons.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/dedup_tool/dedup_window/dedup_window.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "support/event_pump.hpp"
#include "support/screenshot.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

class DedupWindowOnAppTest : public test::FreshHome {};

TEST_F(DedupWindowOnAppTest, OverTheMainWindowSoftMetalAndADryRun) {
  KestrixApp app;
  ScriptedWindowDialogs dialogs;
  dedup::DedupWindowServices services;
  services.registry = &app._thread_registry;
  services.post = [&app](std::function<void()> fn) { app.safe_update_ui(std::move(fn)); };
  services.dialogs = &dialogs;
  auto w = dedup::KestrixDedupModal::open(app.interp(), ".", "Metal", app.current_lang.get(), services).lock();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->var_text(w->theme_name), "Soft Metal");
  EXPECT_EQ(app.eval("wm", "transient", w->path()), ".");

  const fs::path src = home / "src";
  test::write_file(src.string() + "/a.jpg", "");
  fs::create_directories(src / "x");
  test::write_file(src / "x/a.jpg", "same bytes");
  test::write_file(src / "b.jpg", "same bytes");
  dialogs.answer_directory(src.string());
  app.eval(w->btn_add_src, "invoke");
  app.set_var(w->var_dst, tk::Obj((home / "dst").string()));
  app.eval(w->btn_start, "invoke");
  test::pump_events_until(app, [&] { return !w->_running; }, 60000);
  for (int i = 0; i < 200; ++i) app.do_one_event(false);
  EXPECT_EQ(app.eval(w->nb, "select"), w->tab_prev);
  EXPECT_EQ(app.eval(w->btn_open_html, "cget", "-state"), "normal");
  EXPECT_EQ(app.eval(w->tiles.at("dups"), "cget", "-text"), "1 (10 B)");
  EXPECT_TRUE(fs::exists(src / "x/a.jpg"));  // a dry run moves nothing
  test::pump_events_until(app, [&] { return app.eval("winfo", "viewable", w->path()) == "1"; });
  app.update();
  test::grab_window(app.interp(), w->path()).save_png(test::screenshot_dir() + "/dedup_window_over_main_soft_metal.png");
  w->_on_modal_close();
  for (int i = 0; i < 200; ++i) app.do_one_event(false);
}
