/*
 * Drives the poster frame grab mostly against a fake ffmpeg, which answers each call with the next
 * queued step and records the arguments it was given. The grab turns a duration into a seek point,
 * runs the tool, takes the image from its standard output and writes the poster only when enough
 * bytes arrived. Failures fall into two groups: poor output or a timeout returns false in silence,
 * while a tool that cannot start or a poster that cannot be written also prints a warning. The
 * last two tests run the installed tools on generated clips, so the seek is checked against real
 * pixels.
 */
#include <vips/vips8>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../probe/media_fixtures.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/media_cinema_audio/cinema_sidecars/cinema_metadata_poster_engine.hpp"
#include "poster_fixtures.hpp"
#include "support/capture_stderr.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using Engine = CinemaMetadataAndPosterEngine;
using Clock = std::chrono::steady_clock;

// The rows fit one rule: up to 8 s the seek is 1 s, and beyond that it is 15% of the duration but
// at least 2 s. So 10 s gives 1.5, raised to 2, while 100 s gives 15. Zero and negative durations
// take the 1 s branch.
TEST(PosterFrame, SeekPoints) {
  const std::vector<std::pair<double, double>> table = {
      {0.0, 1.0}, {-3.0, 1.0}, {8.0, 1.0}, {8.01, 2.0}, {10.0, 2.0}, {12.0, 2.0}, {100.0, 15.0}, {7200.0, 1080.0}};
  for (const auto& [duration, seek] : table) EXPECT_DOUBLE_EQ(poster_seek_seconds(duration), seek) << duration;
}

struct FakeFrame : ::testing::Test {
  test::TempDir tmp;
  test::FakeMediaTools tools;
  // Neither parent folder exists at the start, so their presence later shows whether the grab got
  // as far as writing.
  fs::path poster = tmp / "Movies/Heat/poster.jpg";
};

TEST_F(FakeFrame, TheFifteenArgumentsWithAnAbsoluteVideoPath) {
  // 512 bytes is the smallest output accepted; the next test sends 511 and is refused.
  tools.ffmpeg.then(test::FakeToolStep::prints(std::string(512, 'j')))
      .then(test::FakeToolStep::prints(std::string(600, 'k')))
      .then(test::FakeToolStep::prints(std::string(700, 'l')));
  const fs::path cwd = fs::current_path();
  // Relative names must resolve against the working folder. Passed on unchanged, "-i.mkv" would
  // read as an option and "concat:x.mkv" as an ffmpeg protocol; an absolute path prevents both.
  fs::current_path(tmp.path());
  const bool first = Engine::_extract_poster_frame_at_pct("-i.mkv", 0.0, poster.string());
  const bool second = Engine::_extract_poster_frame_at_pct("concat:x.mkv", 100.0, poster.string());
  const bool third = Engine::_extract_poster_frame_at_pct((tmp / "a/../Heat.mkv").string(), 7200.0, poster.string());
  // The working folder belongs to the whole process, so it is restored before an ASSERT can leave
  // the test early.
  fs::current_path(cwd);
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_TRUE(third);
  const auto calls = tools.ffmpeg.calls();
  ASSERT_EQ(calls.size(), 3u);
  const auto expected = [&](const std::string& seek, const std::string& video) {
    return test::with_input_options({tools.ffmpeg.str(), "-nostdin", "-ss", seek, "-i", video, "-vframes", "1", "-q:v",
                                     "2", "-f", "image2pipe", "-vcodec", "mjpeg", "-"});
  };
  EXPECT_EQ(calls[0], expected("1.00", (tmp / "-i.mkv").string()));
  EXPECT_EQ(calls[1], expected("15.00", (tmp / "concat:x.mkv").string()));
  // The "a/.." part is gone although no folder "a" was created.
  EXPECT_EQ(calls[2], expected("1080.00", (tmp / "Heat.mkv").string()));
  // The last frame replaced the earlier ones; the parent folders were made.
  EXPECT_EQ(test::read_file(poster), std::string(700, 'l'));
}

TEST_F(FakeFrame, ShortOrEmptyOutputOrAFailingExitWritesNothing) {
  tools.ffmpeg.then(test::FakeToolStep::prints(std::string(511, 'x')))
      .then(test::FakeToolStep::prints(""))
      .then(test::FakeToolStep::exits(1));
  test::CaptureStderr err;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Engine::_extract_poster_frame_at_pct((tmp / "v.mkv").string(), 20.0, poster.string()));
  EXPECT_EQ(err.text(), "");
  // Folders are made only after the output is accepted, so a refused frame leaves no empty movie
  // folder behind.
  EXPECT_FALSE(fs::exists(tmp / "Movies"));
}

TEST_F(FakeFrame, TheExitCodeIsNotConsulted) {
  // The second argument is the exit code: 512 bytes with exit 1 still count as a frame.
  tools.ffmpeg.then(test::FakeToolStep::prints(std::string(512, 'y'), 1));
  EXPECT_TRUE(Engine::_extract_poster_frame_at_pct((tmp / "v.mkv").string(), 20.0, poster.string()));
  EXPECT_EQ(fs::file_size(poster), 512u);
}

TEST_F(FakeFrame, AHangingToolIsKilledWithItsChildrenAfterEightSeconds) {
  tools.ffmpeg.then(test::FakeToolStep::hangs(60.0));
  test::CaptureStderr err;
  const auto start = Clock::now();
  EXPECT_FALSE(Engine::_extract_poster_frame_at_pct((tmp / "v.mkv").string(), 20.0, poster.string()));
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(err.text(), "");
  // The lower bound rules out an early return, and the upper one lies far below the 60 s the fake
  // would hang.
  EXPECT_GE(elapsed, std::chrono::milliseconds(7900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(14000));  // 8 s, the kill and a busy machine
  EXPECT_FALSE(fs::exists(tmp / "Movies"));
  const auto pids = tools.ffmpeg.pids();
  ASSERT_FALSE(pids.empty());
  for (pid_t pid : pids) EXPECT_TRUE(test::process_gone(pid)) << pid;
}

TEST(PosterFrameTool, AMissingToolGivesTheIoWarning) {
  test::TempDir tmp;
  test::ScopedToolPaths paths((tmp / "no-ffmpeg").string(), (tmp / "no-ffprobe").string(), (tmp / "no-fpcalc").string());
  test::CaptureStderr err;
  EXPECT_FALSE(Engine::_extract_poster_frame_at_pct((tmp / "Films/Heat.mkv").string(), 20.0,
                                                    (tmp / "poster.jpg").string()));
  const std::string text = err.text();
  // Only the prefix is compared, because the rest of the message depends on the system error.
  EXPECT_EQ(text.rfind("[POSTER EXTRACT I/O WARNING] 'Heat.mkv': ", 0), 0u) << text;
  EXPECT_FALSE(fs::exists(tmp / "poster.jpg"));
}

TEST(PosterFrameTool, APosterThatCannotBeWrittenGivesTheIoWarning) {
  test::TempDir tmp;
  test::FakeMediaTools tools;
  tools.ffmpeg.then(test::FakeToolStep::prints(std::string(4096, 'z')));
  // A regular file named "Movies" makes it impossible to create the folder of that name.
  test::write_file(tmp / "Movies", "a file where the folder should be");
  test::CaptureStderr err;
  EXPECT_FALSE(Engine::_extract_poster_frame_at_pct((tmp / "Heat.mkv").string(), 20.0,
                                                    (tmp / "Movies/Heat/poster.jpg").string()));
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("[POSTER EXTRACT I/O WARNING] 'Heat.mkv': ", 0), 0u) << text;
}

TEST(PosterFrameReal, ATwelveSecondClipGivesItsFrameAtTwoSeconds) {
  test::TempDir tmp;
  test::InstalledMediaTools tools;
  const fs::path clip = tmp / "Heat (1995).mp4";
  test::make_time_coloured_clip(clip);
  const fs::path poster = tmp / "Movies/Heat (1995)/poster.jpg";
  test::CaptureStderr err;
  // 15% of 12 s is 1.8 s, so the 2 s minimum decides the seek point.
  ASSERT_TRUE(Engine::_extract_poster_frame_at_pct(clip.string(), 12.0, poster.string()));
  EXPECT_EQ(err.text(), "");
  const test::FrameColour colour = test::frame_colour(poster);
  EXPECT_EQ(colour.width, 320);
  EXPECT_EQ(colour.height, 240);
  // Red before 1.96 s, green from 1.96 s to 2.2 s, blue after: the frame at 2.00 s is green.
  EXPECT_GT(colour.green, 60.0);
  EXPECT_LT(colour.red, 30.0);
  EXPECT_LT(colour.blue, 30.0);
}

TEST(PosterFrameReal, AVideoShorterThanTheSeekPointGivesFalseSilently) {
  test::TempDir tmp;
  test::InstalledMediaTools tools;
  const fs::path clip = tmp / "short.mp4";
  // Ten frames a second for 0.5 s makes five frames, all before the 1 s seek point, so ffmpeg has
  // no frame to print.
  test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.5", "-c:v", "mpeg4", clip.string()});
  test::CaptureStderr err;
  EXPECT_FALSE(Engine::_extract_poster_frame_at_pct(clip.string(), 0.5, (tmp / "poster.jpg").string()));
  EXPECT_EQ(err.text(), "");
  EXPECT_FALSE(fs::exists(tmp / "poster.jpg"));
}

}  // namespace
}  // namespace kestrix
