// The curator's card pictures: the four placeholders, the media badge, and the thumbnail build
// over real files (store first, upright photos, video and audio with their badges, the failure
// lines, the decompression bomb refused before its pixels).

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>

#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/curator/curator_media/curator_thumb_pictures.hpp"
#include "kestrix/thumb_store/thumb_store.hpp"
#include "support/capture_stderr.hpp"
#include "support/fake_tool.hpp"
#include "support/scoped_tool_paths.hpp"
#include "support/scoped_tool_time_limit.hpp"
#include "curator/curator_media/curator_media_fixtures.hpp"

using namespace kestrix;

namespace {

CuratorRgb px(const RgbaImage& img, int x, int y) {
  const std::uint8_t* p = img.at(x, y);
  return {p[0], p[1], p[2]};
}

int store_rows(PersistentThumbStore& store) {
  int n = -1;
  store._with_connection([&](SQLite::Database& db) { n = db.execAndGet("SELECT COUNT(*) FROM thumbs").getInt(); });
  return n;
}

}  // namespace

TEST(CuratorPlaceholders, FourKeysOfTheBoxWithTheirBadgesAndTheCorruptedFrame) {
  const auto rasters = curator_placeholder_rasters(144, 144);
  ASSERT_EQ(rasters.size(), 4u);
  const char* keys[] = {"image", "video", "audio", "corrupted"};
  const CuratorRgb badge[] = {{56, 189, 248}, {37, 99, 235}, {16, 185, 129}, {220, 38, 38}};
  const CuratorRgb bg[] = {{30, 41, 59}, {15, 23, 42}, {15, 23, 42}, {42, 18, 24}};
  const int reach[] = {86, 86, 86, 92};
  for (std::size_t i = 0; i < 4; ++i) {
    const RgbaImage& img = rasters[i].second;
    EXPECT_EQ(rasters[i].first, keys[i]);
    EXPECT_EQ(img.width, 144);
    EXPECT_EQ(img.height, 144);
    EXPECT_EQ(img.channels, 3);
    // The badge's right column and the first one past it, below the label's ink.
    EXPECT_EQ(px(img, reach[i], 21), badge[i]) << keys[i];
    EXPECT_EQ(px(img, reach[i] + 1, 21), bg[i]) << keys[i];
    EXPECT_EQ(px(img, 40, 23), bg[i]) << keys[i];
    // White label ink somewhere inside the badge.
    bool white = false;
    for (int y = 6; y < 22; ++y) {
      for (int x = 8; x < 80; ++x) white = white || px(img, x, y) == CuratorRgb{255, 255, 255};
    }
    EXPECT_TRUE(white) << keys[i];
  }
  const RgbaImage& bad = rasters[3].second;
  const CuratorRgb frame{220, 38, 38};
  EXPECT_EQ(px(bad, 141, 141), frame);
  EXPECT_EQ(px(bad, 140, 140), frame);
  EXPECT_EQ(px(bad, 139, 139), CuratorRgb({42, 18, 24}));
  EXPECT_EQ(px(bad, 2, 100), frame);
  EXPECT_EQ(px(bad, 4, 100), CuratorRgb({42, 18, 24}));
  EXPECT_EQ(px(bad, 142, 142), CuratorRgb({42, 18, 24}));
  // Only the corrupted one has the frame.
  EXPECT_EQ(px(rasters[0].second, 141, 141), CuratorRgb({30, 41, 59}));
  // "UNREADABLE" in (248, 113, 113) from (28, 66).
  bool second = false;
  for (int y = 66; y < 84; ++y) {
    for (int x = 28; x < 120; ++x) second = second || px(bad, x, y) == CuratorRgb{248, 113, 113};
  }
  EXPECT_TRUE(second);
}

TEST(CuratorMediaBadge, SpansFollowTheWidthAndTheInputStaysAsItWas) {
  struct Case {
    int width, right;
  };
  for (const Case c : {Case{144, 72}, Case{50, 48}, Case{74, 72}, Case{4, 2}}) {
    const RgbaImage in = RgbaImage::filled(c.width, 40, 4, 200);
    const RgbaImage out = _draw_media_badge(in, "VIDEO", {37, 99, 235});
    EXPECT_EQ(out.channels, 3);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(px(out, c.right, 20), CuratorRgb({37, 99, 235})) << c.width;
    EXPECT_EQ(px(out, 2, 2), CuratorRgb({37, 99, 235})) << c.width;
    EXPECT_EQ(px(out, 1, 1), CuratorRgb({200, 200, 200})) << c.width;
    EXPECT_EQ(px(out, 2, 21), CuratorRgb({200, 200, 200})) << c.width;
    if (c.right + 1 < c.width) {
      EXPECT_EQ(px(out, c.right + 1, 20), CuratorRgb({200, 200, 200})) << c.width;
    }
    // The caller's picture keeps its pixels and its layout.
    EXPECT_EQ(in.channels, 4);
    EXPECT_EQ(in.rgba, RgbaImage::filled(c.width, 40, 4, 200).rgba);
  }
  // Grey input comes back as RGB; a picture narrower than 4 px gets no badge.
  const RgbaImage grey = _draw_media_badge(RgbaImage::filled(30, 30, 1, 9), "AUDIO", {16, 185, 129});
  EXPECT_EQ(grey.channels, 3);
  EXPECT_EQ(px(grey, 5, 10), CuratorRgb({16, 185, 129}));
  const RgbaImage narrow = _draw_media_badge(RgbaImage::filled(3, 30, 3, 9), "AUDIO", {16, 185, 129});
  EXPECT_EQ(narrow.rgba, RgbaImage::filled(3, 30, 3, 9).rgba);
}

class CuratorThumbBuild : public ::testing::Test {
 protected:
  CuratorThumbBuild() : files(test::make_curator_media_files(dir.path())), store((db_dir / "thumbs.db").string()) {
    tools.store = &store;
  }
  test::TempDir dir;
  test::TempDir db_dir;
  test::CuratorMediaFiles files;
  PersistentThumbStore store;
  CuratorThumbTools tools;

  std::optional<RgbaImage> build(const std::filesystem::path& p) { return _build_thumb_picture_bg(p.string(), 144, 144, {}, tools); }
};

TEST_F(CuratorThumbBuild, RealFilesGiveTheirPicturesAndFailuresTheirLines) {
  test::ScopedToolTimeLimit patient;
  test::CaptureStderr err;
  // Upright, shrunk to fit, never enlarged.
  const auto side = build(files.sideways_jpg);
  ASSERT_TRUE(side);
  EXPECT_EQ(side->width, 144);
  EXPECT_EQ(side->height, 72);
  EXPECT_GT(px(*side, 10, 10)[0], 200);   // the white block is at the top left once upright
  EXPECT_LT(px(*side, 130, 60)[0], 60);
  const auto png = build(files.png_640);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 144);
  EXPECT_EQ(png->height, 108);
  const auto small = build(files.small_png);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 50);
  EXPECT_EQ(small->height, 40);
  // Video and audio with their badges.
  const auto clip = build(files.clip);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->width, 144);
  EXPECT_EQ(clip->height, 108);
  EXPECT_EQ(px(*clip, 72, 20), CuratorRgb({37, 99, 235}));
  EXPECT_EQ(px(*clip, 2, 2), CuratorRgb({37, 99, 235}));
  const auto tone = build(files.tone);
  ASSERT_TRUE(tone);
  EXPECT_EQ(tone->width, 144);
  EXPECT_EQ(tone->height, 144);
  EXPECT_EQ(px(*tone, 72, 20), CuratorRgb({16, 185, 129}));
  // Failures: nothing, with one line each naming the base name only.
  EXPECT_FALSE(build(files.cut_jpg));
  EXPECT_FALSE(build(files.text_jpg));
  EXPECT_FALSE(build(files.other_txt));
  const std::string text = err.text();
  EXPECT_NE(text.find("[CURATOR THUMB I/O ERROR] Cannot read 'cut.jpg': "), std::string::npos) << text;
  EXPECT_NE(text.find("[CURATOR THUMB I/O ERROR] Cannot read 'notes.jpg': "), std::string::npos) << text;
  EXPECT_EQ(text.find("readme.xyz"), std::string::npos) << text;
  EXPECT_EQ(text.find(dir.str()), std::string::npos) << text;
  // Five pictures built from files, five rows in the store.
  EXPECT_EQ(store_rows(store), 5);
}

TEST_F(CuratorThumbBuild, TheBombIsRefusedBeforeItsPixels) {
  test::CaptureStderr err;
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  EXPECT_FALSE(build(files.bomb_png));
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  // 40000 x 40000 RGB would be 4.8 GB; the peak grew by less than 64 MB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
  const std::string text = err.text();
  EXPECT_NE(text.find("[CURATOR THUMB DECODE WARNING] Failed decoding 'bomb.png': "), std::string::npos) << text;
  EXPECT_EQ(store_rows(store), 0);
}

TEST_F(CuratorThumbBuild, ASecondBuildComesFromTheStoreWithoutDecoding) {
  test::ScopedToolTimeLimit patient;
  ASSERT_TRUE(build(files.png_640));
  ASSERT_TRUE(build(files.clip));
  const std::uint64_t from_files = curator_thumb_builds_from_files();
  const auto again = build(files.png_640);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->width, 144);
  EXPECT_EQ(again->height, 108);
  ASSERT_TRUE(build(files.clip));
  EXPECT_EQ(curator_thumb_builds_from_files(), from_files);
}

TEST_F(CuratorThumbBuild, AFailedFrameGrabShowsTheBadgedBoxButIsNeverStored) {
  // An ffmpeg that hangs past the grab's 5 s time-out.
  test::FakeTool ffmpeg(dir.path(), "ffmpeg");
  ffmpeg.otherwise(test::FakeToolStep::hangs(30));
  test::ScopedToolPaths paths(ffmpeg.str(), "/nonexistent/ffprobe", "/nonexistent/fpcalc");
  test::CaptureStderr err;
  const auto clip = build(files.clip);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->width, 144);
  EXPECT_EQ(clip->height, 144);
  EXPECT_EQ(px(*clip, 72, 20), CuratorRgb({37, 99, 235}));
  EXPECT_EQ(px(*clip, 100, 100), CuratorRgb({15, 23, 42}));
  EXPECT_NE(err.text().find("[VIDEO THUMB TIMEOUT]"), std::string::npos);
  EXPECT_EQ(store_rows(store), 0);
  // The same for a waveform that cannot be made (through the tool seam).
  tools.waveform = [](const std::string&, std::pair<int, int>) { return std::optional<RgbaImage>(); };
  const auto tone = build(files.tone);
  ASSERT_TRUE(tone);
  EXPECT_EQ(px(*tone, 72, 20), CuratorRgb({16, 185, 129}));
  EXPECT_EQ(px(*tone, 100, 100), CuratorRgb({15, 23, 42}));
  EXPECT_EQ(store_rows(store), 0);
}

TEST_F(CuratorThumbBuild, CancelledBuildTouchesNothing) {
  int calls = 0;
  tools.video_frame = [&](const std::string&, std::pair<int, int>) {
    ++calls;
    return std::optional<RgbaImage>();
  };
  EXPECT_FALSE(_build_thumb_picture_bg(files.clip.string(), 144, 144, [] { return true; }, tools));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(store_rows(store), 0);
}
