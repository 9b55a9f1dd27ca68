// The card picture builder over real files: each media class at its box, the cover beside an
// audio file found ignoring case, the failure lines, and the persistent store that a second window
// and a restarted program read from without a decode or an ffmpeg run.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/cluster_review/thumbnails/card_picture.hpp"
#include "kestrix/thumb_store/thumb_store.hpp"
#include "support/app_log_capture.hpp"
#include "support/capture_stderr.hpp"
#include "support/fake_tool.hpp"
#include "support/scoped_tool_paths.hpp"
#include "support/scoped_tool_time_limit.hpp"
#include "cluster_review/thumbnails/card_thumb_fixtures.hpp"

using namespace kestrix;
using namespace kestrix::cluster_review;
namespace fs = std::filesystem;

namespace {

class CardPictureTest : public ::testing::Test {
 protected:
  // The clip's frame comes from the installed ffmpeg, on a machine that may be busy.
  test::ScopedToolTimeLimit patient_;
  static void SetUpTestSuite() {
    media_dir = new test::TempDir();
    files = new test::CardMediaFiles(test::make_card_media_files(media_dir->path()));
  }
  static void TearDownTestSuite() {
    delete files;
    delete media_dir;
  }
  static test::TempDir* media_dir;
  static test::CardMediaFiles* files;

  test::TempDir dir;
  PersistentThumbStore store{(dir / "thumbs_cache.db").string()};
  CardPictureCounts counts;
  CardPictureTools tools() {
    CardPictureTools t;
    t.store = &store;
    t.counts = &counts;
    return t;
  }
};

test::TempDir* CardPictureTest::media_dir = nullptr;
test::CardMediaFiles* CardPictureTest::files = nullptr;

bool fits(const RgbaImage& p, CardBox box) { return p.width <= box.first && p.height <= box.second; }

}  // namespace

TEST(CardPictureBox, AudioGetsTheLowBoxEverythingElseTheCardBox) {
  EXPECT_EQ(card_picture_box("/a/song.MP3"), (CardBox{280, 170}));
  EXPECT_EQ(card_picture_box("/a/b.opus"), (CardBox{280, 170}));
  EXPECT_EQ(card_picture_box("/a/b.jpg"), (CardBox{280, 210}));
  EXPECT_EQ(card_picture_box("/a/b.mp4"), (CardBox{280, 210}));
  EXPECT_EQ(card_picture_box("/a/notes.txt"), (CardBox{280, 210}));
}

TEST_F(CardPictureTest, EachMediaClassAtItsBoxUprightAndNeverLarger) {
  test::CaptureStderr err;
  // The photo stored sideways comes upright: 200 x 100, white block top left, never enlarged.
  auto sideways = _build_card_picture_bg(files->base.sideways_jpg.string(), nullptr, tools());
  ASSERT_TRUE(sideways);
  EXPECT_EQ(sideways->width, 200);
  EXPECT_EQ(sideways->height, 100);
  EXPECT_EQ(sideways->channels, 3);
  EXPECT_GT(sideways->at(10, 10)[0], 200);
  EXPECT_LT(sideways->at(150, 80)[0], 60);
  // A 640 x 480 photo fits the box exactly.
  auto big = _build_card_picture_bg(files->base.png_640.string(), nullptr, tools());
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width, 280);
  EXPECT_EQ(big->height, 210);
  // A video frame of the 320 x 240 clip: 280 x 210.
  auto frame = _build_card_picture_bg(files->base.clip.string(), nullptr, tools());
  ASSERT_TRUE(frame);
  EXPECT_TRUE(fits(*frame, CARD_PICTURE_BOX));
  EXPECT_EQ(frame->width, 280);
  // The MP3 beside Cover.JPG: the 400 x 400 cover at 170 x 170.
  auto cover = _build_card_picture_bg(files->covered_mp3.string(), nullptr, tools());
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->width, 170);
  EXPECT_EQ(cover->height, 170);
  // The MP3 without a cover: the waveform on exactly 280 x 170.
  auto wave = _build_card_picture_bg(files->bare_mp3.string(), nullptr, tools());
  ASSERT_TRUE(wave);
  EXPECT_EQ(wave->width, 280);
  EXPECT_EQ(wave->height, 170);
  EXPECT_EQ(wave->channels, 3);
  // A text file has no picture, and no line.
  EXPECT_FALSE(_build_card_picture_bg(files->text_file.string(), nullptr, tools()));
  EXPECT_EQ(counts.photo_decodes.load(), 3u);
  EXPECT_EQ(counts.video_frames.load(), 1u);
  EXPECT_EQ(counts.waveforms.load(), 1u);
  EXPECT_EQ(err.text().find("[SIM THUMB"), std::string::npos);
}

TEST_F(CardPictureTest, FailuresWriteTheirLineByErrorClassAndStoreNothing) {
  struct Case {
    fs::path path;
    const char* line;
  };
  const Case cases[] = {
      {files->base.cut_jpg, "[SIM THUMB DECODE WARNING] Failed decoding 'cut.jpg': "},
      {files->base.text_jpg, "[SIM THUMB DECODE WARNING] Failed decoding 'notes.jpg': "},
      {media_dir->path() / "gone.jpg", "[SIM THUMB I/O ERROR] Cannot read 'gone.jpg': "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    test::CaptureStderr err;
    EXPECT_FALSE(_build_card_picture_bg(c.path.string(), nullptr, tools()));
    const std::string text = err.text();
    EXPECT_EQ(text.rfind(c.line, 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  }
  int rows = -1;
  store._with_connection([&](SQLite::Database& db) { rows = db.execAndGet("SELECT COUNT(*) FROM thumbs").getInt(); });
  EXPECT_EQ(rows, 0);
}

TEST_F(CardPictureTest, CancelledBeforeTheStartBuildsNothing) {
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(_build_card_picture_bg(files->base.png_640.string(), &cancel, tools()));
  EXPECT_EQ(counts.builds.load(), 0u);
}

TEST_F(CardPictureTest, CoverOrderIgnoresCaseAndSkipsADamagedCoverWithOneDebugLine) {
  test::TempDir album;
  fs::copy_file(files->covered_mp3, album / "song.mp3");
  test::write_file(album / "Folder.jpg", test::encoded(test::smooth_rgb(100, 50), ".jpg"));
  test::write_file(album / "COVER.PNG", test::encoded(test::smooth_rgb(60, 40), ".png"));
  // cover.png wins over folder.jpg.
  auto pic = _build_card_picture_bg((album / "song.mp3").string(), nullptr, tools());
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->width, 60);
  EXPECT_EQ(pic->height, 40);

  // A damaged cover.jpg is skipped with one debug line and cover.png is taken.
  test::TempDir other;
  fs::copy_file(files->covered_mp3, other / "song.mp3");
  test::write_file(other / "cover.jpg", "not a picture at all");
  test::write_file(other / "cover.png", test::encoded(test::smooth_rgb(60, 40), ".png"));
  test::AppLogCapture log;
  test::CaptureStderr err;
  auto next = _build_card_picture_bg((other / "song.mp3").string(), nullptr, tools());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->width, 60);
  const auto skips = log.starting_with("Audio cover art thumb skip 'cover.jpg': ");
  EXPECT_EQ(skips.size(), 1u);
  EXPECT_EQ(err.text().find("[SIM THUMB"), std::string::npos);
}

TEST_F(CardPictureTest, ASecondWindowAndARestartReadTheStoreWithoutDecodeOrFfmpegAndAnEditedFileMisses) {
  const std::vector<std::string> paths = {files->base.sideways_jpg.string(), files->base.png_640.string(),
                                          files->base.clip.string(), files->covered_mp3.string(),
                                          files->bare_mp3.string()};
  std::vector<std::pair<int, int>> sizes;
  for (const auto& p : paths) {
    auto pic = _build_card_picture_bg(p, nullptr, tools());
    ASSERT_TRUE(pic) << p;
    sizes.emplace_back(pic->width, pic->height);
  }
  ASSERT_EQ(counts.builds.load(), paths.size());

  // ffmpeg from here on is a fake that records every call.
  test::TempDir bin;
  test::FakeTool ffmpeg(bin.path(), "ffmpeg");
  test::ScopedToolPaths tool_paths(ffmpeg.str(), (bin / "ffprobe").string(), (bin / "fpcalc").string());
  auto read_all = [&](PersistentThumbStore& from) {
    CardPictureCounts again;
    CardPictureTools t;
    t.store = &from;
    t.counts = &again;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      auto pic = _build_card_picture_bg(paths[i], nullptr, t);
      ASSERT_TRUE(pic) << paths[i];
      EXPECT_EQ(std::make_pair(pic->width, pic->height), sizes[i]) << paths[i];
    }
    EXPECT_EQ(again.store_hits.load(), paths.size());
    EXPECT_EQ(again.builds.load(), 0u);
    EXPECT_EQ(again.photo_decodes.load(), 0u);
  };
  // A second window of the same program: the same store.
  read_all(store);
  // The program started again: a new store on the same file.
  store.close();
  {
    PersistentThumbStore restarted((dir / "thumbs_cache.db").string());
    read_all(restarted);
    // An edited file misses and is built again.
    const fs::path edited = files->base.png_640;
    fs::last_write_time(edited, fs::last_write_time(edited) + std::chrono::seconds(5));
    CardPictureCounts after;
    CardPictureTools t;
    t.store = &restarted;
    t.counts = &after;
    ASSERT_TRUE(_build_card_picture_bg(edited.string(), nullptr, t));
    EXPECT_EQ(after.store_hits.load(), 0u);
    EXPECT_EQ(after.photo_decodes.load(), 1u);
  }
  EXPECT_TRUE(ffmpeg.calls().empty());
}
