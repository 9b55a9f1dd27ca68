// The curator's card grid as a person meets it: real files and their thumbnails once the loads
// settle, a view of 100,000 items scrolled with the real wheel and the scrollbar, the in-memory
// cache's eviction, a close in the middle of loading, and real clicks on cards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "ui_modals/media_viewer_curator/curator_window/curator_window_fixture.hpp"
#include "kestrix/platform/thread_pool.hpp"
// (the pool before the toolkit headers)
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/io_atomic/net/open_external.hpp"
#include "kestrix/curator/curator_media/curator_grid_layout.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/document_curator_modal.hpp"
#include "kestrix/thumb_store/thumb_store.hpp"
#include "support/app_log_capture.hpp"
#include "support/capture_stderr.hpp"
#include "support/screenshot.hpp"
#include "support/xtest_input.hpp"
#include "curator/curator_media/curator_media_fixtures.hpp"
#include "ui_modals/widgets/ui_test_util.hpp"
#include "support/recording_opener.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// Boxes answered No at once (a Return outside a field asks to restore the marked items).
class QuietApp : public KestrixApp {
 public:
  QuietApp() {
    auto d = std::make_unique<test::RecordingDialogs>();
    d->answer = false;
    _set_window_dialogs(std::move(d));
  }
  void _prompt_privacy_terms() override {}
  void _check_incomplete_session_on_startup() override {}
};

std::shared_ptr<StaticMonitorProvider> monitor(int w, int h) {
  return std::make_shared<StaticMonitorProvider>(std::vector<MonitorInfo>{MonitorInfo{{0, 0, w, h + 40}, {0, 0, w, h}}});
}

using test::RecordingOpener;

std::size_t list_size(tk::Interp& app, std::initializer_list<tk::Obj> words) { return app.call(words).as_list().size(); }

// The widgets under `w`, the hover card's window (which comes and goes with the pointer) left out.
int count_widgets(tk::Interp& app, const std::string& w) {
  int n = 1;
  for (const tk::Obj& c : app.call({"winfo", "children", w}).as_list()) {
    if (c.str().find(".hover_tip") == std::string::npos) n += count_widgets(app, c.str());
  }
  return n;
}

// The Tcl commands, the hover card's widget commands left out.
std::size_t count_commands(tk::Interp& app) {
  std::size_t n = 0;
  for (const tk::Obj& c : app.call({"info", "commands"}).as_list()) n += c.str().find(".hover_tip") == std::string::npos;
  return n;
}

}  // namespace

class CuratorGridTest : public test::FreshHome {
 protected:
  CuratorGridTest() : monitors(monitor(1920, 1040)), store((db / "thumbs.db").string()) {
    app.update();
    fs::create_directories(dst / "Kestrix History");
  }
  ~CuratorGridTest() override {
    if (auto w = cur.lock(); w && w->winfo_exists()) w->_close_cleanly();
    test::pump_until(app, [&] { return !app._any_registered_thread_alive(); });
    settle(30);
  }

  ScopedMonitorProvider monitors;
  test::TempDir dst;
  test::TempDir logs;
  test::TempDir db;
  PersistentThumbStore store;
  QuietApp app;
  std::weak_ptr<DocumentCuratorModal> cur;

  void settle(int ms = 60) { test::settle_events(app, ms); }
  // Opens the curator and shows `items` as the view's list (the views' loading is not built yet).
  std::shared_ptr<DocumentCuratorModal> open(const std::vector<std::string>& items, CuratorArgs a = {}) {
    a.dst_root = dst.str();
    a.log_dir = logs.str();
    a.theme_cfg = &app.t_cfg;
    if (a.thumb_tools.store == nullptr) a.thumb_tools.store = &store;
    cur = DocumentCuratorModal::open(
        {.text = app, .settings = app, .run_state = app, .dialogs = app, .struct_choice = app, .run = app}, a);
    auto w = cur.lock();
    test::pump_until(app, [&] { return app.eval("winfo", "viewable", w->path()) == "1"; });
    settle(150);
    w->file_list = items;
    w->_update_scroll_region();
    w->render_visible_grid();
    return w;
  }
  // Until no thumbnail is pending and no redraw is waiting.
  void settle_loads(const std::shared_ptr<DocumentCuratorModal>& w) {
    test::pump_events_until(app, [&] { return w->_pending_thumbs.empty() && !w->_redraw_scheduled; }, 30000);
    settle(100);
  }
  // Screen pixel of a canvas coordinate, in the canvas's own screenshot.
  std::pair<int, int> at(const std::shared_ptr<DocumentCuratorModal>& w, int cx, int cy) {
    const double x0 = app.call({w->canvas, "canvasx", 0}).as_double();
    const double y0 = app.call({w->canvas, "canvasy", 0}).as_double();
    return {static_cast<int>(cx - x0), static_cast<int>(cy - y0)};
  }
  std::pair<int, int> screen_of_card(const std::shared_ptr<DocumentCuratorModal>& w, int idx) {
    const CuratorCardGeometry g = curator_card_geometry(idx, w->cols);
    const auto [x, y] = at(w, g.image_cx(), g.image_cy());
    return {test::winfo(app, "rootx", w->canvas) + x, test::winfo(app, "rooty", w->canvas) + y};
  }
};

TEST_F(CuratorGridTest, RealFilesShowTheirPicturesOnceLoadsSettle) {
  const test::CuratorMediaFiles f = test::make_curator_media_files(dst.path());
  const std::vector<std::string> items{f.sideways_jpg, f.png_640, f.clip, f.tone, f.cut_jpg, f.text_jpg, f.bomb_png};
  test::CaptureStderr err;
  auto w = open(items);
  settle_loads(w);
  const std::string lines = err.text();
  EXPECT_NE(lines.find("[CURATOR THUMB I/O ERROR] Cannot read 'cut.jpg': "), std::string::npos) << lines;
  EXPECT_NE(lines.find("[CURATOR THUMB I/O ERROR] Cannot read 'notes.jpg': "), std::string::npos) << lines;
  EXPECT_NE(lines.find("[CURATOR THUMB DECODE WARNING] Failed decoding 'bomb.png': "), std::string::npos) << lines;
  EXPECT_EQ(w->thumb_cache.size(), 4u);
  EXPECT_EQ(w->_failed_thumbs.size(), 3u);
  EXPECT_EQ(list_size(app, {w->canvas, "find", "withtag", "card"}), 3 * items.size());

  const test::Screenshot shot = test::grab_window(app, w->canvas);
  shot.save_png(test::screenshot_dir() + "/curator_grid_real_files.png");
  auto probe = [&](int idx, int dx, int dy) {
    const CuratorCardGeometry g = curator_card_geometry(idx, w->cols);
    const auto [x, y] = at(w, g.image_cx() + dx, g.image_cy() + dy);
    return shot.pixel(x, y);
  };
  // Upright photo: 144 x 72, its white block at the top left.
  EXPECT_GT(probe(0, -72 + 10, -36 + 10)[0], 200);
  EXPECT_LT(probe(0, 72 - 10, 36 - 10)[0], 60);
  // The clip's picture (144 x 108): the VIDEO badge over x 2-72, y 2-20.
  EXPECT_EQ(probe(2, -72 + 70, -54 + 19), (std::array<int, 3>{37, 99, 235}));
  EXPECT_EQ(probe(2, -72 + 3, -54 + 3), (std::array<int, 3>{37, 99, 235}));
  // The tone's waveform (144 x 144) with its AUDIO badge.
  EXPECT_EQ(probe(3, -72 + 70, -72 + 19), (std::array<int, 3>{16, 185, 129}));
  // The corrupted placeholder's frame from (2, 2) to (141, 141) on the three failed cards.
  for (int idx : {4, 5, 6}) {
    EXPECT_EQ(probe(idx, -72 + 141, -72 + 141), (std::array<int, 3>{220, 38, 38})) << idx;
    EXPECT_EQ(probe(idx, -72 + 2, -72 + 100), (std::array<int, 3>{220, 38, 38})) << idx;
    EXPECT_EQ(probe(idx, -72 + 30, -72 + 40), (std::array<int, 3>{42, 18, 24})) << idx;
  }

  // Reopened, every picture comes from the store: nothing is decoded from the files.
  w->_close_cleanly();
  test::pump_until(app, [&] { return !app._any_registered_thread_alive(); });
  const std::uint64_t built = curator_thumb_builds_from_files();
  auto again = open(items);
  settle_loads(again);
  EXPECT_EQ(curator_thumb_builds_from_files(), built);
  EXPECT_EQ(again->thumb_cache.size(), 4u);
}

TEST_F(CuratorGridTest, AHundredThousandItemsScrolledByTheWheelAndTheScrollbar) {
  std::vector<std::string> items;
  items.reserve(100000);
  for (int i = 0; i < 100000; ++i) items.push_back(dst.str() + "/Kestrix Quarantine/item_" + std::to_string(i) + ".xyz");
  auto w = open(items);
  settle_loads(w);
  ASSERT_TRUE(test::xtest_available());
  const auto [cx, cy] = screen_of_card(w, 0);
  test::xtest_move_pointer(cx, cy);
  settle(50);
  auto bound = [&] {
    const int h = test::winfo(app, "height", w->canvas);
    return static_cast<std::size_t>(3 * w->cols * (std::max(480, h) / 198 + 3));
  };
  auto wheel = [&](int steps) {
    for (int i = 0; i < steps; ++i) {
      test::xtest_click(5);
      if (i % 10 == 9) {
        settle(5);
        const std::size_t n = list_size(app, {w->canvas, "find", "all"});
        EXPECT_LE(n, bound());
        EXPECT_EQ(n, 3 * w->_visible_card_rects.size());
      }
    }
    settle_loads(w);
  };
  wheel(30);  // warm
  const int widgets = count_widgets(app, ".");
  const std::size_t commands = count_commands(app);
  const std::size_t images = list_size(app, {"image", "names"});
  const double before = app.call({w->canvas, "canvasy", 0}).as_double();
  wheel(300);
  EXPECT_GT(app.call({w->canvas, "canvasy", 0}).as_double(), before);
  EXPECT_EQ(count_widgets(app, "."), widgets);
  EXPECT_EQ(count_commands(app), commands);
  EXPECT_EQ(list_size(app, {"image", "names"}), images);

  // Drag the scrollbar's slider to the end.
  const std::string sb = w->scrollbar;
  int slider_y = -1;
  const int sb_w = test::winfo(app, "width", sb);
  const int sb_h = test::winfo(app, "height", sb);
  for (int y = 0; y < sb_h && slider_y < 0; ++y) {
    const std::string el = app.eval(sb, "identify", sb_w / 2, y);
    if (el.find("thumb") != std::string::npos || el.find("slider") != std::string::npos) slider_y = y + 2;
  }
  ASSERT_GE(slider_y, 0);
  const int sx = test::winfo(app, "rootx", sb) + sb_w / 2;
  const int sy = test::winfo(app, "rooty", sb);
  test::xtest_move_pointer(sx, sy + slider_y);
  settle(30);
  test::xtest_button(1, true);
  settle(30);
  for (int y = slider_y; y <= sb_h + 40; y += 40) {
    test::xtest_move_pointer(sx, sy + y);
    settle(10);
  }
  test::xtest_move_pointer(sx, sy + sb_h + 60);
  settle(30);
  test::xtest_button(1, false);
  settle_loads(w);
  EXPECT_NE(list_size(app, {w->canvas, "find", "withtag", "item_99999"}), 0u);
  EXPECT_EQ(std::get<4>(w->_visible_card_rects.back()), items.back());
  EXPECT_LE(list_size(app, {w->canvas, "find", "all"}), bound());
  EXPECT_EQ(count_widgets(app, "."), widgets);
  EXPECT_EQ(count_commands(app), commands);
  EXPECT_EQ(list_size(app, {"image", "names"}), images);
  test::grab_window(app, w->path()).save_png(test::screenshot_dir() + "/curator_grid_end_of_100000.png");
}

TEST_F(CuratorGridTest, TheHundredAndTwentyFirstDeliveryEvictsTheLeastRecentlyRequested) {
  auto w = open({});
  const RgbaImage pic = RgbaImage::filled(20, 10, 3, 90);
  auto p = [](int i) { return "/lib/p" + std::to_string(i) + ".jpg"; };
  for (int i = 0; i < 120; ++i) w->_on_thumb_loaded(p(i), pic);
  ASSERT_EQ(w->thumb_cache.size(), 120u);
  const std::string image1 = w->thumb_cache[1].second;
  // A request makes p0 the newest; p1 is now the least recently requested or delivered.
  const std::string image0 = w->_get_thumbnail_nonblocking(p(0));
  EXPECT_EQ(w->thumb_cache.back().first, p(0));
  EXPECT_TRUE(w->_pending_thumbs.empty());
  w->_on_thumb_loaded(p(120), pic);
  ASSERT_EQ(w->thumb_cache.size(), 120u);
  EXPECT_EQ(w->thumb_cache.front().first, p(2));
  EXPECT_EQ(std::count_if(w->thumb_cache.begin(), w->thumb_cache.end(), [&](auto& e) { return e.first == p(1); }), 0);
  EXPECT_EQ(app.call({"lsearch", "-exact", app.call({"image", "names"}), image1}).as_int(), -1);
  EXPECT_NE(app.call({"lsearch", "-exact", app.call({"image", "names"}), image0}).as_int(), -1);
  // A second delivery of a cached path replaces its picture and evicts nothing.
  w->_on_thumb_loaded(p(50), RgbaImage::filled(30, 30, 3, 10));
  EXPECT_EQ(w->thumb_cache.size(), 120u);
  EXPECT_EQ(w->thumb_cache.back().first, p(50));
  EXPECT_EQ(w->thumb_cache.front().first, p(2));
  EXPECT_EQ(app.call({"image", "width", w->thumb_cache.back().second}).as_int(), 30);
  // A failed build marks the path: the corrupted placeholder from then on.
  w->_on_thumb_loaded("/lib/bad.jpg", std::nullopt);
  EXPECT_EQ(w->_get_thumbnail_nonblocking("/lib/bad.jpg"), w->_placeholders.at("corrupted"));
}

TEST_F(CuratorGridTest, ACardScrolledAwayBeforeItsTaskStartsIsNeverOpened) {
  std::atomic<int> opened{0};
  CuratorArgs a;
  a.thumb_tools.video_frame = [&](const std::string&, std::pair<int, int>) {
    ++opened;
    return std::optional<RgbaImage>();
  };
  auto w = open({}, a);
  // Both workers busy, so the requests wait in the queue.
  std::atomic<bool> release{false};
  std::atomic<int> busy{0};
  auto block = [&] {
    ++busy;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  auto r1 = w->_thumb_executor->submit(block);
  auto r2 = w->_thumb_executor->submit(block);
  while (busy < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  w->file_list = {"/lib/a.mp4", "/lib/b.mp4"};
  w->render_visible_grid();
  EXPECT_EQ(w->_get_thumbnail_nonblocking("/lib/a.mp4"), w->_placeholders.at("video"));  // pending: no second task
  EXPECT_EQ(w->_pending_thumbs.size(), 2u);
  // The view changes before the tasks start.
  w->file_list = {"/lib/c.xyz"};
  w->render_visible_grid();
  release = true;
  settle_loads(w);
  EXPECT_EQ(opened.load(), 0);
  EXPECT_TRUE(w->_pending_thumbs.empty());
  EXPECT_EQ(w->_failed_thumbs.count("/lib/a.mp4"), 0u);
}

TEST_F(CuratorGridTest, LateResultsAfterACloseMidLoadChangeNothing) {
  std::atomic<bool> release{false};
  std::atomic<int> entered{0};
  CuratorArgs a;
  a.thumb_tools.video_frame = [&](const std::string&, std::pair<int, int>) {
    ++entered;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::optional<RgbaImage>(RgbaImage::filled(100, 80, 3, 50));
  };
  const std::size_t images_before = list_size(app, {"image", "names"});
  auto w = open({"/lib/a.mp4", "/lib/b.mp4", "/lib/c.mp4", "/lib/d.mp4"}, a);
  test::pump_until(app, [&] { return entered.load() == 2; });
  w->_close_cleanly();
  w.reset();
  settle(50);
  EXPECT_TRUE(cur.expired());
  release = true;
  test::pump_events_until(app, [&] { return !app._any_registered_thread_alive(); }, 10000);
  EXPECT_FALSE(app._any_registered_thread_alive());  // every pool thread has ended
  settle(100);
  EXPECT_EQ(entered.load(), 2);  // the queued ones never started
  EXPECT_EQ(list_size(app, {"image", "names"}), images_before);
}

TEST_F(CuratorGridTest, ARealClickTogglesAfterTheDelayAndADoubleClickOnlyPreviews) {
  std::vector<std::string> items;
  fs::create_directories(dst / "Kestrix Quarantine");
  for (int i = 0; i < 3; ++i) {
    items.push_back(dst.str() + "/Kestrix Quarantine/item" + std::to_string(i) + ".xyz");
    test::write_file(items.back(), "x");
  }
  RecordingOpener opener;
  ScopedExternalOpener scoped(opener);
  auto w = open(items);
  settle_loads(w);
  ASSERT_TRUE(test::xtest_available());
  const auto [x0, y0] = screen_of_card(w, 0);
  const auto t0 = std::chrono::steady_clock::now();
  test::xtest_click_at(x0, y0);
  settle(120);
  EXPECT_TRUE(w->selected_files.empty());  // not yet: a second press could still make it a double click
  EXPECT_EQ(w->_last_active_path, items[0]);
  test::pump_until(app, [&] { return w->selected_files.count(items[0]) != 0; });
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(215));
  EXPECT_EQ(app.eval(w->lbl_count, "cget", "-text"), "Total: 3 | Marked for Restore (Green): 1");
  const std::string caption = app.eval(w->canvas, "itemcget", app.call({w->canvas, "find", "withtag", "item_0"}).as_list().at(2), "-text");
  EXPECT_EQ(caption, "✔ RESTORE: item0.xyz");

  const auto [x1, y1] = screen_of_card(w, 1);
  test::xtest_click_at(x1, y1);
  test::xtest_click(1);
  settle(400);
  EXPECT_EQ(w->selected_files.count(items[1]), 0u);
  EXPECT_EQ(w->selected_files.size(), 1u);
  // Only the preview: the item (no photo) goes to the desktop's program, by its absolute path.
  EXPECT_EQ(opener.opened, std::vector<std::string>{items[1]});
  EXPECT_EQ(w->_last_active_path, items[1]);
  EXPECT_TRUE(w->_click_after_ids.empty());
  // A right press previews too.
  test::xtest_click_at(x1, y1, 3);
  settle(50);
  EXPECT_EQ(opener.opened.size(), 2u);
}

TEST_F(CuratorGridTest, CardsInBothModesBesideASiblingMessengersFolder) {
  const std::vector<std::string> items{dst.str() + "/Kestrix Messengers/WhatsApp/a.xyz",
                                       dst.str() + "/Kestrix Messengers2/b.xyz",
                                       dst.str() + "/Kestrix Quarantine/Phase1_Hygiene/c_with_a_long_name_here.xyz"};
  auto w = open(items);
  auto card = [&](int idx, int item) {
    return app.call({w->canvas, "find", "withtag", "item_" + std::to_string(idx)}).as_list().at(item).str();
  };
  auto caption = [&](int idx) { return app.eval(w->canvas, "itemcget", card(idx, 2), "-text"); };
  auto outline = [&](int idx) { return app.eval(w->canvas, "itemcget", card(idx, 0), "-outline"); };
  auto width = [&](int idx) { return app.call({w->canvas, "itemcget", card(idx, 0), "-width"}).as_double(); };
  EXPECT_EQ(caption(0), "💬 MESSENGER: a.xyz");
  EXPECT_EQ(outline(0), "#38BDF8");
  EXPECT_EQ(caption(1), "✖ ISOLATED: b.xyz");
  EXPECT_EQ(outline(1), w->color_border_unselected);
  // A long name is cut to the card: measured in the caption's own font, within the picture's width.
  const std::string cut = caption(2);
  EXPECT_EQ(cut.rfind("✖ ISOLATED: c_with_a_lon", 0), 0u) << cut;
  EXPECT_TRUE(cut.ends_with("...")) << cut;
  const tk::Obj caption_font = app.call({w->canvas, "itemcget", card(2, 2), "-font"});
  EXPECT_LE(app.call({"font", "measure", caption_font, cut}).as_int(), w->thumb_w - 4);
  EXPECT_GT(app.call({"font", "measure", caption_font, "✖ ISOLATED: c_with_a_long_n..."}).as_int(),
            w->thumb_w - 4);  // the 18 characters of old ran past it
  w->selected_files.insert(items[0]);
  w->render_visible_grid();
  EXPECT_EQ(caption(0), "✔ RESTORE: a.xyz");
  EXPECT_EQ(outline(0), w->color_border_selected);
  EXPECT_EQ(width(0), 4.0);
  // The library view.
  app(w->combo_session, "current", 2);
  w->render_visible_grid();
  EXPECT_EQ(caption(0), "✔ MOVE: a.xyz");
  EXPECT_EQ(outline(0), "#10B981");
  EXPECT_EQ(caption(1), "📁 LIBRARY: b.xyz");
  EXPECT_EQ(outline(1), "#334155");
  EXPECT_EQ(width(1), 1.0);
  // An empty view: its one italic line, and nothing recorded as on screen.
  const int renders = w->scroll_render_count;
  w->file_list.clear();
  w->render_visible_grid();
  EXPECT_EQ(list_size(app, {w->canvas, "find", "all"}), 1u);
  EXPECT_EQ(app.eval(w->canvas, "itemcget", "all", "-text"), "No files found in this filter view.");
  EXPECT_TRUE(w->_visible_card_rects.empty());
  EXPECT_TRUE(w->worker_state()->visible_paths()->empty());
  EXPECT_EQ(w->scroll_render_count, renders);
}

TEST_F(CuratorGridTest, OnlyTheWindowsOwnResizeChangesTheColumns) {
  auto w = open({"/lib/a.xyz"});
  const int canvas_w = test::winfo(app, "width", w->canvas);
  EXPECT_EQ(w->cols, *curator_columns_for_width(canvas_w, -1));
  EXPECT_EQ(w->_last_canvas_w, canvas_w);
  // Another widget's <Configure>, and a call without an event at the same width, change nothing.
  w->cols = 3;
  w->_on_resize(w->canvas);
  w->_on_resize();
  EXPECT_EQ(w->cols, 3);
  app("wm", "geometry", w->path(), "900x600");
  test::pump_until(app, [&] { return test::winfo(app, "width", w->canvas) != canvas_w; });
  settle(100);
  EXPECT_EQ(w->cols, *curator_columns_for_width(test::winfo(app, "width", w->canvas), -1));
  const auto region = app.call({w->canvas, "cget", "-scrollregion"}).as_list();
  ASSERT_EQ(region.size(), 4u);
  EXPECT_EQ(region[3].as_int(), 200);
  EXPECT_EQ(region[2].as_int(), test::winfo(app, "width", w->canvas));
}

namespace {

std::vector<std::string> make_items(const test::TempDir& dst, int n, const std::string& ext) {
  fs::create_directories(dst / "Kestrix Quarantine");
  std::vector<std::string> items;
  for (int i = 0; i < n; ++i) {
    items.push_back(dst.str() + "/Kestrix Quarantine/item" + std::to_string(i) + ext);
    test::write_file(items.back(), "x");
  }
  return items;
}

}  // namespace

TEST_F(CuratorGridTest, RealKeysMarkAllClearAndLeaveTextFieldsAlone) {
  RecordingOpener opener;
  ScopedExternalOpener scoped(opener);
  const auto items = make_items(dst, 12, ".xyz");
  auto w = open(items);
  ASSERT_TRUE(test::xtest_available());
  app("focus", "-force", w->canvas);
  settle(50);
  test::xtest_key("a", true);
  settle(80);
  EXPECT_EQ(app.eval(w->lbl_count, "cget", "-text"), "Total: 12 | Marked for Restore (Green): 12");
  test::xtest_key("Escape");
  settle(80);
  EXPECT_EQ(app.eval(w->lbl_count, "cget", "-text"), "Total: 12 | Marked for Restore (Green): 0");
  EXPECT_TRUE(w->selected_files.empty());

  w->selected_files = {items[3]};
  for (const std::string* field : {&w->ent_facet_search, &w->combo_facet_type, &w->spin_shift_hours}) {
    app("focus", "-force", *field);
    settle(50);
    // (A read-only combobox's own Space and Return pick a view, whose load starts the marks
    // afresh: only the keys that leave its value alone are pressed there.)
    const bool combo = field == &w->combo_facet_type;
    for (const char* key : {"a", "space", "Return", "Escape"}) {
      if (combo && (std::string(key) == "space" || std::string(key) == "Return")) continue;
      test::xtest_key(key, std::string(key) == "a");
      settle(40);
      EXPECT_EQ(w->selected_files, std::set<std::string>{items[3]}) << *field << " " << key;
    }
    EXPECT_EQ(w->_on_cur_key_select_all(), "");
    EXPECT_EQ(w->_on_cur_key_space(), "");
    EXPECT_EQ(w->_on_cur_key_return(), "");
    EXPECT_EQ(w->_on_cur_key_escape(), "");
    // Keys released in the search field reload the view 220 ms later, which starts the marks
    // afresh; the list and the mark are put back for the next field.
    test::pump_until(app, [&] { return !w->_facet_search_after_id.has_value(); });
    w->file_list = items;
    w->selected_files = {items[3]};
  }
  EXPECT_TRUE(opener.opened.empty());  // Space in a field opened nothing
  // The search field got its keys: the space went into its text.
  EXPECT_EQ(app.get_var(w->var_facet_search), " ");
  // Outside a field, Return ends its event whether or not a restore could start.
  app("focus", "-force", w->canvas);
  settle(30);
  EXPECT_EQ(w->_on_cur_key_return(), "break");
  // Space inspects: the last clicked item.
  w->_last_active_path = items[5];
  test::xtest_key("space");
  settle(60);
  EXPECT_EQ(opener.opened, std::vector<std::string>{items[5]});
}

TEST_F(CuratorGridTest, FullscreenFromAMaximisedWindowAndEscapeKeepsTheMarks) {
  const std::vector<std::string> items = make_items(dst, 3, ".xyz");
  auto w = open(items);
  // No window manager runs under the test's display: the window is reported maximised, and
  // what the window manager is asked is checked.
  w->window_state_for_test = [] { return std::string("zoomed"); };
  const std::string geometry = app.eval("wm", "geometry", w->path());
  ASSERT_TRUE(test::xtest_available());
  app("focus", "-force", w->ent_facet_search);
  settle(30);
  test::xtest_key("F11");  // without the focus test
  settle(120);
  EXPECT_TRUE(w->_is_fullscreen);
  EXPECT_EQ(w->_pre_fs_state, "zoomed");
  EXPECT_EQ(w->_pre_fs_geometry, geometry);
  EXPECT_EQ(app.eval(w->btn_fullscreen, "cget", "-text"), "❐ Exit Fullscreen (F11)");
  test::xtest_key("F11");
  settle(120);
  EXPECT_FALSE(w->_is_fullscreen);
  using Ask = std::pair<std::string, std::string>;
  EXPECT_EQ(w->wm_asked, (std::vector<Ask>{{"-zoomed", "0"},
                                           {"-fullscreen", "1"},
                                           {"-fullscreen", "0"},
                                           {"geometry", geometry},
                                           {"-zoomed", "1"}}));
  EXPECT_EQ(app.eval(w->btn_fullscreen, "cget", "-text"), "⛶ Fullscreen (F11)");
  // Escape in fullscreen leaves it, from the search field too, and keeps the marks.
  w->window_state_for_test = nullptr;
  // The F11 releases in the search field started its debounce, whose reload shows the view's own
  // list: let it run, then show the test's items again.
  test::pump_until(app, [&] { return !w->_facet_search_after_id.has_value(); });
  w->file_list = items;
  w->_select_all();
  ASSERT_EQ(w->selected_files.size(), 3u);
  w->_toggle_fullscreen(true);
  settle(60);
  app("focus", "-force", w->ent_facet_search);
  settle(30);
  test::xtest_key("Escape");
  // Checked as soon as the key is handled: the key's release in the search field also starts the
  // search debounce, whose reload (220 ms later) resets the selection as every load does.
  test::pump_events_until(app, [&] { return !w->_is_fullscreen; }, 10000);
  EXPECT_FALSE(w->_is_fullscreen);
  EXPECT_EQ(w->selected_files.size(), 3u);
  // Forcing the state it is in already does nothing.
  const std::size_t asked = w->wm_asked.size();
  w->_toggle_fullscreen(false);
  EXPECT_FALSE(w->_is_fullscreen);
  EXPECT_EQ(w->wm_asked.size(), asked);
}

TEST_F(CuratorGridTest, ADoubleClickedPhotoOpensTheLightboxWhoseSpaceMarksTheCard) {
  const test::CuratorMediaFiles f = test::make_curator_media_files(dst.path());
  RecordingOpener opener;
  ScopedExternalOpener scoped(opener);
  const fs::path launcher = dst.path() / "tool.desktop";
  test::write_file(launcher, "[Desktop Entry]\n");
  const std::vector<std::string> items{f.clip, f.png_640, f.sideways_jpg, launcher};
  auto w = open(items);
  settle_loads(w);
  ASSERT_TRUE(test::xtest_available());
  const auto [x, y] = screen_of_card(w, 2);
  test::xtest_click_at(x, y);
  test::xtest_click(1);
  auto lb = w->_active_lightbox.lock();
  test::pump_until(app, [&] {
    lb = w->_active_lightbox.lock();
    return lb && app.eval("winfo", "viewable", lb->path()) == "1";
  });
  ASSERT_TRUE(lb);
  settle(150);
  EXPECT_EQ(lb->items, (std::vector<std::string>{f.png_640, f.sideways_jpg}));
  EXPECT_EQ(lb->current_idx, 1);
  test::xtest_key("space");
  settle(150);
  EXPECT_EQ(w->selected_files, std::set<std::string>{f.sideways_jpg.string()});
  EXPECT_EQ(app.eval(w->lbl_count, "cget", "-text"), "Total: 4 | Marked for Restore (Green): 1");
  const std::string caption = app.eval(w->canvas, "itemcget", app.call({w->canvas, "find", "withtag", "item_2"}).as_list().at(2), "-text");
  EXPECT_EQ(caption, "✔ RESTORE: sideways.jpg");
  test::grab_window(app, lb->path()).save_png(test::screenshot_dir() + "/curator_lightbox_marked.png");
  // A second photo preview closes the first lightbox before the new one.
  w->_open_external_preview(f.png_640);
  auto lb2 = w->_active_lightbox.lock();
  ASSERT_TRUE(lb2);
  EXPECT_NE(lb2.get(), lb.get());
  EXPECT_FALSE(lb->winfo_exists());
  EXPECT_EQ(lb2->current_idx, 0);
  lb2->_close_cleanly();
  settle(60);
  EXPECT_TRUE(w->_active_lightbox.expired());
  // A video goes to the desktop's program with its absolute path; a launcher is refused.
  w->_open_external_preview(f.clip);
  EXPECT_EQ(opener.opened, std::vector<std::string>{f.clip.string()});
  test::CaptureStderr err;
  w->_open_external_preview(launcher);
  EXPECT_NE(err.text().find("[OPEN MEDIA BLOCKED]"), std::string::npos);
  EXPECT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(w->_last_active_path, launcher.string());
}

TEST_F(CuratorGridTest, TheInspectionsPrecedence) {
  RecordingOpener opener;
  ScopedExternalOpener scoped(opener);
  const auto items = make_items(dst, 4, ".mp4");
  auto w = open(items);
  struct Case {
    const char* what;
    std::string hover, last;
    std::set<std::string> selected;
    std::string opened;
  };
  const std::string gone = dst.str() + "/elsewhere.mp4";
  const Case cases[] = {
      {"the hover card's item first", items[2], items[1], {items[3]}, items[2]},
      {"then the last active item", "", items[1], {items[3]}, items[1]},
      {"a last item no longer listed gives the first selected", "", gone, {items[3], items[2]}, items[2]},
      {"nothing selected gives the first item", "", gone, {}, items[0]},
      {"no last item and nothing selected", "", "", {}, items[0]},
  };
  for (const Case& c : cases) {
    opener.opened.clear();
    w->_hover_tip_path = c.hover;
    w->_last_active_path = c.last;
    w->selected_files = c.selected;
    w->_inspect_current_item();
    EXPECT_EQ(opener.opened, std::vector<std::string>{c.opened}) << c.what;
  }
  // An empty view inspects nothing.
  opener.opened.clear();
  w->file_list.clear();
  w->_inspect_current_item();
  EXPECT_TRUE(opener.opened.empty());
}

namespace {

std::vector<std::string> hover_windows(tk::Interp& app, const std::string& curator) {
  std::vector<std::string> out;
  for (const tk::Obj& c : app.call({"winfo", "children", curator}).as_list()) {
    if (c.str().find(".hover_tip") != std::string::npos) out.push_back(c.str());
  }
  return out;
}

}  // namespace

TEST_F(CuratorGridTest, TheHoverCardFollowsTheRealPointerWithItsQuickThenFullText) {
  std::atomic<bool> release{false};
  CuratorArgs a;
  a.hover_tools.video_probe = [&](const std::string&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    VideoProbeInfo v;
    v.width = 1920;
    v.height = 1080;
    v.duration = 12.0;
    v.bitrate = 2000000;
    return v;
  };
  a.thumb_tools.video_frame = [](const std::string&, std::pair<int, int>) { return std::optional<RgbaImage>(); };
  const auto items = make_items(dst, 8, ".mp4");
  auto w = open(items, a);
  settle_loads(w);
  ASSERT_TRUE(test::xtest_available());
  const auto [x, y] = screen_of_card(w, 1);
  test::xtest_move_pointer(x, y);
  test::pump_until(app, [&] { return !hover_windows(app, w->path()).empty(); });
  settle(50);
  auto tips = hover_windows(app, w->path());
  ASSERT_EQ(tips.size(), 1u);
  EXPECT_EQ(w->_hover_tip_path, items[1]);
  EXPECT_EQ(w->_last_active_path, items[1]);
  EXPECT_EQ(app.eval("wm", "overrideredirect", tips[0]), "1");
  EXPECT_EQ(app.eval("wm", "attributes", tips[0], "-topmost"), "1");
  EXPECT_EQ(test::winfo(app, "rootx", tips[0]), x + 16);
  EXPECT_EQ(test::winfo(app, "rooty", tips[0]), y + 16);
  EXPECT_EQ(app.eval(w->_hover_tip_lbl, "cget", "-text"), "📄 item1.mp4\n💾 Size: 0.0 KB");
  // Moving within the card keeps the window and moves it.
  test::xtest_move_pointer(x + 5, y + 7);
  settle(60);
  EXPECT_EQ(hover_windows(app, w->path()), tips);
  EXPECT_EQ(test::winfo(app, "rootx", tips[0]), x + 21);
  EXPECT_EQ(w->_hover_last_xy, std::make_pair(x + 5, y + 7));
  // The full text arrives from the pool and replaces the quick one in the same window.
  release = true;
  test::pump_until(app, [&] { return w->_pending_meta_tips.empty(); });
  settle(60);
  const std::string full = "📄 item1.mp4\n💾 Size: 0.0 KB\n🎬 Video: 1920 x 1080 px | Ratio: 16:9\n⏱️ Duration: 12.0s | Bitrate: 2000 kbps";
  EXPECT_EQ(app.eval(w->_hover_tip_lbl, "cget", "-text"), full);
  EXPECT_EQ(hover_windows(app, w->path()), tips);
  test::grab_window(app, tips[0]).save_png(test::screenshot_dir() + "/curator_hover_card.png");
  // Across other cards: never more than one card window; coming back shows the cached text.
  for (int idx : {2, 3, 1}) {
    const auto [cx, cy] = screen_of_card(w, idx);
    test::xtest_move_pointer(cx, cy);
    settle(60);
    EXPECT_EQ(hover_windows(app, w->path()).size(), 1u);
    EXPECT_EQ(w->_hover_tip_path, items[static_cast<std::size_t>(idx)]);
  }
  EXPECT_EQ(app.eval(w->_hover_tip_lbl, "cget", "-text"), full);
  // Leaving the canvas hides it.
  test::xtest_move_pointer(5, 5);
  settle(80);
  EXPECT_TRUE(hover_windows(app, w->path()).empty());
  EXPECT_EQ(w->_hover_tip_path, "");
}

TEST_F(CuratorGridTest, NearTheRightEdgeOfAMonitorTheCardSitsLeftOfThePointer) {
  const auto items = make_items(dst, 12, ".xyz");
  auto w = open(items);
  settle_loads(w);
  // Two monitors side by side in the screen; the pointer near the right edge of the left one.
  ScopedMonitorProvider two(std::make_shared<StaticMonitorProvider>(std::vector<MonitorInfo>{
      MonitorInfo{{0, 0, 960, 1080}, {0, 0, 960, 1080}}, MonitorInfo{{960, 0, 960, 1080}, {960, 0, 960, 1080}}}));
  ASSERT_TRUE(test::xtest_available());
  const int canvas_x = test::winfo(app, "rootx", w->canvas);
  const auto [x0, y0] = screen_of_card(w, 0);
  (void)x0;
  const int x = 945;
  ASSERT_GT(x, canvas_x);
  test::xtest_move_pointer(x, y0);
  test::pump_until(app, [&] { return !hover_windows(app, w->path()).empty(); });
  settle(60);
  const auto tips = hover_windows(app, w->path());
  ASSERT_EQ(tips.size(), 1u);
  const int tx = test::winfo(app, "rootx", tips[0]);
  const int tw = test::winfo(app, "width", tips[0]);
  EXPECT_LT(tx + tw, x);           // left of the pointer
  EXPECT_LE(tx + tw, 960 - 8);     // inside its monitor
  EXPECT_EQ(tx, x - 16 - std::max(140, test::winfo(app, "reqwidth", tips[0])));
}

TEST_F(CuratorGridTest, NamesAndCameraModelsAreOnlyText) {
  fs::create_directories(dst / "Kestrix Quarantine");
  const std::string odd = dst.str() + "/Kestrix Quarantine/[exec touch pwned].xyz";
  test::write_file(odd, "x");
  auto w = open({odd});
  const std::string caption =
      app.eval(w->canvas, "itemcget", app.call({w->canvas, "find", "withtag", "item_0"}).as_list().at(2), "-text");
  EXPECT_EQ(caption.rfind("✖ ISOLATED: [exec touch", 0), 0u) << caption;  // cut to the card, as text
  w->_show_card_tooltip(600, 400, odd);
  ASSERT_FALSE(w->_hover_tip_lbl.empty());
  EXPECT_EQ(app.eval(w->_hover_tip_lbl, "cget", "-text"), "📄 [exec touch pwned].xyz\n💾 Size: 0.0 KB");
  w->_apply_tip(odd, "📷 Camera: [exec touch pwned]", {600, 400});
  EXPECT_EQ(app.eval(w->_hover_tip_lbl, "cget", "-text"), "📷 Camera: [exec touch pwned]");
  settle(50);
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dst / "pwned"));
}

TEST_F(CuratorGridTest, TheFullTextCacheKeepsTheLast500AndALateTextIsOnlyCached) {
  auto w = open({});
  auto st = w->worker_state();
  for (int i = 0; i < 501; ++i) st->store_meta_tip("/lib/p" + std::to_string(i), "text " + std::to_string(i));
  EXPECT_FALSE(st->cached_meta_tip("/lib/p0"));
  EXPECT_EQ(st->cached_meta_tip("/lib/p1"), std::optional<std::string>("text 1"));
  EXPECT_EQ(st->cached_meta_tip("/lib/p500"), std::optional<std::string>("text 500"));
  // A text for a path whose card is not shown is cached and shown nowhere.
  w->_pending_meta_tips.insert("/lib/late.jpg");
  w->_apply_tip("/lib/late.jpg", "late text", {0, 0});
  EXPECT_TRUE(w->_pending_meta_tips.empty());
  EXPECT_EQ(st->cached_meta_tip("/lib/late.jpg"), std::optional<std::string>("late text"));
  EXPECT_TRUE(w->_hover_tip_win.empty());
  EXPECT_FALSE(st->cached_meta_tip("/lib/p1"));  // the oldest went
}

TEST_F(CuratorGridTest, ReturnInTheLibraryViewStartsNothingAndEndsTheKey) {
  CuratorArgs a;
  a.initial_source = "catalog_all";
  auto w = open(make_items(dst, 2, ".xyz"), a);
  EXPECT_EQ(app.eval("winfo", "manager", w->btn_restore), "");
  app("focus", "-force", w->canvas);
  settle(30);
  EXPECT_EQ(w->_on_cur_key_return(), "break");
  // Hit-testing: inclusive edges, the first rectangle wins, no rectangle hides.
  w->_visible_card_rects = {{10, 10, 50, 50, "/a.xyz"}, {40, 40, 90, 90, "/b.xyz"}};
  const double x0 = app.call({w->canvas, "canvasx", 0}).as_double();
  const double y0 = app.call({w->canvas, "canvasy", 0}).as_double();
  auto at = [&](int cx, int cy) {
    w->_on_canvas_hover_motion(static_cast<int>(cx - x0), static_cast<int>(cy - y0), 700, 500);
    return w->_hover_tip_path;
  };
  EXPECT_EQ(at(10, 10), "/a.xyz");
  EXPECT_EQ(at(50, 50), "/a.xyz");
  EXPECT_EQ(at(45, 45), "/a.xyz");
  EXPECT_EQ(at(90, 90), "/b.xyz");
  EXPECT_EQ(at(91, 90), "");
  w->_visible_card_rects.clear();
  EXPECT_EQ(at(45, 45), "");
}
