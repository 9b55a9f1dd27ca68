/*
 * Checks how the picture embedded in an audio file is pulled out and stored as a cover file.
 * RealMedia builds small media files with ffmpeg and extracts from them, while FakeMedia scripts
 * the tool's output, exit status and delays to reach size limits, failures and hangs. The tool's
 * output is judged before anything is stored, so a refused picture leaves no album folder behind.
 * Captured stderr separates the silent refusals from those that warn, and the I/O warning from the
 * plain one.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "../probe/media_fixtures.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/media_cinema_audio/audio/audio_artwork_engine.hpp"
#include "kestrix/media_cinema_audio/audio/sidecar_commit.hpp"
#include "kestrix/platform/file_ops.hpp"
#include "support/capture_stderr.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using Engine = AudioArtworkAndBookEngine;
using Clock = std::chrono::steady_clock;

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Sorted because directory order is unspecified; staging files would be listed too.
  std::sort(out.begin(), out.end());
  return out;
}

// A picture of exactly `size` bytes: a tiny PNG with zero bytes after its end.
std::string picture_of_size(std::size_t size) {
  std::string jpeg = test::half_transparent_png(2, 2);
  // Without this check resize would cut the picture short, and a size test would then fail because
  // of broken image data and not because of the size.
  if (jpeg.size() > size) throw std::runtime_error("the test picture is larger than asked");
  // The padding lies after the image's own end, so the data still counts as a picture while its
  // length is exact to the byte.
  jpeg.resize(size, '\0');
  return jpeg;
}

struct RealMedia : ::testing::Test {
  test::TempDir tmp;
  test::InstalledMediaTools tools;
};

TEST_F(RealMedia, AnAttachedJpegIsStoredByteForByte) {
  const fs::path cover = tmp / "art.jpg";
  test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=1", "-frames:v", "1", "-q:v", "3", cover.string()});
  const fs::path mp3 = tmp / "song.mp3";
  // The picture stream is copied, not encoded again, so the tag holds the very bytes of art.jpg.
  // The comparison at the end of the test depends on that.
  test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-i", cover.string(), "-map", "0:a", "-map", "1:v",
                "-c:a", "libmp3lame", "-c:v", "copy", "-id3v2_version", "3", "-metadata:s:v", "comment=Cover (front)",
                mp3.string()});
  // Two folder levels are missing here, and the extraction has to create both.
  const fs::path target = tmp / "Album/Sub/cover.jpg";
  test::CaptureStderr err;
  EXPECT_TRUE(Engine::_extract_embedded_cover_atomic(mp3.string(), target.string()));
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(test::read_file(target), test::read_file(cover));
  EXPECT_EQ(entries(tmp / "Album/Sub"), std::vector<std::string>{"cover.jpg"});
}

TEST_F(RealMedia, NoPictureGivesFalseAndNoFolder) {
  const fs::path mp3 = tmp / "plain.mp3";
  test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "libmp3lame", mp3.string()});
  test::CaptureStderr err;
  EXPECT_FALSE(Engine::_extract_embedded_cover_atomic(mp3.string(), (tmp / "Album/cover.jpg").string()));
  // Having no picture is ordinary for an audio file, so it is refused without a warning.
  EXPECT_EQ(err.text(), "");
  EXPECT_FALSE(fs::exists(tmp / "Album"));
}

// Copying the video track yields bytes, but they are no still picture. That is why this case
// warns, unlike the plain mp3 above, which has nothing to give.
TEST_F(RealMedia, AVideoStreamIsNoCover) {
  const fs::path m4a = tmp / "clip.m4a";
  test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-f", "lavfi", "-i",
                "testsrc=size=64x64:rate=10:duration=2", "-c:a", "aac", "-c:v", "mpeg4", "-f", "mp4", m4a.string()});
  test::CaptureStderr err;
  EXPECT_FALSE(Engine::_extract_embedded_cover_atomic(m4a.string(), (tmp / "Album/cover.jpg").string()));
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("[AUDIO COVER EXTRACT WARNING] 'clip.m4a': no picture", 0), 0u) << text;
  EXPECT_FALSE(fs::exists(tmp / "Album"));
}

TEST_F(RealMedia, AnExistingCoverStaysByteForByte) {
  const fs::path cover = tmp / "art.jpg";
  test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=1", "-frames:v", "1", cover.string()});
  const fs::path mp3 = tmp / "song.mp3";
  test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-i", cover.string(), "-map", "0:a", "-map", "1:v",
                "-c:a", "libmp3lame", "-c:v", "copy", mp3.string()});
  fs::create_directories(tmp / "Album");
  // The existing file is not even an image, so both a replacement and a rewrite would show in the
  // bytes.
  test::write_file(tmp / "Album/cover.jpg", "the user's cover");
  test::CaptureStderr err;
  // An existing cover gives false and an I/O warning, whereas the audiobook sidecar writer answers
  // with the path of the file it finds.
  EXPECT_FALSE(Engine::_extract_embedded_cover_atomic(mp3.string(), (tmp / "Album/cover.jpg").string()));
  EXPECT_NE(err.text().find("[AUDIO COVER EXTRACT I/O WARNING] 'song.mp3': "), std::string::npos);
  EXPECT_EQ(test::read_file(tmp / "Album/cover.jpg"), "the user's cover");
  EXPECT_EQ(entries(tmp / "Album"), std::vector<std::string>{"cover.jpg"});
}

// audio and target are built from tmp, so they must stay declared after it. No file is created at
// audio, because the scripted tool does not read its input.
struct FakeMedia : ::testing::Test {
  test::FakeMediaTools tools;
  test::TempDir tmp;
  std::string audio = (tmp / "track.mp3").string();
  std::string target = (tmp / "Album/cover.jpg").string();
};

TEST_F(FakeMedia, TheToolIsCalledWithItsTenArguments) {
  tools.ffmpeg.then(test::FakeToolStep::prints(picture_of_size(600)));
  EXPECT_TRUE(Engine::_extract_embedded_cover_atomic(audio, target));
  ASSERT_EQ(tools.ffmpeg.calls().size(), 1u);
  // The ten include the tool's own path. "-vcodec copy" hands the picture over without encoding it
  // again and the final "-" sends it to standard output, while -nostdin keeps ffmpeg from reading
  // the terminal.
  EXPECT_EQ(tools.ffmpeg.calls()[0], test::with_input_options({tools.ffmpeg.str(), "-nostdin", "-i", audio, "-an",
                                                               "-vcodec", "copy", "-f", "image2pipe", "-"}));
}

TEST_F(FakeMedia, FiveHundredElevenBytesAreTooFewAndFiveHundredTwelveEnough) {
  // The scripted answers are used up in order: the first extraction receives 511 bytes and the
  // second 512.
  tools.ffmpeg.then(test::FakeToolStep::prints(picture_of_size(511))).then(test::FakeToolStep::prints(picture_of_size(512)));
  test::CaptureStderr err;
  EXPECT_FALSE(Engine::_extract_embedded_cover_atomic(audio, target));
  // This has to be checked between the two calls, since the second one creates the folder.
  EXPECT_FALSE(fs::exists(tmp / "Album"));
  EXPECT_TRUE(Engine::_extract_embedded_cover_atomic(audio, target));
  EXPECT_EQ(test::read_file(target), picture_of_size(512));
  EXPECT_EQ(err.text(), "");
}

TEST_F(FakeMedia, BytesThatAreNoPictureAreNotStored) {
  // 4096 bytes are well past the size limit, so only the look at the content can refuse them.
  tools.ffmpeg.then(test::FakeToolStep::prints(std::string(4096, 'x')));
  test::CaptureStderr err;
  EXPECT_FALSE(Engine::_extract_embedded_cover_atomic(audio, target));
  EXPECT_EQ(err.text().rfind("[AUDIO COVER EXTRACT WARNING] 'track.mp3': ", 0), 0u);
  EXPECT_FALSE(fs::exists(tmp / "Album"));
}

TEST_F(FakeMedia, AToolEndingWithAnErrorAfterAPictureStillGivesTheCover) {
  // The second argument is the exit status. The bytes decide the outcome, so a complete picture is
  // kept although the tool reports failure.
  tools.ffmpeg.then(test::FakeToolStep::prints(picture_of_size(2000), 1));
  EXPECT_TRUE(Engine::_extract_embedded_cover_atomic(audio, target));
  EXPECT_EQ(test::read_file(target), picture_of_size(2000));
}

TEST_F(FakeMedia, OutputPastTheBoundIsCutOffAndNothingIsStored) {
  // A tool that pours bytes out without end, as "-vcodec copy" does on a long video stream.
  test::write_file(tmp / "pouring-ffmpeg", "#!/bin/sh\nexec cat /dev/zero\n");
  ::chmod((tmp / "pouring-ffmpeg").c_str(), 0755);
  test::ScopedToolPaths paths((tmp / "pouring-ffmpeg").string(), tools.ffprobe.str(), tools.fpcalc.str());
  test::CaptureStderr err;
  const auto start = Clock::now();
  EXPECT_FALSE(Engine::_extract_embedded_cover_atomic(audio, target));
  // Five seconds is less than the six-second limit on a hung tool, so passing shows that the size
  // bound ended the run and not the timeout.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  // 67108864 is 64 * 1024 * 1024.
  EXPECT_EQ(err.text().rfind("[AUDIO COVER EXTRACT WARNING] 'track.mp3': the tool's output passed 67108864 bytes", 0), 0u);
  EXPECT_FALSE(fs::exists(tmp / "Album"));
}

TEST_F(FakeMedia, AMissingToolGivesTheIoWarning) {
  // Nothing exists at this path, so the start itself fails, and that is reported as an I/O problem
  // and not as a missing picture.
  test::ScopedToolPaths paths((tmp / "no-such-ffmpeg").string(), tools.ffprobe.str(), tools.fpcalc.str());
  test::CaptureStderr err;
  EXPECT_FALSE(Engine::_extract_embedded_cover_atomic(audio, target));
  EXPECT_EQ(err.text().rfind("[AUDIO COVER EXTRACT I/O WARNING] 'track.mp3': ", 0), 0u);
}

TEST_F(FakeMedia, AHungToolIsKilledAfterSixSecondsWithoutALine) {
  tools.ffmpeg.then(test::FakeToolStep::hangs(60));
  test::CaptureStderr err;
  const auto start = Clock::now();
  EXPECT_FALSE(Engine::_extract_embedded_cover_atomic(audio, target));
  const auto elapsed = Clock::now() - start;
  // The lower bound leaves 100 ms of slack under the six seconds and shows that the tool was given
  // its full time.
  EXPECT_GE(elapsed, std::chrono::milliseconds(5900));
  EXPECT_LT(elapsed, std::chrono::seconds(6 + 5));  // the kill given time on a busy machine
  EXPECT_EQ(err.text(), "");
  // Returning in time is not enough, the tool's processes must have ended as well.
  for (pid_t pid : tools.ffmpeg.pids()) EXPECT_TRUE(test::process_gone(pid));
}

TEST_F(FakeMedia, TheRenameIsRetriedTwiceWithGrowingWaits) {
  // Set as the standing answer because the tool runs once for each of the two extractions below.
  tools.ffmpeg.otherwise(test::FakeToolStep::prints(picture_of_size(900)));
  std::vector<double> waits;
  FileSystemOps ops = real_file_system_ops();
  ops.sleep = [&](std::chrono::duration<double> s) { waits.push_back(s.count()); };
  ScopedFileSystemOps scoped_ops(ops);
  int failures_left = 2;
  {
    // The block ends this replacement before the always failing one is installed further down.
    ScopedSidecarRename rename([&](const std::string& from, const std::string& to) {
      // The counter goes 2, 1, 0, so the first two attempts fail and the third reaches the real
      // rename.
      if (failures_left-- > 0) return std::make_error_code(std::errc::permission_denied);
      return platform::rename_no_replace(from, to);
    });
    EXPECT_TRUE(Engine::_extract_embedded_cover_atomic(audio, target));
  }
  EXPECT_EQ(waits, (std::vector<double>{0.25, 0.5}));
  EXPECT_EQ(entries(tmp / "Album"), std::vector<std::string>{"cover.jpg"});

  waits.clear();
  // If the first cover stayed, the second run could fail because of the existing file and would
  // prove nothing about the retries.
  fs::remove(target);
  ScopedSidecarRename always_fails(
      [&](const std::string&, const std::string&) { return std::make_error_code(std::errc::permission_denied); });
  test::CaptureStderr err;
  EXPECT_FALSE(Engine::_extract_embedded_cover_atomic(audio, target));
  EXPECT_EQ(waits, (std::vector<double>{0.25, 0.5}));
  EXPECT_EQ(err.text().rfind("[AUDIO COVER EXTRACT I/O WARNING] 'track.mp3': ", 0), 0u);
  // The folder remains from the first run, and being empty shows that the staging file was cleaned
  // up after the last failed attempt.
  EXPECT_TRUE(entries(tmp / "Album").empty());
}

}  // namespace
}  // namespace kestrix
