/*
 * Drives the two long runs over the review clusters, picking a best item everywhere and isolating
 * clones, and checks what they do to the window, the clusters and the owner callback. The run
 * tests build a Harness, give it a scripted scorer or clone splitter where needed, and start the
 * run on the test's own thread, which also plays the interface thread. Work finished on other
 * threads comes back as posted calls, so its effect on the window shows only after pump_until or
 * settle has run the queue. A Gate holds a worker in mid-task, so that a test can change the
 * window's state at a known point.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "review_harness.hpp"
#include "support/capture_stderr.hpp"

namespace kestrix {
namespace {

using test::Gate;
using test::Harness;
using test::make_cluster;

// Compared as a whole vector, so both the set of ten controls and the order of disabling count.
// Both kinds of run must match it.
const std::vector<std::string> kRunDisables = {
    "disable:btn_auto_all",  "disable:btn_auto_clones", "disable:btn_keep_best", "disable:btn_keep_all",
    "disable:btn_discard_all", "disable:btn_prev",      "disable:btn_next",      "disable:btn_confirm",
    "disable:chk_open_eyes", "disable:chk_write_xmp"};

std::vector<std::string> events_with(const std::vector<std::string>& events, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    // rfind with start position 0 can match only at the very beginning, so a prefix found later in
    // an event's text does not count.
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  }
  return out;
}

// The three clusters cover stored scores with a tie behind them, a single item, and no items. The
// empty one must come through with its keep set untouched.
TEST(AutoSelect, OneKeeperPerClusterReusingScoresThenTheWindowFinishes) {
  auto c1 = make_cluster({"a=1", "b=7", "c=7"}, {"a=1", "b=7", "c=7"});
  c1->user_edited = true;
  c1->scores = {{"a=1", 9.0}};  // stored scores win over what the file would score
  auto c2 = make_cluster({"x=2"});
  auto c3 = make_cluster({}, {"kept"});
  Harness h({c1, c2, c3});
  auto_select_best_all(h.st);
  EXPECT_EQ(h.ui.events.front(),
            "ask:Warning|\u26A1 Auto-Select Best in All Clusters (3)?\n\nClick cards to toggle GREEN [KEEP]. Unmarked "
            "items go safely to Quarantine:");
  // Nothing has been pumped yet, so these checks see what the start of the run does on the calling
  // thread, before posted results can alter it.
  EXPECT_TRUE(h.st->is_auto_selecting);
  EXPECT_TRUE(h.st->scoring_cancel->is_set());
  EXPECT_EQ(events_with(h.ui.events, "disable:"), kRunDisables);
  EXPECT_EQ(h.ui.status, "\u23F3 Auto-selecting best across all clusters...");
  ASSERT_TRUE(h.pump_until([&] { return h.ui.applies == 1; }));
  EXPECT_TRUE(h.ui.saw("apply:1"));
  // Three calls are b=7, c=7 and x=2. The stored 9.0 spares a=1 its call and c3 has nothing to
  // score.
  EXPECT_EQ(h.quality_calls, 3);
  h.locked([&] {
    EXPECT_EQ(c1->keep_set, std::set<std::string>{"a=1"});
    EXPECT_TRUE(c1->user_edited.value_or(false));
    EXPECT_TRUE(c1->meta_cache.empty());
    EXPECT_EQ(c2->keep_set, std::set<std::string>{"x=2"});
    EXPECT_EQ(c3->keep_set, std::set<std::string>{"kept"});
    return 0;
  });
}

// The keep set starts at q=3, so ending at p=3 proves that the second run wrote a keeper. That run
// gets a yes because the scripted answers are used up.
TEST(AutoSelect, FirstOfTiesWinsAndNoAnswerChangesNothing) {
  auto c1 = make_cluster({"p=3", "q=3"}, {"q=3"});
  Harness h({c1});
  h.ui.answers = {false};
  auto_select_best_all(h.st);
  EXPECT_FALSE(h.st->is_auto_selecting);
  EXPECT_EQ(h.ui.events.size(), 1u);
  auto_select_best_all(h.st);
  h.pump_until([&] { return h.ui.applies == 1; });
  EXPECT_EQ(c1->keep_set, std::set<std::string>{"p=3"});
}

// Results are kept cluster by cluster, without rollback: c1 moves to b=2 and c2 stays at its best,
// c=5. c3 fails before a choice is made, and c4 keeps its initial f=1 although g=2 would have won.
TEST(AutoSelect, AnErrorInTheThirdClusterRecoversTheControls) {
  auto c1 = make_cluster({"a=1", "b=2"});
  auto c2 = make_cluster({"c=5", "d=1"});
  auto c3 = make_cluster({"e=1", "boom"}, {"e=1"});
  auto c4 = make_cluster({"f=1", "g=2"});
  Harness h({c1, c2, c3, c4});
  h.st->scorer.quality = [](const std::string& p, bool) -> double {
    if (p == "boom") throw std::runtime_error("cannot read boom");
    return std::stod(p.substr(p.rfind('=') + 1));
  };
  // A position in the middle has a cluster before it, so btn_prev staying disabled at the end
  // cannot come from standing at the first one.
  h.st->current_idx = 1;
  test::CaptureStderr err;
  auto_select_best_all(h.st);
  ASSERT_TRUE(h.pump_until([&] { return !h.st->is_auto_selecting; }));
  EXPECT_EQ(err.text(), "[SIM AUTO-SELECT ERROR] Failed auto-selecting best items: cannot read boom\n");
  h.locked([&] {
    EXPECT_EQ(c1->keep_set, std::set<std::string>{"b=2"});
    EXPECT_EQ(c2->keep_set, std::set<std::string>{"c=5"});
    EXPECT_EQ(c3->keep_set, std::set<std::string>{"e=1"});
    // The score of e=1 was stored before boom threw, so a failure does not lose the scores already
    // made.
    EXPECT_EQ(c3->scores.size(), 1u);
    EXPECT_EQ(c4->keep_set, std::set<std::string>{"f=1"});
    return 0;
  });
  EXPECT_EQ(h.ui.applies, 0);
  EXPECT_EQ(h.ui.renders, 1);
  for (const char* c : {"btn_auto_all", "btn_auto_clones", "btn_keep_best", "btn_keep_all", "btn_discard_all",
                        "btn_confirm", "chk_open_eyes", "chk_write_xmp"}) {
    EXPECT_TRUE(h.ui.enabled.at(c)) << c;
  }
  EXPECT_FALSE(h.ui.enabled.at("btn_prev"));  // left to the rendering
  EXPECT_EQ(h.ui.status, "\u23F3 Auto-selecting best across all clusters...");
}

TEST(AutoSelect, NothingChangesAfterTheWindowClosesMidRun) {
  auto c1 = make_cluster({"a=1", "b=2"});
  auto c2 = make_cluster({"c=1", "d=2"});
  Harness h({c1, c2});
  Gate gate;
  h.st->scorer.quality = [&](const std::string& p, bool) {
    if (p == "b=2") gate.wait_open();
    return std::stod(p.substr(p.rfind('=') + 1));
  };
  auto_select_best_all(h.st);
  gate.wait_entered();
  // The worker is still inside the scorer for b=2, so the flag is up before the run can choose a
  // keeper for c1. Otherwise b=2 would replace a=1.
  h.locked([&] { return h.st->finish_dispatched.exchange(true); });
  gate.open();
  // Ends the worker before the checks, and before gate goes out of scope: gate is declared after h
  // and so is destroyed first, while the scorer refers to it.
  h.settle();
  h.locked([&] {
    EXPECT_EQ(c1->keep_set, std::set<std::string>{"a=1"});
    EXPECT_EQ(c2->keep_set, std::set<std::string>{"c=1"});
    EXPECT_TRUE(c2->scores.empty());
    return 0;
  });
  EXPECT_EQ(h.ui.applies, 0);
}

// A keep-best pass overtaken by a run must give way. It neither writes its keeper nor enables
// btn_keep_best, which stays under the run's control.
TEST(AutoSelect, KeepBestInFlightWritesNoKeeperWhileBusy) {
  auto c1 = make_cluster({"a=1", "b=2"});
  Harness h({c1});
  Gate gate;
  h.st->scorer.quality = [&](const std::string& p, bool) {
    if (p == "b=2") gate.wait_open();
    return std::stod(p.substr(p.rfind('=') + 1));
  };
  cluster_keep_best(h.st);
  gate.wait_entered();
  h.st->is_auto_selecting = true;  // a clone run started meanwhile (its start sets the event too)
  h.st->scoring_cancel->set();
  gate.open();
  h.settle();
  EXPECT_FALSE(c1->user_edited.has_value());
  EXPECT_FALSE(h.ui.saw("enable:btn_keep_best"));
}

// ---- clone isolation ----

ClusterDecision decision_of(const CloneSplitCluster& c, std::vector<std::string> items, std::set<std::string> keep) {
  ClusterDecision d;
  // The suffix is added to the source id, so c1 gives "c1_recomp"; the order checks rely on this
  // to trace a decision back to its cluster.
  d.cluster_id = c.cluster_id.value_or("img") + "_recomp";
  d.media_type = "image";
  d.items = std::move(items);
  d.keep_set = std::move(keep);
  d.reason = "Auto-Isolated Re-Compressed Clone";
  return d;
}

// The number in each id is the cluster's display position, so a splitter can choose its behaviour
// from the id and a test can check the order of the results.
std::vector<ReviewClusterPtr> numbered_clusters(std::size_t n) {
  std::vector<ReviewClusterPtr> out;
  for (std::size_t i = 0; i < n; ++i) {
    auto c = make_cluster({"c" + std::to_string(i) + "a.jpg", "c" + std::to_string(i) + "b.jpg"});
    c->cluster_id = "c" + std::to_string(i);
    out.push_back(c);
  }
  return out;
}

// One processor still gives two threads, and twelve give only six. Zero, which
// std::thread::hardware_concurrency may return when the count is unknown, gives four and not the
// minimum.
TEST(CloneIsolation, PoolSizeFromTheProcessorCount) {
  EXPECT_EQ(clone_pool_size(1), 2u);
  EXPECT_EQ(clone_pool_size(4), 4u);
  EXPECT_EQ(clone_pool_size(12), 6u);
  EXPECT_EQ(clone_pool_size(0), 4u);
}

TEST(CloneIsolation, ShuffledCompletionGivesDisplayOrderCountsAndOwnerCall) {
  auto clusters = numbered_clusters(6);
  Harness h(clusters);
  // Later clusters finish first; cluster 1 splits into 5 items with 2 masters and 2 survivors
  // left for review; cluster 4 is resolved completely; cluster 3 fails.
  h.st->clone_splitter = [](const CloneSplitCluster& c) -> CloneSplitResult {
    const int i = std::stoi(c.cluster_id->substr(1));
    // c0 sleeps 60 ms and c5 only 10 ms, so results collected in order of completion would fail
    // the order checks below.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * (6 - i)));
    CloneSplitResult r;
    if (i == 1) {
      r.decision = decision_of(c, {"m1", "k1", "k2", "m2", "k3"}, {"m1", "m2"});
      r.remaining = RemainingCluster{{"m1", "m2"}, {"m1"}};
    } else if (i == 4) {
      r.decision = decision_of(c, {"c4a.jpg", "c4b.jpg"}, {"c4a.jpg"});
    } else if (i == 3) {
      throw std::runtime_error("unreadable");
    }
    // For clusters 0, 2 and 5 the result is still empty, with neither a decision nor a remainder,
    // which leaves the cluster in review as it was.
    return r;
  };
  std::vector<ClusterDecision> got_decisions;
  std::vector<ReviewClusterPtr> got_remaining;
  std::thread::id owner_thread;
  h.st->on_auto_isolate_clones = [&](const std::vector<ClusterDecision>& d, const std::vector<ReviewClusterPtr>& r) {
    got_decisions = d;
    got_remaining = r;
    owner_thread = std::this_thread::get_id();
  };
  test::CaptureStderr err;
  auto_isolate_recompressed_clones(h.st);
  EXPECT_EQ(events_with(h.ui.events, "disable:"), kRunDisables);
  ASSERT_TRUE(h.pump_until([&] { return !h.st->is_auto_selecting; }));
  EXPECT_EQ(err.text(), "[SIM CLONE SPLIT WARNING] Cluster 3: unreadable\n");
  // The owner is called off the interface thread. The test reads what the callback stored only
  // after is_auto_selecting has dropped, so the call must be over by then.
  EXPECT_NE(owner_thread, std::this_thread::get_id());
  ASSERT_EQ(got_decisions.size(), 2u);
  EXPECT_EQ(got_decisions[0].cluster_id, "c1_recomp");
  EXPECT_EQ(got_decisions[1].cluster_id, "c4_recomp");
  ASSERT_EQ(got_remaining.size(), 5u);
  const std::vector<std::string> ids = {"c0", "c1", "c2", "c3", "c5"};
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(got_remaining[i]->cluster_id, ids[i]);
  EXPECT_EQ(got_remaining[1]->items, (std::vector<std::string>{"m1", "m2"}));
  // The restarted pass may be scoring these clusters already: their review keys are read under
  // the lock.
  h.locked([&] {
    EXPECT_EQ(got_remaining[1]->keep_set, std::set<std::string>{"m1"});
    return 0;
  });
  EXPECT_EQ(got_remaining[3]->items, clusters[3]->items);  // the failed cluster stays
  // The window goes on with what remains, from the top, and scores again.
  EXPECT_EQ(h.st->clusters, got_remaining);
  EXPECT_EQ(h.st->current_idx, 0u);
  EXPECT_EQ(h.st->last_rendered_idx, -1);
  // Four isolated clones are the items not kept: 5 - 2 from c1 and 2 - 1 from c4. Only c4 is
  // resolved, having a decision and no remainder; the five left are c0, c2, c3, c5 and the reduced
  // c1.
  EXPECT_TRUE(h.ui.saw(
      "info:Auto-Isolate Re-Compressed Clones|\u26A1 Auto-Isolation Complete!\n\n\u2022 Re-compressed clones isolated to "
      "Quarantine: 4\n\u2022 Clusters resolved automatically: 1\n\u2022 Genuine similar clusters remaining for visual "
      "review: 5"));
  EXPECT_TRUE(h.ui.enabled.at("btn_confirm"));
  // The start of a run sets this event, so it must be clear again here or the restarted scoring
  // would count as cancelled.
  EXPECT_FALSE(h.st->scoring_cancel->is_set());
  h.settle();
  EXPECT_EQ(h.ui.status_colour, "success");  // the restarted pass ran over the remaining clusters
}

TEST(CloneIsolation, ProgressEveryFifteenthAndLast) {
  // With 30 clusters the last one is also a multiple of fifteen and must be reported once, not
  // twice. With 31 the last follows directly after 30.
  for (const auto& [n, want] : std::vector<std::pair<std::size_t, std::vector<std::string>>>{
           {31, {"(0/31)", "(15/31)", "(30/31)", "(31/31)"}}, {30, {"(0/30)", "(15/30)", "(30/30)"}}, {1, {"(0/1)", "(1/1)"}}}) {
    Harness h(numbered_clusters(n));
    h.st->clone_splitter = [](const CloneSplitCluster&) { return CloneSplitResult{}; };
    auto_isolate_recompressed_clones(h.st);
    ASSERT_TRUE(h.pump_until([&] { return !h.st->is_auto_selecting; }));
    std::vector<std::string> seen;
    for (const auto& e : events_with(h.ui.events, "status:\u26A1 Scanning")) {
      // Cuts out the counter with both brackets: in "(15/31)" the closing bracket is 6 places
      // after the opening one, and the added 1 gives length 7.
      seen.push_back(e.substr(e.find('('), e.find(')') - e.find('(') + 1));
    }
    EXPECT_EQ(seen, want) << n;
    // No clones: the review goes on unchanged and the message comes last.
    EXPECT_EQ(h.ui.events.back().rfind("info:Auto-Isolate Re-Compressed Clones|No exact re-compressed clones", 0), 0u);
  }
}

TEST(CloneIsolation, ClosedMidRunCallsNoOwnerAndHandsNothingBack) {
  auto clusters = numbered_clusters(12);
  Harness h(clusters);
  h.st->processor_count = [] { return 1u; };  // two pool threads: most tasks wait in the queue
  Gate gate;
  std::atomic<int> ran{0};
  h.st->clone_splitter = [&](const CloneSplitCluster& c) {
    ++ran;
    if (*c.cluster_id == "c0" || *c.cluster_id == "c1") {
      gate.wait_open();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    CloneSplitResult r;
    // Each cluster yields a decision, so a run that carried on after the close would have
    // something to hand to the owner.
    r.decision = decision_of(c, c.items, {c.items.front()});
    return r;
  };
  bool owner_called = false;
  h.st->on_auto_isolate_clones = [&](const auto&, const auto&) { owner_called = true; };
  auto_isolate_recompressed_clones(h.st);
  // This returns as soon as one worker reaches the gate; the loop after it waits until the second
  // has started too, so both pool threads are taken.
  gate.wait_entered();
  while (ran < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  h.locked([&] { return h.st->finish_dispatched.exchange(true); });
  gate.open();
  h.settle();
  EXPECT_FALSE(owner_called);
  // Two tasks were held at the gate, and each of the two threads may pick up one more before the
  // queue is dropped, hence four. The 50 ms sleep keeps those extra tasks from finishing at once.
  EXPECT_LE(ran, 4);  // the queued tasks were dropped
  // The flag stays as the start left it, because the end of the run is no longer applied to a
  // closed window.
  EXPECT_TRUE(h.st->is_auto_selecting);
  // The elements are shared pointers, so this compares identity: the window still holds the very
  // same cluster objects.
  EXPECT_EQ(h.st->clusters, clusters);
}

TEST(CloneIsolation, AllResolvedClosesTheWindowWithoutTheFinishCallback) {
  Harness h(numbered_clusters(2));
  h.st->clone_splitter = [](const CloneSplitCluster& c) {
    CloneSplitResult r;
    r.decision = decision_of(c, c.items, {c.items.front()});
    return r;
  };
  bool destroyed_flag_cleared = false;
  h.ui.on_destroy = [&] { destroyed_flag_cleared = true; };
  auto_isolate_recompressed_clones(h.st);
  ASSERT_TRUE(h.pump_until([&] { return !h.st->is_auto_selecting; }));
  EXPECT_TRUE(h.st->finish_dispatched);
  EXPECT_TRUE(destroyed_flag_cleared);
  EXPECT_EQ(h.ui.applies, 0);
  const auto n = h.ui.events.size();
  // n is unsigned, so without this stop a short list would make n - 3 wrap round to a huge index.
  ASSERT_GE(n, 4u);
  // The order matters: workers are shut down and the grab is released while the window still
  // exists, and destroy comes last.
  EXPECT_EQ(h.ui.events[n - 3], "shutdown");
  EXPECT_EQ(h.ui.events[n - 2], "grab_release");
  EXPECT_EQ(h.ui.events[n - 1], "destroy");
  EXPECT_TRUE(h.st->clusters.empty());
}

// Covers three early exits: no clusters, where not even the question appears; a no, which leaves
// the question as the sole event and scoring uncancelled; and a run already active, which adds no
// second question.
TEST(CloneIsolation, GuardsAndNoAnswer) {
  Harness empty({});
  auto_isolate_recompressed_clones(empty.st);
  EXPECT_TRUE(empty.ui.events.empty());
  Harness h(numbered_clusters(1));
  h.ui.answers = {false};
  auto_isolate_recompressed_clones(h.st);
  EXPECT_EQ(h.ui.events.size(), 1u);
  EXPECT_FALSE(h.st->is_auto_selecting);
  EXPECT_FALSE(h.st->scoring_cancel->is_set());
  h.st->is_auto_selecting = true;
  auto_isolate_recompressed_clones(h.st);
  EXPECT_EQ(h.ui.events.size(), 1u);
}

TEST(CloneIsolation, AWorkerFailureRecoversAndRestartsScoring) {
  Harness h(numbered_clusters(2));
  h.st->clone_splitter = [](const CloneSplitCluster& c) {
    CloneSplitResult r;
    r.decision = decision_of(c, c.items, {c.items.front()});
    return r;
  };
  // Both clusters have decisions by now, but the owner did not accept them, so both must stay in
  // the review.
  h.st->on_auto_isolate_clones = [](const auto&, const auto&) { throw std::runtime_error("owner failed"); };
  // With this control absent, the recovery must skip it and still enable the others.
  h.ui.has_xmp = false;
  test::CaptureStderr err;
  auto_isolate_recompressed_clones(h.st);
  ASSERT_TRUE(h.pump_until([&] { return !h.st->is_auto_selecting; }));
  EXPECT_EQ(err.text(), "[SIM AUTO-CLONES ERROR] owner failed\n");
  EXPECT_EQ(h.st->clusters.size(), 2u);
  EXPECT_FALSE(h.ui.saw("enable:chk_write_xmp"));
  EXPECT_TRUE(h.ui.enabled.at("btn_auto_all"));
  EXPECT_FALSE(h.st->scoring_cancel->is_set());
  h.settle();
  EXPECT_EQ(h.ui.status_colour, "success");
}

}  // namespace
}  // namespace kestrix
