// The controllers inside the application object: the user clicks the window's own controls, the
// dialogs are scripted, workers report into the live tiles, and closing the window while a
// low-quality probe runs ends cleanly.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "app_fixture.hpp"
#include "quiet_app.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/app_main_mixins/shared/app_run_controls.hpp"
#include "kestrix/text/cjk_text.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/platform/clock.hpp"
#include "kestrix/platform/thread.hpp"
#include "support/cjk_line_breaks.hpp"
#include "support/pointer_click.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

using QuietApp = test::ScriptedQuietApp;

// Clicks a rounded button the way the pointer does, once the button is on the screen.
void click(KestrixApp& app, RoundedButton& b) {
  test::pump_until(app, [&] { return app.eval("winfo", "ismapped", b.path()) == "1"; });
  app.update();
  test::click_rounded_button(app, b);
}

std::vector<std::string> rows(KestrixApp& app) {
  std::vector<std::string> out;
  for (const tk::Obj& o : app(app.list_src, "get", 0, "end").as_list()) out.push_back(o.str());
  return out;
}

}  // namespace

class MainWindowControllersTest : public test::FreshHome {};

TEST_F(MainWindowControllersTest, FoldersProfileAndCurationThroughTheWindow) {
  QuietApp app;
  fs::create_directories(home / "Pictures/2020");
  const std::string pictures = (home / "Pictures").string();
  app.dialogs->answer_directory(pictures);
  app.dialogs->answer_directory(pictures + "/2020");
  click(app, *app.ui.btn_add_src);
  click(app, *app.ui.btn_add_src);
  EXPECT_EQ(rows(app), std::vector<std::string>{pictures});
  EXPECT_EQ(app.source_dirs, std::vector<std::string>{pictures});
  EXPECT_EQ(app.dialogs->shown("directory").at(0).text, home.str());  // the chooser starts at home
  EXPECT_EQ(app.dialogs->shown("directory").size(), 2u);
  EXPECT_EQ(app.saves, 2);
  test::pump_until(app, [&] {
    return app.eval(app.txt_log, "get", "1.0", "end-1c").find("Source skipped (subfolder)") != std::string::npos;
  });
  EXPECT_NE(app.eval(app.txt_log, "get", "1.0", "end-1c").find("ℹ️ Source skipped (subfolder): " + pictures + "/2020"),
            std::string::npos);

  app.var_dst.set(pictures + "/Library");
  EXPECT_FALSE(app._validate_dirs(true));
  ASSERT_EQ(app.dialogs->shown("error").size(), 1u);
  EXPECT_EQ(app.dialogs->shown("error")[0].text, app.t("msg_dest_in_src"));

  click(app, *app.ui.btn_prof_music);
  EXPECT_EQ(app.var_profile.get(), "music");
  EXPECT_EQ(app(app.combo_struct, "cget", "-values").as_list().size(), 5u);
  EXPECT_EQ(app.var_coll_suffix.get(), "audio");
  EXPECT_FALSE(app.var_exec_p2.get());
  EXPECT_TRUE(app.ui.btn_prof_music->_sunken);

  app._enable_curation_button("similars");
  EXPECT_EQ(app.btn_curate_p3->exists() ? app.ui.btn_curate_p3->_state : "", "normal");
  EXPECT_EQ(app._unlocked_curations, std::set<std::string>{"phase3"});
  app._reset_curation_buttons();
  EXPECT_EQ(app.ui.btn_curate_p3->_state, "disabled");
}

TEST_F(MainWindowControllersTest, WorkersFillTheTilesThroughTheHandOff) {
  QuietApp app;
  platform::FakeClock clock(50.0);
  app._set_live_diag_clock(&clock);
  {
    std::vector<platform::Thread> workers;
    for (int t = 0; t < 8; ++t) {
      workers.emplace_back("Scan-" + std::to_string(t), [&app] {
        for (int i = 0; i < 1000; ++i) app._record_live_diag("videos", 1024, 1, true, false);
      });
    }
  }
  // Only the first report of the quarter second asked for a repaint; the end of the phase paints.
  test::pump_until(app, [&] { return app.eval(app.ui._diag_tile_widgets.at("total").lbl_cnt, "cget", "-text") != "0"; });
  app._render_live_diag_ui();
  EXPECT_EQ(app.eval(app.ui._diag_tile_widgets.at("total").lbl_cnt, "cget", "-text"), "8,000");
  EXPECT_EQ(app.eval(app.ui._diag_tile_widgets.at("videos").lbl_sz, "cget", "-text"), "7.81 MB");
  app._reset_live_diag();
  EXPECT_EQ(app.eval(app.ui._diag_tile_widgets.at("videos").lbl_cnt, "cget", "-text"), "0");
  EXPECT_EQ(QuietApp::_classify_ext_for_live_diag("song.flac", ".flac", 4 << 20), "audio");
}

// Two damaged files, one empty and one with a broken header: the scan counts the empty one as
// corrupt by its size, the run's workers set both aside as corrupt, and the tile says 2.
TEST_F(MainWindowControllersTest, TheCorruptTileCountsEachDamagedFileOnce) {
  QuietApp app;
  for (const auto& [name, size] : {std::pair<const char*, std::int64_t>{"empty.jpg", 0}, {"broken.jpg", 48213}}) {
    app._record_live_diag(std::string(QuietApp::_classify_ext_for_live_diag(name, ".jpg", size)), size, 1, true, false);
  }
  AppRunControls worker(
      {.text = app, .display = app, .run_state = app, .controls = app, .live_diag = app, .run = app});
  worker.record_live_diag("corrupt", 0, 1, false);
  worker.record_live_diag("corrupt", 48213, 1, false);
  worker.record_live_diag("dups", 10, 1, false);  // other tiles count what the workers find
  app._render_live_diag_ui();
  EXPECT_EQ(app.eval(app.ui._diag_tile_widgets.at("corrupt").lbl_cnt, "cget", "-text"), "2");
  EXPECT_EQ(app.eval(app.ui._diag_tile_widgets.at("total").lbl_cnt, "cget", "-text"), "2");
  EXPECT_EQ(app.eval(app.ui._diag_tile_widgets.at("dups").lbl_cnt, "cget", "-text"), "1");
  EXPECT_TRUE(live_diag_scan_counted("corrupt", 1023, 1, false));
  EXPECT_FALSE(live_diag_scan_counted("corrupt", 1024, 1, false));
  EXPECT_FALSE(live_diag_scan_counted("corrupt", 10, 1, true));  // the scan's own report
  EXPECT_FALSE(live_diag_scan_counted("corrupt", 10, -1, false));
  EXPECT_FALSE(live_diag_scan_counted("junk", 10, 1, false));
}

TEST_F(MainWindowControllersTest, ClosingWhileTheLowQualityProbeRunsEndsCleanly) {
  fs::create_directories(home / "lib/Kestrix Messengers");
  for (int i = 0; i < 200; ++i) fs::create_directories(home / ("lib/Kestrix Messengers/d" + std::to_string(i) + "/e"));
  test::write_file(home / "lib/Kestrix Messengers/d199/e/x.jpg", "x");
  {
    QuietApp app;
    app.var_dst.set((home / "lib").string());
    app._enable_curation_button("phase1");
    EXPECT_EQ(app.ui.btn_curate_p1->_state, "normal");
  }  // the window goes while the probe may still walk: it stops and hands nothing over
  SUCCEED();
}

TEST_F(MainWindowControllersTest, LanguageSwitchKeepsTheChosenStructureAndTheStatusLine) {
  QuietApp app;
  click(app, *app.ui.btn_prof_movies);
  app(app.combo_struct, "current", 2);
  app._enable_curation_button("phase3");
  app(app.ui.combo_lang, "set", "日本語");
  app._change_language();
  std::vector<std::string> values;
  for (const tk::Obj& o : app(app.combo_struct, "cget", "-values").as_list()) values.push_back(o.str());
  EXPECT_EQ(values, t_list("日本語", "struct_opts_movies"));
  EXPECT_EQ(app.eval(app.combo_struct, "current"), "2");
  EXPECT_EQ(app.eval(app.ui.lbl_struct_dynamic, "cget", "-text"), t_text("日本語", "struct_lbl_movies"));
  // Its leading emoji keeps to its words: the blanks beside the Japanese characters do not break;
  // its lines are broken by the shared line breaker.
  EXPECT_EQ(test::unbroken(app.eval(app.ui.lbl_curation_status, "cget", "-text")),
            test::unbroken(keep_cjk_blanks(t_text("日本語", "curation_ready_msg"))));
  test::expect_no_forbidden_break(test::drawn_lines(app, app.ui.lbl_curation_status), "curation status");
}
