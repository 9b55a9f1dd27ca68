// The review window's scoring and automatic selection as a person sees them: the real window over
// the real main window on clusters of generated media (photos with a re-compressed copy, video
// clips, tones), scored by the real quality score and captions, with the boxes answered from a
// script.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>
#include <vips/vips8>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "app_main/app_fixture.hpp"
#include "app_main/quiet_app.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/platform/spawn.hpp"
#include "kestrix/ui_modals/history_similarity/cluster_review/cluster_similarity_modal.hpp"
#include "support/screenshot.hpp"
#include "support/temp_dir.hpp"
#include "ui_modals/history_similarity/cluster_review/review_fixtures.hpp"
#include "curator/curator_media/curator_media_fixtures.hpp"
#include "ui_modals/widgets/ui_test_util.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

using test::QuietApp;

using test::review_picture;

// The generated media, made once for the whole binary.
struct Media {
  // The directory lives as long as the static Media object, so the paths below stay valid for all
  // the tests of the binary.
  test::TempDir dir;
  std::string original, copy, other, clip_small, clip_large, tone_low, tone_high;
  Media() {
    // The image library has to be up before review_picture builds the first picture.
    initialize_image_library();
    auto at = [&](const char* name) { return (dir / name).string(); };
    original = at("original.png");
    copy = at("copy.jpg");
    other = at("other.png");
    clip_small = at("clip_small.mp4");
    clip_large = at("clip_large.mp4");
    tone_low = at("tone_low.mp3");
    tone_high = at("tone_high.mp3");
    review_picture(640, 480, false).write_to_file(original.c_str());
    // Half of 640x480 gives the 320x240 that the caption test expects. The bracketed part is a
    // libvips save option, not part of the file name, so the file on disk is copy.jpg.
    review_picture(640, 480, false).resize(0.5).write_to_file((copy + "[Q=60]").c_str());
    // Same size as the original but drawn with the other flag, so a cluster of the two is similar
    // by declaration without being a re-compressed pair. The isolation test relies on it staying
    // in the review.
    review_picture(640, 480, true).write_to_file(other.c_str());
    // The two clips share pattern, frame rate and length and differ in frame size, so the larger
    // one has the better resolution and both last one second.
    test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=1", "-pix_fmt", "yuv420p", clip_small});
    test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x480:rate=10:duration=1", "-pix_fmt", "yuv420p", clip_large});
    // Both tones are the same 440 Hz for two seconds; low and high refer to the bitrate, 64k
    // against 192k, not to the pitch.
    test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libmp3lame", "-b:a", "64k", tone_low});
    test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libmp3lame", "-b:a", "192k", tone_high});
  }
};

Media& media() {
  // Built on the first call and reused after that, so the encoding is paid for once, by the first
  // fixture constructed.
  static Media m;
  return m;
}

// Takes the kind before the items, the reverse of review_cluster, so that the item list can close
// the call.
std::shared_ptr<SimilarityCluster> cluster(const std::string& id, const std::string& kind,
                                           std::vector<std::string> items) {
  return test::review_cluster(id, std::move(items), kind);
}

}  // namespace

class ClusterReviewScoringTest : public test::FreshHome {
 protected:
  ClusterReviewScoringTest()
      : monitors(std::make_shared<StaticMonitorProvider>(
            std::vector<MonitorInfo>{MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}})) {
    // Makes the media here, so that the first test's waits do not include the time ffmpeg takes.
    media();
    app.update();
    // A test owner like the main window's launcher: its "a review is open" flag is let go in the
    // handler of the window's <Destroy>, whichever way the window went.
    destroyed_cmd = app.create_command([this](const tk::Args& a) {
      // The binding appends %W, so a[1] is the path of the destroyed widget. Tk also runs a
      // toplevel's bindings for its descendants, and without the comparison each destroyed child
      // would count as an end of the window.
      if (a.size() > 1 && win_path == a[1]) {
        ++destroy_events;
        review_open = false;
      }
      return std::string();
    });
  }
  ~ClusterReviewScoringTest() override {
    // A test that stopped early may leave its window open. Closing it here, while the members its
    // callbacks write to still exist, keeps those callbacks from reaching destroyed fields; settle
    // then runs what the close has posted.
    if (auto w = win.lock(); w && w->winfo_exists()) w->_on_window_close_safe();
    settle();
  }

  // Declared before app so that the fixed 1920x1080 screen is in place when the application is
  // built and is taken away after the application has gone.
  ScopedMonitorProvider monitors;
  QuietApp app;
  ScriptedWindowDialogs dialogs;
  std::string destroyed_cmd;
  // Weak, so the fixture does not keep the window alive and a test can check with expired() that
  // nothing else does either.
  std::weak_ptr<ClusterSimilarityModal> win;
  // Kept as text because tests ask Tk about the path after the window object is gone.
  std::string win_path;
  int destroy_events = 0;
  bool review_open = false;
  // Holds the same cluster objects that the window is given, so the window's changes to keep sets
  // and extras can be read here directly.
  cluster_review::ClusterRecords records;
  int handbacks = 0;
  std::vector<ClusterDecision> decisions;
  int isolations = 0;
  std::vector<ClusterDecision> isolated;
  std::vector<SimilarityCluster> remaining;
  std::vector<bool> open_eyes_changes;

  void settle(int ms = 60) { test::settle_events(app, ms); }
  std::string opt(const std::string& w, const char* o) { return app.eval(w, "cget", o); }
  bool exists() { return app.eval("winfo", "exists", win_path) == "1"; }

  std::shared_ptr<ClusterSimilarityModal> open(cluster_review::ClusterRecords clusters) {
    records = std::move(clusters);
    ClusterReviewArgs a;
    a.parent = ".";
    a.clusters = records;
    a.theme_cfg = find_palette("Dark");
    a.lang = "English";
    a.registry = &app._thread_registry;
    a.dialogs = &dialogs;
    // Counts the calls as well as storing the decisions, so a test can tell no hand-back from an
    // empty one, and one from two.
    a.on_finish_callback = [this](std::vector<ClusterDecision> d) {
      ++handbacks;
      decisions = std::move(d);
    };
    a.on_open_eyes_changed = [this](bool v) { open_eyes_changes.push_back(v); };
    a.on_auto_isolate_clones = [this](std::vector<ClusterDecision> d, std::vector<SimilarityCluster> r) {
      // On the clone worker; the test reads these once the window is back on the interface thread.
      ++isolations;
      isolated = std::move(d);
      remaining = std::move(r);
    };
    // The fixture keeps the weak pointer and the caller gets a strong one. A test that expects the
    // window object to be released must reset its own pointer before pumping events.
    win = ClusterSimilarityModal::open(app, std::move(a));
    auto w = win.lock();
    win_path = w->path();
    review_open = true;
    // The leading plus adds this binding beside those already on the window; without it the
    // window's own <Destroy> binding would be replaced.
    app("bind", w->path(), "<Destroy>", "+" + destroyed_cmd + " %W");
    // Key events are generated right after this, and Tk drops events sent to a window that is not
    // mapped yet.
    test::pump_until(app, [&] { return app.eval("winfo", "viewable", w->path()) == "1"; });
    return w;
  }
  // Runs the event loop until `done` or 60 s (the probes of a loaded machine take their time).
  bool pump(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The condition is tested before the deadline, so one that already holds returns true without
    // running any event.
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      // Sleeps a millisecond only when no event was waiting, which leaves the processor to the
      // scoring threads without slowing a busy queue.
      if (!app.do_one_event(false)) ::usleep(1000);
    }
    return true;
  }
  // Takes the status label as the sign that the pass has ended; the language must match the one
  // set in open. False means that 60 seconds went by first.
  bool scored(ClusterSimilarityModal& w) {
    return pump([&] { return opt(w.lbl_scoring_status, "-text") == t_text("English", "sim_lbl_scored_done"); });
  }
  void key(const std::string& keysym) {
    app("event", "generate", win_path, "<KeyPress>", "-keysym", keysym);
    // The press may have closed the window, as Return does, and generating a release on a
    // destroyed path would be a Tcl error.
    if (exists()) app("event", "generate", win_path, "<KeyRelease>", "-keysym", keysym);
    settle(20);
  }
  std::string header(const ClusterSimilarityModal& w, std::size_t pos) {
    return opt(w.card_widgets.at(pos) + ".hdr", "-text");
  }
  std::string caption(const ClusterSimilarityModal& w, std::size_t pos) {
    return opt(w.card_widgets.at(pos) + ".cap", "-text");
  }
  std::set<std::string> keep_of(std::size_t idx) {
    // Copied into a set because the tests compare membership, not order. value() throws if the
    // cluster has no keep set yet.
    const auto& k = records.at(idx)->keep_set.value();
    return {k.begin(), k.end()};
  }
  void shoot(const std::string& name) {
    settle(150);
    const std::string file = test::screenshot_dir() + "/" + name;
    test::grab_window(app, win_path).save_png(file);
    EXPECT_TRUE(fs::exists(file));
  }
  // Tests address these by index: 0 and 1 are images, 2 the video, 3 the audio. The better file
  // comes second in img_1, and a cluster opens with its first item kept, so keeping the original
  // proves that the pass moved the choice.
  cluster_review::ClusterRecords four_clusters() {
    const Media& m = media();
    return {cluster("img_1", "image", {m.copy, m.original}), cluster("img_2", "image", {m.other, m.original}),
            cluster("vid_1", "video", {m.clip_small, m.clip_large}),
            cluster("aud_1", "audio", {m.tone_low, m.tone_high})};
  }
};

TEST_F(ClusterReviewScoringTest, TheBackgroundPassCaptionsEveryCardAndProposesTheBestCopy) {
  auto w = open(four_clusters());
  EXPECT_EQ(opt(w->lbl_scoring_status, "-text"), t_text("English", "sim_lbl_scoring"));
  EXPECT_EQ(opt(w->lbl_scoring_status, "-fg"), std::string(find_palette("Dark")->at("warning")));
  ASSERT_TRUE(scored(*w));
  // scored() compares with the translation table, which would agree with itself whatever it held;
  // this line pins the wording.
  EXPECT_EQ(opt(w->lbl_scoring_status, "-text"), "\u2714 Quality & Sharpness scored");
  EXPECT_EQ(opt(w->lbl_scoring_status, "-fg"), std::string(find_palette("Dark")->at("success")));
  // Gives the redraw that follows the scoring time to run before the cards are read.
  settle(100);

  // The shown cluster was redrawn with its captions; the larger original is the best copy.
  EXPECT_EQ(caption(*w, 0).rfind("\U0001F4F7 copy.jpg\n320x240 px | ", 0), 0u) << caption(*w, 0);
  EXPECT_NE(caption(*w, 0).find(" | Score: "), std::string::npos);
  // rfind with position 0 finds the text only at the very start, so a result of 0 means "begins
  // with". The sizes and scores after the prefix depend on the encoder and are left open.
  EXPECT_EQ(caption(*w, 1).rfind("\U0001F4F7 original.png\n640x480 px | ", 0), 0u) << caption(*w, 1);
  EXPECT_EQ(header(*w, 1), "\u2714 KEEP \u2605 BEST");
  EXPECT_EQ(header(*w, 0), "\u2716 QUARANTINE");
  EXPECT_EQ(keep_of(0), std::set<std::string>{media().original});
  EXPECT_EQ(records[0]->extras["scored"], true);
  shoot("cluster_review_scored.png");

  // The other kinds: the probes' captions.
  key("Right");
  // The second step from cluster 0 lands on index 2, the video cluster.
  key("Right");
  EXPECT_EQ(caption(*w, 0).rfind("\U0001F3AC clip_small.mp4\n320x240 | 1.0s | ", 0), 0u) << caption(*w, 0);
  EXPECT_EQ(caption(*w, 1).rfind("\U0001F3AC clip_large.mp4\n640x480 | ", 0), 0u) << caption(*w, 1);
  key("Right");
  // The generated tone carries no artist tag, and the file's stem stands in for the title. The
  // length is matched only as "2." because MP3 encoding can pad the two seconds a little.
  EXPECT_EQ(caption(*w, 0).rfind("\U0001F3B5 Unknown Artist \u2014 tone_low\n2.", 0), 0u) << caption(*w, 0);
  EXPECT_NE(caption(*w, 0).find("(.MP3)"), std::string::npos);
  // The tones differ in bitrate alone, so the test asks for a single keeper without saying which.
  EXPECT_EQ(keep_of(3).size(), 1u);
}

TEST_F(ClusterReviewScoringTest, BKeepsOneBestAndTickingOpenEyesAnsweredNoLeavesThePassAlone) {
  auto w = open(four_clusters());
  ASSERT_TRUE(scored(*w));
  key("Right");
  key("Right");
  key("Right");
  ASSERT_EQ(w->state().current_idx, 3u);
  // Keeping both first gives B something to reduce; with one copy kept already, the check after it
  // would prove nothing.
  app(w->btn_keep_all, "invoke");
  ASSERT_EQ(keep_of(3).size(), 2u);
  key("B");
  ASSERT_EQ(keep_of(3).size(), 1u);
  EXPECT_EQ(records[3]->extras["user_edited"], true);
  // Counts the marked cards instead of naming one, then checks that the marked card is also the
  // kept one.
  int best_cards = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    if (header(*w, i).find("\u2605 BEST") != std::string::npos) {
      ++best_cards;
      EXPECT_EQ(header(*w, i).rfind("\u2714 KEEP", 0), 0u);
    }
  }
  EXPECT_EQ(best_cards, 1);

  // Open eyes ticked, No: the box goes off again and the finished pass keeps its scores.
  const JsonValue scores_before = records[3]->extras["scores"];
  // The answer is queued before the click, since the question is asked while the click is being
  // handled.
  dialogs.answer_yes_no(false);
  app(w->chk_open_eyes, "invoke");
  settle(100);
  ASSERT_EQ(dialogs.shown("yesno").size(), 1u);
  EXPECT_EQ(dialogs.shown("yesno")[0].title, "High CPU / RAM Usage Warning");
  EXPECT_EQ(dialogs.shown("yesno")[0].parent, w->path());
  EXPECT_FALSE(w->open_eyes_value());
  EXPECT_TRUE(open_eyes_changes.empty());
  EXPECT_EQ(opt(w->lbl_scoring_status, "-text"), "\u2714 Quality & Sharpness scored");
  // Going to cluster 2 and back to 3 draws the cluster again, which shows that revisiting leaves
  // the stored scores as they were.
  key("Left");
  key("Right");
  EXPECT_EQ(records[3]->extras["scores"], scores_before);
}

TEST_F(ClusterReviewScoringTest, AutoSelectAnsweredYesClosesTheWindowWithOneKeeperPerCluster) {
  auto w = open(four_clusters());
  dialogs.answer_yes_no(true);
  app(w->btn_auto_all, "invoke");
  ASSERT_EQ(dialogs.shown("yesno").size(), 1u);
  EXPECT_EQ(dialogs.shown("yesno")[0].title, "Warning");
  EXPECT_EQ(dialogs.shown("yesno")[0].text.rfind("\u26A1 Auto-Select Best in All Clusters (4)?\n\n", 0), 0u);
  // The selection may already have closed the window by now, so the disabled controls are checked
  // only while it exists.
  if (exists()) {
    EXPECT_EQ(opt(w->btn_confirm, "-state"), "disabled");
    EXPECT_EQ(opt(w->chk_open_eyes, "-state"), "disabled");
  }
  // Lets go of the test's own pointer so that it does not hold the window object through the
  // close.
  w.reset();
  ASSERT_TRUE(pump([&] { return handbacks == 1; }));
  EXPECT_FALSE(exists());
  EXPECT_EQ(destroy_events, 1);
  EXPECT_FALSE(review_open);
  ASSERT_EQ(decisions.size(), 4u);
  for (const ClusterDecision& d : decisions) EXPECT_EQ(d.keep_set.size(), 1u) << d.cluster_id;
  EXPECT_EQ(decisions[0].keep_set, std::set<std::string>{media().original});
  EXPECT_EQ(decisions[2].cluster_id, "vid_1");
}

TEST_F(ClusterReviewScoringTest, AutoIsolateHandsTheMastersToTheOwnerAndShowsWhatRemainsFromTheTop) {
  const Media& m = media();
  // The re-compressed pair sits in the middle, so taking it out also shows that the others keep
  // their order: img_2, then vid_1.
  auto w = open({cluster("img_2", "image", {m.other, m.original}), cluster("img_1", "image", {m.copy, m.original}),
                 cluster("vid_1", "video", {m.clip_small, m.clip_large})});
  // Moves to index 2, which no longer exists once two clusters remain; the counter check below
  // shows that the position went back to the start.
  key("Right");
  key("Right");
  dialogs.answer_yes_no(true);
  app(w->btn_auto_clones, "invoke");
  ASSERT_EQ(dialogs.shown("yesno").size(), 1u);
  EXPECT_EQ(dialogs.shown("yesno")[0].title, "Auto-Isolate Re-Compressed Clones");
  EXPECT_EQ(dialogs.shown("yesno")[0].text.rfind("Scan all 3 loaded cluster(s)", 0), 0u);
  // The closing message is the sign that the worker has finished, so the fields it filled are read
  // only after this.
  ASSERT_TRUE(pump([&] { return !dialogs.shown("info").empty(); }));
  settle(100);
  ASSERT_EQ(isolations, 1);
  ASSERT_EQ(isolated.size(), 1u);
  EXPECT_EQ(isolated[0].cluster_id, "img_1_recomp");
  EXPECT_EQ(isolated[0].keep_set, std::set<std::string>{m.original});  // the master stays
  // Items still lists both files while the keep set names one, so the quarantined file is the
  // difference: 2 items less 1 kept gives the 1 in the message.
  EXPECT_EQ(isolated[0].items, (std::vector<std::string>{m.copy, m.original}));
  ASSERT_EQ(remaining.size(), 2u);
  EXPECT_EQ(remaining[0].cluster_id, "img_2");
  EXPECT_EQ(remaining[1].cluster_id, "vid_1");
  EXPECT_EQ(dialogs.shown("info")[0].text,
            "\u26A1 Auto-Isolation Complete!\n\n\u2022 Re-compressed clones isolated to Quarantine: 1\n\u2022 Clusters "
            "resolved automatically: 1\n\u2022 Genuine similar clusters remaining for visual review: 2");
  // The review goes on from the first remaining cluster, every control back.
  EXPECT_TRUE(exists());
  EXPECT_EQ(opt(w->lbl_counter, "-text"), "Cluster 1 of 2 (2 items)");
  EXPECT_NE(caption(*w, 0).find("other.png"), std::string::npos);
  for (const std::string& b : {w->btn_auto_all, w->btn_auto_clones, w->btn_keep_best, w->btn_confirm, w->chk_open_eyes}) {
    EXPECT_EQ(opt(b, "-state"), "normal") << b;
  }
  EXPECT_EQ(opt(w->btn_prev, "-state"), "disabled");
  EXPECT_EQ(opt(w->btn_next, "-state"), "normal");
  shoot("cluster_review_after_isolation.png");
  // The isolated cluster went out through its own callback; the finish callback waits for the
  // review itself to end.
  EXPECT_EQ(handbacks, 0);
  ASSERT_TRUE(scored(*w));  // the scoring restarted over what remains

  // Confirming now hands back what remains.
  w.reset();
  key("Return");
  ASSERT_TRUE(pump([&] { return handbacks == 1; }));
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[1].cluster_id, "vid_1");
}

TEST_F(ClusterReviewScoringTest, AllClustersResolvedCloseTheWindowWithoutTheFinishCallback) {
  const Media& m = media();
  // With a single cluster that is a re-compressed pair nothing remains to review, so the window
  // closes without being asked.
  auto w = open({cluster("img_1", "image", {m.copy, m.original})});
  dialogs.answer_yes_no(true);
  app(w->btn_auto_clones, "invoke");
  w.reset();
  ASSERT_TRUE(pump([&] { return !exists(); }));
  settle(100);
  EXPECT_EQ(isolations, 1);
  ASSERT_EQ(isolated.size(), 1u);
  EXPECT_EQ(isolated[0].keep_set, std::set<std::string>{m.original});
  EXPECT_TRUE(remaining.empty());
  ASSERT_EQ(dialogs.shown("info").size(), 1u);
  EXPECT_NE(dialogs.shown("info")[0].text.find("remaining for visual review: 0"), std::string::npos);
  EXPECT_EQ(handbacks, 0);  // every decision reached the owner through the isolation callback
  EXPECT_EQ(destroy_events, 1);
  EXPECT_FALSE(review_open);  // the owner's <Destroy> handler let its flag go
  // Holds only if the worker and the posted callbacks have released their references too, not just
  // the test.
  EXPECT_TRUE(win.expired());
}
