// The review window's card pictures and media preview over the real main window, on real media
// made in the test: the pending and the finished page (screenshots), paging away while builds
// wait, a second window and a restart served from the store with no decode and no ffmpeg run,
// the lightbox over the cluster's photos with its keep mark, the opener for a video, and nothing
// handed back by a build that outlives its window.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app_main/app_fixture.hpp"
#include "support/recording_opener.hpp"
#include "app_main/quiet_app.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/io_atomic/net/open_external.hpp"
#include "kestrix/ui_modals/history_similarity/cluster_review/cluster_similarity_modal.hpp"
#include "kestrix/ui_modals/media_viewer_curator/lightbox/media_lightbox_modal.hpp"
#include "kestrix/thumb_store/thumb_store.hpp"
#include "ui_modals/history_similarity/cluster_review/held_scorer.hpp"
#include "ui_modals/history_similarity/cluster_review/review_fixtures.hpp"
#include "support/fake_tool.hpp"
#include "support/scoped_tool_paths.hpp"
#include "support/screenshot.hpp"
#include "cluster_review/thumbnails/build_gate.hpp"
#include "cluster_review/thumbnails/card_thumb_fixtures.hpp"
#include "ui_modals/widgets/ui_test_util.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

using test::QuietApp;

using test::BuildGate;
using test::review_cluster;

using test::HeldScorer;

using test::RecordingOpener;

}  // namespace

class ClusterReviewMediaTest : public test::FreshHome {
 protected:
  static void SetUpTestSuite() {
    media = new test::TempDir();
    files = new test::CardMediaFiles(test::make_card_media_files(media->path()));
    // Four small photos of one cluster, each of its own colour.
    for (int i = 0; i < 4; ++i) {
      const fs::path p = media->path() / fmt::format("burst_{}.png", i + 1);
      test::write_file(p, test::encoded(test::smooth_rgb(320 + 40 * i, 240), ".png"));
      photos.push_back(p.string());
    }
  }
  static void TearDownTestSuite() {
    delete files;
    delete media;
    photos.clear();
  }
  static inline test::TempDir* media = nullptr;
  static inline test::CardMediaFiles* files = nullptr;
  static inline std::vector<std::string> photos;

  ClusterReviewMediaTest()
      : monitors(std::make_shared<StaticMonitorProvider>(
            std::vector<MonitorInfo>{MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}})) {
    app.update();
  }
  ~ClusterReviewMediaTest() override {
    gate.open();
    held.release();
    if (auto w = win.lock(); w && w->winfo_exists()) w->_on_window_close_safe();
    settle();
  }

  // What the window's threads use outlives the application, which joins them.
  test::TempDir thumbs_dir;
  std::unique_ptr<PersistentThumbStore> store =
      std::make_unique<PersistentThumbStore>((thumbs_dir / "thumbs_cache.db").string());
  cluster_review::CardPictureCounts counts;
  BuildGate gate;
  HeldScorer held;
  ScopedMonitorProvider monitors;
  QuietApp app;
  cluster_review::ClusterRecords records;
  std::weak_ptr<ClusterSimilarityModal> win;
  std::string win_path;

  std::vector<std::string> media_page() const {
    return {files->base.png_640.string(), files->base.sideways_jpg.string(), files->base.clip.string(),
            files->covered_mp3.string(),  files->bare_mp3.string(),          files->text_file.string()};
  }

  void settle(int ms = 60) { test::settle_events(app, ms); }
  std::string opt(const std::string& w, const char* o) { return app.eval(w, "cget", o); }

  std::shared_ptr<ClusterSimilarityModal> open(cluster_review::ClusterRecords recs) {
    records = std::move(recs);
    ClusterReviewArgs a;
    a.parent = ".";
    a.clusters = records;
    a.theme_cfg = find_palette("Dark");
    a.registry = &app._thread_registry;
    a.scorer = held.scorer();
    a.thumb_tools.store = store.get();
    a.thumb_tools.counts = &counts;
    a.thumb_tools.on_build = [this](const std::string& p) { gate.pass(p); };
    a.on_finish_callback = [](std::vector<ClusterDecision>) {};
    win = ClusterSimilarityModal::open(app, std::move(a));
    auto w = win.lock();
    win_path = w->path();
    test::pump_until(app, [&] { return app.eval("winfo", "viewable", w->path()) == "1"; });
    settle(100);
    return w;
  }
  void close(std::shared_ptr<ClusterSimilarityModal>& w) {
    w.reset();
    if (auto still = win.lock()) still->_on_window_close_safe();
    settle(100);
    ASSERT_TRUE(win.expired());
  }
  // The card's image label: its picture's size, or its text.
  std::pair<int, int> picture_size(const std::string& label) {
    const std::string image = opt(label, "-image");
    if (image.empty()) return {0, 0};
    return {static_cast<int>(app.call({"image", "width", image}).as_int()),
            static_cast<int>(app.call({"image", "height", image}).as_int())};
  }
  bool all_settled(const ClusterSimilarityModal& w) { return w.shared()->thumbs->pending().empty(); }
  void shoot(const std::string& path, const std::string& name) {
    settle(150);
    const std::string file = test::screenshot_dir() + "/" + name;
    test::grab_window(app, path).save_png(file);
    EXPECT_TRUE(fs::exists(file));
  }
  void key(const std::string& w, const std::string& keysym) {
    app("event", "generate", w, "<KeyPress>", "-keysym", keysym);
    if (app.eval("winfo", "exists", w) == "1") app("event", "generate", w, "<KeyRelease>", "-keysym", keysym);
    settle(40);
  }
  // Two clicks stamped a millisecond apart, on the widget once it is on screen. A person can
  // click only what is shown; the page is drawn again whenever a card's picture comes in, and a
  // widget drawn anew has no window until Tk maps it when idle: Tk drops every event sent to it
  // before then, so a click made at once would reach no binding at all.
  void double_click(const std::string& w) {
    test::pump_until(app, [&] { return app.eval("winfo", "viewable", w) == "1"; });
    ASSERT_EQ(app.eval("winfo", "viewable", w), "1") << w;
    long stamp = 1000;
    for (int i = 0; i < 2; ++i) {
      app("event", "generate", w, "<ButtonPress-1>", "-x", 10, "-y", 10, "-time", stamp++);
      app("event", "generate", w, "<ButtonRelease-1>", "-x", 10, "-y", 10, "-time", stamp++);
    }
    settle(100);
  }
};

TEST_F(ClusterReviewMediaTest, APageOfEveryMediaClassIsPendingThenShowsItsPicturesNeverLargerThanTheBox) {
  gate.close();
  auto w = open({review_cluster("media", media_page())});
  const std::string pending = "⏳ ...";
  const Palette& pal = *find_palette("Dark");
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(opt(w->card_widgets[i] + ".img", "-text"), pending) << i;
    EXPECT_EQ(opt(w->card_widgets[i] + ".img", "-fg"), std::string(pal.at("warning"))) << i;
  }
  shoot(win_path, "cluster_review_media_pending.png");
  gate.open();
  test::pump_until(app, [&] { return all_settled(*w); });
  settle(200);
  // The photo, the photo stored sideways (upright: 200 x 100), the clip's frame, the cover, the
  // waveform of exactly 280 x 170, and the text file's unavailable text.
  const std::vector<std::pair<int, int>> sizes = {{280, 210}, {200, 100}, {280, 210}, {170, 170}, {280, 170}, {0, 0}};
  for (std::size_t i = 0; i < 6; ++i) {
    const auto size = picture_size(w->card_widgets[i] + ".img");
    EXPECT_EQ(size, sizes[i]) << media_page()[i];
    EXPECT_LE(size.first, 280);
    EXPECT_LE(size.second, 210);
  }
  EXPECT_EQ(opt(w->card_widgets[5] + ".img", "-text"), "[Preview Unavailable]");
  EXPECT_EQ(opt(w->card_widgets[5] + ".img", "-fg"), std::string(pal.at("text_body")));
  EXPECT_TRUE(w->shared()->thumbs->is_failed(files->text_file.string()));
  EXPECT_EQ(w->shared()->thumbs->thumb_cache().size(), 5u);
  shoot(win_path, "cluster_review_media_done.png");
}

TEST_F(ClusterReviewMediaTest, ASecondWindowAndARestartTakeEveryPictureFromTheStoreWithoutDecodeOrFfmpeg) {
  auto w = open({review_cluster("media", media_page())});
  test::pump_until(app, [&] { return all_settled(*w); });
  ASSERT_EQ(w->shared()->thumbs->thumb_cache().size(), 5u);
  ASSERT_EQ(counts.builds.load(), 6u);
  close(w);

  test::TempDir bin;
  test::FakeTool ffmpeg(bin.path(), "ffmpeg");
  test::ScopedToolPaths tools(ffmpeg.str(), (bin / "ffprobe").string(), (bin / "fpcalc").string());
  auto reopen_and_check = [&](const char* shot) {
    cluster_review::CardPictureCounts before;
    const auto builds = counts.builds.load();
    const auto decodes = counts.photo_decodes.load();
    const auto hits = counts.store_hits.load();
    auto again = open({review_cluster("media", media_page())});
    test::pump_until(app, [&] { return all_settled(*again); });
    settle(100);
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_NE(picture_size(again->card_widgets[i] + ".img"), (std::pair<int, int>{0, 0})) << i;
    }
    // Only the text file is built again (it has no picture to store).
    EXPECT_EQ(counts.builds.load() - builds, 1u);
    EXPECT_EQ(counts.photo_decodes.load() - decodes, 0u);
    EXPECT_EQ(counts.store_hits.load() - hits, 5u);
    shoot(win_path, shot);
    close(again);
  };
  reopen_and_check("cluster_review_media_second_window.png");
  // The program started again: a new store over the same file.
  store->close();
  store = std::make_unique<PersistentThumbStore>((thumbs_dir / "thumbs_cache.db").string());
  reopen_and_check("cluster_review_media_restarted.png");
  EXPECT_TRUE(ffmpeg.calls().empty());

  // An edited file misses the store and is decoded again.
  fs::last_write_time(files->base.sideways_jpg, fs::last_write_time(files->base.sideways_jpg) + std::chrono::seconds(3));
  const auto decodes = counts.photo_decodes.load();
  auto edited = open({review_cluster("media", media_page())});
  test::pump_until(app, [&] { return all_settled(*edited); });
  EXPECT_EQ(counts.photo_decodes.load() - decodes, 1u);
  close(edited);
}

TEST_F(ClusterReviewMediaTest, PagingAwayWhileBuildsWaitBuildsNothingOfTheLeftPageAndComingBackAsksAgain) {
  const std::vector<std::string> first = {photos[0], photos[1], photos[2], photos[3], files->base.png_640.string(), files->base.sideways_jpg.string()};
  gate.close();
  auto w = open({review_cluster("a", first), review_cluster("b", {files->base.clip.string(), files->bare_mp3.string()})});
  test::pump_until(app, [&] { return gate.started().size() == 2; });
  key(win_path, "Right");
  gate.open();
  test::pump_until(app, [&] { return all_settled(*w); });
  settle(100);
  // The two builds running when the page turned, then page b's two; nothing else of page a.
  auto started = gate.started();
  ASSERT_EQ(started.size(), 4u);
  EXPECT_EQ(std::set<std::string>(started.begin(), started.begin() + 2), std::set<std::string>({first[0], first[1]}));
  EXPECT_EQ(std::set<std::string>(started.begin() + 2, started.end()),
            std::set<std::string>({files->base.clip.string(), files->bare_mp3.string()}));
  // Coming back asks for the dropped ones again.
  key(win_path, "Left");
  test::pump_until(app, [&] { return all_settled(*w) && gate.started().size() == 8; });
  settle(100);
  EXPECT_EQ(gate.started().size(), 8u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_NE(picture_size(w->card_widgets[i] + ".img"), (std::pair<int, int>{0, 0})) << i;
  }
}

TEST_F(ClusterReviewMediaTest, TheLightboxShowsTheClustersPhotosAndItsMarkIsTheKeepSet) {
  std::vector<std::string> items = photos;
  items.insert(items.begin() + 2, files->base.clip.string());
  auto c = review_cluster("burst", items);
  c->keep_set = photos;  // every photo kept
  auto w = open({c, review_cluster("clips", {files->base.clip.string(), files->bare_mp3.string()})});
  test::pump_until(app, [&] { return all_settled(*w); });

  // A double click on the second photo's card: the four photos in cluster order, at that one.
  double_click(w->card_widgets[1] + ".img");
  test::pump_until(app, [&] { return !w->_active_lightbox.expired(); });
  auto lb = w->_active_lightbox.lock();
  ASSERT_TRUE(lb);
  EXPECT_EQ(lb->items, photos);
  EXPECT_EQ(lb->current_idx, 1);
  EXPECT_EQ(opt(lb->lbl_mark_badge, "-text"), t_text("English", "cur_badge_restore"));
  shoot(lb->path(), "cluster_review_lightbox.png");
  // Space takes it out of the keep set; the badge follows, and after Escape the card shows it.
  key(lb->path(), "space");
  EXPECT_EQ(records[0]->keep_set.value(), (std::vector<std::string>{photos[0], photos[2], photos[3]}));
  EXPECT_EQ(opt(lb->lbl_mark_badge, "-text"), t_text("English", "cur_badge_quarantine"));
  const std::string lb_path = lb->path();
  lb.reset();
  key(lb_path, "Escape");
  EXPECT_TRUE(w->_active_lightbox.expired());
  EXPECT_EQ(app.eval("winfo", "exists", lb_path), "0");
  EXPECT_EQ(opt(w->card_widgets[1] + ".hdr", "-text"), "✖ QUARANTINE");
  EXPECT_EQ(opt(w->card_widgets[0] + ".hdr", "-text"), "✔ KEEP");
  // The viewer gave the grab back to the review window.
  EXPECT_EQ(app.eval("grab", "current"), win_path);
  app("grab", "release", win_path);

  // A photo that is not among the items goes first; the cluster's photos follow.
  const std::string outside = (media->path() / "burst_outside.png").string();
  w->_open_cluster_media_preview(outside);
  ASSERT_FALSE(w->_active_lightbox.expired());
  std::vector<std::string> expected = {outside};
  expected.insert(expected.end(), photos.begin(), photos.end());
  EXPECT_EQ(w->_active_lightbox.lock()->items, expected);
  EXPECT_EQ(w->_active_lightbox.lock()->current_idx, 0);

  // A second photo while one viewer is open: still one viewer, on the new photo.
  w->_open_cluster_media_preview(photos[0]);
  const std::weak_ptr<MediaLightboxModal> first_viewer = w->_active_lightbox;
  w->_open_cluster_media_preview(photos[3]);
  settle(100);
  EXPECT_TRUE(first_viewer.expired());
  EXPECT_FALSE(w->_active_lightbox.expired());
  int viewers = 0;
  for (const tk::Obj& child : app.call({"winfo", "children", win_path}).as_list()) {
    if (app.eval("winfo", "class", child.str()) == "Toplevel") ++viewers;
  }
  EXPECT_EQ(viewers, 1);
  EXPECT_EQ(w->_active_lightbox.lock()->current_idx, 3);

  // Closing the review window with the viewer open closes both.
  const std::string viewer = w->_active_lightbox.lock()->path();
  close(w);
  EXPECT_EQ(app.eval("winfo", "exists", viewer), "0");
  EXPECT_EQ(app.eval("winfo", "exists", win_path), "0");
}

TEST_F(ClusterReviewMediaTest, AVideoCardGoesToTheOpenerWithItsAbsolutePathAndNoViewerOpens) {
  RecordingOpener opener;
  ScopedExternalOpener scoped(opener);
  const std::string clip = files->base.clip.string();
  auto w = open({review_cluster("clips", {clip, files->bare_mp3.string()})});
  double_click(w->card_widgets[0] + ".hdr");
  EXPECT_TRUE(w->_active_lightbox.expired());
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0], fs::absolute(clip).lexically_normal().string());
  // The open button does the same for the audio file.
  app(w->card_widgets[1] + ".play", "invoke");
  settle(50);
  ASSERT_EQ(opener.opened.size(), 2u);
  EXPECT_EQ(opener.opened[1], files->bare_mp3.string());
}

TEST_F(ClusterReviewMediaTest, AfterTheWindowHasClosedABuildStillRunningHandsNothingBackAndNothingIsCached) {
  gate.close();
  auto w = open({review_cluster("media", media_page())});
  test::pump_until(app, [&] { return gate.started().size() == 2; });
  const std::shared_ptr<cluster_review::CardThumbs> thumbs = w->shared()->thumbs;
  close(w);
  EXPECT_TRUE(thumbs->cancelled());
  EXPECT_TRUE(thumbs->pending().empty());
  gate.open();
  settle(600);
  // The two running builds ended; no queued one started, nothing landed in the cache, and no
  // card image is left in Tk.
  EXPECT_EQ(gate.started().size(), 2u);
  EXPECT_TRUE(thumbs->thumb_cache().empty());
  EXPECT_TRUE(thumbs->failed().empty());
  for (const tk::Obj& name : app.call({"image", "names"}).as_list()) {
    EXPECT_EQ(name.str().find("kx_simthumb"), std::string::npos) << name.str();
  }
}
