// The person's choices on the review state beside its running workers: hand marks under the
// cluster lock while a pass writes, the pass leaving a hand-edited cluster alone, and keep-best
// started twice while its first run still scores.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kestrix/cluster_review/scoring/hand_selection.hpp"
#include "review_harness.hpp"

namespace kestrix {
namespace {

using test::Gate;
using test::Harness;
using test::make_cluster;

TEST(HandSelection, MarksDuringAPassStayTheUsersAndThePassStoresEveryScore) {
  std::vector<ReviewClusterPtr> clusters;
  for (int c = 0; c < 20; ++c) {
    clusters.push_back(make_cluster({"c" + std::to_string(c) + "a=1", "c" + std::to_string(c) + "b=2"}));
  }
  Harness h(clusters);
  start_async_scoring(h.st);
  // The interface thread marks the shown cluster while the pass runs over all of them.
  for (int i = 0; i < 200; ++i) {
    toggle_review_keep(*h.st, "c0b=2");
    h.pump_once();
  }
  h.settle();
  h.locked([&] {
    // Touched by hand before the pass completed it, or after: either way the pass never
    // replaced a hand-edited keep set, and 200 toggles brought "c0b=2" back to where it began.
    EXPECT_TRUE(clusters[0]->user_edited.value_or(false));
    EXPECT_EQ(clusters[0]->scores.size(), 2u);
    for (std::size_t c = 1; c < clusters.size(); ++c) {
      EXPECT_EQ(clusters[c]->keep_set, std::set<std::string>{clusters[c]->items[1]}) << c;
    }
    return 0;
  });
  EXPECT_EQ(h.ui.status_colour, "success");
}

TEST(HandSelection, KeepBestOnAClusterTheUserEditedChoosesTheFirstOfTiesAndMarksItEdited) {
  auto c1 = make_cluster({"a=3", "b=3", "c=1"}, {"c=1"});
  Harness h({c1});
  EXPECT_TRUE(discard_all_of_shown(*h.st));
  cluster_keep_best(h.st);  // nothing scored yet: on a thread
  h.settle();
  h.locked([&] {
    EXPECT_EQ(c1->keep_set, std::set<std::string>{"a=3"});
    EXPECT_TRUE(c1->user_edited.value_or(false));
    return 0;
  });
}

TEST(HandSelection, ASecondKeyDuringAKeepBestRunStartsASecondRun) {
  auto c1 = make_cluster({"a=1", "b=4"});
  Harness h({c1});
  Gate gate;
  std::atomic<int> entered{0};
  h.st->scorer.quality = [&](const std::string& p, bool) {
    ++entered;
    gate.wait_open();
    return std::stod(p.substr(p.rfind('=') + 1));
  };
  cluster_keep_best(h.st);
  gate.wait_entered();
  cluster_keep_best(h.st);  // the button is disabled, but the key still reaches it
  while (entered < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(h.registry.unjoined_count(), 2u);
  gate.open();
  h.settle();
  h.locked([&] {
    EXPECT_EQ(c1->keep_set, std::set<std::string>{"b=4"});
    return 0;
  });
  EXPECT_TRUE(h.ui.enabled.at("btn_keep_best"));
}

TEST(HandSelection, NothingIsTakenWhileARunOwnsTheWindowOrOnceFinished) {
  auto c1 = make_cluster({"a=1", "b=2"});
  Harness h({c1});
  h.st->is_auto_selecting = true;
  EXPECT_FALSE(toggle_review_keep(*h.st, "b=2"));
  EXPECT_FALSE(keep_all_of_shown(*h.st));
  EXPECT_FALSE(go_next_cluster(*h.st));
  h.st->is_auto_selecting = false;
  EXPECT_TRUE(try_finish_review(*h.st));
  EXPECT_FALSE(try_finish_review(*h.st));
  EXPECT_FALSE(discard_all_of_shown(*h.st));
  EXPECT_EQ(c1->keep_set, std::set<std::string>{"a=1"});
  EXPECT_FALSE(c1->user_edited.has_value());
}

// A question box runs its own event loop: the window can be closed while it is open. Then the
// answer starts nothing and no longer reaches the gone window.
TEST(HandSelection, AWindowClosedWhileAQuestionIsOpenStartsNothing) {
  for (const char* what : {"open_eyes", "auto_all", "auto_clones"}) {
    auto c1 = make_cluster({"a=1", "b=2"});
    Harness h({c1});
    bool changed = false;
    h.st->on_open_eyes_changed = [&](bool) { changed = true; };
    h.ui.open_eyes = true;
    h.ui.during_ask = [&] {
      h.ui.exists = false;
      h.st->view = nullptr;  // the window's <Destroy>
    };
    const std::string w = what;
    if (w == "open_eyes") on_toggle_open_eyes(h.st);
    if (w == "auto_all") auto_select_best_all(h.st);
    if (w == "auto_clones") auto_isolate_recompressed_clones(h.st);
    EXPECT_EQ(h.ui.events.size(), 1u) << what;  // the question, nothing after it
    EXPECT_FALSE(changed) << what;
    EXPECT_FALSE(h.st->is_auto_selecting) << what;
    EXPECT_FALSE(h.st->scoring_cancel->is_set()) << what;
    EXPECT_EQ(h.registry.unjoined_count(), 0u) << what;
  }
}

}  // namespace
}  // namespace kestrix
