// The restructure window on the real main window, with scripted boxes: its controls and texts in
// two languages and themes (screenshots), the default folder and the initial layout, Apply on a
// bad folder, a dry run and a real run through the pointer, closing during a run, engine errors
// with and without a close request, and a run with a failed move.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/ui_modals/restructure_modal/restructure_folders_modal.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "support/pointer_click.hpp"
#include "support/scoped_screen.hpp"
#include "support/screenshot.hpp"
#include "support/xtest_input.hpp"

using namespace kestrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The real application with boxes that are recorded and answered by script. `dialogs` points into
// the object the application owns, so it may be used only while the application lives.
class RestructureApp : public KestrixApp {
 public:
  RestructureApp() {
    auto d = std::make_unique<ScriptedWindowDialogs>();
    dialogs = d.get();
    _set_window_dialogs(std::move(d));
  }
  // Runs before the base class destructor, so the thread registry is closed while the application
  // object is still whole.
  ~RestructureApp() override { _thread_registry.close(); }
  ScriptedWindowDialogs* dialogs = nullptr;
};

std::string pane_text(KestrixApp& app) { return app.eval(app.txt_log, "get", "1.0", "end-1c"); }
std::string text_of(KestrixApp& app, const std::string& w) { return app.eval(w, "cget", "-text"); }
std::string fg_of(KestrixApp& app, const std::string& w) { return app.eval(w, "cget", "-fg"); }

// Opens the window the way the application does and throws when the launcher refused, so that
// callers always get a window. The reference is good only until the window is destroyed; after a
// close, ask window_open() instead.
RestructureFoldersModal& open_window(KestrixApp& app) {
  app._open_restructure_folders_modal();
  RestructureFoldersModal* w = RestructureFoldersModal::latest();
  if (w == nullptr) throw std::runtime_error("no restructure window");
  app("update");
  return *w;
}

bool window_open() { return RestructureFoldersModal::latest() != nullptr; }

// The end of a run is not the end of its messages: once the busy flag falls, up to 50 waiting
// events are handled without blocking, so that the final label, boxes and log lines are in place.
void pump_until_idle(KestrixApp& app) {
  test::pump_until(app, [&] { return !app.is_processing.load(); });
  for (int i = 0; i < 50; ++i) app.do_one_event(false);
  app("update");
}

class RestructureWindowTest : public test::FreshHome {
 protected:
  const fs::path root = home / "Library";
  const fs::path coll = root / "Kestrix media";
  // The catalog lies beside the media folder, not in it, and carries the folder's name with
  // "_catalog.db" added. files() therefore never lists it.
  const std::string db = (root / "Kestrix media_catalog.db").string();

  // `n` photos in 2019/05 with catalog rows giving 2019-05 and a place.
  void generate(int n) {
    // Local to this method, so the engine is destroyed before a test starts the application on the
    // same database.
    SQLiteCatalogEngine engine(db);
    for (int i = 0; i < n; ++i) {
      const fs::path f = coll / "2019/05" / ("IMG_" + std::to_string(i) + ".jpg");
      fs::create_directories(f.parent_path());
      test::write_file(f, "photo " + std::to_string(i));
      // Even numbers get Paris and odd ones Rome. With n = 4, IMG_0 and IMG_2 belong to Paris,
      // IMG_1 and IMG_3 to Rome; the tests below rely on this split.
      engine.register_processed("/src/" + std::to_string(i), 7, "", "", "photo", "2019-05-01 10:00:00",
                                i % 2 ? "Rome" : "Paris", f.string());
    }
  }
  // Paths relative to the media folder in a sorted set, so two listings compare equal whatever
  // order the directory walk gave. The folder must exist, as the iterator throws otherwise.
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(coll)) {
      if (e.is_regular_file()) out.insert(fs::relative(e.path(), coll).string());
    }
    return out;
  }
};

TEST(RestructureWindowRules, DefaultFolderAndInitialLayoutTables) {
  test::TempDir tmp;
  fs::create_directories(tmp / "Kestrix media");
  fs::create_directories(tmp / "Kestrix myset");
  const std::string d = tmp.str();
  EXPECT_EQ(restructure_default_folder("", "x"), "");
  // Both values are trimmed: the padded destination still resolves, and a set name of blanks
  // counts as none, which gives "Kestrix media".
  EXPECT_EQ(restructure_default_folder("  " + d + "  ", "   "), d + "/Kestrix media");
  // The colon cannot stand in a Windows file name and is dropped, so "my:set" finds the folder
  // "Kestrix myset".
  EXPECT_EQ(restructure_default_folder(d, "my:set"), d + "/Kestrix myset");
  // "con" is a reserved device name on Windows, so the default folder is taken instead.
  EXPECT_EQ(restructure_default_folder(d, "con"), d + "/Kestrix media");
  // There is no "Kestrix other" here, and the destination itself is the result.
  EXPECT_EQ(restructure_default_folder(d, "other"), d);
  EXPECT_EQ(restructure_initial_layout("photos", 2), 2);
  // Out-of-range choices are held to the four layouts 0 to 3: -1 becomes 0 here, and 9 becomes 3
  // below. A missing choice gives 0.
  EXPECT_EQ(restructure_initial_layout("photos", -1), 0);
  EXPECT_EQ(restructure_initial_layout("photos", std::nullopt), 0);
  EXPECT_EQ(restructure_initial_layout("photos", 9), 3);
  // Outside the photos profile the choice is ignored, even when it is a valid layout.
  EXPECT_EQ(restructure_initial_layout("movies", 2), 0);
  EXPECT_EQ(restructure_initial_layout("music", 1), 0);
  // 1234 of 5678 is 21.73 percent, shown with one decimal, and the counts get thousands
  // separators.
  EXPECT_EQ(restructure_progress_line(1234, 5678, restructure_progress_pct(1234, 5678), "ETA: ..."),
            "1,234/5,678 (21.7%) | ETA: ...");
  EXPECT_NEAR(restructure_progress_pct(1234, 5678), 21.73, 0.01);
  // An empty run counts as complete, so there is no division by zero.
  EXPECT_EQ(restructure_progress_pct(0, 0), 100.0);
  EXPECT_EQ(restructure_progress_line(1234567, 1234567, 100.0, "x"), "1,234,567/1,234,567 (100.0%) | x");
}

TEST_F(RestructureWindowTest, LauncherRefusesWhileBusyOrWhileTheReviewIsOpen) {
  RestructureApp app;
  app.is_processing = true;
  app._open_restructure_folders_modal();
  EXPECT_FALSE(window_open());
  app.is_processing = false;
  app._sim_modal_open = true;
  app._open_restructure_folders_modal();
  EXPECT_FALSE(window_open());
  app._sim_modal_open = false;
  // Both obstacles are cleared by now; that the window opens shows that the two refusals above
  // came from the flags.
  RestructureFoldersModal& w = open_window(app);
  EXPECT_EQ(app.eval("wm", "transient", w.path()), ".");
  // Closing the idle window destroys it.
  w._on_close_modal();
  // Lets Tk finish the destruction. `w` must not be used from here on.
  app("update");
  EXPECT_FALSE(window_open());
  EXPECT_TRUE(app.dialogs->shown().empty());
}

// Shared by the language and theme runs. Expected texts are looked up in the application's current
// language, so the caller sets language and palette before opening the window. An ASSERT that
// fails here ends this helper, not the calling test.
void check_controls(RestructureApp& app, RestructureFoldersModal& w, const std::string& shot) {
  EXPECT_EQ(app.eval("wm", "title", w.path()), app.t("restruct_title"));
  EXPECT_EQ(text_of(app, w.lbl_heading), app.t("btn_restructure"));
  // The description is not shown as the raw text: line breaks depend on the label's font. The
  // expected text is therefore made by the same function with the font the label really has.
  EXPECT_EQ(text_of(app, w.lbl_desc), restructure_description(app, app.t("restruct_desc"), app.call({w.lbl_desc, "cget", "-font"})));
  EXPECT_EQ(text_of(app, w.lbl_folder), app.t("restruct_folder_lbl"));
  EXPECT_EQ(text_of(app, w.lbl_layout), app.t("restruct_layout_lbl"));
  ASSERT_EQ(w.radio_layouts.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(text_of(app, w.radio_layouts[i]), app.t("restruct_opt_" + std::to_string(i)));
  EXPECT_EQ(text_of(app, w.chk_dry), app.t("restruct_dry"));
  EXPECT_EQ(text_of(app, w.lbl_prog), app.t("status_ready"));
  EXPECT_EQ(w.btn_pick->_text, app.t("browse"));
  EXPECT_EQ(w.btn_apply->_text, "\U0001F5C2\uFE0F " + app.t("restruct_apply"));
  EXPECT_EQ(w.btn_cancel->_text, app.t("btn_cancel_exec"));
  EXPECT_EQ(app.eval(w.path(), "cget", "-background"), std::string(w.palette.at("bg_root")));
  // No smaller than 600 x 440, nor than its content asks.
  const std::vector<tk::Obj> min = app.call({"wm", "minsize", w.path()}).as_list();
  ASSERT_EQ(min.size(), 2u);
  EXPECT_GE(min[0].as_int(), 600);
  EXPECT_GE(min[1].as_int(), 440);
  // The grab and the screenshot both need a window that is on the screen, so this wait has to come
  // before them.
  test::pump_until(app, [&] { return app.eval("winfo", "ismapped", w.path()) == "1"; });
  for (int i = 0; i < 50; ++i) app.do_one_event(false);
  // Once mapped, the window holds the input grab: the main window gets no input meanwhile.
  EXPECT_EQ(app.eval("grab", "current"), w.path());
  test::grab_window(app, w.path()).save_png(test::screenshot_dir() + "/" + shot);
}

TEST_F(RestructureWindowTest, ControlsInEnglishDarkAndJapaneseGlacial) {
  // One photo is enough to make the media folder exist; without it the default folder would be the
  // destination itself and the check on var_folder would fail.
  generate(1);
  {
    RestructureApp app;
    app.var_dst.set(root.string());
    RestructureFoldersModal& w = open_window(app);
    EXPECT_EQ(w.var_folder.get(), coll.string());
    EXPECT_EQ(w.palette.name(), "Dark");
    EXPECT_EQ(w.ui_font, "Segoe UI");
    check_controls(app, w, "restructure_window_en_dark.png");
    EXPECT_EQ(text_of(app, w.lbl_layout), "Choose New Folder Structure:");
  }
  {
    // A block for each application, so the first one and its window are gone before the second
    // starts.
    RestructureApp app;
    app.current_lang.set("日本語");
    for (const auto& p : PALETTES) {
      // The palette is replaced before the window is opened, as the window's own palette is
      // compared with it afterwards.
      if (p.palette.name() == "Glacial") app.t_cfg = p.palette;
    }
    app.var_dst.set(root.string());
    RestructureFoldersModal& w = open_window(app);
    EXPECT_EQ(w.palette.name(), "Glacial");
    EXPECT_EQ(w.ui_font, "Yu Gothic UI");
    check_controls(app, w, "restructure_window_ja_glacial.png");
    EXPECT_NE(text_of(app, w.lbl_layout), "Choose New Folder Structure:");
  }
}

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

// Uses positions on the screen, not within the parent, so that a button nested in several frames
// can be compared directly with the window.
Box box_of(KestrixApp& app, const std::string& w) {
  auto n = [&](const char* what) { return std::stoi(app.eval("winfo", what, w)); };
  return {n("rootx"), n("rooty"), n("width"), n("height")};
}

// Shared edges count as inside. A button at x = 700 with width 60 fits a window at x = 100 with
// width 660, since both end at 760; one pixel more fails.
bool inside(const Box& inner, const Box& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

// In every language and on a desktop and a laptop screen, the window fits its texts: the window
// lies on the screen, and the Cancel and Apply buttons, the dry-run switch and the last layout
// show whole inside it. It keeps the fixed size where the texts fit in it.
TEST_F(RestructureWindowTest, ButtonsShowWholeInEveryLanguageOnBothScreens) {
  for (const auto& [sw, sh] : {std::pair{1920, 1080}, std::pair{1366, 768}}) {
    // The screen has to be there before the application, which connects to its display when it is
    // created.
    test::ScopedScreen screen(sw, sh);
    RestructureApp app;
    // Stops if the application landed on another screen, as the size checks below would then mean
    // nothing.
    ASSERT_EQ(app.eval("winfo", "screenwidth", "."), std::to_string(sw));
    for (const std::string& lang : I18N().language_names()) {
      SCOPED_TRACE(lang + " at " + std::to_string(sw) + "x" + std::to_string(sh));
      app.current_lang.set(lang);
      RestructureFoldersModal& w = open_window(app);
      test::pump_until(app, [&] { return app.eval("winfo", "ismapped", w.path()) == "1"; });
      app("update");
      const Box win = box_of(app, w.path());
      EXPECT_TRUE(inside(win, {0, 0, sw, sh})) << win.x << "," << win.y << " " << win.w << "x" << win.h;
      // Lower bounds only: a language with longer texts may make the window larger than 660 x 475.
      EXPECT_GE(win.w, 660);
      EXPECT_GE(win.h, 475);
      for (const std::string& c : {w.btn_cancel->path(), w.btn_apply->path(), w.btn_pick->path(), w.chk_dry,
                                   w.radio_layouts.back(), w.lbl_prog}) {
        const Box b = box_of(app, c);
        EXPECT_TRUE(inside(b, win)) << c << " at " << b.x - win.x << "," << b.y - win.y << " " << b.w << "x" << b.h
                                    << " in " << win.w << "x" << win.h;
        // Shown at its requested size: nothing of it is cut.
        EXPECT_GE(b.h, std::stoi(app.eval("winfo", "reqheight", c))) << c;
      }
      // The description and the heading wrap inside the window.
      for (const std::string& c : {w.lbl_desc, w.lbl_heading}) {
        EXPECT_TRUE(inside(box_of(app, c), win)) << c;
        EXPECT_GE(box_of(app, c).h, std::stoi(app.eval("winfo", "reqheight", c))) << c;
      }
      // A Chinese or Japanese description breaks its lines as those languages are read: no line
      // wider than the wrap width, none starting with a closing mark, no number parted from its
      // counter.
      if (lang == "日本語" || lang == "中文 (简体)") {
        const std::string desc = text_of(app, w.lbl_desc);
        // Looks for a Japanese counter that follows a space, which would part it from its number.
        EXPECT_EQ(desc.find(" つ"), std::string::npos) << desc;
        const tk::Obj font = app.call({w.lbl_desc, "cget", "-font"});
        std::size_t start = 0;
        int lines = 0;
        // The comparison includes desc.size() so that the last line, which has no newline after
        // it, is checked too. For "ab\ncd" the starts are 0 and 3; the next, 6, is past the size
        // of 5 and ends the loop.
        while (start <= desc.size()) {
          std::size_t nl = desc.find('\n', start);
          if (nl == std::string::npos) nl = desc.size();
          const std::string line = desc.substr(start, nl - start);
          ++lines;
          // Measured in pixels with the label's own font, since counting characters or bytes says
          // nothing about the width.
          EXPECT_LE(app.call({"font", "measure", font, line}).as_int(), RESTRUCTURE_DESC_WRAP_PX) << line;
          // A prefix test on whole UTF-8 sequences: rfind returns 0 only when the line begins with
          // the mark.
          for (const char* mark : {"」", "、", "。", "）", "ー"}) EXPECT_NE(line.rfind(mark, 0), 0u) << line;
          start = nl + 1;
        }
        // A description left on one line would pass the mark checks without testing any line
        // break.
        EXPECT_GT(lines, 1);
      }
      if (lang == "English") {
        // English fits the fixed size, so here the size must be exact; a larger window would mean
        // that it grew without need.
        EXPECT_EQ(win.w, 660);
        EXPECT_EQ(win.h, 475);
      }
      if (lang == "English" || lang == "日本語") {
        test::grab_window(app, w.path())
            .save_png(test::screenshot_dir() + "/restructure_window_" + (lang == "English" ? "en" : "ja") + "_" +
                      std::to_string(sw) + ".png");
      }
      // Closed and flushed before the next language, so that each turn gets a new window built
      // with that language's texts.
      w._on_close_modal();
      app("update");
    }
  }
}

// Shrunk as far as it goes, on a desktop and a laptop screen and in every language, the window
// still shows Cancel and Apply whole, and the other controls at their requested size.
TEST_F(RestructureWindowTest, AtItsMinimumSizeCancelAndApplyShowInEveryLanguage) {
  for (const auto& [sw, sh] : {std::pair{1920, 1080}, std::pair{1366, 768}}) {
    test::ScopedScreen screen(sw, sh);
    RestructureApp app;
    for (const std::string& lang : I18N().language_names()) {
      SCOPED_TRACE(lang + " at " + std::to_string(sw) + "x" + std::to_string(sh));
      app.current_lang.set(lang);
      RestructureFoldersModal& w = open_window(app);
      test::pump_until(app, [&] { return app.eval("winfo", "ismapped", w.path()) == "1"; });
      // The smallest size a user can drag it to (Tk holds a geometry to the minimum size).
      app("wm", "geometry", w.path(), "1x1");
      app("update");
      // A resize passes through the window system and returns as events, so pending ones are
      // handled before the size is read.
      for (int i = 0; i < 30; ++i) app.do_one_event(false);
      app("update");
      const std::vector<tk::Obj> min = app.call({"wm", "minsize", w.path()}).as_list();
      ASSERT_EQ(min.size(), 2u);
      const Box win = box_of(app, w.path());
      // Equality shows that the 1x1 request was raised to exactly the minimum, so the checks below
      // do look at the smallest window.
      EXPECT_EQ(win.w, min[0].as_int());
      EXPECT_EQ(win.h, min[1].as_int());
      EXPECT_LE(win.w, sw);
      EXPECT_LE(win.h, sh);
      for (const std::string& c : {w.btn_cancel->path(), w.btn_apply->path(), w.btn_pick->path(), w.chk_dry,
                                   w.radio_layouts.back(), w.lbl_prog, w.lbl_desc, w.lbl_heading}) {
        EXPECT_EQ(app.eval("winfo", "ismapped", c), "1") << c;
        const Box b = box_of(app, c);
        EXPECT_TRUE(inside(b, win)) << c << " at " << b.x - win.x << "," << b.y - win.y << " " << b.w << "x" << b.h
                                    << " in " << win.w << "x" << win.h;
        // Width is tested here as well as height, because the narrowed window could squeeze a
        // control sideways.
        EXPECT_GE(b.w, std::stoi(app.eval("winfo", "reqwidth", c))) << c;
        EXPECT_GE(b.h, std::stoi(app.eval("winfo", "reqheight", c))) << c;
      }
      if (lang == "日本語" || lang == "Français") {
        test::grab_window(app, w.path())
            .save_png(test::screenshot_dir() + "/restructure_window_minimum_" + (lang == "日本語" ? "ja" : "fr") +
                      "_" + std::to_string(sw) + ".png");
      }
      w._on_close_modal();
      app("update");
    }
  }
}

TEST_F(RestructureWindowTest, InitialLayoutFollowsThePhotosChoice) {
  RestructureApp app;
  app._select_profile("photos");
  // Combobox positions count from zero, so this picks the third entry, which must appear in the
  // window as layout "2".
  app(app.combo_struct, "current", 2);
  {
    RestructureFoldersModal& w = open_window(app);
    EXPECT_EQ(w.var_layout.get(), "2");
    w._on_close_modal();
    app("update");
  }
  app._select_profile("movies");
  app.update();
  RestructureFoldersModal& w = open_window(app);
  // The earlier choice of 2 must not carry over, because it belongs to the photos profile.
  EXPECT_EQ(w.var_layout.get(), "0");
}

TEST_F(RestructureWindowTest, BrowseUsesTheEntryFolderAndACancelChangesNothing) {
  RestructureApp app;
  app.var_dst.set(root.string());
  RestructureFoldersModal& w = open_window(app);
  // An empty answer is what a cancelled folder box returns. Each answer is set before the click,
  // because the box is answered during the click.
  app.dialogs->answer_directory("");
  test::click_rounded_button(app, *w.btn_pick);
  // No media folder was generated in this test, so the entry shows the destination itself, and
  // that is also the folder the box must start in.
  EXPECT_EQ(w.var_folder.get(), root.string());
  app.dialogs->answer_directory("/picked/folder");
  test::click_rounded_button(app, *w.btn_pick);
  EXPECT_EQ(w.var_folder.get(), "/picked/folder");
  const auto chosen = app.dialogs->shown("directory");
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0].text, root.string());
  EXPECT_EQ(chosen[0].title, app.t("restruct_folder_lbl"));
}

TEST_F(RestructureWindowTest, ApplyOnAFilePathWarnsAndChangesNothing) {
  generate(2);
  RestructureApp app;
  RestructureFoldersModal& w = open_window(app);
  // The path exists but is a file, so a mere test for existence would let it through.
  w.var_folder.set((coll / "2019/05/IMG_0.jpg").string());
  const std::string pane = pane_text(app);
  test::click_rounded_button(app, *w.btn_apply);
  const auto warnings = app.dialogs->shown("warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].title, app.t("msg_warning"));
  EXPECT_EQ(warnings[0].text, app.t("msg_select_dst"));
  // The box must belong to the restructure window, which is the one holding the input grab.
  EXPECT_EQ(warnings[0].parent, w.path());
  EXPECT_EQ(pane_text(app), pane);
  EXPECT_FALSE(app.is_processing.load());
  EXPECT_EQ(text_of(app, w.lbl_prog), app.t("status_ready"));
  EXPECT_EQ(w.btn_apply->_state, "normal");
  // While the main window is busy an Apply on a good folder does nothing at all.
  w.var_folder.set(coll.string());
  app.is_processing = true;
  test::click_rounded_button(app, *w.btn_apply);
  // Counts boxes of every kind, so the one warning from before is still the only box.
  EXPECT_EQ(app.dialogs->shown().size(), 1u);
  EXPECT_EQ(pane_text(app), pane);
  app.is_processing = false;
}

TEST_F(RestructureWindowTest, DryRunThroughThePointerChangesNothing) {
  generate(4);
  RestructureApp app;
  app._select_profile("photos");
  // Differs from the layout 3 chosen below, so a dry run that wrongly passed its layout on to the
  // main window would be noticed.
  app(app.combo_struct, "current", 0);
  app.var_dst.set(root.string());
  const auto before = files();
  const std::string state_file = app.log_dir + "/kestrix_state.json";
  // The state file may or may not exist at this point, so the test compares before and after
  // instead of expecting its absence.
  const bool state_before = fs::exists(state_file);
  RestructureFoldersModal& w = open_window(app);
  w.var_layout.set("3");
  w.var_dry.set(true);
  test::pump_until(app, [&] { return app.eval("winfo", "ismapped", w.btn_apply->path()) == "1"; });
  for (int i = 0; i < 50; ++i) app.do_one_event(false);
  ASSERT_TRUE(test::xtest_available());
  // The centre of the button in screen coordinates: left edge plus half the width, and likewise
  // for the height. These are valid only once the button is mapped, hence the wait above.
  const int x = std::stoi(app.eval("winfo", "rootx", w.btn_apply->path())) +
                std::stoi(app.eval("winfo", "width", w.btn_apply->path())) / 2;
  const int y = std::stoi(app.eval("winfo", "rooty", w.btn_apply->path())) +
                std::stoi(app.eval("winfo", "height", w.btn_apply->path())) / 2;
  // Sends real pointer input through the X server, so the click also proves that the button can be
  // reached under the window's grab.
  test::xtest_click_at(x, y);
  // Four files may be done between two looks at the flag. The info box is the second sign, so that
  // a run that has already ended does not leave this waiting.
  test::pump_until(app, [&] { return app.is_processing.load() || !app.dialogs->shown("info").empty(); });
  pump_until_idle(app);
  const std::string summary = app.t("restruct_done_dry", {{"moved", 4}, {"unchanged", 0}, {"pruned", 0}});
  EXPECT_EQ(text_of(app, w.lbl_prog), summary);
  // The expected summary comes from the translation table; this pins its English wording as well,
  // with the 4 filled in.
  EXPECT_TRUE(summary.starts_with("[SIMULATION] Preview: 4 file(s) would move"));
  EXPECT_EQ(fg_of(app, w.lbl_prog), std::string(w.palette.at("success")));
  EXPECT_NE(pane_text(app).find("Starting Library Restructuring on '" + coll.string() + "' \u2192 Layout #3 (dry_run=True)..."),
            std::string::npos);
  EXPECT_NE(pane_text(app).find("\u2714 " + summary), std::string::npos);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(app.eval(app.combo_struct, "current"), "0");
  EXPECT_EQ(fs::exists(state_file), state_before);
  ASSERT_EQ(app.dialogs->shown("info").size(), 1u);
  EXPECT_EQ(app.dialogs->shown("info")[0].text, summary);
  EXPECT_EQ(w.btn_apply->_state, "normal");
}

TEST_F(RestructureWindowTest, RealRunSyncsTheLayoutChoiceAndSavesIt) {
  generate(4);
  RestructureApp app;
  app._select_profile("photos");
  app(app.combo_struct, "current", 0);
  app.var_dst.set(root.string());
  RestructureFoldersModal& w = open_window(app);
  w.var_layout.set("3");
  test::click_rounded_button(app, *w.btn_apply);
  // A quick run may be over already, in which case the box proves that it took place.
  EXPECT_TRUE(app.is_processing.load() || !app.dialogs->shown("info").empty());
  pump_until_idle(app);
  const std::string summary = app.t("restruct_done", {{"moved", 4}, {"unchanged", 0}, {"pruned", 0}});
  EXPECT_EQ(text_of(app, w.lbl_prog), summary);
  // Only a real run carries the chosen layout over to the main window, here from 0 to 3.
  EXPECT_EQ(app.eval(app.combo_struct, "current"), "3");
  const JsonValue state = json_load_file(app.log_dir + "/kestrix_state.json");
  EXPECT_EQ(state.at("struct_idx").get<int>(), 3);
  // Layout 3 adds the place below year and month. The files stay under 2019/05, so that folder is
  // not emptied and the summary counts 0 pruned folders.
  EXPECT_EQ(files(), (std::set<std::string>{"2019/05/Paris/IMG_0.jpg", "2019/05/Rome/IMG_1.jpg",
                                            "2019/05/Paris/IMG_2.jpg", "2019/05/Rome/IMG_3.jpg"}));
  EXPECT_EQ(app._run_journal().phase_manifests().count("restructure"), 1u);
  EXPECT_FALSE(app.is_processing.load());
  // The window stays for another run.
  EXPECT_TRUE(window_open());
}

// Slows every rename down, so that a test can act while the run goes on.
FileSystemOps slow_renames(std::chrono::milliseconds each) {
  FileSystemOps ops = real_file_system_ops();
  // `each` is captured by value, as the function outlives this call. After the pause the real
  // rename does the work, so files do move.
  ops.rename_no_replace = [each](const std::string& from, const std::string& to) {
    std::this_thread::sleep_for(each);
    return real_file_system_ops().rename_no_replace(from, to);
  };
  return ops;
}

TEST_F(RestructureWindowTest, ClosingDuringARunStopsItAndThenTheWindowGoes) {
  // At 60 ms for each rename, 40 files take at least 2.4 seconds one after another, which leaves
  // time to close the window in mid-run.
  generate(40);
  RestructureApp app;
  app.var_dst.set(root.string());
  ScopedFileSystemOps scoped(slow_renames(60ms));
  RestructureFoldersModal& w = open_window(app);
  w.var_layout.set("3");
  test::click_rounded_button(app, *w.btn_apply);
  ASSERT_TRUE(app.is_processing.load());
  EXPECT_EQ(w.btn_apply->_state, "disabled");
  EXPECT_EQ(w.btn_pick->_state, "disabled");
  EXPECT_EQ(dynamic_cast<RoundedButton&>(*app.btn_pause_resume)._state, "disabled");
  // The slash appears with the count, as in "3/40", so it shows that the first progress has
  // reached the label.
  test::pump_until(app, [&] { return text_of(app, w.lbl_prog).find('/') != std::string::npos; });
  // A second Apply during the run is ignored (the run state is tested, not only the button).
  w._run_restruct();
  const std::string start_line = "Starting Library Restructuring";
  const std::string running_pane = pane_text(app);
  // The first and the last hit at the same position mean that there is just one start line.
  EXPECT_EQ(running_pane.find(start_line), running_pane.rfind(start_line));
  // The close box during the run.
  app(app.eval("wm", "protocol", w.path(), "WM_DELETE_WINDOW"));
  // The close is only a request while the worker runs: the window stays and says that it is
  // cancelling.
  EXPECT_TRUE(window_open());
  EXPECT_EQ(text_of(app, w.lbl_prog), app.t("status_cancelling"));
  EXPECT_EQ(fg_of(app, w.lbl_prog), std::string(w.palette.at("warning")));
  pump_until_idle(app);
  // The window goes by itself once the run has stopped, so `w` is no longer valid and the
  // remaining checks use the application and the files.
  EXPECT_FALSE(window_open());
  const std::string pane = pane_text(app);
  EXPECT_NE(pane.find("\u23F9 [RESTRUCTURE CANCELLED] "), std::string::npos) << pane;
  EXPECT_EQ(pane.find("\u2714 "), std::string::npos);
  EXPECT_LT(files().size() + 0u, 41u);
  EXPECT_EQ(files().size(), 40u);  // every file once, moved or not
  EXPECT_TRUE(app.dialogs->shown().empty());
  EXPECT_EQ(dynamic_cast<RoundedButton&>(*app.btn_execute_org)._state, "normal");
}

TEST_F(RestructureWindowTest, EngineErrorsAreLoggedAndShownUnlessTheWindowWasClosed) {
  generate(2);
  {
    // A file where the place folder should be: the target folder cannot be made.
    test::write_file(coll / "2019/05/Paris", "not a folder");
    RestructureApp app;
    RestructureFoldersModal& w = open_window(app);
    w.var_folder.set(coll.string());
    w.var_layout.set("3");
    test::click_rounded_button(app, *w.btn_apply);
    pump_until_idle(app);
    const auto errors = app.dialogs->shown("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, app.t("msg_error"));
    EXPECT_EQ(text_of(app, w.lbl_prog), errors[0].text);
    EXPECT_EQ(fg_of(app, w.lbl_prog), std::string(w.palette.at("btn_danger_bg")));
    EXPECT_NE(pane_text(app).find("\u274C [RESTRUCTURE ERROR] " + errors[0].text), std::string::npos);
    // After an error the window must be ready for another try, with the button enabled and the
    // busy flag cleared.
    EXPECT_EQ(w.btn_apply->_state, "normal");
    EXPECT_FALSE(app.is_processing.load());
    // Cleared away so that the next part can create the Paris folder, which it needs for its
    // first, successful move.
    fs::remove(coll / "2019/05/Paris");
  }
  {
    // The second file's folder fails slowly; the window is closed meanwhile.
    RestructureApp app;
    FileSystemOps ops = real_file_system_ops();
    // Set on the worker thread and read by the pump on this one, hence atomic.
    std::atomic<bool> in_mkdir{false};
    ops.mkdir = [&](const std::string& path, mode_t mode) {
      if (path.ends_with("/Rome")) {
        in_mkdir = true;
        // Keeps the failing call open long enough for the close request to arrive before the error
        // does.
        std::this_thread::sleep_for(800ms);
        // These operations report failure by returning the error number itself; other folders go
        // to the real mkdir.
        return EACCES;
      }
      return real_file_system_ops().mkdir(path, mode);
    };
    ScopedFileSystemOps scoped(ops);
    RestructureFoldersModal& w = open_window(app);
    w.var_folder.set(coll.string());
    w.var_layout.set("3");
    test::click_rounded_button(app, *w.btn_apply);
    test::pump_until(app, [&] { return in_mkdir.load(); });
    w._on_close_modal();
    pump_until_idle(app);
    EXPECT_FALSE(window_open());
    // The user has already dismissed the window, so the error goes to the log only and no box
    // appears.
    EXPECT_TRUE(app.dialogs->shown().empty());
    EXPECT_NE(pane_text(app).find("\u274C [RESTRUCTURE ERROR] "), std::string::npos);
    // The move done before the failure is kept, and the file whose folder failed stays where it
    // was.
    EXPECT_TRUE(fs::exists(coll / "2019/05/Paris/IMG_0.jpg"));
    EXPECT_TRUE(fs::exists(coll / "2019/05/IMG_1.jpg"));
  }
}

TEST_F(RestructureWindowTest, AFailedMoveShowsTheWarning) {
  generate(3);
  RestructureApp app;
  FileSystemOps ops = real_file_system_ops();
  // Refuses one file of three, so the run goes on with the others and ends with a warning, not an
  // error.
  ops.rename_no_replace = [](const std::string& from, const std::string& to) {
    if (from.ends_with("/IMG_1.jpg")) return EACCES;
    return real_file_system_ops().rename_no_replace(from, to);
  };
  // The refused rename alone might still be made good by copying, so opening the file fails too.
  // Unlike the rename, open returns the error number negated, because a positive value would be a
  // descriptor.
  ops.open = [](const std::string& path, int flags, mode_t mode) {
    if (path.ends_with("/IMG_1.jpg")) return -EACCES;
    return real_file_system_ops().open(path, flags, mode);
  };
  ScopedFileSystemOps scoped(ops);
  RestructureFoldersModal& w = open_window(app);
  w.var_folder.set(coll.string());
  w.var_layout.set("2");
  test::click_rounded_button(app, *w.btn_apply);
  pump_until_idle(app);
  EXPECT_EQ(fg_of(app, w.lbl_prog), std::string(w.palette.at("warning")));
  const auto warnings = app.dialogs->shown("warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].text, text_of(app, w.lbl_prog));
  const std::string pane = pane_text(app);
  EXPECT_NE(pane.find("\u26A0\uFE0F [RESTRUCTURE WARNING] Failed moves: 1 (left in place)"), std::string::npos) << pane;
  EXPECT_TRUE(fs::exists(coll / "2019/05/IMG_1.jpg"));
}

}  // namespace

namespace {

TEST_F(RestructureWindowTest, ClosingTheMainWindowStopsTheRunWithinTheWait) {
  // 1500 renames with a pause of 3 ms sleep for at least 4.5 seconds in sequence, longer than the
  // 3.5 seconds allowed below.
  generate(1500);
  RestructureApp app;
  ScopedFileSystemOps scoped(slow_renames(3ms));
  RestructureFoldersModal& w = open_window(app);
  w.var_folder.set(coll.string());
  w.var_layout.set("3");
  test::click_rounded_button(app, *w.btn_apply);
  test::pump_until(app, [&] { return text_of(app, w.lbl_prog).find('/') != std::string::npos; });
  ASSERT_TRUE(app.is_processing.load());
  // Set before the close, because the question is asked and answered inside _on_close().
  app.dialogs->answer_yes_no(true);  // close although a job runs
  const auto t0 = std::chrono::steady_clock::now();
  // Returns only after it has dealt with the worker, so the time around this call is the wait that
  // a user would see.
  app._on_close();
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(waited, 3500ms);
  EXPECT_FALSE(app._active_worker_alive());
  // Every file once, in its old or its new place, and every row on an existing file.
  EXPECT_EQ(files().size(), 1500u);
  std::size_t moved = 0;
  // Each comparison adds 0 or 1. Only moved files have a place folder in their path, so this
  // counts the renames that were completed.
  for (const std::string& f : files()) moved += (f.find("/Paris/") != std::string::npos || f.find("/Rome/") != std::string::npos);
  EXPECT_GT(moved, 0u);
  // The two bounds together show that the run was cut short in the middle; otherwise the checks on
  // the catalog would prove little.
  EXPECT_LT(moved, 1500u);
  // Opened read-only, so the check looks at what the stopped run left behind and cannot alter it.
  SQLite::Database conn(db, SQLite::OPEN_READONLY);
  SQLite::Statement q(conn, "SELECT final_dst FROM catalog;");
  int rows = 0;
  while (q.executeStep()) {
    ++rows;
    // A file renamed without its row being updated would leave a row that points to the old, empty
    // place.
    EXPECT_TRUE(fs::exists(q.getColumn(0).getString())) << q.getColumn(0).getString();
  }
  EXPECT_EQ(rows, 1500);
}

}  // namespace
