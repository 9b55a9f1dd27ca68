// The cluster review window as a person uses it: opened by a test owner over the real main window
// on the test's own display, on generated clusters, driven through the window's own bindings.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app_main/app_fixture.hpp"
#include "app_main/quiet_app.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/text/cjk_text.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/ui_modals/history_similarity/cluster_review/cluster_similarity_modal.hpp"
#include "kestrix/ui_modals/media_viewer_curator/lightbox/media_lightbox_modal.hpp"
#include "kestrix/thumb_store/thumb_store.hpp"
#include "ui_modals/history_similarity/cluster_review/held_scorer.hpp"
#include "ui_modals/history_similarity/cluster_review/review_fixtures.hpp"
#include "support/cjk_line_breaks.hpp"
#include "support/screenshot.hpp"
#include "support/whole_widgets.hpp"
#include "ui_modals/widgets/ui_test_util.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

using test::QuietApp;

using test::HeldScorer;

std::shared_ptr<SimilarityCluster> cluster(const std::string& id, int n) {
  std::vector<std::string> items;
  for (int i = 0; i < n; ++i) items.push_back(fmt::format("/photos/{}/IMG_{:04}.jpg", id, i + 1));
  return test::review_cluster(id, std::move(items));
}

}  // namespace

class ClusterReviewWindowTest : public test::FreshHome {
 protected:
  ClusterReviewWindowTest()
      : monitors(std::make_shared<StaticMonitorProvider>(
            std::vector<MonitorInfo>{MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}})) {
    app.update();
    // The owner learns the end from the window's <Destroy>, bound beside the window's own.
    destroyed_cmd = app.create_command([this](const tk::Args& a) {
      if (a.size() > 1 && win_path == a[1]) ++destroy_events;
      return std::string();
    });
  }
  ~ClusterReviewWindowTest() override {
    if (auto w = win.lock(); w && w->winfo_exists()) w->_on_window_close_safe();
    held.release();
    if (owner_thread.joinable()) owner_thread.join();
    settle();
  }

  // The card pictures' store outlives the application, which joins the window's threads.
  test::TempDir thumbs_dir;
  PersistentThumbStore store{(thumbs_dir / "thumbs_cache.db").string()};
  ScopedMonitorProvider monitors;
  HeldScorer held;  // outlives the app, which joins the scoring threads
  QuietApp app;
  ScriptedWindowDialogs dialogs;
  std::string destroyed_cmd;
  std::weak_ptr<ClusterSimilarityModal> win;
  std::string win_path;
  int destroy_events = 0;
  cluster_review::ClusterRecords records;
  // What the owner saw of the hand-back.
  int handbacks = 0;
  bool handback_on_interface_thread = false;
  bool window_gone_at_handback = false;
  std::vector<ClusterDecision> decisions;
  std::thread owner_thread;
  std::atomic<bool> owner_thread_ran{false};

  void settle(int ms = 60) { test::settle_events(app, ms); }
  std::string opt(const std::string& w, const char* o) { return app.eval(w, "cget", o); }

  std::shared_ptr<ClusterSimilarityModal> open(std::vector<int> sizes, const char* theme = "Dark",
                                               const char* lang = "English") {
    records.clear();
    for (std::size_t i = 0; i < sizes.size(); ++i) records.push_back(cluster(fmt::format("c{}", i + 1), sizes[i]));
    ClusterReviewArgs a;
    a.parent = ".";
    a.clusters = records;
    a.theme_cfg = find_palette(theme);
    a.lang = lang;
    a.thumb_tools.store = &store;
    a.registry = &app._thread_registry;
    a.dialogs = &dialogs;
    a.scorer = held.scorer();
    a.on_finish_callback = [this](std::vector<ClusterDecision> d) {
      ++handbacks;
      handback_on_interface_thread = app.on_interface_thread();
      window_gone_at_handback = app.eval("winfo", "exists", win_path) == "0";
      decisions = std::move(d);
      // The owner's own thread for the long work starts from here.
      owner_thread = std::thread([this] { owner_thread_ran = true; });
    };
    win = ClusterSimilarityModal::open(app, std::move(a));
    auto w = win.lock();
    win_path = w->path();
    app("bind", w->path(), "<Destroy>", "+" + destroyed_cmd + " %W");
    test::pump_until(app, [&] { return app.eval("winfo", "viewable", w->path()) == "1"; });
    settle(100);
    return w;
  }
  void key(const std::string& keysym) {
    app("event", "generate", win_path, "<KeyPress>", "-keysym", keysym);
    if (app.eval("winfo", "exists", win_path) == "1") {
      app("event", "generate", win_path, "<KeyRelease>", "-keysym", keysym);
    }
    settle(20);
  }
  // A click on the widget once it is on screen: a card drawn anew (the page is drawn again when
  // a card's picture is made or fails) has no window until Tk maps it when idle, and Tk drops
  // events sent to it before then.
  void click(const std::string& w, int button = 1) {
    test::pump_until(app, [&] { return app.eval("winfo", "viewable", w) == "1"; });
    ASSERT_EQ(app.eval("winfo", "viewable", w), "1") << w;
    app("event", "generate", w, fmt::format("<ButtonPress-{}>", button), "-x", 10, "-y", 10);
    app("event", "generate", w, fmt::format("<ButtonRelease-{}>", button), "-x", 10, "-y", 10);
  }
  std::string header(const ClusterSimilarityModal& w, std::size_t pos) {
    return opt(w.card_widgets.at(pos) + ".hdr", "-text");
  }
  std::vector<std::string> keep_of(std::size_t idx) const { return records.at(idx)->keep_set.value(); }
  void shoot(const std::string& name) {
    settle(150);
    const std::string file = test::screenshot_dir() + "/" + name;
    test::grab_window(app, win_path).save_png(file);
    EXPECT_TRUE(fs::exists(file));
  }
};

// ------------------------------------------------------------------------------ layout

TEST_F(ClusterReviewWindowTest, BuildsEveryNamedWidgetWithItsTranslatedTextInEnglishAndJapanese) {
  for (const auto& [theme, lang] : {std::pair{"Dark", "English"}, std::pair{"Glacial", "日本語"}}) {
    SCOPED_TRACE(lang);
    destroy_events = 0;
    auto w = open({7, 4, 2}, theme, lang);
    const Palette& pal = *find_palette(theme);
    auto t = [&](const char* k) { return t_text(lang, k); };
    EXPECT_EQ(app.eval("wm", "title", w->path()), t("sim_win_title"));
    EXPECT_EQ(app.eval("wm", "transient", w->path()), "");
    EXPECT_EQ(app.eval("grab", "current"), "");
    EXPECT_EQ(opt(w->lbl_counter, "-text"), t_text(lang, "sim_cluster_cnt", {{"cur", 1}, {"tot", 3}, {"n", 7}}));
    const std::vector<std::pair<std::string, const char*>> texts = {
        {w->btn_fullscreen, "cur_btn_fullscreen"}, {w->btn_auto_all, "sim_btn_auto_all"},
        {w->btn_auto_clones, "sim_btn_auto_clones"}, {w->lbl_scoring_status, "sim_lbl_scoring"},
        {w->chk_open_eyes, "sim_chk_open_eyes"},   {w->chk_write_xmp, "sim_chk_write_xmp"},
        {w->btn_keep_best, "sim_btn_keep_best"},   {w->btn_keep_all, "sim_btn_keep_all"},
        {w->btn_discard_all, "sim_btn_discard_all"}, {w->btn_prev, "sim_btn_prev"},
        {w->btn_next, "sim_btn_next"},             {w->btn_confirm, "sim_btn_confirm"}};
    for (const auto& [widget, k] : texts) EXPECT_EQ(opt(widget, "-text"), t(k)) << k;
    // The wrapped header keeps its bracketed word with the word after it in Chinese and Japanese.
    EXPECT_EQ(opt(w->path() + ".top_bar.info", "-text"), keep_cjk_blanks(t("sim_hdr_info")));
    EXPECT_EQ(opt(w->hint_label, "-text"), "⌨ ← / →  |  1-9  |  B  |  F11  |  Enter  |  Esc");
    EXPECT_EQ(app.eval("winfo", "class", w->v_scroll), "TScrollbar");
    EXPECT_EQ(opt(w->canvas, "-bg"), std::string(pal.at("input_bg")));
    EXPECT_EQ(opt(w->btn_auto_clones, "-bg"), "#D97706");
    EXPECT_EQ(opt(w->btn_confirm, "-bg"), std::string(pal.at("success")));
    EXPECT_EQ(opt(w->btn_prev, "-state"), "disabled");
    EXPECT_EQ(opt(w->btn_next, "-state"), "normal");
    // Header from the left: counter, instruction, then the clone, auto-select and fullscreen buttons.
    EXPECT_LT(test::winfo(app, "x", w->btn_auto_clones), test::winfo(app, "x", w->btn_auto_all));
    EXPECT_LT(test::winfo(app, "x", w->btn_auto_all), test::winfo(app, "x", w->btn_fullscreen));
    EXPECT_LT(test::winfo(app, "x", w->chk_write_xmp), test::winfo(app, "x", w->chk_open_eyes));

    // Seven copies in rows of 3, 3 and 1; the first kept, and two more kept by hand.
    ASSERT_EQ(w->card_widgets.size(), 7u);
    const std::vector<std::pair<int, int>> cells = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}};
    for (std::size_t i = 0; i < 7; ++i) {
      const auto info = app.call({"grid", "info", w->card_widgets[i]}).as_list();
      std::map<std::string, std::string> m;
      for (std::size_t k = 0; k + 1 < info.size(); k += 2) m[info[k].str()] = info[k + 1].str();
      EXPECT_EQ(m["-row"], std::to_string(cells[i].first)) << i;
      EXPECT_EQ(m["-column"], std::to_string(cells[i].second)) << i;
    }
    key("3");
    key("6");
    EXPECT_EQ(header(*w, 0), t("sim_badge_keep"));
    EXPECT_EQ(header(*w, 1), t("sim_badge_discard"));
    EXPECT_EQ(header(*w, 2), t("sim_badge_keep"));
    EXPECT_EQ(opt(w->card_widgets[1], "-highlightbackground"), std::string(pal.at("btn_danger_bg")));
    EXPECT_EQ(opt(w->card_widgets[2], "-highlightbackground"), std::string(pal.at("success")));
    EXPECT_EQ(opt(w->card_widgets[0] + ".cap", "-text"), "IMG_0001.jpg");
    // The made-up photos cannot be read: their pictures fail and the cards say so.
    test::pump_until(app, [&] { return opt(w->card_widgets[0] + ".img", "-text") == t("sim_preview_unavail"); });
    EXPECT_EQ(opt(w->card_widgets[0] + ".img", "-text"), t("sim_preview_unavail"));
    EXPECT_EQ(opt(w->card_widgets[0] + ".play", "-text"), t("sim_btn_open_media"));
    shoot(fmt::format("cluster_review_7_copies_{}.png", theme));
    w.reset();
    win.lock()->_on_window_close_safe();
    settle();
    EXPECT_EQ(destroy_events, 1);
    if (owner_thread.joinable()) owner_thread.join();
  }
}

// ------------------------------------------------------------------------------ keys and clicks

TEST_F(ClusterReviewWindowTest, ArrowsStopAtTheEndsAndDigitsToggleTheCardsOfThePage) {
  auto w = open({2, 4, 3});
  key("Left");
  EXPECT_EQ(w->state().current_idx, 0u);
  key("Right");
  EXPECT_EQ(opt(w->lbl_counter, "-text"), "Cluster 2 of 3 (4 items)");
  EXPECT_EQ(opt(w->btn_prev, "-state"), "normal");
  key("Right");
  key("Right");
  EXPECT_EQ(w->state().current_idx, 2u);
  EXPECT_EQ(opt(w->btn_next, "-state"), "disabled");
  key("Left");
  ASSERT_EQ(w->state().current_idx, 1u);

  const auto& items = records[1]->items;
  for (const char* d : {"1", "2", "3", "4"}) key(d);
  // The first was kept and is now off; the other three are on.
  EXPECT_EQ(keep_of(1), (std::vector<std::string>{items[1], items[2], items[3]}));
  for (const char* d : {"5", "6", "7", "8", "9"}) key(d);
  EXPECT_EQ(keep_of(1).size(), 3u);
  key("2");  // a second press turns it back
  EXPECT_EQ(keep_of(1), (std::vector<std::string>{items[2], items[3]}));
  EXPECT_EQ(records[1]->extras.value("user_edited", false), true);
  EXPECT_FALSE(records[0]->extras.contains("user_edited"));

  w->_cluster_discard_all();
  EXPECT_TRUE(keep_of(1).empty());
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(header(*w, i), t_text("English", "sim_badge_discard"));
  app(w->btn_keep_all, "invoke");
  EXPECT_EQ(keep_of(1), items);
  app(w->btn_discard_all, "invoke");
  EXPECT_TRUE(keep_of(1).empty());
}

TEST_F(ClusterReviewWindowTest, ASingleClickTogglesAfterItsDelayUnlessADoubleClickOrAMoveComesFirst) {
  auto w = open({3, 3});
  const auto& items = records[0]->items;
  click(w->card_widgets[1] + ".hdr");
  settle(100);
  EXPECT_EQ(keep_of(0), (std::vector<std::string>{items[0]}));  // not yet
  settle(250);
  EXPECT_EQ(keep_of(0), (std::vector<std::string>{items[0], items[1]}));

  // A double click (and a right click) opens the preview at the card and toggles nothing.
  auto shown_in_lightbox = [&]() -> std::string {
    auto lb = w->_active_lightbox.lock();
    if (!lb) return "";
    EXPECT_EQ(lb->items, items);
    const std::string shown = lb->items.at(static_cast<std::size_t>(lb->current_idx));
    lb->_close_cleanly();
    settle(50);
    return shown;
  };
  click(w->card_widgets[2] + ".cap");
  click(w->card_widgets[2] + ".cap");
  settle(350);
  EXPECT_EQ(keep_of(0), (std::vector<std::string>{items[0], items[1]}));
  EXPECT_EQ(shown_in_lightbox(), items[2]);
  click(w->card_widgets[0], 3);
  settle(300);
  EXPECT_EQ(keep_of(0), (std::vector<std::string>{items[0], items[1]}));
  EXPECT_EQ(shown_in_lightbox(), items[0]);
  EXPECT_TRUE(w->_active_lightbox.expired());

  // A click, then → within the delay: nothing on either page.
  click(w->card_widgets[2] + ".img");
  key("Right");
  settle(350);
  EXPECT_EQ(keep_of(0), (std::vector<std::string>{items[0], items[1]}));
  EXPECT_EQ(keep_of(1), (std::vector<std::string>{records[1]->items[0]}));
  EXPECT_TRUE(w->_click_after_ids.empty());
}

TEST_F(ClusterReviewWindowTest, TheWheelScrollsTheCardsAndF11ThenEscapeTwiceLeavesFullscreenAndCloses) {
  auto w = open({24});
  app("wm", "geometry", w->path(), "1100x640");
  settle(200);
  auto top = [&] { return app.call({w->canvas, "yview"}).as_list().at(0).as_double(); };
  EXPECT_EQ(top(), 0.0);
  app("event", "generate", w->card_widgets[0] + ".cap", "<MouseWheel>", "-delta", -240);
  settle(40);
  const double after_down = top();
  EXPECT_GT(after_down, 0.0);
  app("event", "generate", w->canvas, "<MouseWheel>", "-delta", 120);
  settle(40);
  EXPECT_LT(top(), after_down);
  app("event", "generate", w->grid_frame, "<Button-5>");
  settle(40);
  EXPECT_GT(top(), 0.0);

  key("F11");
  settle(200);
  EXPECT_TRUE(w->_is_fullscreen);
  EXPECT_EQ(w->_pre_fs_state, "normal");
  EXPECT_FALSE(w->_pre_fs_geometry.empty());
  EXPECT_EQ(opt(w->btn_fullscreen, "-text"), t_text("English", "cur_btn_exit_fullscreen"));
  key("Escape");
  settle(200);
  EXPECT_FALSE(w->_is_fullscreen);
  EXPECT_EQ(opt(w->btn_fullscreen, "-text"), t_text("English", "cur_btn_fullscreen"));
  // What the window manager was asked, in order (Xvfb has none to obey it).
  const std::vector<std::pair<std::string, std::string>> asked = {
      {"-fullscreen", "1"}, {"-fullscreen", "0"}, {"geometry", w->_pre_fs_geometry}};
  EXPECT_EQ(w->wm_asked, asked);
  EXPECT_EQ(app.eval("winfo", "exists", win_path), "1");
  EXPECT_EQ(handbacks, 0);
  w.reset();
  key("Escape");
  settle();
  EXPECT_EQ(app.eval("winfo", "exists", win_path), "0");
  EXPECT_EQ(handbacks, 1);
  EXPECT_EQ(destroy_events, 1);
  EXPECT_TRUE(win.expired());
}

// ------------------------------------------------------------------------------ the hand-back

TEST_F(ClusterReviewWindowTest, ReturnHandsEveryClusterBackOnceAfterTheWindowIsGone) {
  auto w = open({3, 2, 4});
  key("2");  // cluster 1 keeps its first and second copies
  key("Right");
  key("1");  // cluster 2 keeps nothing
  app(w->chk_write_xmp, "invoke");
  const auto records_copy = records;
  w.reset();
  key("Return");
  settle();
  ASSERT_EQ(handbacks, 1);
  EXPECT_TRUE(handback_on_interface_thread);
  EXPECT_TRUE(window_gone_at_handback);
  EXPECT_EQ(destroy_events, 1);
  owner_thread.join();
  EXPECT_TRUE(owner_thread_ran);
  ASSERT_EQ(decisions.size(), 3u);
  EXPECT_EQ(decisions[0].keep_set, (std::set<std::string>{records[0]->items[0], records[0]->items[1]}));
  EXPECT_TRUE(decisions[1].keep_set.empty());
  EXPECT_EQ(decisions[2].keep_set, (std::set<std::string>{records[2]->items[0]}));
  for (const ClusterDecision& d : decisions) {
    EXPECT_TRUE(d.write_xmp);
    EXPECT_TRUE(d.extras.contains("scores"));
    EXPECT_TRUE(d.extras.contains("meta_cache"));
  }
  EXPECT_EQ(decisions[0].extras.value("user_edited", false), true);
  EXPECT_FALSE(decisions[2].extras.contains("user_edited"));
  EXPECT_EQ(decisions[0].cluster_id, "c1");
  EXPECT_EQ(decisions[0].items, records[0]->items);
  for (const auto& r : records) EXPECT_EQ(r->extras.value("write_xmp", false), true);

  // Later edits of the records do not reach the decisions.
  records[2]->keep_set->clear();
  records[2]->items.push_back("/late.jpg");
  EXPECT_EQ(decisions[2].keep_set.size(), 1u);
  EXPECT_EQ(decisions[2].items.size(), 4u);
}

TEST_F(ClusterReviewWindowTest, ASecondReturnOrACloseAfterConfirmingHandsNothingMore) {
  auto w = open({2, 2});
  w->_apply_and_close();
  settle();
  ASSERT_EQ(handbacks, 1);
  w->_apply_and_close(true);
  w->_on_window_close_safe();
  settle();
  EXPECT_EQ(handbacks, 1);
  EXPECT_EQ(destroy_events, 1);
}

TEST_F(ClusterReviewWindowTest, ClosingWithoutConfirmingHandsEveryCopyBackKept) {
  auto w = open({3, 2});
  key("1");  // the only kept copy of cluster 1 goes
  app(w->chk_write_xmp, "invoke");
  w.reset();
  app.eval("eval", app.eval("wm", "protocol", win_path, "WM_DELETE_WINDOW"));
  settle();
  ASSERT_EQ(handbacks, 1);
  EXPECT_TRUE(window_gone_at_handback);
  EXPECT_EQ(destroy_events, 1);
  ASSERT_EQ(decisions.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(decisions[i].keep_set, std::set<std::string>(records[i]->items.begin(), records[i]->items.end()));
    EXPECT_FALSE(decisions[i].write_xmp);
    EXPECT_EQ(keep_of(i), records[i]->items);  // the caller's records carry the full keep sets
  }
  // A later Return (or close) hands nothing.
  if (auto again = win.lock()) again->_apply_and_close();
  EXPECT_EQ(handbacks, 1);
}

TEST_F(ClusterReviewWindowTest, AnEmptyClusterListHandsBackAnEmptyList) {
  auto w = open({});
  EXPECT_TRUE(w->card_widgets.empty());
  w->_on_window_close_safe();
  settle();
  EXPECT_EQ(handbacks, 1);
  EXPECT_TRUE(decisions.empty());
}

TEST_F(ClusterReviewWindowTest, AKeepSetListOpensAsASetAndPostsAfterTheDestroyChangeNothing) {
  records.clear();
  auto c = cluster("c1", 3);
  c->keep_set = std::vector<std::string>{c->items[2], c->items[2], c->items[1]};
  c->extras["scores"] = JsonValue{{c->items[1], 0.9}, {c->items[2], 0.4}};
  ClusterReviewArgs a;
  a.clusters = {c};
  a.theme_cfg = find_palette("Dark");
  a.registry = &app._thread_registry;
  a.scorer = held.scorer();
  auto w = ClusterSimilarityModal::open(app, std::move(a)).lock();
  settle(100);
  EXPECT_EQ(*c->keep_set, (std::vector<std::string>{c->items[2], c->items[1]}));
  EXPECT_EQ(c->extras["scores"].size(), 2u);
  EXPECT_TRUE(c->extras["meta_cache"].is_object());
  EXPECT_EQ(opt(w->card_widgets[1] + ".hdr", "-text"), "✔ KEEP ★ BEST");
  EXPECT_EQ(opt(w->card_widgets[0] + ".hdr", "-text"), "✖ QUARANTINE");
  const std::string path = w->path();
  w->_schedule_cluster_redraw();
  w->_schedule_cluster_redraw();  // merged into the one posted
  w->_on_window_close_safe();     // no callback: the window just closes
  w.reset();
  settle();
  EXPECT_EQ(app.eval("winfo", "exists", path), "0");
}

TEST_F(ClusterReviewWindowTest, EscapeStopsTheEventAndReturnWaitsWhileAnAutomaticSelectionRuns) {
  auto w = open({2});
  // A binding on the "all" tag comes after the window's in Tk's order.
  int all_escapes = 0;
  int all_rights = 0;
  const std::string seen = app.create_command([&](const tk::Args& a) {
    if (a.size() > 1 && a[1] == "Escape") ++all_escapes;
    if (a.size() > 1 && a[1] == "Right") ++all_rights;
    return std::string();
  });
  app("bind", "all", "<Escape>", seen + " Escape");
  app("bind", "all", "<Right>", seen + " Right");
  key("Right");
  EXPECT_EQ(all_rights, 1);

  w->state().is_auto_selecting = true;
  key("Return");
  key("1");
  EXPECT_EQ(handbacks, 0);
  EXPECT_EQ(keep_of(0), (std::vector<std::string>{records[0]->items[0]}));
  w->state().is_auto_selecting = false;

  w.reset();
  key("Escape");
  EXPECT_EQ(all_escapes, 0);
  EXPECT_EQ(handbacks, 1);
  app("bind", "all", "<Escape>", "");
  app("bind", "all", "<Right>", "");
  app.delete_command(seen);
}

// In Japanese and Chinese, on a desktop's and a laptop's work area, at the opening size and at the
// window's minimum: the header's information line and every card's caption have their lines broken
// by the shared line breaker, never by Tk inside a word. English and French are shot beside them.
TEST_F(ClusterReviewWindowTest, EveryWrappedJapaneseOrChineseTextBreaksByItsRulesAtEverySize) {
  for (const auto& [sw, sh] : {std::pair{1920, 1040}, std::pair{1366, 728}}) {
    ScopedMonitorProvider screen(std::make_shared<StaticMonitorProvider>(
        std::vector<MonitorInfo>{MonitorInfo{{0, 0, sw, sh + 40}, {0, 0, sw, sh}}}));
    for (const auto& [lang, iso] :
         {std::pair{"日本語", "ja"}, std::pair{"中文 (简体)", "zh"}, std::pair{"English", "en"}, std::pair{"Français", "fr"}}) {
      auto w = open({4, 2}, "Dark", lang);
      for (const char* size : {"opening", "minimum"}) {
        SCOPED_TRACE(std::string(lang) + " " + size + " on " + std::to_string(sw));
        if (std::string(size) == "minimum") {
          const std::vector<tk::Obj> min = app.call({"wm", "minsize", w->path()}).as_list();
          app("wm", "geometry", w->path(), min[0].str() + "x" + min[1].str());
          settle(200);
        }
        std::vector<std::string> checked;
        for (const std::string& bad : test::tk_broken_cjk_labels(app, w->path(), &checked)) ADD_FAILURE() << bad;
        if (std::string(iso) == "ja" || std::string(iso) == "zh") {
          EXPECT_FALSE(checked.empty());
          EXPECT_NE(std::find(checked.begin(), checked.end(), w->path() + ".top_bar.info"), checked.end());
        }
        if (sw == 1366 && std::string(iso) != "zh") {
          shoot("cluster_review_" + std::string(iso) + "_" + (std::string(size) == "minimum" ? "minimum" : "1366") + ".png");
        }
      }
      w->_on_window_close_safe();
      settle();
      if (owner_thread.joinable()) owner_thread.join();  // the next window's hand-back starts another
    }
  }
}

// On a laptop's work area, at the opening size and shrunk as far as it goes, in English, French,
// Spanish and Japanese: the window's least size is worked out from its bars, so the counter, the
// instruction, every button and check box of the four bars show whole inside the window, with the
// cards still between them; the instruction takes a row of its own rather than a narrow column
// between the counter and the buttons.
TEST_F(ClusterReviewWindowTest, AtItsMinimumEveryBarShowsWholeInFourLanguages) {
  ScopedMonitorProvider screen(std::make_shared<StaticMonitorProvider>(
      std::vector<MonitorInfo>{MonitorInfo{{0, 0, 1366, 768}, {0, 0, 1366, 728}}}));
  for (const auto& [lang, iso] :
       {std::pair{"English", "en"}, std::pair{"Français", "fr"}, std::pair{"Español", "es"}, std::pair{"日本語", "ja"}}) {
    auto w = open({4, 2}, "Dark", lang);
    for (const char* size : {"opening", "1x1"}) {
      SCOPED_TRACE(std::string(lang) + " at " + size);
      if (std::string(size) != "opening") app("wm", "geometry", w->path(), size);
      settle(250);
      const std::string top = w->path() + ".top_bar";
      const std::string info = top + ".info";
      for (const std::string& bad : test::cut_bar_widgets(
               app, w->path(), {top, w->path() + ".sub_bar", w->path() + ".act_bar", w->path() + ".nav_bar"})) {
        ADD_FAILURE() << bad;
      }
      for (const std::string& bad : test::tk_broken_cjk_labels(app, w->path())) ADD_FAILURE() << bad;
      EXPECT_EQ(opt(w->lbl_counter, "-text").empty(), false);
      // The instruction is never squeezed to a column a few words wide, and the cards keep room.
      EXPECT_GE(test::winfo(app, "width", info), 250) << opt(info, "-text");
      EXPECT_LE(test::winfo(app, "height", top), 140);
      EXPECT_GE(test::winfo(app, "height", w->path() + ".body"), 150);
      shoot("cluster_review_bars_" + std::string(iso) + "_" + (std::string(size) == "1x1" ? "minimum" : "1366") + ".png");
    }
    w->_on_window_close_safe();
    settle();
    if (owner_thread.joinable()) owner_thread.join();
  }
}
