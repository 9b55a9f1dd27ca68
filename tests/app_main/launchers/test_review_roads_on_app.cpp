// Every road out of the similarity review on the real main window with the real review window:
// near-duplicate photos made with libvips, their clusters brought back from the clusters cache
// as at start-up, the review opened from its button with the pointer. After each road both flags
// are down and a click on "Execute Organization" starts a run; from the window's destroy to the
// end of the apply no run start is accepted.

#include <gtest/gtest.h>
#include <vips/vips8>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "curation/similarity_detection/photo_scenes.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/ui_modals/history_similarity/cluster_review/cluster_similarity_modal.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "support/screenshot.hpp"
#include "support/xtest_input.hpp"

using namespace kestrix;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kRunTriggered = "\u26A1 Execute Organization triggered";

void ensure_vips() {
  static std::once_flag once;
  std::call_once(once, [] { VIPS_INIT("kestrix-test"); });
}

class RoadsApp : public KestrixApp {
 public:
  RoadsApp() {
    auto d = std::make_unique<ScriptedWindowDialogs>();
    dialogs = d.get();
    _set_window_dialogs(std::move(d));
  }
  ~RoadsApp() override { _thread_registry.close(); }
  void _check_incomplete_session_on_startup() override {}
  void _schedule_system_shutdown() override { ++shutdowns; }
  // The real apply, held while the test tries to start a run, or failing when asked.
  void _apply_similar_decisions(const std::vector<ClusterDecision>& clusters, const std::string& dst_root,
                                const std::optional<ExecutionSnapshot>& snap) override {
    if (hold_apply.exchange(false)) {
      in_apply = true;
      const auto until = std::chrono::steady_clock::now() + 20s;
      while (!release_apply.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    }
    ++applies;
    if (fail_apply) throw std::runtime_error("disk full");
    KestrixApp::_apply_similar_decisions(clusters, dst_root, snap);
  }
  ScriptedWindowDialogs* dialogs = nullptr;
  std::atomic<int> shutdowns{0};
  std::atomic<int> applies{0};
  std::atomic<bool> fail_apply{false};
  std::atomic<bool> hold_apply{false};
  std::atomic<bool> in_apply{false};
  std::atomic<bool> release_apply{false};
};

RoundedButton& button(const std::shared_ptr<tk::Widget>& w) { return *dynamic_cast<RoundedButton*>(w.get()); }

void settle(KestrixApp& app, std::chrono::milliseconds d = 200ms) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    if (!app.do_one_event(false)) std::this_thread::sleep_for(1ms);
  }
}

std::string pane_text(KestrixApp& app) { return app.eval(app.txt_log, "get", "1.0", "end-1c"); }

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

int winfo(KestrixApp& app, const char* what, const std::string& path) {
  return static_cast<int>(app.call({"winfo", what, path}).as_int());
}

// A press and release of the left button in the middle of the widget, as a person clicks.
void click(KestrixApp& app, const std::string& path) {
  app.update();
  ASSERT_EQ(app.eval("winfo", "viewable", path), "1") << path;
  const int x = winfo(app, "rootx", path) + winfo(app, "width", path) / 2;
  const int y = winfo(app, "rooty", path) + winfo(app, "height", path) / 2;
  ASSERT_LT(x, winfo(app, "screenwidth", ".")) << path;
  ASSERT_LT(y, winfo(app, "screenheight", ".")) << path << " is below the screen";
  test::xtest_click_at(x, y);
  settle(app);
}

// What the launcher handed the review window and the window it made.
struct ReviewSeen {
  std::optional<ClusterReviewOpenRequest> request;
  std::weak_ptr<ClusterSimilarityModal> window;
  std::string path;
  bool break_palette = false;  // the window is given no palette, so that its construction fails
};

void open_real_review_windows(RoadsApp& app, ReviewSeen& seen) {
  app._feature_windows.open_cluster_review = [&seen](ClusterReviewWindowHost a, ClusterReviewOpenRequest r) {
    seen.request = r;
    ClusterReviewArgs args;
    args.clusters = r.clusters;
    args.theme_cfg = seen.break_palette ? nullptr : r.theme_cfg;
    args.on_finish_callback = r.on_finish_callback;
    args.initial_open_eyes = r.initial_open_eyes;
    args.on_open_eyes_changed = r.on_open_eyes_changed;
    args.lang = r.lang;
    args.on_auto_isolate_clones = r.on_auto_isolate_clones;
    seen.window = ClusterSimilarityModal::open(a.text.interp(), std::move(args));
    const auto w = seen.window.lock();
    seen.path = w ? w->path() : std::string();
    return seen.path;
  };
}

class ReviewRoadsTest : public test::FreshHome {
 protected:
  fs::path dst() const { return home.path() / "Library"; }
  fs::path photos() const { return dst() / "2023" / "05"; }

  // Three planted scenes with copies (re-encoded and resized, brightened, a burst frame), their
  // clusters written to the clusters cache and read back from it as the start-up does.
  void pend_from_cache(RoadsApp& app) {
    ensure_vips();
    scenes = test::make_planted_scenes(photos(), 3, 7);
    ASSERT_EQ(scenes.planted.size(), 3u);
    std::vector<SimilarityCluster> clusters;
    for (std::size_t i = 0; i < scenes.planted.size(); ++i) {
      SimilarityCluster c;
      c.cluster_id = "scene" + std::to_string(i);
      c.items = scenes.planted[i];
      clusters.push_back(c);
    }
    app.var_dst.set(dst().string());
    app._save_pending_clusters_cache(clusters, dst().string(), "photos");
    ASSERT_TRUE(fs::exists(app.clusters_cache_path));
    {
      std::lock_guard<std::mutex> lock(app._pending_clusters_lock);
      app.pending_similarity_clusters.clear();
    }
    app._restore_pending_clusters_if_available();
    {
      std::lock_guard<std::mutex> lock(app._pending_clusters_lock);
      ASSERT_EQ(app.pending_similarity_clusters.size(), 3u);
    }
    test::pump_until(app, [&] { return pane_text(app).find("Restored 3 pending Phase 3") != std::string::npos; });
    ASSERT_NE(pane_text(app).find("Restored 3 pending Phase 3 similarity cluster(s)"), std::string::npos);
    // The run that the last click starts: the similarity pass alone over the library.
    app.var_exec_p1.set(false);
    app.var_exec_p2.set(false);
    app.var_exec_p3.set(true);
  }

  // Opens the review with the pointer on the Phase 3 curation button.
  void open_review(RoadsApp& app, ReviewSeen& seen) {
    test::pump_until(app, [&] { return app.eval("winfo", "viewable", ".") == "1"; });
    test::pump_until(app, [&] { return app.ui.btn_curate_p3->_state == "normal"; });
    ASSERT_EQ(app.ui.btn_curate_p3->_state, "normal");
    click(app, app.ui.btn_curate_p3->path());
    test::pump_until(app, [&] { return seen.request.has_value(); });
    ASSERT_TRUE(seen.request.has_value()) << "the Phase 3 button opened no review";
  }

  // A run start tried from inside the window's own <Destroy>, before anything else of the
  // closing has run.
  void try_run_at_destroy(RoadsApp& app, const std::string& win) {
    const std::string cmd = app.interp().create_command([this, &app, win](const tk::Args& a) -> std::string {
      if (a.size() > 1 && a[1] == win) {
        ++destroy_attempts;
        app._start_unified_execution_flow();
        started_at_destroy = started_at_destroy || app.is_processing.load() || app._preflight_preparing.load();
      }
      return {};
    });
    app.eval("bind", win, "<Destroy>", "+" + cmd + " %W");
  }

  // While the apply is held: the run button, the run start and a second review all refused.
  void refused_while_applying(RoadsApp& app) {
    test::pump_until(app, [&] { return app.in_apply.load(); });
    ASSERT_TRUE(app.in_apply.load()) << "the apply never began";
    settle(app, 100ms);
    EXPECT_TRUE(app.is_processing.load());
    EXPECT_EQ(button(app.btn_execute_org)._state, "disabled");
    click(app, button(app.btn_execute_org).path());
    app._start_unified_execution_flow();
    const std::size_t reviews = opened_reviews(app);
    app._open_phase3_curator();
    EXPECT_EQ(opened_reviews(app), reviews) << "a second review of the same clusters opened";
    settle(app, 100ms);
    EXPECT_EQ(count_of(pane_text(app), kRunTriggered), 0) << "a run start was accepted during the apply";
    app.release_apply = true;
  }

  std::size_t opened_reviews(RoadsApp& app) {
    std::size_t n = 0;
    for (const tk::Obj& w : app.call({"winfo", "children", "."}).as_list()) {
      if (w.str().find("kx_cluster_review") != std::string::npos) ++n;
    }
    return n;
  }

  void wait_idle(RoadsApp& app) {
    test::pump_until(app, [&] { return !app.is_processing.load() && !app._sim_modal_open.load() && !app._active_worker_alive(); });
    settle(app);
  }

  // The real review window opened on the clusters pending from the cache.
  std::shared_ptr<ClusterSimilarityModal> review_from_cache(RoadsApp& app, ReviewSeen& seen) {
    open_real_review_windows(app, seen);
    pend_from_cache(app);
    open_review(app, seen);
    return seen.window.lock();
  }

  // The window's Confirm clicked while the apply is held: the window goes, a run start at its
  // destroy and during the apply is refused, then the apply ends.
  void confirm_while_applies_wait(RoadsApp& app, std::shared_ptr<ClusterSimilarityModal>& w) {
    try_run_at_destroy(app, w->path());
    app.hold_apply = true;
    click(app, w->btn_confirm);
    w.reset();
    test::pump_until(app, [&] { return destroy_attempts > 0; });
    EXPECT_EQ(destroy_attempts, 1);
    refused_while_applying(app);
    wait_idle(app);
  }

  // No cluster pending, their cache gone, the window ready, and a run accepted.
  void cleared_and_ready(RoadsApp& app) {
    EXPECT_EQ(pending(app), 0u);
    EXPECT_FALSE(fs::exists(app.clusters_cache_path));
    EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), "Ready to operate.");
    run_is_accepted(app);
  }

  // Both flags down, the run button free, and a click on it starts a run that ends.
  void run_is_accepted(RoadsApp& app) {
    wait_idle(app);
    EXPECT_FALSE(app._sim_modal_open.load());
    EXPECT_FALSE(app.is_processing.load());
    EXPECT_FALSE(started_at_destroy) << "a run start was accepted at the window's destroy";
    EXPECT_EQ(count_of(pane_text(app), kRunTriggered), 0);
    ASSERT_EQ(button(app.btn_execute_org)._state, "normal");
    click(app, button(app.btn_execute_org).path());
    test::pump_until(app, [&] { return count_of(pane_text(app), kRunTriggered) > 0; });
    std::string shown;
    for (const auto& d : app.dialogs->shown()) shown += d.text + "\n";
    EXPECT_EQ(count_of(pane_text(app), kRunTriggered), 1) << "Execute Organization was not accepted\n" << shown << pane_text(app);
    test::pump_events_until(app, [&] { return !app.is_processing.load() && !app._active_worker_alive(); }, 120000);
    settle(app);
    EXPECT_FALSE(app.is_processing.load());
    EXPECT_EQ(button(app.btn_execute_org)._state, "normal");
  }

  std::size_t pending(RoadsApp& app) {
    std::lock_guard<std::mutex> lock(app._pending_clusters_lock);
    return app.pending_similarity_clusters.size();
  }

  // Where a file of the library went: its one path under the destination, "" when none.
  std::string found_under_dst(const std::string& original) {
    const std::string name = fs::path(original).filename().string();
    std::string at;
    for (const auto& e : fs::recursive_directory_iterator(dst())) {
      if (e.is_regular_file() && e.path().filename() == name) at = e.path().string();
    }
    return at;
  }

  test::PlantedScenes scenes;
  int destroy_attempts = 0;
  bool started_at_destroy = false;
};

}  // namespace

TEST_F(ReviewRoadsTest, ConfirmedDecisionsMoveTheDiscardedCopyAndFreeTheWindow) {
  RoadsApp app;
  ReviewSeen seen;
  auto w = review_from_cache(app, seen);
  ASSERT_TRUE(w);
  ASSERT_EQ(seen.request->clusters.size(), 3u);
  EXPECT_TRUE(app._sim_modal_open.load());
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", w->path()) == "1"; });
  settle(app);
  test::grab_window(app, w->path()).save_png(test::screenshot_dir() + "/review_roads_window.png");

  // A child widget's destroy leaves the flag alone.
  ASSERT_EQ(app.eval("winfo", "exists", w->hint_label), "1");
  app.eval("destroy", w->hint_label);
  settle(app);
  EXPECT_TRUE(app._sim_modal_open.load());
  app._start_unified_execution_flow();
  EXPECT_EQ(count_of(pane_text(app), kRunTriggered), 0) << "a run started while the review is open";

  // The background scoring keeps each scene's best-scored copy unless the user edited it: wait
  // for it, so the keep sets read below are the ones the confirm hands over.
  const auto all_scored = [&] {
    std::lock_guard<std::mutex> lock(w->state().cluster_lock);
    for (const auto& c : w->state().clusters) {
      if (!c || !c->scored.value_or(false)) return false;
    }
    return true;
  };
  test::pump_until(app, all_scored);
  ASSERT_TRUE(all_scored());

  // The first scene keeps its original and lets its re-encoded copy go.
  const std::string original = scenes.planted[0][0];
  const std::string copy = scenes.planted[0][1];
  w->_cluster_keep_all();
  w->_toggle_keep_item(copy);
  // What the window shows kept for every other scene.
  std::set<std::string> shown_kept;
  {
    std::lock_guard<std::mutex> lock(w->state().cluster_lock);
    for (const auto& c : w->state().clusters) shown_kept.insert(c->keep_set.begin(), c->keep_set.end());
  }
  confirm_while_applies_wait(app, w);

  EXPECT_EQ(app.applies.load(), 1);
  EXPECT_TRUE(fs::exists(original));
  EXPECT_FALSE(fs::exists(copy));
  const std::string moved = found_under_dst(copy);
  EXPECT_FALSE(moved.empty()) << "the discarded copy is nowhere in the library";
  EXPECT_TRUE(fs::exists(scenes.planted[0][2]));
  // The scenes left as the window showed them keep the copy it marked (one each, the best
  // scored); the others are set aside in the library.
  for (std::size_t i = 1; i < scenes.planted.size(); ++i) {
    std::size_t kept = 0;
    for (const std::string& p : scenes.planted[i]) {
      if (shown_kept.count(p) != 0) {
        ++kept;
        EXPECT_TRUE(fs::exists(p)) << p;
      } else {
        EXPECT_FALSE(fs::exists(p)) << p;
        EXPECT_FALSE(found_under_dst(p).empty()) << p << " is nowhere in the library";
      }
    }
    EXPECT_EQ(kept, 1u) << "scene " << i;
  }
  cleared_and_ready(app);
  // Every cluster decided: the Phase 3 curation button is locked again.
  EXPECT_EQ(app.ui.btn_curate_p3->_state, "disabled");
}

TEST_F(ReviewRoadsTest, TheCloseButtonKeepsEveryCopyAndClearsThePendingClusters) {
  RoadsApp app;
  ReviewSeen seen;
  auto w = review_from_cache(app, seen);
  ASSERT_TRUE(w);
  try_run_at_destroy(app, w->path());
  app.hold_apply = true;
  // What the window manager's close button runs.
  app.eval("eval", app.eval("wm", "protocol", w->path(), "WM_DELETE_WINDOW"));
  w.reset();
  EXPECT_EQ(destroy_attempts, 1);
  refused_while_applying(app);
  wait_idle(app);
  EXPECT_EQ(app.applies.load(), 1);
  for (const auto& f : scenes.files) EXPECT_TRUE(fs::exists(f)) << f;
  cleared_and_ready(app);
}

TEST_F(ReviewRoadsTest, ACloneIsolationResolvingEveryClusterEndsWithoutAHandOff) {
  RoadsApp app;
  ReviewSeen seen;
  auto w = review_from_cache(app, seen);
  ASSERT_TRUE(w);
  // The window's clone-isolation thread: every copy isolated, nothing left to review.
  std::vector<ClusterDecision> isolated;
  for (const auto& c : seen.request->clusters) {
    ClusterDecision d = cluster_decision_of(*c, {c->items.front()});
    isolated.push_back(d);
  }
  std::atomic<bool> isolation_done{false};
  std::thread clone_thread([&] {
    seen.request->on_auto_isolate_clones(isolated, {});
    isolation_done = true;
  });
  test::pump_events_until(app, [&] { return isolation_done.load(); }, 60000);
  clone_thread.join();
  EXPECT_EQ(pane_text(app).find("Error auto-isolating"), std::string::npos);
  EXPECT_FALSE(app.is_processing.load()) << "the live isolation locked the main window";
  EXPECT_TRUE(app._sim_modal_open.load());
  EXPECT_EQ(pending(app), 0u);
  EXPECT_FALSE(fs::exists(app.clusters_cache_path));
  // With nothing left the window closes itself and hands nothing over.
  try_run_at_destroy(app, w->path());
  app.eval("destroy", w->path());
  w.reset();
  EXPECT_EQ(destroy_attempts, 1);
  wait_idle(app);
  EXPECT_EQ(app.applies.load(), 1);
  for (const auto& group : scenes.planted) {
    EXPECT_TRUE(fs::exists(group.front()));
    for (std::size_t i = 1; i < group.size(); ++i) {
      EXPECT_FALSE(fs::exists(group[i])) << group[i];
      EXPECT_FALSE(found_under_dst(group[i]).empty()) << group[i] << " is nowhere in the library";
    }
  }
  run_is_accepted(app);
}

TEST_F(ReviewRoadsTest, AWindowThatCannotBeBuiltLeavesTheClustersPending) {
  RoadsApp app;
  ReviewSeen seen;
  seen.break_palette = true;
  open_real_review_windows(app, seen);
  pend_from_cache(app);
  open_review(app, seen);
  EXPECT_TRUE(seen.path.empty());
  EXPECT_EQ(opened_reviews(app), 0u);
  EXPECT_FALSE(app._sim_modal_open.load());
  test::pump_until(app, [&] { return pane_text(app).find("Failed opening Phase 3") != std::string::npos; });
  EXPECT_NE(pane_text(app).find("\u274C Failed opening Phase 3 Similarity Modal: the cluster review window needs a palette"),
            std::string::npos);
  EXPECT_EQ(pending(app), 3u);
  EXPECT_TRUE(fs::exists(app.clusters_cache_path));
  EXPECT_EQ(app.applies.load(), 0);
  run_is_accepted(app);
}

TEST_F(ReviewRoadsTest, ADecisionThreadThatCannotStartUnlocksTheWindowWithTheError) {
  RoadsApp app;
  ReviewSeen seen;
  open_real_review_windows(app, seen);
  pend_from_cache(app);
  app._decision_thread_start = [](std::string, platform::ThreadRegistry::Body) -> bool {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  open_review(app, seen);
  auto w = seen.window.lock();
  ASSERT_TRUE(w);
  try_run_at_destroy(app, w->path());
  click(app, w->btn_confirm);
  w.reset();
  test::pump_until(app, [&] { return destroy_attempts > 0; });
  EXPECT_EQ(destroy_attempts, 1);
  wait_idle(app);
  EXPECT_EQ(app.applies.load(), 0);
  EXPECT_NE(pane_text(app).find("\u274C Error applying Phase 3 similarity decisions: cannot start its thread"),
            std::string::npos);
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), "Error");
  for (const auto& f : scenes.files) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_EQ(pending(app), 3u);
  EXPECT_TRUE(fs::exists(app.clusters_cache_path));
  app._decision_thread_start = nullptr;
  run_is_accepted(app);
}

TEST_F(ReviewRoadsTest, AFailingApplyShowsTheErrorAndOffersTheClustersAgain) {
  RoadsApp app;
  ReviewSeen seen;
  open_real_review_windows(app, seen);
  pend_from_cache(app);
  app.fail_apply = true;
  open_review(app, seen);
  auto w = seen.window.lock();
  ASSERT_TRUE(w);
  confirm_while_applies_wait(app, w);
  EXPECT_EQ(app.applies.load(), 1);
  EXPECT_NE(pane_text(app).find("\u274C Error applying Phase 3 similarity decisions: disk full"), std::string::npos);
  ASSERT_EQ(app.dialogs->shown("error").size(), 1u);
  EXPECT_EQ(app.dialogs->shown("error")[0].text, "Failed applying Phase 3 decisions: disk full");
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), "Error");
  for (const auto& f : scenes.files) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_EQ(pending(app), 3u);
  EXPECT_TRUE(fs::exists(app.clusters_cache_path));
  run_is_accepted(app);
}
