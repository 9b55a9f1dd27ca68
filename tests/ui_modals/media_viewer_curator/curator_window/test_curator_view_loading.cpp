// The curator window's views as a person meets them: the search field with real keys, header,
// counter and buttons following the view, facet lists following the items, a large bucket.

#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app_main/app_fixture.hpp"
#include "app_main/quiet_app.hpp"
#include "kestrix/platform/thread_pool.hpp"
// (the pool before the toolkit headers)
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/document_curator_modal.hpp"
#include "support/screenshot.hpp"
#include "support/xtest_input.hpp"
#include "ui_modals/widgets/ui_test_util.hpp"

using namespace kestrix;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using test::QuietApp;

// Creates missing parent folders first, because ofstream does not. An existing file is overwritten
// with the single byte.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

}  // namespace

class CuratorViewLoadingTest : public test::FreshHome {
 protected:
  // One fixed monitor makes the window's placement independent of the real screens. The pending
  // events are worked off before a test opens its window.
  CuratorViewLoadingTest()
      : monitors(std::make_shared<StaticMonitorProvider>(
            std::vector<MonitorInfo>{MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}})) {
    app.update();
  }
  // A test may have closed the window itself, so it is closed only if it still exists. This runs
  // in the destructor body, while app and the folders are still alive.
  ~CuratorViewLoadingTest() override {
    if (auto w = cur.lock(); w && w->winfo_exists()) w->_close_cleanly();
    settle(30);
  }

  // Members are destroyed in reverse order, so app goes before the temporary folders and the
  // monitor provider it was used with. Keep app declared after them.
  ScopedMonitorProvider monitors;
  test::TempDir dst;
  test::TempDir logs;
  QuietApp app;
  // A weak pointer, so the fixture does not keep a window alive that the test and the program have
  // let go.
  std::weak_ptr<DocumentCuratorModal> cur;

  void settle(int ms = 60) { test::settle_events(app, ms); }
  // Opens the window on the given view and returns only when Tk reports it viewable, since mapping
  // happens through the event loop. The extra settling lets the first layout and load finish
  // before a test looks at the widgets.
  std::shared_ptr<DocumentCuratorModal> open(const std::string& source) {
    CuratorArgs a;
    a.dst_root = dst.str();
    a.log_dir = logs.str();
    a.theme_cfg = &app.t_cfg;
    a.initial_source = source;
    cur = DocumentCuratorModal::open(
        {.text = app, .settings = app, .run_state = app, .dialogs = app, .struct_choice = app, .run = app}, a);
    auto w = cur.lock();
    test::pump_until(app, [&] { return app.eval("winfo", "viewable", w->path()) == "1"; });
    settle(150);
    return w;
  }
  void choose_view(DocumentCuratorModal& w, const std::string& key) {
    // The position in sessions_map is used as the index in the combobox, so both must list the
    // views in the same order.
    for (std::size_t i = 0; i < w.sessions_map.size(); ++i) {
      if (w.sessions_map[i].second == key) {
        app(w.combo_session, "current", static_cast<long long>(i));
        // Setting the entry with "current" does not raise the selection event in Tk, so it is
        // generated here, as a choice by mouse would do.
        app("event", "generate", w.combo_session, "<<ComboboxSelected>>");
        settle(30);
        return;
      }
    }
    // Returns from this helper only; the test goes on with the failure recorded.
    FAIL() << key;
  }
  std::vector<std::string> values(const std::string& combo) {
    std::vector<std::string> out;
    // Splitting as a Tcl list keeps entries with spaces, such as "All Types", in one piece.
    for (const auto& o : app.call({combo, "cget", "-values"}).as_list()) out.push_back(o.str());
    return out;
  }
  std::string opt(const std::string& w, const char* o) { return app.eval(w, "cget", o); }
};

TEST_F(CuratorViewLoadingTest, FiveQuickKeysReloadOnceAfterTheLast) {
  touch(dst / "Kestrix Documents" / "kite.jpg");
  touch(dst / "Kestrix Documents" / "other.jpg");
  auto w = open("docs");
  ASSERT_EQ(w->file_list.size(), 2u);
  ASSERT_TRUE(test::xtest_available());
  // XTest keys go to whatever holds the input focus, so the search field has to have it before the
  // first key.
  app("focus", "-force", w->ent_facet_search);
  settle(50);
  // Opening the window has already counted loads, so only the difference from here on is
  // meaningful.
  const std::uint64_t before = w->view_loads_done;
  Clock::time_point last_key;
  for (const char* k : {"k", "i", "t", "e", "s"}) {
    test::xtest_key(k);
    last_key = Clock::now();
    settle(25);
  }
  test::pump_until(app, [&] { return w->view_loads_done != before; });
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_key).count();
  // The wait is measured from the last key. The keys are about 25 ms apart, so a delay that ran
  // from the first one would end roughly 100 ms earlier; each key has to start it anew.
  EXPECT_GE(waited, 200);
  // Leaves time for a second, late reload to show up before the counter is compared.
  settle(400);
  EXPECT_EQ(w->view_loads_done, before + 1);
  EXPECT_EQ(app.get_var(w->var_facet_search), "kites");
  // "kite.jpg" would match "kite" but not "kites", so the empty view shows that the load used the
  // complete text.
  EXPECT_TRUE(w->file_list.empty());
  EXPECT_EQ(opt(w->lbl_count, "-text"), "Total: 0 | Marked for Restore (Green): 0");
}

TEST_F(CuratorViewLoadingTest, HeaderCounterAndButtonsFollowTheView) {
  touch(dst / "Kestrix Documents" / "a.jpg");
  touch(dst / "Kestrix media" / "2020" / "b.jpg");
  touch(dst / "Kestrix media" / "2020" / "c.mov");
  auto w = open("docs");
  EXPECT_EQ(opt(w->lbl_count, "-text"), "Total: 1 | Marked for Restore (Green): 0");
  // "winfo manager" names the geometry manager of a shown widget and is empty for one taken out of
  // the layout, so it tells here whether the button is offered in this view.
  EXPECT_EQ(app.eval("winfo", "manager", w->btn_restore), "pack");
  choose_view(*w, "catalog_all");
  // No catalog: the destination without its output folders.
  EXPECT_EQ(w->file_list.size(), 2u);
  EXPECT_EQ(opt(w->lbl_count, "-text"), "Total: 2 | Marked to Move: 0");
  EXPECT_EQ(opt(w->lbl_hdr_title, "-text"), "👁️ MULTI-MEDIA CURATOR — Select items from library to isolate or move:");
  EXPECT_EQ(app.eval("winfo", "manager", w->btn_restore), "");
  for (const std::string* b : {&w->btn_to_docs, &w->btn_to_lowres, &w->btn_to_hygiene}) {
    EXPECT_EQ(app.eval("winfo", "manager", *b), "pack");
    EXPECT_EQ(opt(*b, "-state"), "normal");
  }
  EXPECT_EQ(values(w->combo_facet_type).size(), 4u);
  test::grab_window(app, w->path()).save_png(test::screenshot_dir() + "/curator_library_view_scan.png");
  // Disabled by hand so that the later check for "normal" can only pass if loading a view resets
  // the button.
  app(w->btn_to_docs, "configure", "-state", "disabled");
  choose_view(*w, "docs");
  EXPECT_EQ(opt(w->lbl_count, "-text"), "Total: 1 | Marked for Restore (Green): 0");
  EXPECT_EQ(opt(w->lbl_hdr_title, "-text"), "👁️ MULTI-MEDIA CURATOR — Click items (GREEN) to restore back to clean library:");
  EXPECT_EQ(app.eval("winfo", "manager", w->btn_restore), "pack");
  EXPECT_EQ(opt(w->btn_to_docs, "-state"), "normal");
  // The documents folder holds a single .jpg, so no entry for videos is offered.
  EXPECT_EQ(values(w->combo_facet_type), (std::vector<std::string>{"All Types", "Photos"}));
}

TEST_F(CuratorViewLoadingTest, FacetChoiceAndSearchNarrowTheViewAndAVanishedChoiceFallsBack) {
  const fs::path d = dst / "Kestrix Documents";
  touch(d / "IMG_1985_beach.jpg");
  touch(d / "Beach.MOV");
  // Only the folder name contains the search word. This file is missing from the final result, so
  // the search looks at file names and not at the path.
  touch(d / "Beach" / "x.jpg");
  touch(dst / "Kestrix Messengers" / "IMG_2001.jpg");
  auto w = open("docs");
  EXPECT_EQ(values(w->combo_facet_type), (std::vector<std::string>{"All Types", "Photos", "Videos"}));
  const auto years = values(w->combo_facet_year);
  ASSERT_GE(years.size(), 2u);
  EXPECT_EQ(years[0], "All Years");
  app(w->combo_facet_year, "set", "1985");
  // As with the session box, "set" changes the text silently and the event has to be generated.
  // The year comes from the name: the file itself was written just now.
  app("event", "generate", w->combo_facet_year, "<<ComboboxSelected>>");
  settle(30);
  EXPECT_EQ(w->file_list, (std::vector<std::string>{(d / "IMG_1985_beach.jpg").string()}));
  EXPECT_EQ(app.eval(w->combo_facet_year, "get"), "1985");
  // The messenger view has no 1985 item: the choice falls back to the first entry.
  choose_view(*w, "messengers");
  EXPECT_EQ(app.eval(w->combo_facet_year, "get"), "All Years");
  EXPECT_EQ(w->file_list.size(), 1u);
  choose_view(*w, "docs");
  app.set_var(w->var_facet_search, " BEACH ");
  w->_load_files_from_filter();
  // The search ignores case and the surrounding spaces. Beach.MOV carries no 1985, so its presence
  // also shows that the year stayed at "All Years" on the way back from the messenger view.
  EXPECT_EQ(w->file_list, (std::vector<std::string>{(d / "Beach.MOV").string(), (d / "IMG_1985_beach.jpg").string()}));
}

TEST_F(CuratorViewLoadingTest, AHundredThousandFileBucketLoadsAndScrolls) {
  const fs::path bucket = dst / "Kestrix Quarantine" / "Low_Resolution_Or_No_EXIF";
  fs::create_directories(bucket);
  for (int i = 0; i < 100000; ++i) {
    char name[32];
    // Six padded digits make the alphabetical order equal to the numeric one, so the first item is
    // p000000.jpg and the last p099999.jpg.
    std::snprintf(name, sizeof name, "p%06d.jpg", i);
    std::ofstream(bucket / name);
  }
  const auto t0 = Clock::now();
  auto w = open("low_res");
  // The time is printed for information and not checked; it includes the 150 ms of settling in
  // open().
  std::cerr << "[bench] 100000-file bucket open+load: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count() << " ms\n";
  ASSERT_EQ(w->file_list.size(), 100000u);
  EXPECT_EQ(w->file_list.front(), (bucket / "p000000.jpg").string());
  EXPECT_EQ(opt(w->lbl_count, "-text"), "Total: 100000 | Marked for Restore (Green): 0");
  const std::size_t first_cards = w->_visible_card_rects.size();
  EXPECT_GT(first_cards, 0u);
  // Cards exist only for the part in sight: fewer than 200 for 100000 items. A card for every item
  // would fail here.
  EXPECT_LT(first_cards, 200u);
  app(w->canvas, "yview", "moveto", 1.0);
  // Draws the new position at once instead of relying on the scroll to trigger it.
  w->render_visible_grid();
  settle(100);
  ASSERT_FALSE(w->_visible_card_rects.empty());
  // The fifth element of a card's tuple is its file path. The last card being the last file shows
  // that the scroll range covers the whole bucket.
  EXPECT_EQ(std::get<4>(w->_visible_card_rects.back()), (bucket / "p099999.jpg").string());
  EXPECT_LT(w->_visible_card_rects.size(), 200u);
}
