// The curator window as a person meets it: opened over the real main window on the test's own
// display, looked at (texts, positions, screenshots), driven with real keys and pointer clicks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app_main/app_fixture.hpp"
#include "app_main/quiet_app.hpp"
#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/platform/thread_pool.hpp"
// (the pool before the toolkit headers)
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/document_curator_modal.hpp"
#include "support/app_log_capture.hpp"
#include "support/capture_stderr.hpp"
#include "support/cjk_line_breaks.hpp"
#include "support/screenshot.hpp"
#include "support/whole_widgets.hpp"
#include "support/x11_windows.hpp"
#include "support/xtest_input.hpp"
#include "ui_modals/widgets/ui_test_util.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

using test::QuietApp;

// The first rectangle is 40 px taller than the second, so monitor(1920, 1040) describes a
// 1920x1080 screen whose lowest 40 rows lie outside the work area. Tests pass the work area's
// size, and the window sizes they expect follow from it.
std::shared_ptr<StaticMonitorProvider> monitor(int w, int h) {
  return std::make_shared<StaticMonitorProvider>(std::vector<MonitorInfo>{MonitorInfo{{0, 0, w, h + 40}, {0, 0, w, h}}});
}

}  // namespace

// Member order matters here. The monitor provider is built before the app and destroyed after it,
// so the app runs with the fixed screen in place for its whole life. The two temporary folders
// likewise outlive the app, and the destructor body runs while all of them still exist.
class CuratorWindowTest : public test::FreshHome {
 protected:
  // The history folder is created up front and left empty. A test that wants a session in the list
  // writes its manifest there before it calls open().
  CuratorWindowTest() : monitors(monitor(1920, 1040)) {
    app.update();
    fs::create_directories(dst / "Kestrix History");
  }
  // Many tests close the window themselves, so this acts only when it still exists. The short
  // settle then lets pending events run while the app is alive, before the members are destroyed.
  ~CuratorWindowTest() override {
    if (auto w = cur.lock(); w && w->winfo_exists()) w->_close_cleanly();
    settle(30);
  }

  ScopedMonitorProvider monitors;
  test::TempDir dst;
  test::TempDir logs;
  QuietApp app;
  // Weak on purpose: the fixture must not keep the window alive, or the tests that expect
  // cur.expired() after a close could never pass.
  std::weak_ptr<DocumentCuratorModal> cur;

  void settle(int ms = 60) { test::settle_events(app, ms); }
  // Fills in only what the test left blank, so a test's own folders or palette stay. The one app
  // object plays all six host roles. It returns once Tk reports the window viewable and the layout
  // has had 150 ms to come to rest, because positions and sizes read earlier would not be final.
  // The result is a strong reference: a test that checks for the window's release has to reset it
  // first.
  std::shared_ptr<DocumentCuratorModal> open(CuratorArgs a = {}) {
    if (a.dst_root.empty()) a.dst_root = dst.str();
    if (a.log_dir.empty()) a.log_dir = logs.str();
    if (a.theme_cfg == nullptr) a.theme_cfg = &app.t_cfg;
    cur = DocumentCuratorModal::open(
        {.text = app, .settings = app, .run_state = app, .dialogs = app, .struct_choice = app, .run = app}, a);
    auto w = cur.lock();
    test::pump_until(app, [&] { return app.eval("winfo", "viewable", w->path()) == "1"; });
    settle(150);
    return w;
  }
  std::string opt(const std::string& w, const char* o) { return app.eval(w, "cget", o); }
  int rootx(const std::string& w) { return test::winfo(app, "rootx", w); }
};

// The expected texts are written out here rather than looked up through t_text, so a changed entry
// in the English table fails this test. With empty folders every count is 0 and each facet list
// stands at its "All" entry.
TEST_F(CuratorWindowTest, EveryControlWithItsTextInEnglishDark) {
  CuratorArgs a;
  a.theme_cfg = find_palette("Dark");
  auto w = open(a);
  const std::string title = app.eval("wm", "title", w->path());
  EXPECT_EQ(title, "Visual Multi-Media Quarantine & Documents Curator — Kestrix");
  EXPECT_EQ(opt(w->lbl_hdr_title, "-text"), "👁️ MULTI-MEDIA CURATOR — Click items (GREEN) to restore back to clean library:");
  EXPECT_EQ(opt(w->btn_fullscreen, "-text"), "⛶ Fullscreen (F11)");
  EXPECT_EQ(opt(w->lbl_count, "-text"), "Total: 0 | Marked for Restore (Green): 0");
  EXPECT_EQ(app.eval(w->combo_session, "get"), "All Folders (Quarantine + Documents)");
  EXPECT_EQ(app.eval(w->combo_facet_type, "get"), "All Types");
  // The first view is empty: the Type list offers its first entry only.
  EXPECT_EQ(app.call({w->combo_facet_type, "cget", "-values"}).as_list().size(), 1u);
  EXPECT_EQ(app.eval(w->combo_facet_year, "get"), "All Years");
  EXPECT_EQ(app.eval(w->combo_facet_loc, "get"), "All Locations (GPS)");
  EXPECT_EQ(app.eval(w->combo_facet_cam, "get"), "All Cameras");
  EXPECT_EQ(app.get_var(w->var_facet_search), "");
  EXPECT_EQ(opt(w->btn_inspect, "-text"), "🔍 Inspect / Zoom (Space)");
  EXPECT_EQ(opt(w->btn_shift_time, "-text"), "🕒 Shift Time (h)");
  EXPECT_EQ(opt(w->chk_write_exif_shift, "-text"), "Write adjusted date to internal EXIF");
  EXPECT_EQ(app.get_var(w->var_write_exif_shift), "0");
  EXPECT_EQ(opt(w->btn_restore, "-text"), "✔ Restore Selected to Library");
  // Drawn without the broom where no installed font has it (an empty box otherwise).
  EXPECT_EQ(opt(w->btn_to_hygiene, "-text"), drawn_text("🧹 -> Hygiene"));
  EXPECT_EQ(opt(w->btn_to_lowres, "-text"), "📉 -> Low Quality");
  EXPECT_EQ(opt(w->btn_to_docs, "-text"), "📄 -> Documents");
  EXPECT_EQ(opt(w->btn_restore, "-relief"), "raised");
  EXPECT_EQ(opt(w->btn_restore, "-cursor"), "hand2");
  EXPECT_EQ(opt(w->btn_restore, "-bg"), std::string(find_palette("Dark")->at("success")));
  EXPECT_EQ(opt(w->canvas, "-bg"), std::string(find_palette("Dark")->at("input_bg")));
  EXPECT_EQ(w->_facet_type_map.size(), 1u);
  // Fifteen is the number of views without any session manifest. One manifest in the history
  // folder makes it sixteen, as ManifestNameIsJustALabel expects, so a new fixed view changes both
  // numbers.
  EXPECT_EQ(w->sessions_map.size(), 15u);
  test::grab_window(app, w->path()).save_png(test::screenshot_dir() + "/curator_english_dark.png");
}

TEST_F(CuratorWindowTest, BottomBarAfterTheFirstLoad) {
  auto w = open();
  const std::string close_btn = w->path() + ".bottom.close";
  // From the right: Close, Restore, Documents, Low Quality, Hygiene.
  const std::vector<std::string> order{close_btn, w->btn_restore, w->btn_to_docs, w->btn_to_lowres, w->btn_to_hygiene};
  // Each button must start strictly left of the one before it in the list, so the list reads from
  // the right edge inwards. Equal positions fail too.
  for (std::size_t i = 1; i < order.size(); ++i) EXPECT_LT(rootx(order[i]), rootx(order[i - 1])) << order[i];
  // The corrective actions have the bar's second row.
  EXPECT_LT(test::winfo(app, "rooty", w->chk_write_exif_shift), test::winfo(app, "rooty", w->btn_to_hygiene));
}

namespace {

// At the window's opening size every control of the bottom bar shows whole: each gets at least
// the room it asks for, lies inside the bar, and none overlaps its neighbour in its row.
void expect_bar_shows_whole(kestrix::tk::Interp& app, const std::string& bar) {
  const int bar_x = test::winfo(app, "rootx", bar);
  const int bar_y = test::winfo(app, "rooty", bar);
  const int bar_w = test::winfo(app, "width", bar);
  const int bar_h = test::winfo(app, "height", bar);
  std::map<std::string, std::vector<std::pair<int, std::string>>> rows;  // packing frame -> (x, widget)
  for (const tk::Obj& child : app.call({"winfo", "children", bar}).as_list()) {
    const std::string c = child.str();
    // Frames just hold the rows, and a child without the pack manager is hidden in this view
    // (Restore in the library, for example). Neither has a text that could be cut.
    if (app.eval("winfo", "manager", c) != "pack" || app.eval("winfo", "class", c) == "Frame") continue;
    const int x = test::winfo(app, "rootx", c) - bar_x;
    const int y = test::winfo(app, "rooty", c) - bar_y;
    const int width = test::winfo(app, "width", c);
    const int height = test::winfo(app, "height", c);
    // The packer unmaps a widget when no room is left for it, so being packed does not yet mean
    // being visible.
    EXPECT_EQ(app.eval("winfo", "ismapped", c), "1") << c;
    // The packer gives a widget less than it requested when the row is too narrow, and its text is
    // then cut. Comparing the real size with the requested one catches that without knowing the
    // font.
    EXPECT_GE(width, test::winfo(app, "reqwidth", c)) << c;
    EXPECT_GE(height, test::winfo(app, "reqheight", c)) << c;
    EXPECT_GE(x, 0) << c;
    EXPECT_LE(x + width, bar_w) << c;
    EXPECT_GE(y, 0) << c;
    EXPECT_LE(y + height, bar_h) << c;
    const tk::Obj info = app.call({"pack", "info", c});
    const auto words = info.as_list();
    // The pack info list begins with "-in" and the master's path, so word 1 names the row this
    // widget belongs to.
    rows[words.at(1).str()].emplace_back(x, c);
  }
  for (auto& [master, shown] : rows) {
    // Sorting the pairs puts each row in order from left to right, so comparing direct neighbours
    // is enough. With a widget at x 10 and 50 px wide, the next may start at 60 but not at 59.
    std::sort(shown.begin(), shown.end());
    for (std::size_t i = 1; i < shown.size(); ++i) {
      EXPECT_LE(shown[i - 1].first + test::winfo(app, "width", shown[i - 1].second), shown[i].first)
          << shown[i - 1].second << " / " << shown[i].second;
    }
  }
}

}  // namespace

// Covers the folder view, the library view, which lacks Restore, and Japanese, whose texts have
// other widths. The 1120 px check comes first because the layout checks are meant for that width.
TEST_F(CuratorWindowTest, BottomBarShowsWholeAtTheOpeningSize) {
  struct Case {
    const char* source;
    const char* lang;
    const char* shot;
  };
  for (const Case k : {Case{"both", "English", "both"}, Case{"catalog_all", "English", "library"},
                       Case{"both", "日本語", "japanese"}}) {
    const std::string source = k.source;
    CuratorArgs a;
    a.initial_source = source;
    a.lang = k.lang;
    auto w = open(a);
    ASSERT_EQ(test::winfo(app, "width", w->path()), 1120);
    for (const std::string& b : {w->btn_restore, w->btn_to_docs, w->btn_to_lowres, w->btn_to_hygiene}) {
      // The view decides which buttons are packed, so a missing manager means the button is absent
      // here and is skipped rather than reported.
      if (app.eval("winfo", "manager", b) == "pack") {
        EXPECT_EQ(app.eval("winfo", "ismapped", b), "1") << b;
      }
    }
    expect_bar_shows_whole(app, w->path() + ".bottom");
    test::grab_window(app, w->path()).save_png(test::screenshot_dir() + "/curator_bottom_bar_" + k.shot + ".png");
    // Each pass closes its window before the next one opens, because the fixture's weak pointer
    // follows just the latest window.
    w->_close_cleanly();
    settle(30);
  }
}

// The library view offers moves and no restore, so the header and the count speak of moving, and
// the Restore button has no geometry manager at all. The remaining buttons must keep their order
// without a gap-filler between Close and Documents.
TEST_F(CuratorWindowTest, LibraryViewHasNoRestore) {
  CuratorArgs a;
  a.initial_source = "catalog_all";
  a.theme_cfg = find_palette("Metal");
  auto w = open(a);
  EXPECT_EQ(app.eval(w->combo_session, "get"), "✨ Organized Library (SQLite Faceted Search)");
  EXPECT_EQ(app.eval("winfo", "manager", w->btn_restore), "");
  EXPECT_EQ(opt(w->lbl_hdr_title, "-text"), "👁️ MULTI-MEDIA CURATOR — Select items from library to isolate or move:");
  EXPECT_EQ(opt(w->lbl_count, "-text"), "Total: 0 | Marked to Move: 0");
  test::grab_window(app, w->path()).save_png(test::screenshot_dir() + "/curator_english_metal_library.png");
  // The order is checked again at a width other than the opening one, so it has to come from the
  // packing and not from one lucky size.
  app("wm", "geometry", w->path(), "1500x700");
  settle(150);
  const std::string close_btn = w->path() + ".bottom.close";
  EXPECT_LT(rootx(w->btn_to_docs), rootx(close_btn));
  EXPECT_LT(rootx(w->btn_to_lowres), rootx(w->btn_to_docs));
  EXPECT_LT(rootx(w->btn_to_hygiene), rootx(w->btn_to_lowres));
}

// Here the expected texts come from the same table the window uses, so the test shows that the
// language reaches each control, not that the wording is right.
TEST_F(CuratorWindowTest, JapaneseGlacialTexts) {
  CuratorArgs a;
  a.lang = "日本語";
  a.theme_cfg = find_palette("Glacial");
  a.initial_source = "lixo";
  auto w = open(a);
  EXPECT_EQ(app.eval("wm", "title", w->path()), t_text("日本語", "cur_win_title"));
  EXPECT_EQ(opt(w->btn_restore, "-text"), t_text("日本語", "cur_btn_restore"));
  EXPECT_EQ(opt(w->btn_to_docs, "-text"), t_text("日本語", "cur_btn_to_docs"));
  EXPECT_EQ(opt(w->lbl_hdr_title, "-text"), t_text("日本語", "cur_hdr_title"));
  EXPECT_EQ(app.eval(w->combo_session, "get"), t_text("日本語", "cur_filter_hygiene"));
  // Guards the next check: if the lookup gave back the English word, the button could show "Close"
  // and still match.
  EXPECT_NE(t_text("日本語", "cur_btn_close"), "Close");
  EXPECT_EQ(opt(w->path() + ".bottom.close", "-text"), t_text("日本語", "cur_btn_close"));
  test::grab_window(app, w->path()).save_png(test::screenshot_dir() + "/curator_japanese_glacial.png");
}

// The variable and the spin box share one value, so setting the variable to 719 puts the field one
// step below its end. The first step up gives 720 and the second must stay there; a field that
// wraps round would show -720. The lower end is tested the same way from -719.
TEST_F(CuratorWindowTest, HourFieldStartsAtMinusThreeAndStopsAtTheEnds) {
  auto w = open();
  EXPECT_EQ(app.get_var(w->var_shift_hours), "-3");
  EXPECT_EQ(app.eval(w->spin_shift_hours, "get"), "-3");
  app.set_var(w->var_shift_hours, "719");
  app(w->spin_shift_hours, "invoke", "buttonup");
  app(w->spin_shift_hours, "invoke", "buttonup");
  EXPECT_EQ(app.eval(w->spin_shift_hours, "get"), "720");
  app.set_var(w->var_shift_hours, "-719");
  app(w->spin_shift_hours, "invoke", "buttondown");
  app(w->spin_shift_hours, "invoke", "buttondown");
  EXPECT_EQ(app.eval(w->spin_shift_hours, "get"), "-720");
}

// The width stops at 1120 on the two wider screens. At 1024 it is 921, nine tenths cut to a whole
// number. The height stops at 700; 728 gives 668, which is 60 less, while 560 would give 500 that
// way and is held at 520.
TEST_F(CuratorWindowTest, SizeFromTheMonitor) {
  struct Case {
    int w, h, want_w, want_h;
  };
  // On the smallest work area the window takes its least size: 880 px wide or what its bars ask
  // for in its language, if more (want_w 0).
  for (const Case c : {Case{1920, 1040, 1120, 700}, Case{1366, 728, 1120, 668}, Case{1024, 728, 921, 668},
                       Case{800, 560, 0, 520}}) {
    // Replaces the fixture's 1920x1040 screen for this pass alone. The window is closed before the
    // provider goes out of scope at the end of the loop body.
    ScopedMonitorProvider m(monitor(c.w, c.h));
    auto w = open();
    if (c.want_w == 0) {
      // The least width depends on how wide the bars' texts are in the installed fonts, so it is
      // read back from Tk and only its lower bound is fixed.
      const long least = app.call({"wm", "minsize", w->path()}).as_list().at(0).as_int();
      EXPECT_GE(least, 880);
      EXPECT_EQ(test::winfo(app, "width", w->path()), least) << c.w;
    } else {
      EXPECT_EQ(test::winfo(app, "width", w->path()), c.want_w) << c.w;
    }
    EXPECT_EQ(test::winfo(app, "height", w->path()), c.want_h) << c.h;
    w->_close_cleanly();
    settle(30);
  }
}

// An exception from the lookup must not stop the window from opening. It leaves one log line and
// the full 1120x700 size. The capture starts before open(), since the line is written while the
// window is being built.
TEST_F(CuratorWindowTest, FailingMonitorLookupGivesOneDebugLine) {
  test::AppLogCapture log;
  CuratorArgs a;
  a.monitor_lookup = []() -> WorkRect { throw std::runtime_error("no monitor"); };
  auto w = open(a);
  EXPECT_EQ(log.starting_with("Curator monitor geometry fallback: ").size(), 1u);
  EXPECT_EQ(test::winfo(app, "width", w->path()), 1120);
  EXPECT_EQ(test::winfo(app, "height", w->path()), 700);
}

TEST_F(CuratorWindowTest, ModalWithTheRealPointer) {
  ASSERT_TRUE(test::xtest_available());
  // Puts the main window in the screen's corner so that the probe button lies left of the curator.
  // A click that landed on the curator itself would prove nothing about the grab.
  app("wm", "geometry", ".", "+0+0");
  std::atomic<int> clicks{0};
  const std::string cmd = app.create_command([&] { ++clicks; });
  app("button", ".kx_probe", "-text", "probe", "-command", cmd);
  app("place", ".kx_probe", "-x", 0, "-y", 0);
  settle(100);
  const int bx = test::winfo(app, "rootx", ".kx_probe") + 10;
  const int by = test::winfo(app, "rooty", ".kx_probe") + 8;
  test::xtest_click_at(bx, by);
  settle(100);
  // Without this first counted click, a count that stays at 1 later could simply mean that real
  // clicks never reach the button.
  ASSERT_EQ(clicks.load(), 1);  // the probe takes real clicks

  auto w = open();
  // open() waits until the window can be seen, which does not show that it holds the grab.
  // Clicking before the grab is set would let the click through to the probe.
  test::pump_until(app, [&] { return app.eval("grab", "current") == w->path(); });
  EXPECT_LT(bx, rootx(w->path()));  // the probe is not under the curator
  test::xtest_click_at(bx, by);
  settle(150);
  EXPECT_EQ(clicks.load(), 1);

  // The window manager's close request.
  const auto ids = test::find_windows_titled(app.eval("wm", "title", w->path()));
  ASSERT_EQ(ids.size(), 1u);
  // The test's strong reference has to go before the close request, or cur could not expire and
  // the wait below would not be met.
  w.reset();
  test::request_close(ids[0]);
  test::pump_until(app, [&] { return cur.expired(); });
  EXPECT_TRUE(cur.expired());
  EXPECT_EQ(app.eval("grab", "current"), "");
  test::xtest_click_at(bx, by);
  settle(150);
  // The probe counts again, which shows that the grab really went with the window and the main
  // window is usable.
  EXPECT_EQ(clicks.load(), 2);
}

// Worker threads hand their calls to the window's shared state, and the calls must run on the
// thread that pumps Tk events. The order is checked within each thread only; how the eight streams
// mix is left open.
TEST_F(CuratorWindowTest, HandBackFromEightThreadsInOrder) {
  auto w = open();
  auto state = w->worker_state();
  constexpr int kThreads = 8;
  constexpr int kCalls = 1000;
  // Sized before the threads start and filled by the delivered calls. As those run on the UI
  // thread, where the wait below also reads the sizes, no lock is needed; off_thread reports if
  // that ever stops being true.
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<bool> off_thread{false};
  const auto ui_thread = std::this_thread::get_id();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        state->_safe_ui_call([&, t, i] {
          if (std::this_thread::get_id() != ui_thread) off_thread = true;
          seen[t].push_back(i);
        });
      }
    });
  }
  test::pump_until(app, [&] {
    std::size_t n = 0;
    for (auto& v : seen) n += v.size();
    return n == static_cast<std::size_t>(kThreads * kCalls);
  });
  for (auto& th : threads) th.join();
  settle(30);
  EXPECT_FALSE(off_thread.load());
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(seen[t][i], i);
  }

  // Calls queued just before the close, and calls made after it, change nothing.
  std::atomic<int> late{0};
  // No events are pumped between these calls and the close, so they are still queued when the
  // window goes and have to be dropped.
  for (int i = 0; i < 100; ++i) state->_safe_ui_call([&] { ++late; });
  w->_close_cleanly();
  std::vector<std::thread> after;
  for (int t = 0; t < kThreads; ++t) {
    after.emplace_back([&] {
      // The workers go on calling through the state they hold, which outlives the window. These
      // calls must be accepted without a crash and without effect.
      for (int i = 0; i < kCalls; ++i) state->_safe_ui_call([&] { ++late; });
    });
  }
  for (auto& th : after) th.join();
  w.reset();
  settle(200);
  EXPECT_EQ(late.load(), 0);
  EXPECT_TRUE(cur.expired());
}

// The first timer shows that scheduling works at all. The second is still pending when the window
// closes and must be cancelled, and a request after the close must return no timer id. The last
// wait of 100 ms is longer than the 30 ms timer, so one that survived would have fired by then.
TEST_F(CuratorWindowTest, SafeAfterOnceGoneSchedulesNothing) {
  auto w = open();
  bool ran = false;
  ASSERT_TRUE(w->_safe_after(10, [&] { ran = true; }).has_value());
  settle(60);
  EXPECT_TRUE(ran);
  ran = false;
  ASSERT_TRUE(w->_safe_after(30, [&] { ran = true; }).has_value());
  w->_close_cleanly();
  EXPECT_FALSE(w->_safe_after(0, [&] { ran = true; }).has_value());
  settle(100);
  EXPECT_FALSE(ran);
}

TEST_F(CuratorWindowTest, JobEndingAfterTheCloseTouchesNothing) {
  auto w = open();
  auto state = w->worker_state();
  std::atomic<bool> release{false};
  std::atomic<bool> delivered{false};
  // The job copies the shared state and never holds the window, so it cannot keep it alive. It
  // waits for release, which is set once the window is known to be gone; its checks and its
  // hand-back therefore always come after the close.
  std::thread job([state, &release, &delivered] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(state->_thumb_cancel.is_set());
    EXPECT_TRUE(state->visible_paths()->empty());
    state->_safe_ui_call([&] { delivered = true; });
  });
  w->_close_cleanly();
  w.reset();
  settle(50);
  EXPECT_TRUE(cur.expired());
  release = true;
  // Joining before the final settle makes sure the hand-back has been made when events are pumped.
  // Otherwise delivered could still be false just because the call came late.
  job.join();
  settle(50);
  EXPECT_FALSE(delivered.load());
}

TEST_F(CuratorWindowTest, PoolShutdownFailureStillCloses) {
  auto w = open();
  // Replaces the pool's shutdown by one that throws. The close has to report the error on stderr
  // and still destroy the window.
  w->shutdown_pool_for_test = [](platform::ThreadPool&) { throw std::runtime_error("pool stuck"); };
  test::CaptureStderr err;
  w->_close_cleanly();
  const std::string text = err.text();
  EXPECT_NE(text.find("[CURATOR SHUTDOWN WARNING] Executor cleanup error: pool stuck\n"), std::string::npos) << text;
  EXPECT_FALSE(w->winfo_exists());
}

// Destroying the Tk widget directly skips _close_cleanly, so the window has to release its state
// from the widget's own destruction: cancel flag set, object freed, grab gone. The path is copied
// beforehand because the strong reference is dropped first.
TEST_F(CuratorWindowTest, DestroyedAnotherWayReleasesTheSame) {
  auto w = open();
  auto state = w->worker_state();
  const std::string path = w->path();
  w.reset();
  app("destroy", path);
  settle(50);
  EXPECT_TRUE(state->_thumb_cancel.is_set());
  EXPECT_TRUE(cur.expired());
  EXPECT_EQ(app.eval("grab", "current"), "");
}

TEST_F(CuratorWindowTest, ManifestNameIsJustALabel) {
  // In a Tcl script, square brackets mean command substitution. If this name were ever evaluated
  // as script text, it would run touch and create a file named x, so the file's absence shows that
  // the name was handled as plain data.
  const fs::path manifest = dst / "Kestrix History" / "[exec touch x].jsonl";
  std::ofstream(manifest) << "{}\n";
  const fs::path cwd = fs::current_path();
  // The initial source is a relative path, so it has to resolve against the destination folder
  // while the window opens.
  fs::current_path(dst.path());
  CuratorArgs a;
  a.initial_source = "./Kestrix History/[exec touch x].jsonl";
  auto w = open(a);
  // Put back before the first ASSERT, because a failing ASSERT leaves the test at once and later
  // tests would then run in a temporary folder.
  fs::current_path(cwd);
  ASSERT_EQ(w->sessions_map.size(), 16u);
  const std::string label = app.eval(w->combo_session, "get");
  EXPECT_NE(label.find("([exec touch x].jsonl)"), std::string::npos) << label;
  EXPECT_EQ(label.rfind("Session: ", 0), 0u) << label;
  // The working directory changed during the test, so a stray x could lie in either folder and
  // both are looked at.
  EXPECT_FALSE(fs::exists(dst / "x"));
  EXPECT_FALSE(fs::exists(cwd / "x"));
}

TEST_F(CuratorWindowTest, UnknownViewKeyOpensOnAllFolders) {
  CuratorArgs a;
  a.initial_source = "no_such_view";
  auto w = open(a);
  EXPECT_EQ(app.eval(w->combo_session, "get"), "All Folders (Quarantine + Documents)");
}

// The lightbox is a child of the curator, so it must close while its parent still exists. Its
// callback records whether that held, and counts calls so that a double close would show. The
// photo's file does not exist, which does not matter here.
TEST_F(CuratorWindowTest, ClosingWithALightboxOpenClosesItFirst) {
  auto w = open();
  int lightbox_closes = 0;
  bool curator_alive_at_lightbox_close = false;
  MediaLightboxArgs a;
  a.parent = w->path();
  a.items = {(dst / "missing.jpg").string()};
  a.theme_cfg = w->t_cfg;
  a.on_close_cb = [&] {
    ++lightbox_closes;
    curator_alive_at_lightbox_close = w->winfo_exists();
  };
  w->_active_lightbox = MediaLightboxModal::open(app, a);
  settle(100);
  w->_close_cleanly();
  EXPECT_EQ(lightbox_closes, 1);
  EXPECT_TRUE(curator_alive_at_lightbox_close);
  // The order of the two conditions matters: lock() is dereferenced only when the pointer has not
  // expired.
  EXPECT_TRUE(w->_active_lightbox.expired() || !w->_active_lightbox.lock()->winfo_exists());
  EXPECT_FALSE(w->winfo_exists());
  settle(50);
  EXPECT_EQ(app.eval("grab", "current"), "");
}

// The lightbox is destroyed through Tk, which does not run its close callback. The curator then
// holds an expired pointer and must notice that instead of closing the lightbox again, so the
// count stays 0.
TEST_F(CuratorWindowTest, ClosingAfterTheLightboxWentSkipsItsClose) {
  auto w = open();
  int lightbox_closes = 0;
  MediaLightboxArgs a;
  a.parent = w->path();
  a.items = {(dst / "missing.jpg").string()};
  a.theme_cfg = w->t_cfg;
  a.on_close_cb = [&] { ++lightbox_closes; };
  auto lb = MediaLightboxModal::open(app, a);
  w->_active_lightbox = lb;
  settle(100);
  app("destroy", lb.lock()->path());
  settle(50);
  w->_close_cleanly();
  EXPECT_EQ(lightbox_closes, 0);
  EXPECT_TRUE(w->_active_lightbox.expired());
  EXPECT_FALSE(w->winfo_exists());
}

TEST_F(CuratorWindowTest, CloseDoesNotWaitForARunningJobAndDropsQueuedOnes) {
  auto w = open();
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  std::atomic<bool> queued_ran{false};
  // A copy of the shared pointer lets the test submit jobs of its own. It is given up before the
  // close, so that the test does not keep the pool alive.
  auto pool = w->_thumb_executor;
  std::atomic<int> started_n{0};
  auto block = [&] {
    ++started_n;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  // Both workers busy, so the next job waits in the queue.
  auto running = pool->submit(block);
  auto running2 = pool->submit(block);
  while (started_n < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  started = true;
  (void)pool->submit([&] { queued_ran = true; });
  pool.reset();
  w->_close_cleanly();
  EXPECT_FALSE(running.ready());                  // the close did not wait for it
  EXPECT_TRUE(app._any_registered_thread_alive());  // the pool is closed on a registered thread
  // Has to come before the waits: the jobs, and with them the thread that closes the pool, end
  // only after this is set. Waiting for both jobs also keeps the local variables they refer to
  // alive long enough.
  release = true;
  running.wait();
  running2.wait();
  test::pump_until(app, [&] { return !app._any_registered_thread_alive(); });
  EXPECT_FALSE(app._any_registered_thread_alive());
  EXPECT_FALSE(queued_ran.load());
}

TEST_F(CuratorWindowTest, BindingsAndTheSearchFieldWithRealKeys) {
  auto w = open();
  // Asking bind for a window without a sequence lists what is bound there, in Tk's own spelling,
  // hence Control-Key-a with the word Key in it.
  const std::string keys = app.eval("bind", w->path());
  for (const char* seq : {"<Control-Key-a>", "<Control-Key-A>", "<Key-F11>", "<Key-space>", "<Key-Escape>", "<Key-Return>"}) {
    EXPECT_NE(keys.find(seq), std::string::npos) << seq << " in " << keys;
  }
  const std::string on_canvas = app.eval("bind", w->canvas);
  // X11 reports wheel turns as buttons 4 and 5, so these are bound beside MouseWheel.
  for (const char* seq : {"<MouseWheel>", "<Button-4>", "<Button-5>", "<Motion>", "<Leave>"}) {
    EXPECT_NE(on_canvas.find(seq), std::string::npos) << seq << " in " << on_canvas;
  }
  for (const std::string* c : {&w->combo_session, &w->combo_facet_type, &w->combo_facet_year, &w->combo_facet_loc,
                               &w->combo_facet_cam}) {
    EXPECT_EQ(app.eval("bind", *c), "<<ComboboxSelected>>");
  }
  ASSERT_TRUE(test::xtest_available());
  app("focus", "-force", w->ent_facet_search);
  settle(50);
  // The reload draws the grid again: here the empty view's one text.
  app(w->canvas, "delete", "all");
  test::xtest_key("k");
  // A stored timer id means that a reload is pending. The two waits follow it from set to cleared,
  // so the canvas is looked at after the reload has run. As the canvas was emptied before, its one
  // item must be newly drawn.
  test::pump_until(app, [&] { return w->_facet_search_after_id.has_value(); });
  EXPECT_EQ(app.get_var(w->var_facet_search), "k");
  // The reload runs 220 ms after the last key.
  test::pump_until(app, [&] { return !w->_facet_search_after_id.has_value(); });
  EXPECT_EQ(app.call({w->canvas, "find", "all"}).as_list().size(), 1u);
  // Escape in the field reaches the window's own binding and leaves the text alone.
  test::xtest_key("Escape");
  settle(50);
  EXPECT_EQ(app.get_var(w->var_facet_search), "k");
}

// In Japanese and Chinese, on a desktop's and a laptop's work area, at the opening size and at the
// window's minimum: every wrapped text (the title, the double-click hint) has its lines broken by
// the shared line breaker, none by Tk (the hint's first line no longer holds its emoji and one
// word alone). English and French are shot beside them.
TEST_F(CuratorWindowTest, EveryWrappedJapaneseOrChineseTextBreaksByItsRulesAtEverySize) {
  for (const auto& [sw, sh] : {std::pair{1920, 1040}, std::pair{1366, 728}}) {
    ScopedMonitorProvider screen(monitor(sw, sh));
    for (const auto& [lang, iso] :
         {std::pair{"日本語", "ja"}, std::pair{"中文 (简体)", "zh"}, std::pair{"English", "en"}, std::pair{"Français", "fr"}}) {
      CuratorArgs a;
      a.lang = lang;
      a.initial_source = "both";
      auto w = open(a);
      for (const char* size : {"opening", "minimum"}) {
        SCOPED_TRACE(std::string(lang) + " " + size + " on " + std::to_string(sw));
        if (std::string(size) == "minimum") {
          // Reads the least size worked out for this language and applies it, since longer texts
          // can raise it.
          const std::vector<tk::Obj> min = app.call({"wm", "minsize", w->path()}).as_list();
          app("wm", "geometry", w->path(), min[0].str() + "x" + min[1].str());
          settle(200);
        }
        std::vector<std::string> checked;
        for (const std::string& bad : test::tk_broken_cjk_labels(app, w->path(), &checked)) ADD_FAILURE() << bad;
        if (std::string(iso) == "ja" || std::string(iso) == "zh") {
          // An empty list of faults would also come from a check that found no labels. Requiring
          // two checked ones rules that out.
          EXPECT_GE(checked.size(), 2u) << "the title and the hint";
        }
        if (sw == 1366 && std::string(iso) != "zh") {
          test::grab_window(app, w->path())
              .save_png(test::screenshot_dir() + "/curator_" + iso + "_" + (std::string(size) == "minimum" ? "minimum" : "1366") + ".png");
        }
      }
      w->_close_cleanly();
      settle(30);
    }
  }
}

// On a laptop's work area, at the opening size and shrunk as far as it goes, in English, French,
// Spanish and Japanese, in a folder view and in the library: the bottom bar is packed before the
// grid and the least size is worked out from the bars, so every button of both bars (Close, the
// moves, Restore, the selection row) and every field shows whole inside the window, the grid
// still between them.
TEST_F(CuratorWindowTest, AtItsMinimumBothBarsShowWholeInFourLanguages) {
  ScopedMonitorProvider screen(monitor(1366, 728));
  for (const auto& [lang, iso] :
       {std::pair{"English", "en"}, std::pair{"Français", "fr"}, std::pair{"Español", "es"}, std::pair{"日本語", "ja"}}) {
    for (const char* view : {"both", "catalog_all"}) {
      CuratorArgs a;
      a.lang = lang;
      a.initial_source = view;
      auto w = open(a);
      for (const char* size : {"opening", "1x1"}) {
        SCOPED_TRACE(std::string(lang) + " " + view + " at " + size);
        // Asking for 1x1 shrinks the window as far as its minimum allows, so the limit itself is
        // tested rather than a size read back from it.
        if (std::string(size) != "opening") app("wm", "geometry", w->path(), size);
        settle(250);
        const std::vector<tk::Obj> min = app.call({"wm", "minsize", w->path()}).as_list();
        EXPECT_GE(min.at(0).as_int(), 880);
        EXPECT_GE(min.at(1).as_int(), 520);
        for (const std::string& bad : test::cut_bar_widgets(app, w->path(), {w->path() + ".top", w->path() + ".bottom"})) {
          ADD_FAILURE() << bad;
        }
        for (const std::string& bad : test::tk_broken_cjk_labels(app, w->path())) ADD_FAILURE() << bad;
        // The bars are served first, so a minimum height that is too low would take the room from
        // the grid. This keeps at least 100 px for it.
        EXPECT_GE(test::winfo(app, "height", w->canvas), 100) << "the grid shows a row of cards";
        if (std::string(view) == "both") {
          test::grab_window(app, w->path())
              .save_png(test::screenshot_dir() + "/curator_bars_" + iso + "_" +
                        (std::string(size) == "1x1" ? "minimum" : "1366") + ".png");
        }
      }
      w->_close_cleanly();
      settle(30);
    }
  }
}
