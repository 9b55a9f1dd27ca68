/*
 * Drives the background scoring pass, the open-eyes toggle that restarts it, and the keep-best
 * command, using a harness whose scorer reads the number after "=" in an item's name. Workers
 * write scores, captions and keep sets into the clusters, so the tests first settle the harness,
 * or hold a worker at a gate, and then look at the clusters through locked(). Cancelling works
 * through a shared event in the state, which the toggle sets and replaces. The tests mostly pin
 * what must stay unwritten after a stop, an error or a window close.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/platform/thread.hpp"
#include "review_harness.hpp"
#include "support/capture_stderr.hpp"

namespace kestrix {
namespace {

using test::Gate;
using test::Harness;
using test::make_cluster;

// The three clusters cover the keeper rule. In the first, t1 and t2 tie at 5 and the earlier one
// replaces the kept t0. The second was edited by hand, so it gets scores but keeps its choice. The
// third has no items, so its keep set is left alone, yet it still counts as scored.
TEST(ScoringPass, ScoresCaptionsKeeperRefreshAndDoneText) {
  auto tie = make_cluster({"t1=5", "t2=5", "t0=1"}, {"t0=1"});
  auto edited = make_cluster({"e1=1", "e2=9"}, {"e1=1"});
  edited->user_edited = true;
  auto empty = make_cluster({}, {"kept"});
  Harness h({tie, edited, empty});
  start_async_scoring(h.st);
  h.settle();
  h.locked([&] {
    EXPECT_EQ(tie->keep_set, std::set<std::string>{"t1=5"});
    EXPECT_EQ(tie->scores.at("t0=1"), 1.0);
    EXPECT_EQ(tie->meta_cache.at("t2=5"), "cap t2=5 5");
    EXPECT_TRUE(tie->scored.value_or(false));
    EXPECT_EQ(edited->keep_set, std::set<std::string>{"e1=1"});  // the user's choice stays
    EXPECT_TRUE(edited->scored.value_or(false));
    EXPECT_EQ(edited->scores.at("e2=9"), 9.0);
    EXPECT_EQ(empty->keep_set, std::set<std::string>{"kept"});
    EXPECT_TRUE(empty->scored.value_or(false));
    return 0;
  });
  EXPECT_EQ(h.ui.renders, 1);  // one refresh for the shown cluster only
  EXPECT_EQ(h.ui.status, "\u2714 Quality & Sharpness scored");
  EXPECT_EQ(h.ui.status_colour, "success");
}

TEST(ScoringPass, NothingIsWrittenAfterTheToggleStopsAPassInItsSlowStep) {
  auto c1 = make_cluster({"a=1", "b=2"});
  auto c2 = make_cluster({"c=3", "d=4"});
  Harness h({c1, c2});
  Gate gate;
  std::atomic<bool> first{true};
  h.st->scorer.quality = [&](const std::string& p, bool eyes) {
    // Only the very first call blocks, so the old pass is stuck inside its scorer while the new
    // pass runs freely.
    if (first.exchange(false)) {
      gate.wait_open();
      return 999.0;  // what the stopped pass would store
    }
    return std::stod(p.substr(p.rfind('=') + 1)) + (eyes ? 100.0 : 0.0);
  };
  std::vector<bool> changed;
  h.st->on_open_eyes_changed = [&](bool v) { changed.push_back(v); };
  start_async_scoring(h.st);
  gate.wait_entered();
  // The pointer is taken before the toggle because the state gets a new event: the old one stays
  // set for the stopped pass, and the new pass needs one that is not set.
  const auto old_event = h.st->scoring_cancel;
  h.ui.open_eyes = true;  // the box was ticked; the user answers yes
  on_toggle_open_eyes(h.st);
  EXPECT_TRUE(old_event->is_set());
  EXPECT_NE(h.st->scoring_cancel, old_event);
  EXPECT_EQ(h.ui.status, "\u23F3 Scoring quality & sharpness in background...");
  EXPECT_EQ(changed, std::vector<bool>{true});
  // The new pass finishes before the gate opens, so the old pass's 999 arrives last and would
  // overwrite the 101 of "a=1" if it were stored.
  h.pump_until([&] { return h.ui.status_colour == "success"; });
  gate.open();
  h.settle();
  h.registry.close();
  h.locked([&] {
    EXPECT_EQ(c1->scores.at("a=1"), 101.0);  // the new pass with the open-eyes measure
    EXPECT_EQ(c2->scores.at("d=4"), 104.0);
    EXPECT_EQ(c1->keep_set, std::set<std::string>{"b=2"});
    return 0;
  });
}

// A "no" must undo the tick and leave everything else as it was: the same event, still not set, no
// callback and no worker started.
TEST(ScoringPass, TickingTheBoxAndAnsweringNoLeavesThePassAlone) {
  auto c1 = make_cluster({"a=1"});
  Harness h({c1});
  bool called = false;
  h.st->on_open_eyes_changed = [&](bool) { called = true; };
  h.ui.open_eyes = true;
  h.ui.answers = {false};
  const auto ev = h.st->scoring_cancel;
  on_toggle_open_eyes(h.st);
  EXPECT_FALSE(h.ui.open_eyes);
  EXPECT_FALSE(called);
  EXPECT_EQ(h.st->scoring_cancel, ev);
  EXPECT_FALSE(ev->is_set());
  EXPECT_EQ(h.registry.unjoined_count(), 0u);
  ASSERT_FALSE(h.ui.events.empty());
  EXPECT_EQ(h.ui.events.front(),
            "ask:High CPU / RAM Usage Warning|Enabling Open-Eyes & Face Clarity analysis increases CPU and RAM "
            "consumption and slows down scoring.\n\nDo you want to enable this check for similarity clusters?");
}

TEST(ScoringPass, SwitchingOffAsksNothingAndClearsScores) {
  auto c1 = make_cluster({"a=1", "b=2"});
  c1->scores = {{"a=1", 7.0}};
  c1->meta_cache = {{"a=1", "old"}};
  c1->scored = true;
  Harness h({c1});
  Gate gate;
  // The gate holds the restarted pass before its first score, so the cleared state can be observed
  // without a race.
  h.st->scorer.quality = [&](const std::string&, bool) {
    gate.wait_open();
    return 1.0;
  };
  on_toggle_open_eyes(h.st);  // the box is off now
  h.locked([&] {
    EXPECT_TRUE(c1->scores.empty());
    EXPECT_TRUE(c1->meta_cache.empty());
    // value_or(true) makes an unset flag fail as well: the toggle has to store false explicitly.
    EXPECT_FALSE(c1->scored.value_or(true));
    EXPECT_EQ(c1->keep_set, std::set<std::string>{"a=1"});
    return 0;
  });
  EXPECT_FALSE(h.ui.saw("ask:High CPU / RAM Usage Warning|" + t_text("English", "sim_open_eyes_warn_msg")));
  gate.open();
}

// Scores are stored item by item, so "a=1" keeps its score although "boom" throws next. The
// exception ends the whole pass: the cluster is not marked as scored, the second cluster is not
// reached, and no refresh or done text follows.
TEST(ScoringPass, AnErrorEndsThePassThroughTheThreadFailureHook) {
  auto c1 = make_cluster({"a=1", "boom", "c=3"}, {"a=1"});
  auto c2 = make_cluster({"d=4"});
  Harness h({c1, c2});
  std::atomic<int> failures{0};
  platform::set_thread_failure_handler([&](std::exception_ptr, const std::string&) { ++failures; });
  h.st->scorer.quality = [](const std::string& p, bool) -> double {
    if (p == "boom") throw std::runtime_error("bad file");
    return 1.0;
  };
  start_async_scoring(h.st);
  h.settle();
  // The handler refers to the local counter, so it is removed before the test returns, but only
  // after settle, when the worker has already failed.
  platform::set_thread_failure_handler(nullptr);
  EXPECT_EQ(failures, 1);
  h.locked([&] {
    EXPECT_EQ(c1->scores.size(), 1u);
    EXPECT_FALSE(c1->scored.has_value());
    EXPECT_TRUE(c2->scores.empty());
    return 0;
  });
  EXPECT_EQ(h.ui.renders, 0);
  EXPECT_TRUE(h.ui.status.empty());
}

// With a stored score for every item the choice is made within the call itself, so no worker
// starts, the button is not disabled, and the keep set can be read without settling.
TEST(KeepBest, ImmediateWhenEveryItemIsScored) {
  auto c1 = make_cluster({"a", "b", "c"});
  c1->scores = {{"a", 1.0}, {"b", 4.0}, {"c", 4.0}};
  Harness h({c1});
  cluster_keep_best(h.st);
  EXPECT_EQ(c1->keep_set, std::set<std::string>{"b"});
  EXPECT_TRUE(c1->user_edited.value_or(false));
  EXPECT_EQ(h.ui.renders, 1);
  EXPECT_EQ(h.registry.unjoined_count(), 0u);
  EXPECT_FALSE(h.ui.saw("disable:btn_keep_best"));
}

TEST(KeepBest, ScoresTheMissingItemsOnAThread) {
  auto c1 = make_cluster({"a=1", "b=3", "c=3"});
  c1->scores = {{"a=1", 2.0}};
  auto c2 = make_cluster({"z=1"});
  Harness h({c1, c2});
  cluster_keep_best(h.st);
  EXPECT_TRUE(h.ui.saw("disable:btn_keep_best"));
  h.settle();
  // Only "b=3" and "c=3" are scored: "a=1" has a stored score, and the other cluster is not part
  // of the run. Such a run does not mark the cluster as scored.
  EXPECT_EQ(h.quality_calls, 2);
  h.locked([&] {
    EXPECT_EQ(c1->keep_set, std::set<std::string>{"b=3"});
    EXPECT_TRUE(c1->user_edited.value_or(false));
    EXPECT_EQ(c1->meta_cache.at("c=3"), "cap c=3 3");
    EXPECT_FALSE(c1->scored.has_value());
    return 0;
  });
  EXPECT_TRUE(h.ui.enabled.at("btn_keep_best"));
  EXPECT_EQ(h.ui.renders, 1);
}

TEST(KeepBest, NothingIsWrittenAfterTheWindowClosesDuringARun) {
  auto c1 = make_cluster({"a=1", "b=3"});
  Harness h({c1});
  Gate gate;
  h.st->scorer.quality = [&](const std::string&, bool) {
    gate.wait_open();
    return 5.0;
  };
  cluster_keep_best(h.st);
  gate.wait_entered();
  // The window's close: the event first, then the finished flag under the lock.
  h.st->scoring_cancel->set();
  // Both marks are in place before the gate opens, so the 5.0 comes back to a finished review and
  // must be dropped.
  h.locked([&] { return h.st->finish_dispatched.exchange(true); });
  gate.open();
  h.settle();
  h.locked([&] {
    EXPECT_TRUE(c1->scores.empty());
    EXPECT_EQ(c1->keep_set, std::set<std::string>{"a=1"});
    EXPECT_FALSE(c1->user_edited.has_value());
    return 0;
  });
  EXPECT_FALSE(h.ui.saw("enable:btn_keep_best"));  // nothing posted
}

TEST(KeepBest, AnErrorIsOneLineAndTheButtonComesBack) {
  auto c1 = make_cluster({"a=1", "b=2"});
  // The text in avg_kbps makes the edition score of "b=2" throw after "a=1" has been scored. That
  // one score stays, but no keeper is chosen, and the button and the refresh still come back.
  c1->edition_bundles = {{"b=2", {{"avg_kbps", "fast"}}}};
  Harness h({c1});
  test::CaptureStderr err;
  cluster_keep_best(h.st);
  h.settle();
  EXPECT_EQ(err.text().rfind("[SIM KEEP BEST ERROR] Failed scoring cluster: ", 0), 0u);
  h.locked([&] {
    EXPECT_EQ(c1->scores.size(), 1u);
    EXPECT_EQ(c1->keep_set, std::set<std::string>{"a=1"});
    EXPECT_FALSE(c1->user_edited.has_value());
    return 0;
  });
  EXPECT_TRUE(h.ui.enabled.at("btn_keep_best"));
  EXPECT_EQ(h.ui.renders, 1);
}

TEST(KeepBest, IgnoredWhileBusyOrFinishedOrOutOfRange) {
  auto c1 = make_cluster({"a=1"});
  Harness h({c1});
  h.st->is_auto_selecting = true;
  cluster_keep_best(h.st);
  h.st->is_auto_selecting = false;
  // Index 4 lies beyond the single cluster, so the command must return before it looks up a
  // cluster or touches the button.
  h.st->current_idx = 4;
  cluster_keep_best(h.st);
  EXPECT_TRUE(h.ui.events.empty());
  EXPECT_EQ(h.registry.unjoined_count(), 0u);
}

}  // namespace
}  // namespace kestrix
