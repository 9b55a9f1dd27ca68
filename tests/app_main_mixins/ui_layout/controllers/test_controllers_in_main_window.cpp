// The controllers behind the real main window: the user clicks the window's own buttons, the
// folder chooser and the boxes are scripted, and the checks read what the window shows.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "kestrix/app_main_mixins/ui_layout/controller_bindings.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/curation_controller.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/curation_unlock.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/folder_controller.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/live_diag_controller.hpp"
#include "kestrix/app_main_mixins/shared/ui_handoff.hpp"
#include "kestrix/platform/thread.hpp"
#include "app_main_mixins/ui_layout/layout_harness.hpp"
#include "support/event_pump.hpp"
#include "support/pointer_click.hpp"
#include "support/temp_dir.hpp"
#include "ticking_clock.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// Clicks a rounded button the way the pointer does, once the button is on the screen.
void click(tk::Interp& tk, RoundedButton& b) {
  // Before it is mapped the button has no place on the screen for a pointer to hit. The update
  // that follows lets pending layout work finish, so the click is aimed at the button's settled
  // position.
  test::pump_events_until(tk, [&] { return tk.eval("winfo", "ismapped", b.path()) == "1"; });
  tk.update();
  test::click_rounded_button(tk, b);
}

using test::TickingClock;

// Joins the real window to the controllers. There are two environments: h.env belongs to the
// layout and supplies language, theme and the calls behind the buttons, while env is what the
// controllers work with. bind_controller_calls links them, so a click on a window button ends in a
// controller acting on env.
struct MainWindow {
  explicit MainWindow(std::string lang = "English") : h("Dark", std::move(lang)), queue(h.tk, closing), env(h.tk) {
    bind_main_window_widgets(env, h.w);
    bind_controller_calls(h.env.calls, env);
    env.dialogs = &dialogs;
    env.source_dirs = &source_dirs;
    env.unlocked_curations = &unlocked;
    env.photos_exec_p2_pref = &pref;
    env.lowres_probes = &probes;
    // Language and theme are taken from the layout's environment on each call, so window and
    // controllers agree on them.
    env.t = [this](std::string_view key) { return t_text(h.env.current_lang, key); };
    env.t_list = [this](std::string_view key) { return t_list(h.env.current_lang, key); };
    env.t_cfg = [this] { return test::palette_named(h.env.current_theme); };
    env.append_log = [this](const std::string& line) { h.log_lines.push_back(line); };
    env.save_app_state = [this] { ++saves; };
    env.safe_update_ui = [this](std::function<void()> fn) { queue.push(std::move(fn)); };
    env.closing_in_progress = [this] { return closing.load(); };
    env.home_folder = [] { return std::string("/home/tester"); };
    // Building comes last because it already calls controllers, for instance to fill the structure
    // list, and they need the dialogs, texts and pointers set above.
    h.build();
  }
  ~MainWindow() {
    // The probes finish before the queue is shut down. Afterwards the members go in reverse order,
    // with h and its interpreter last, since queue and env were made from h.tk.
    probes.wait_all();
    queue.shut_down();
  }

  template <class Pred>
  void pump_until(Pred done) {
    test::pump_events_until(h.tk, done);
  }
  std::vector<std::string> list_rows() {
    std::vector<std::string> rows;
    for (const tk::Obj& o : h.tk(h.w.list_src, "get", 0, "end").as_list()) rows.push_back(o.str());
    return rows;
  }
  std::vector<std::string> combo_values() {
    std::vector<std::string> out;
    // Splitting the option as a Tcl list keeps entries that contain spaces whole.
    for (const tk::Obj& o : h.tk(h.w.combo_struct, "cget", "-values").as_list()) out.push_back(o.str());
    return out;
  }

  test::LayoutHarness h;
  std::atomic<bool> closing{false};
  UiCallQueue queue;
  ScriptedWindowDialogs dialogs;
  LowResProbeRunner probes;
  std::vector<std::string> source_dirs;
  std::set<std::string> unlocked;
  std::optional<bool> pref;
  int saves = 0;
  ControllerEnv env;
};

}  // namespace

TEST(ControllersInMainWindow, ElevenAddClicksKeepTenFoldersAndWarnOnce) {
  test::TempDir root;
  MainWindow m;
  std::vector<std::string> folders;
  for (int i = 0; i < 11; ++i) {
    fs::create_directories(root / ("album" + std::to_string(i)));
    folders.push_back((root / ("album" + std::to_string(i))).string());
    // One answer is scripted per folder, eleven in all, and the chooser gives them out in this
    // order.
    m.dialogs.answer_directory(folders.back());
  }
  for (int i = 0; i < 11; ++i) click(m.h.tk, *m.h.w.btn_add_src);
  EXPECT_EQ(m.list_rows(), std::vector<std::string>(folders.begin(), folders.begin() + 10));
  const auto warnings = m.dialogs.shown("warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].title, "Warning");
  EXPECT_EQ(warnings[0].text, "Maximum of 10 source folders reached. Remove one before adding another.");
  // Ten choosers for eleven clicks: the limit is checked before the chooser opens, so the last
  // scripted answer stays unused.
  EXPECT_EQ(m.dialogs.shown("directory").size(), 10u);

  // Removing the selected row makes room again.
  m.h.tk(m.h.w.list_src, "selection", "set", 3);
  click(m.h.tk, *m.h.w.btn_rem_src);
  EXPECT_EQ(m.list_rows().size(), 9u);
  // Rows stand in the order they were added, so row 3 is folders[3], that is album3.
  EXPECT_EQ(m.h.log_lines.back(), "ℹ️ Removed source folder: " + folders[3]);
}

TEST(ControllersInMainWindow, AFolderAndItsChildKeepOneAndTheLogSaysWhy) {
  test::TempDir root;
  fs::create_directories(root / "photos/2020");
  const std::string parent = (root / "photos").string();
  const std::string child = (root / "photos/2020").string();
  MainWindow m;
  m.dialogs.answer_directory(parent);
  m.dialogs.answer_directory(child);
  click(m.h.tk, *m.h.w.btn_add_src);
  click(m.h.tk, *m.h.w.btn_add_src);
  // The child was chosen in the second dialog but not added, since the parent already covers it.
  EXPECT_EQ(m.list_rows(), std::vector<std::string>{parent});
  ASSERT_FALSE(m.h.log_lines.empty());
  EXPECT_EQ(m.h.log_lines.back(), "ℹ️ Source skipped (subfolder): " + child);
}

TEST(ControllersInMainWindow, TypedDestinationInsideASourceIsRefused) {
  test::TempDir root;
  fs::create_directories(root / "photos");
  const std::string src = (root / "photos").string();
  MainWindow m;
  m.dialogs.answer_directory(src);
  click(m.h.tk, *m.h.w.btn_add_src);
  // Typed straight into the entry, so no chooser has looked at the path and validate_dirs is the
  // check that must catch it.
  m.h.tk(m.h.w.ent_dst, "insert", "end", src + "/Kestrix Library");
  EXPECT_FALSE(controllers::validate_dirs(m.env));
  const auto errors = m.dialogs.shown("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "Error");
  EXPECT_EQ(errors[0].text, "Destination folder cannot be inside a selected source folder.");

  // Emptied first, because inserting at "end" would append to the refused path. The new folder is
  // not created on disk, so validation accepts a destination that does not exist yet.
  m.h.tk(m.h.w.ent_dst, "delete", 0, "end");
  m.h.tk(m.h.w.ent_dst, "insert", "end", (root / "library").string());
  EXPECT_TRUE(controllers::validate_dirs(m.env));
  // The dialog record accumulates: still one error means the second validation showed none.
  EXPECT_EQ(m.dialogs.shown("error").size(), 1u);

  m.dialogs.answer_directory((root / "chosen").string());
  click(m.h.tk, *m.h.w.btn_brw_dst);
  // The entry held the library path before the click, so equality also shows that the choice
  // replaces the text and is not added to it.
  EXPECT_EQ(m.h.tk.eval(m.h.w.ent_dst, "get"), (root / "chosen").string());
}

TEST(ControllersInMainWindow, ProfileButtonsSwitchTheStructureListInTheCurrentLanguage) {
  MainWindow m("Español");
  // The build filled the list through the controller: the photos list.
  EXPECT_EQ(m.combo_values(), t_list("Español", "struct_opts_photos"));
  EXPECT_EQ(m.h.tk.eval(m.h.w.combo_struct, "get"), t_list("Español", "struct_opts_photos").at(0));
  struct Step {
    RoundedButton* button;
    const char* list_key;
    const char* label_key;
    std::size_t entries;
  };
  // Photos comes last because the window starts with it; by then its click is a real change of
  // profile.
  for (const Step& s : std::vector<Step>{{m.h.w.btn_prof_movies.get(), "struct_opts_movies", "struct_lbl_movies", 4},
                                         {m.h.w.btn_prof_music.get(), "struct_opts_audio", "struct_lbl_audio", 5},
                                         {m.h.w.btn_prof_photos.get(), "struct_opts_photos", "struct_lbl_photos", 4}}) {
    click(m.h.tk, *s.button);
    // The fixed counts keep the next comparison from passing on two equally empty or shortened
    // lists.
    EXPECT_EQ(m.combo_values().size(), s.entries) << s.list_key;
    EXPECT_EQ(m.combo_values(), t_list("Español", s.list_key));
    EXPECT_EQ(m.h.cget(m.h.w.lbl_struct_dynamic, "-text"), t_text("Español", s.label_key));
    EXPECT_TRUE(s.button->_sunken);
  }
  // Movies shows its two option rows above the structure label, photos its media types.
  click(m.h.tk, *m.h.w.btn_prof_movies);
  const auto slaves = m.h.pack_slaves(m.h.w.card_profile->inner);
  // Gives the position in packing order, or slaves.size() for a widget that is not packed. That
  // exceeds every real index, so a missing option row fails the comparison with the widget
  // expected after it.
  auto at = [&](const std::string& p) { return std::find(slaves.begin(), slaves.end(), p) - slaves.begin(); };
  EXPECT_FALSE(m.h.packed(m.h.w.row_media_types));
  EXPECT_LT(at(m.h.w.row_cinema_opts), at(m.h.w.row_cinema_sub_key));
  EXPECT_LT(at(m.h.w.row_cinema_sub_key), at(m.h.w.lbl_struct_dynamic));
  // The movies profile also takes away the phase two checkbox and its curation button.
  EXPECT_FALSE(m.h.packed(m.h.w.chk_exec_p2));
  EXPECT_FALSE(m.h.packed(m.h.w.btn_curate_p2->path()));
  EXPECT_EQ(m.h.tk.get_var("var_coll_suffix"), "cinema");
}

TEST(ControllersInMainWindow, PhaseOneUnlocksItsButtonAndLowQualityFromTheProbe) {
  test::TempDir dst;
  // The probe looks on the disk below the destination, so the picture has to be in place before
  // phase1 is enabled.
  fs::create_directories(dst / "Kestrix Quarantine/Hygiene_With_Faces/x");
  test::write_file(dst / "Kestrix Quarantine/Hygiene_With_Faces/x/face.jpg", "x");
  MainWindow m;
  m.h.tk.set_var("var_dst", dst.str());
  EXPECT_EQ(m.h.w.btn_curate_p1->_state, "disabled");
  controllers::enable_curation_button(m.env, "phase1");
  // The phase one button changes within the call. The low-quality button waits for the probe's
  // result, so the test pumps events before checking it.
  EXPECT_EQ(m.h.w.btn_curate_p1->_state, "normal");
  EXPECT_EQ(m.h.cget(m.h.w.lbl_curation_status, "-text"), m.h.t("curation_ready_msg"));
  m.pump_until([&] { return m.h.w.btn_curate_lowres->_state == "normal"; });
  EXPECT_EQ(m.h.w.btn_curate_lowres->_state, "normal");
  // Finishing phase1 unlocks nothing for phase two.
  EXPECT_EQ(m.h.w.btn_curate_p2->_state, "disabled");
  controllers::reset_curation_buttons(m.env);
  EXPECT_EQ(m.h.w.btn_curate_p1->_state, "disabled");
  EXPECT_EQ(m.h.w.btn_curate_lowres->_state, "disabled");
  EXPECT_EQ(m.h.cget(m.h.w.lbl_curation_status, "-text"), m.h.t("curation_locked_msg"));
}

TEST(ControllersInMainWindow, EightWorkersCountHundredThousandFilesIntoTheTiles) {
  MainWindow m;
  TickingClock clock(40e-6);  // 100,000 reports span four seconds of the counters' time
  m.env.clock = &clock;
  // A plain int is enough: it is raised inside queued calls, which run on the interface thread,
  // although eight workers make the requests.
  int repaints = 0;
  auto request = [&] {
    m.env.safe_update_ui([&] {
      ++repaints;
      controllers::render_live_diag_ui(m.env, m.h.w);
    });
  };
  {
    std::vector<platform::Thread> workers;
    for (int t = 0; t < 8; ++t) {
      workers.emplace_back("Scan-" + std::to_string(t), [&] {
        for (int i = 0; i < 12500; ++i) {
          // When i is a multiple of 5 the file is audio: 2,500 of each worker's 12,500, so 20,000
          // audio files and 80,000 photos in total.
          const std::string_view key = classify_ext_for_live_diag(i % 5 ? "a.jpg" : "b.mp3", i % 5 ? ".jpg" : ".mp3", 4096);
          controllers::record_live_diag(m.h.w, clock, request, key, 4096, 1, true);
        }
      });
    }
    // The interface thread must keep turning while the workers count, or the repaints they request
    // would pile up unrun.
    m.pump_until([&] {
      return std::none_of(workers.begin(), workers.end(), [](const platform::Thread& t) { return t.is_alive(); });
    });
  }
  m.pump_until([&] { return m.queue.pending() == 0; });
  // Repaints are limited in rate, so the last reports may have arrived without one. This direct
  // call shows the final numbers and does not raise repaints.
  controllers::render_live_diag_ui(m.env, m.h.w);  // the end-of-phase repaint
  auto tile = [&](const char* key, bool count) {
    const DiagTileRecord& r = m.h.w._diag_tile_widgets.at(key);
    return m.h.cget(count ? r.lbl_cnt : r.lbl_sz, "-text");
  };
  EXPECT_EQ(tile("total", true), "100,000");
  // 100,000 x 4,096 bytes are 409,600,000, exactly 390.625 when divided by 1,048,576; two-decimal
  // formatting rounds that tie to the even digit, 390.62.
  EXPECT_EQ(tile("total", false), "390.62 MB");
  EXPECT_EQ(tile("photos", true), "80,000");
  EXPECT_EQ(tile("audio", true), "20,000");
  EXPECT_EQ(tile("corrupt", true), "0");
  EXPECT_LE(repaints, 4 * 4 + 1);  // at most four a second, plus the first
  // A second repaint shows that the limit delays requests and does not block them after the first.
  EXPECT_GE(repaints, 2);

  controllers::reset_live_diag(m.env, m.h.w);
  // Read without pumping, so the reset must have repainted the tiles itself.
  EXPECT_EQ(tile("total", true), "0");
  EXPECT_EQ(tile("total", false), "0 B");
}
