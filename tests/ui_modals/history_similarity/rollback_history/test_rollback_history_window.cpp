// The rollback history window as a person uses it: opened over the real main window on the
// test's own display, rows chosen through the list's own selection events, reverts started with
// the button and confirmed through scripted dialogs, the real revert worker doing the work.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "app_main/app_fixture.hpp"
#include "support/recording_opener.hpp"
#include "app_main/quiet_app.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/io_atomic/net/open_external.hpp"
#include "kestrix/ui_modals/history_similarity/rollback_history/rollback_history_modal.hpp"
#include "support/capture_stderr.hpp"
#include "support/cjk_line_breaks.hpp"
#include "support/screenshot.hpp"
#include "undo_engine/undo_test_util.hpp"
#include "ui_modals/widgets/ui_test_util.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

using test::QuietApp;

using test::RecordingOpener;

// Holds the worker until the test lets it go.
struct Gate {
  // Guards open. Both sides take this lock, so a release that comes before the wait is still seen:
  // the predicate finds open already true and the wait returns at once.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(m);
    // The predicate absorbs spurious wakeups. The 30-second bound keeps a worker from hanging for
    // good when a test ends without calling release; after it the wait returns anyway and the
    // worker goes on as if the gate had been opened.
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
  }
};

// Passes every step on to the window's sink and, after each posted step has run, records what
// the progress window shows.
class WatchingSink : public undo::RevertSink {
 public:
  WatchingSink(std::shared_ptr<undo::RevertSink> inner, std::function<void()> after_step)
      : inner_(std::move(inner)), after_step_(std::move(after_step)) {}
  void _safe_ui_call(std::function<void()> fn) override {
    // Step and observer are bound into one closure, so the observer runs right after the step on
    // the same thread and sees the widgets as that step left them. The observer is copied into the
    // closure, which therefore does not need this sink to be alive when it finally runs.
    inner_->_safe_ui_call([fn = std::move(fn), after = after_step_] {
      fn();
      after();
    });
  }
  // Calls made directly on the sink go through unobserved. A recording happens just for work
  // wrapped in _safe_ui_call, which is how a worker gets its progress updates to the window.
  void _update_p(double c_pct, int c_idx, int c_tot) override { inner_->_update_p(c_pct, c_idx, c_tot); }
  void _abort_io(const std::string& m) override { inner_->_abort_io(m); }
  void _abort_parse(const std::string& m) override { inner_->_abort_parse(m); }
  void _abort_refused(const std::string& m) override { inner_->_abort_refused(m); }
  void _finish_revert(const undo::RevertOutcome& o) override { inner_->_finish_revert(o); }

 private:
  std::shared_ptr<undo::RevertSink> inner_;
  std::function<void()> after_step_;
};

}  // namespace

// The shared setup: a temporary folder holding the logs and two destinations, a fixed monitor,
// scripted dialogs and an opener that records instead of launching. A test usually writes batches
// first, then calls open, then drives the list and buttons through Tk and reads the results back
// from widgets, dialogs and disk.
class RollbackWindowTest : public test::FreshHome {
 protected:
  // One 1920 x 1080 monitor with 40 pixels taken off its height for the work area, so sizes and
  // placement do not depend on the machine running the test.
  RollbackWindowTest()
      : monitors(std::make_shared<StaticMonitorProvider>(
            std::vector<MonitorInfo>{MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}})),
        external(opener) {
    app.update();
  }
  ~RollbackWindowTest() override {
    // A window in the middle of a revert refuses to close, so it is left alone here. The settle
    // afterwards lets events still queued by the close run while the app exists, since members are
    // destroyed after this body.
    if (auto w = win.lock(); w && w->winfo_exists() && !w->is_reverting) w->_on_modal_close();
    settle();
  }

  // Declaration order matters from here on. The monitor provider and the opener are in place
  // before the app is built, opener comes before external because external is constructed from it,
  // and dialogs is declared before app so that it outlives it.
  ScopedMonitorProvider monitors;
  RecordingOpener opener;
  ScopedExternalOpener external;
  test::TempDir tmp;
  fs::path logs = tmp / "logs";
  fs::path dest_a = tmp / "A";
  fs::path dest_b = tmp / "B";
  fs::path src = tmp / "src";
  ScriptedWindowDialogs dialogs;
  QuietApp app;
  // Weak, so the fixture does not keep the window object alive. The pointer returned by open does,
  // which is why tests ask winfo_exists whether the window is gone and do not test the pointer.
  std::weak_ptr<RollbackHistoryModal> win;
  int completions = 0;
  // The number of info dialogs already shown when the completion callback ran. A value of 1 proves
  // that the summary came first, which a count taken after the test's wait could not tell.
  std::size_t infos_at_completion = 0;

  void settle(int ms = 60) { test::settle_events(app, ms); }
  std::string opt(const std::string& w, const char* o) { return app.eval(w, "cget", o); }

  // A batch of `n` photos moved from src/<batch>/ into <dest>/Kestrix Photos/<year>/.
  std::vector<std::string> batch(const std::string& name, const fs::path& dest, int n, const std::string& year) {
    // Creates the moved photos at their destinations and a manifest describing the moves. The
    // source paths are merely named, not created, so src does not exist until a revert puts
    // something back. With name 20240301_100000, n 2 and year 2024 the files are
    // 2024/05/20240301_100000_00.jpg and 20240301_100000_01.jpg.
    std::vector<test::JournalLine> lines;
    std::vector<std::string> dsts;
    for (int i = 0; i < n; ++i) {
      const fs::path dst = dest / "Kestrix Photos" / year / "05" / fmt::format("{}_{:02}.jpg", name, i);
      test::put_file(dst, "photo " + name + std::to_string(i));
      lines.push_back({(src / name / fmt::format("IMG_{:02}.jpg", i)).string(), dst.string()});
      dsts.push_back(dst.string());
    }
    // The batch name becomes part of the manifest's file name, and the list shows it in its date
    // column. Names therefore have to sort by time for the newest-first order to come out as the
    // tests expect.
    test::journal(logs / ("manifest_" + name + ".jsonl"), lines);
    return dsts;
  }

  std::shared_ptr<RollbackHistoryModal> open(bool readonly = false, RevertWorkerFn worker = {}) {
    RollbackHistoryArgs a;
    a.parent = ".";
    // The app plays all three roles the window asks of its master, and is held by the window for
    // as long as it is open.
    a.master.emplace(RollbackMaster{.dialogs = app, .run_state = app, .run = app});
    a.log_dir = logs.string();
    a.theme_cfg = &app.t_cfg;
    a.lang = app.current_lang.get();
    a.readonly_mode = readonly;
    // Lets the window find manifest copies kept in destination A's history folder as well as those
    // in logs. The tests with a mirror copy place it there for this reason.
    a.extra_log_dirs = std::vector<std::string>{"", (dest_a / "Kestrix History").string()};
    a.dialogs = &dialogs;
    // When a test passes no worker this stays empty and the window uses its own, so files on disk
    // really move.
    a.worker = std::move(worker);
    // Read-only windows get no completion callback, so completions can count nothing but reverts.
    if (!readonly) {
      a.on_complete_callback = [this](const undo::RevertOutcome&) {
        ++completions;
        infos_at_completion = dialogs.shown("info").size();
      };
    }
    win = RollbackHistoryModal::open(app, std::move(a));
    auto w = win.lock();
    // Tk reports real sizes once a window is mapped; before that, width and height are
    // placeholders. The geometry checks in the tests depend on this wait.
    test::pump_until(app, [&] { return app.eval("winfo", "viewable", w->path()) == "1"; });
    settle(100);
    return w;
  }

  // The children of the tree's root item, in display order. The ids are read afresh on each call
  // because the list is rebuilt when a batch leaves it.
  std::vector<tk::Obj> rows(const RollbackHistoryModal& w) { return app.call({w.tree, "children", ""}).as_list(); }
  // Selects row `i` as a click does: the list's own selection, then its <<TreeviewSelect>>.
  void select(const RollbackHistoryModal& w, int i) {
    // A negative index clears the selection by setting it to an empty list. An index past the end
    // throws from at() and fails the test instead of selecting nothing unnoticed.
    if (i < 0) {
      app(w.tree, "selection", "set", tk::Obj::list({}));
    } else {
      app(w.tree, "selection", "set", rows(w).at(static_cast<std::size_t>(i)));
    }
    // Tk delivers the selection event through its queue, so the status line and the button still
    // show the previous row until events have been processed.
    settle(40);
  }
  void shoot(const std::string& path, const std::string& name) {
    settle(150);
    const std::string file = test::screenshot_dir() + "/" + name;
    test::grab_window(app, path).save_png(file);
    EXPECT_TRUE(fs::exists(file));
  }
  // Expected text in English whatever language the app is set to, so it suits just those tests
  // that leave the language alone.
  std::string t(const char* key, const I18nArgs& args = {}) { return t_drawn("English", key, args); }

  std::string catalog_of(const fs::path& dest) { return CatalogLocator::get_catalog_db_path(dest.string(), "Photos"); }
  void register_rows(const fs::path& dest, const std::vector<std::string>& dsts) {
    SQLiteCatalogEngine engine(catalog_of(dest));
    // Each destination path gets its own row with a distinct source path, so the number of rows
    // equals the number of files registered.
    for (const std::string& d : dsts) {
      engine.register_processed("/origin/" + d, 1, "h", "p", "photo", "2024-05-01", "General", d,
                                "COMPLETED");
    }
    engine.close();
  }
  int catalog_rows(const fs::path& dest) {
    // Opens its own connection for each count, so it reads what has been committed to the catalog
    // and not what some engine still holds in memory.
    SQLite::Database conn(catalog_of(dest));
    return conn.execAndGet("SELECT COUNT(*) FROM catalog;").getInt();
  }
};

// ------------------------------------------------------------------------------ the list

TEST_F(RollbackWindowTest, RevertModeListsBatchesNewestFirstAndLocksOlderBatchesOfADestination) {
  batch("20240301_100000", dest_a, 2, "2024");  // A, oldest
  batch("20240302_100000", dest_b, 3, "2024");  // B
  batch("20240303_100000", dest_a, 1, "2025");  // A, newest
  auto w = open();
  EXPECT_EQ(app.eval("wm", "title", w->path()), "Transactional Rollback Center (LIFO) — Kestrix");
  EXPECT_EQ(app.eval("winfo", "width", w->path()), "880");
  EXPECT_EQ(app.eval("winfo", "height", w->path()), "550");
  // No transient parent and no grab: the history window stands beside the main window and does not
  // block it. The progress window of a running revert does the opposite.
  EXPECT_EQ(app.eval("wm", "transient", w->path()), "");
  EXPECT_EQ(app.eval("grab", "current"), "");
  ASSERT_EQ(w->manifest_list.size(), 3u);
  // Batches on A and B are interleaved, giving A, B, A from the top. The lock is decided per
  // destination: row 1 is older than row 0 yet free, because nothing newer went to B, while row 2
  // waits for row 0.
  EXPECT_EQ(w->manifest_list[0].dst_root_key, dest_a.string());
  EXPECT_EQ(w->manifest_list[1].dst_root_key, dest_b.string());
  EXPECT_EQ(w->manifest_list[2].dst_root_key, dest_a.string());
  const auto items = rows(*w);
  ASSERT_EQ(items.size(), 3u);
  const auto values = app.call({w->tree, "item", items[1], "-values"}).as_list();
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[1].str(), "20240302_100000");
  EXPECT_EQ(values[2].str(), "3");
  EXPECT_EQ(values[3].str(), "manifest_20240302_100000.jsonl");
  EXPECT_EQ(app.eval(w->tree, "heading", "date", "-text"), t("rb_col_date"));
  EXPECT_EQ(app.eval(w->tree, "cget", "-selectmode"), "browse");
  EXPECT_EQ(app.eval(w->tree, "cget", "-show"), "headings");

  // The top row is selected and ready.
  EXPECT_EQ(app.call({w->tree, "selection"}).as_list().at(0).str(), items[0].str());
  EXPECT_EQ(opt(w->btn_execute, "-state"), "normal");
  EXPECT_EQ(opt(w->lbl_info, "-text"), t("rb_lifo_ready", {{"total", 3}}));
  EXPECT_EQ(opt(w->btn_execute, "-bg"), std::string(app.t_cfg.at("btn_danger_bg")));
  shoot(w->path(), "rollback_history_revert_mode.png");

  // A, B, A from the top: row 2 is locked, row 1 ready.
  select(*w, 2);
  EXPECT_EQ(opt(w->btn_execute, "-state"), "disabled");
  EXPECT_EQ(opt(w->btn_execute, "-bg"), std::string(app.t_cfg.at("btn_primary_bg")));
  EXPECT_EQ(opt(w->lbl_info, "-text"), t("rb_lifo_locked"));
  EXPECT_EQ(opt(w->lbl_info, "-fg"), std::string(app.t_cfg.at("warning")));
  // The long status line leaves every button its full width.
  for (const std::string& b : {w->btn_close, w->btn_logs, w->btn_execute}) {
    // A geometry manager short of room gives a widget less than it requested, which cuts its text.
    // Comparing the actual width with the requested one detects that.
    EXPECT_GE(test::winfo(app, "width", b), test::winfo(app, "reqwidth", b)) << b;
  }
  // And shows whole itself, read from its start: it wraps in the room left of the buttons.
  app("update");
  EXPECT_GE(test::winfo(app, "width", w->lbl_info), test::winfo(app, "reqwidth", w->lbl_info));
  EXPECT_GE(test::winfo(app, "height", w->lbl_info), test::winfo(app, "reqheight", w->lbl_info));
  // The label's right edge must not pass the left edge of Close. Both x values count from the
  // parent widget, so the comparison holds for widgets in the same bar.
  EXPECT_LE(test::winfo(app, "x", w->lbl_info) + test::winfo(app, "width", w->lbl_info),
            test::winfo(app, "x", w->btn_close));
  shoot(w->path(), "rollback_history_locked_row.png");
  // The command applies the rule again.
  w->_execute_selected_rollback();
  ASSERT_EQ(dialogs.shown("warning").size(), 1u);
  EXPECT_EQ(dialogs.shown("warning")[0].text, t("rb_lifo_locked"));
  EXPECT_TRUE(dialogs.shown("yesno").empty());
  select(*w, 1);
  EXPECT_EQ(opt(w->btn_execute, "-state"), "normal");
  EXPECT_EQ(opt(w->lbl_info, "-fg"), std::string(app.t_cfg.at("text_body")));
  // No selection locks.
  select(*w, -1);
  EXPECT_EQ(opt(w->btn_execute, "-state"), "disabled");
  EXPECT_EQ(opt(w->lbl_info, "-text"), t("rb_lifo_locked"));
  w->_execute_selected_rollback();
  // With nothing selected the status line reads the same as for a locked row, but the command
  // tells the two apart and asks for a selection.
  EXPECT_EQ(dialogs.shown("warning").back().text, t("rb_warn_select"));

  // Declining the question changes nothing.
  select(*w, 0);
  app(w->btn_execute, "invoke");  // unscripted: answers No
  EXPECT_FALSE(w->is_reverting);
  // An empty prog_win means that no progress window exists; it holds a widget path while a revert
  // runs.
  EXPECT_EQ(w->prog_win, "");
  EXPECT_EQ(dialogs.shown("yesno").back().text, t("rb_confirm_msg", {{"file", "manifest_20240303_100000.jsonl"}}));

  // The logs button: the destination's history folder is missing, so the log folder opens.
  app(w->btn_logs, "invoke");
  EXPECT_EQ(opener.opened, std::vector<std::string>{logs.string()});
  // The bottom bar from the left: status, close, logs, revert.
  const int x_info = test::winfo(app, "x", w->lbl_info), x_close = test::winfo(app, "x", w->btn_close);
  const int x_logs = test::winfo(app, "x", w->btn_logs), x_rev = test::winfo(app, "x", w->btn_execute);
  EXPECT_LT(x_info, x_close);
  EXPECT_LT(x_close, x_logs);
  EXPECT_LT(x_logs, x_rev);
  EXPECT_EQ(opt(w->btn_logs, "-text"), "📂 Skipped CSV / Logs");
}

// The status line in Chinese and Japanese breaks where their readers expect, at the window's size
// and narrower, for a ready and a locked batch.
TEST_F(RollbackWindowTest, ChineseAndJapaneseStatusLineBreaksByTheirRules) {
  batch("20240301_100000", dest_a, 2, "2024");
  batch("20240302_100000", dest_b, 3, "2024");
  batch("20240303_100000", dest_a, 1, "2025");
  for (const char* lang : {"日本語", "中文 (简体)"}) {
    SCOPED_TRACE(lang);
    // Set before open, which hands the current language to the window. Each language gets a new
    // window, and the previous one is closed at the end of the round.
    app.current_lang.set(lang);
    auto w = open();
    const std::string iso = std::string(lang) == "日本語" ? "ja" : "zh";
    for (const int width : {880, 700}) {
      app("wm", "geometry", w->path(), std::to_string(width) + "x550");
      settle(100);
      // With batches on A, B, A, row 0 gives the ready text and row 2 the locked text, so both
      // wordings are wrapped at both widths.
      for (const int row : {0, 2}) {
        select(*w, row);
        settle(60);
        const std::vector<std::string> lines = test::drawn_lines(app, w->lbl_info);
        test::expect_no_forbidden_break(lines, "status at " + std::to_string(width));
        test::expect_no_forbidden_break(test::drawn_lines(app, w->path() + ".top.sub"), "header line");
        if (row == 2) shoot(w->path(), "rollback_status_" + iso + "_" + std::to_string(width) + ".png");
      }
    }
    w->_on_modal_close();
    settle();
  }
}

// At its opening size and shrunk as far as it goes (below 420 x 260, in both modes), in English,
// French and Japanese, and on a desktop's and a laptop's work area: the window keeps a minimum from
// what its header, a few rows of the list and its bottom bar ask for, so Revert, Logs and Close
// show whole inside it with the status line beside them, and the header's title whole.
TEST_F(RollbackWindowTest, AtItsMinimumTheButtonsAndTheHeaderShowWholeInEveryMode) {
  batch("20240301_100000", dest_a, 2, "2024");
  batch("20240302_100000", dest_b, 3, "2024");
  for (const auto& [sw, sh] : {std::pair{1920, 1040}, std::pair{1366, 728}}) {
    // Replaces the fixture's monitor for this round. The work area is again 40 pixels shorter than
    // the screen, so 1366 x 728 stands for a 1366 x 768 laptop. Windows are opened and closed
    // inside this scope.
    ScopedMonitorProvider screen(std::make_shared<StaticMonitorProvider>(
        std::vector<MonitorInfo>{MonitorInfo{{0, 0, sw, sh + 40}, {0, 0, sw, sh}}}));
    for (const auto& [lang, iso] : {std::pair{"English", "en"}, std::pair{"Français", "fr"}, std::pair{"日本語", "ja"}}) {
      for (const bool readonly : {false, true}) {
        app.current_lang.set(lang);
        auto w = open(readonly);
        // The sizes are applied in turn to one window, so each request starts from the previous
        // size. A request for 1x1 cannot be met and leaves the window at its minimum.
        for (const char* size : {"opening", "420x260", "1x1"}) {
          SCOPED_TRACE(std::string(lang) + " " + size + (readonly ? " read-only" : "") + " on " + std::to_string(sw));
          if (std::string(size) != "opening") app("wm", "geometry", w->path(), size);
          settle(100);
          auto n = [&](const char* what, const std::string& p) { return app.call({"winfo", what, p}).as_int(); };
          const std::vector<tk::Obj> min = app.call({"wm", "minsize", w->path()}).as_list();
          ASSERT_EQ(min.size(), 2u);
          // The minimum must be a real one, yet no larger than the 880 x 550 opening size;
          // otherwise the window could not open at its intended size.
          EXPECT_GT(min[0].as_int(), 300);
          EXPECT_GT(min[1].as_int(), 200);
          EXPECT_LE(min[0].as_int(), 880);
          EXPECT_LE(min[1].as_int(), 550);
          // Root coordinates put the window and widgets nested at different depths into one
          // system, so the edges can be compared directly.
          const long left = n("rootx", w->path()), top = n("rooty", w->path());
          const long right = left + n("width", w->path()), bottom = top + n("height", w->path());
          std::vector<std::string> shown = {w->btn_logs, w->btn_close, w->lbl_info, w->path() + ".top.hdr",
                                            w->path() + ".top.sub"};
          // In read-only mode btn_execute is an empty string, and asking Tk about it would query
          // no widget at all.
          if (!readonly) shown.push_back(w->btn_execute);
          for (const std::string& b : shown) {
            EXPECT_EQ(app.eval("winfo", "ismapped", b), "1") << b;
            EXPECT_GE(n("width", b), n("reqwidth", b)) << opt(b, "-text") << " is cut";
            EXPECT_GE(n("height", b), n("reqheight", b)) << opt(b, "-text") << " is cut";
            EXPECT_GE(n("rootx", b), left) << b;
            EXPECT_LE(n("rootx", b) + n("width", b), right) << b;
            EXPECT_LE(n("rooty", b) + n("height", b), bottom) << b;
          }
          EXPECT_GT(n("height", w->tree), 40) << "the list shows rows";
          for (const std::string& bad : test::tk_broken_cjk_labels(app, w->path())) ADD_FAILURE() << bad;
          // Pictures are taken on the smaller screen alone; the checks above run on both.
          if (sw == 1366) {
            const std::string name = std::string(size) == "1x1" ? "minimum" : std::string(size) == "opening" ? "1366" : size;
            shoot(w->path(), std::string("rollback_") + (readonly ? "readonly_" : "") + iso + "_" + name + ".png");
          }
        }
        w->_on_modal_close();
        settle();
      }
    }
  }
}

TEST_F(RollbackWindowTest, ReadOnlyModeShowsTheAuditHistoryWithoutARevertButton) {
  batch("20240301_100000", dest_a, 2, "2024");
  batch("20240302_100000", dest_b, 3, "2024");
  batch("20240303_100000", dest_a, 1, "2025");
  auto w = open(true);
  EXPECT_EQ(app.eval("wm", "title", w->path()), "Audit Execution History (Read-Only) — Kestrix");
  EXPECT_EQ(w->btn_execute, "");
  EXPECT_EQ(opt(w->lbl_info, "-text"), t("rb_ro_info", {{"total", 3}}));
  EXPECT_EQ(opt(w->path() + ".top.hdr", "-fg"), std::string(app.t_cfg.at("btn_accent_bg")));
  EXPECT_EQ(opt(w->path() + ".top.hdr", "-text"), t("rb_ro_hdr_title"));
  shoot(w->path(), "rollback_history_read_only.png");
  // Row 2 would be locked in revert mode, being the older batch of A. Here the newest-first rule
  // has no say and the status line keeps its text.
  select(*w, 2);
  EXPECT_EQ(opt(w->lbl_info, "-text"), t("rb_ro_info", {{"total", 3}}));
  // The command returns without a question or a warning, so even a direct call starts nothing in
  // read-only mode.
  w->_execute_selected_rollback();
  EXPECT_TRUE(dialogs.shown().empty());
}

TEST_F(RollbackWindowTest, NoBatchesShowTheEmptyStateWithTheButtonDisabled) {
  // The log folder exists but holds no manifest, which separates an empty history from a missing
  // folder.
  fs::create_directories(logs);
  auto w = open();
  EXPECT_TRUE(w->manifest_list.empty());
  EXPECT_EQ(opt(w->lbl_info, "-text"), "0 batches recorded in history.");
  EXPECT_EQ(opt(w->btn_execute, "-state"), "disabled");
  EXPECT_EQ(opt(w->btn_execute, "-bg"), std::string(app.t_cfg.at("btn_primary_bg")));
  app(w->btn_close, "invoke");
  settle();
  EXPECT_FALSE(w->winfo_exists());
}

// ------------------------------------------------------------------------------ reverting

TEST_F(RollbackWindowTest, ARealRevertByTheButtonRestoresFilesClearsRowsAndReadiesTheNextBatch) {
  // The batches use different years so that their folders can be told apart: reverting the newer
  // one may remove 2024 while 2023 has to stay. Together they register 2 + 25 = 27 catalog rows.
  const auto older = batch("20240301_100000", dest_a, 2, "2023");
  const auto dsts = batch("20240302_100000", dest_a, 25, "2024");
  register_rows(dest_a, older);
  register_rows(dest_a, dsts);
  const std::string journal_copy = (logs / "manifest_20240302_100000.jsonl").string();
  // Attaches the run journal to the very manifest about to be reverted, so the test can see the
  // window let go of it once that file is gone.
  app._run_journal().set_files(journal_copy, (dest_a / "Kestrix History" / "manifest_20240302_100000.jsonl").string());

  Gate gate;
  std::vector<std::string> texts;
  std::vector<std::string> bars;
  std::string prog;
  auto worker = [&](const undo::RevertContext& ctx, const std::shared_ptr<undo::RevertSink>& sink) {
    // Blocks the worker before it touches a file. The test keeps pumping events meanwhile, so the
    // progress window can be examined in its initial state for as long as needed.
    gate.wait();
    auto watching = std::make_shared<WatchingSink>(sink, [&] {
      auto w = win.lock();
      // A step may itself close the progress window. Its widgets are then gone and reading them
      // would raise a Tcl error, so such a step adds no entry.
      if (!w || w->prog_win.empty()) return;
      texts.push_back(app.eval(w->prog_lbl_info, "cget", "-text"));
      bars.push_back(app.eval(w->pbar, "cget", "-value"));
    });
    undo::_worker_thread(ctx, watching);
  };
  auto w = open(false, worker);
  ASSERT_EQ(w->manifest_list.size(), 2u);
  dialogs.answer_yes_no(true);
  app(w->btn_execute, "invoke");
  ASSERT_TRUE(w->is_reverting);
  // Copied because the window clears its own member when the revert ends, and the path is still
  // needed to check that the widget was destroyed.
  prog = w->prog_win;
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", prog) == "1"; });
  settle(100);
  EXPECT_EQ(app.eval("wm", "title", prog), "Reverting Batch...");
  EXPECT_EQ(app.eval("winfo", "width", prog), "450");
  EXPECT_EQ(app.eval("winfo", "height", prog), "240");
  EXPECT_EQ(app.eval("wm", "resizable", prog), "0 0");
  EXPECT_EQ(app.eval("wm", "transient", prog), w->path());
  EXPECT_EQ(app.eval("grab", "current"), prog);
  EXPECT_EQ(opt(w->prog_lbl_info, "-text"), "Preparing transactional rollback...");
  EXPECT_EQ(opt(w->btn_execute, "-state"), "disabled");
  EXPECT_EQ(opt(w->btn_execute, "-cursor"), "watch");
  shoot(prog, "rollback_progress_window.png");
  // Closing either window is refused while the revert runs; a second click does nothing.
  app.call({app.call({"wm", "protocol", prog, "WM_DELETE_WINDOW"})});
  app.call({app.call({"wm", "protocol", w->path(), "WM_DELETE_WINDOW"})});
  w->_on_modal_close();
  w->_execute_selected_rollback();
  settle();
  EXPECT_EQ(app.eval("winfo", "exists", prog), "1");
  EXPECT_TRUE(w->winfo_exists());
  // Still the one question from the first click: the second command stopped at the running revert
  // before asking again.
  EXPECT_EQ(dialogs.shown("yesno").size(), 1u);
  gate.release();
  test::pump_until(app, [&] { return completions == 1; });

  EXPECT_EQ(texts.front(), "1/25 (4.0%)...");
  // Progress is posted for the first file, then every tenth after it, and for the last: 1, 11, 21
  // and 25 of 25. The percentages follow as 1/25 = 4.0, 11/25 = 44.0 and 21/25 = 84.0.
  EXPECT_EQ(texts, (std::vector<std::string>{"1/25 (4.0%)...", "11/25 (44.0%)...", "21/25 (84.0%)...",
                                             "25/25 (100.0%)..."}));
  EXPECT_EQ(bars, (std::vector<std::string>{"4.0", "44.0", "84.0", "100.0"}));
  EXPECT_EQ(app.eval("winfo", "exists", prog), "0");
  EXPECT_EQ(app.eval("grab", "current"), "");
  EXPECT_FALSE(w->is_reverting);
  // The summary came before the completion callback.
  EXPECT_EQ(infos_at_completion, 1u);
  EXPECT_EQ(dialogs.shown("info")[0].text, "Rollback completed!\n✔ Restored: 25\n✖ Errors: 0");
  // Files back, rows gone, the emptied month folder removed, the journal detached.
  for (int i = 0; i < 25; ++i) {
    EXPECT_TRUE(fs::exists(src / "20240302_100000" / fmt::format("IMG_{:02}.jpg", i)));
    EXPECT_FALSE(fs::exists(dsts[static_cast<std::size_t>(i)]));
  }
  EXPECT_FALSE(fs::exists(dest_a / "Kestrix Photos" / "2024"));
  EXPECT_TRUE(fs::exists(older[0]));
  // 27 rows less the 25 reverted ones leaves the two of the older batch.
  EXPECT_EQ(catalog_rows(dest_a), 2);
  EXPECT_FALSE(fs::exists(journal_copy));
  EXPECT_FALSE(app._run_journal().primary().has_value());
  EXPECT_FALSE(app._run_journal().mirror().has_value());
  // The batch left the list; the older batch of that destination is ready.
  ASSERT_EQ(w->manifest_list.size(), 1u);
  EXPECT_EQ(w->manifest_list[0].file, "manifest_20240301_100000.jsonl");
  EXPECT_EQ(opt(w->btn_execute, "-state"), "normal");
  EXPECT_EQ(opt(w->btn_execute, "-cursor"), "hand2");
  EXPECT_EQ(opt(w->lbl_info, "-text"), drawn_text("\u2714 Latest batch selected (1 batches in history)."));  // the table's text as it stands
  EXPECT_TRUE(w->winfo_exists());
}

// A line added to the library's history copy (the larger copy, so the one read) pointing at a
// file of the home folder: the revert by the button undoes the batch's own files, leaves that file
// as it was, tells one error in its summary and keeps every copy of the manifest.
TEST_F(RollbackWindowTest, APlantedLineInTheLibrarysCopyTouchesNothingOutsideAndKeepsTheManifest) {
  const auto dsts = batch("20240302_100000", dest_a, 3, "2024");
  const fs::path journal_copy = logs / "manifest_20240302_100000.jsonl";
  const fs::path mirror = dest_a / "Kestrix History" / "manifest_20240302_100000.jsonl";
  fs::create_directories(mirror.parent_path());
  // Both copies start out identical, so the one line added below is the whole difference between
  // them and makes the mirror the larger.
  fs::copy_file(journal_copy, mirror);
  const fs::path thesis = tmp / "home" / "thesis.odt";
  test::put_file(thesis, "years of work");
  test::journal(mirror, {{thesis.string(), thesis.string(), "generated_nfo"}});

  auto w = open();
  ASSERT_EQ(w->manifest_list.size(), 1u);
  EXPECT_EQ(w->manifest_list[0].path, mirror.string());
  dialogs.answer_yes_no(true);
  // Capturing starts before the click, so messages written by the worker are included; the text is
  // read once the completion callback has run.
  test::CaptureStderr err;
  app(w->btn_execute, "invoke");
  test::pump_until(app, [&] { return completions == 1; });
  const std::string text = err.text();
  ASSERT_EQ(dialogs.shown("info").size(), 1u);
  // The three genuine lines are carried out and the refused one counts as an error, so one bad
  // line does not stop the rest of the batch.
  EXPECT_EQ(dialogs.shown("info")[0].text, "Rollback completed!\n✔ Restored: 3\n✖ Errors: 1");
  EXPECT_EQ(test::read_file(thesis), "years of work");
  for (const std::string& d : dsts) EXPECT_FALSE(fs::exists(d)) << d;
  // A revert with errors keeps its manifests, whereas one without errors deletes them. This is why
  // the batch is still listed at the end.
  EXPECT_TRUE(fs::exists(journal_copy));
  EXPECT_TRUE(fs::exists(mirror));
  // Added on the library drive, the line is not this computer's.
  EXPECT_NE(text.find("[ROLLBACK REFUSED] Left untouched '" + thesis.string() +
                      "': the line is neither in the log folder's copy of the manifest nor proven"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[ROLLBACK MANIFEST COPIES DIFFER]"), std::string::npos) << text;
  EXPECT_EQ(w->manifest_list.size(), 1u);  // still listed, to be looked at or reverted again
}

TEST_F(RollbackWindowTest, AnUnreadableOrBrokenManifestShowsTheErrorBoxAndTouchesNothing) {
  struct Case {
    const char* name;
    bool unreadable;
    std::string prefix;
  };
  for (const Case& c : {Case{"unreadable", true, "I/O error reading manifest: "},
                        Case{"broken line", false, "Corrupt manifest: "}}) {
    SCOPED_TRACE(c.name);
    // Both cases share one fixture, so dialogs and folders from the first have to be cleared or
    // they would be counted in the second.
    dialogs.clear();
    fs::remove_all(logs);
    fs::remove_all(dest_a);
    const auto dsts = batch("20240302_100000", dest_a, 4, "2024");
    const fs::path manifest = logs / "manifest_20240302_100000.jsonl";
    if (!c.unreadable) {
      // A line that is valid JSON but no object, between good lines.
      std::string body = test::read_file(manifest);
      const std::size_t second = body.find('\n') + 1;
      body.insert(second, "[\"not\", \"an entry\"]\r\n");
      test::write_file(manifest, body);
    }
    if (c.unreadable) {
      // The copy read is the larger one: a folder of that name, which cannot be read as a file;
      // the real lines stay in the history folder's copy.
      const fs::path mirror = dest_a / "Kestrix History" / manifest.filename();
      fs::create_directories(mirror.parent_path());
      // The rename must come before the folder is created, because the folder takes over the
      // manifest's old name.
      fs::rename(manifest, mirror);
      fs::create_directories(manifest);
    }
    auto w = open();
    dialogs.answer_yes_no(true);
    app(w->btn_execute, "invoke");
    // Waits on is_reverting because a manifest that cannot be read ends in an error box without
    // the completion callback, so completions stays 0.
    test::pump_until(app, [&] { return !w->is_reverting; });
    settle();
    ASSERT_EQ(dialogs.shown("error").size(), 1u);
    const std::string box = dialogs.shown("error")[0].text;
    // Searching backwards from position 0 can match at the start alone, so this checks that the
    // text begins with the prefix. The next check requires some detail after it.
    EXPECT_EQ(box.rfind(c.prefix, 0), 0u) << box;
    EXPECT_GT(box.size(), c.prefix.size());
    EXPECT_EQ(dialogs.shown("error")[0].title, "Error");
    for (const std::string& d : dsts) EXPECT_TRUE(fs::exists(d)) << d;
    // In the broken-line case the first line is valid, yet its file was not moved back either: the
    // manifest is read through before any file is touched.
    EXPECT_FALSE(fs::exists(src));
    EXPECT_TRUE(fs::exists(manifest));
    if (c.unreadable) {
      EXPECT_TRUE(fs::exists(dest_a / "Kestrix History" / manifest.filename()));
    }
    EXPECT_EQ(app.eval("grab", "current"), "");
    EXPECT_EQ(w->prog_win, "");
    EXPECT_EQ(w->manifest_list.size(), 1u);
    EXPECT_EQ(opt(w->btn_execute, "-state"), "normal");  // back by the newest-first rule
    EXPECT_EQ(opt(w->btn_execute, "-cursor"), "hand2");
    EXPECT_EQ(completions, 0);
    w->_on_modal_close();
    settle();
  }
}

TEST_F(RollbackWindowTest, AWorkerThatThrowsOrEndsWithoutAFinalStepGetsOneAndDetachesNothing) {
  struct Case {
    const char* name;
    bool throws;
    const char* stderr_text;
  };
  for (const Case& c : {Case{"throws", true, "[ROLLBACK LOGIC ERROR] Unexpected error reverting "
                                             "'manifest_20240302_100000.jsonl': disk vanished"},
                        Case{"returns", false, "[ROLLBACK LOGIC ERROR] Revert of 'manifest_20240302_100000.jsonl' "
                                               "ended without a final step"}}) {
    SCOPED_TRACE(c.name);
    dialogs.clear();
    completions = 0;
    fs::remove_all(logs);
    fs::remove_all(dest_a);
    batch("20240302_100000", dest_a, 3, "2024");
    const std::string journal_copy = (logs / "manifest_20240302_100000.jsonl").string();
    // The mirror path is just a string to compare later; what counts is that both values are still
    // there after the failed revert.
    app._run_journal().set_files(journal_copy, std::string("/mirror"));
    const bool throws = c.throws;
    auto stub = [throws](const undo::RevertContext&, const std::shared_ptr<undo::RevertSink>& sink) {
      // Posts a single progress step, 1 of 3, and no final one. The closure holds its own
      // reference to the sink, which keeps it alive until the step runs, even after the stub has
      // thrown or returned.
      sink->_safe_ui_call([sink] { sink->_update_p(100.0 / 3, 1, 3); });
      if (throws) throw std::runtime_error("disk vanished");
    };
    test::CaptureStderr err;
    auto w = open(false, stub);
    dialogs.answer_yes_no(true);
    app(w->btn_execute, "invoke");
    const std::string prog = w->prog_win;
    // The stub never finishes the revert, so reaching 1 shows that the window supplied the missing
    // end itself, reported as 0 restored and 1 error.
    test::pump_until(app, [&] { return completions == 1; });
    settle();
    const std::string text = err.text();
    EXPECT_NE(text.find(c.stderr_text), std::string::npos) << text;
    EXPECT_FALSE(w->is_reverting);
    EXPECT_EQ(app.eval("winfo", "exists", prog), "0");
    EXPECT_EQ(app.eval("grab", "current"), "");
    ASSERT_EQ(dialogs.shown("info").size(), 1u);
    EXPECT_EQ(dialogs.shown("info")[0].text, "Rollback completed!\n✔ Restored: 0\n✖ Errors: 1");
    EXPECT_TRUE(dialogs.shown("error").empty());
    // An outcome with errors leaves the run journal attached to both paths, in contrast to the
    // successful revert, which clears them.
    EXPECT_EQ(app._run_journal().primary(), std::optional<std::string>(journal_copy));
    EXPECT_EQ(app._run_journal().mirror(), std::optional<std::string>("/mirror"));
    EXPECT_TRUE(fs::exists(journal_copy));
    EXPECT_EQ(w->manifest_list.size(), 1u);
    // Further time for a second end step to arrive, since one posted late would raise the count
    // after the first wait had already succeeded.
    settle(100);
    EXPECT_EQ(completions, 1);  // one end step only
    w->_on_modal_close();
    settle();
  }
  // The journal is still attached after both cases, as asserted above, so it is closed before the
  // fixture takes the app and the temporary folder down.
  app._run_journal().close();
}
