/*
 * Checks a video fingerprint made of three 64-bit hashes, from frames at 10, 50 and 90 percent of
 * the duration. The first tests hash pictures built in memory and check the seek texts. The run
 * tests then script a fake ffmpeg to fix the command lines, the number of runs, and which failures
 * print a line. The last test encodes real clips and compares their fingerprints by differing
 * bits.
 */
#include <gtest/gtest.h>

#include <bit>
#include <chrono>

#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/media_cinema_audio/probe/video_fingerprint.hpp"
#include "media_fixtures.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;
using namespace std::chrono_literals;

namespace {

RgbaImage grey(int w, int h, std::uint8_t value) { return RgbaImage::filled(w, h, 1, value); }

int max_distance(const VideoFingerprint& a, const VideoFingerprint& b) {
  int worst = 0;
  // XOR leaves a one for each differing bit and popcount counts them. Taking the worst of the
  // three frames means that a single unlike frame is enough to tell two videos apart.
  for (std::size_t i = 0; i < 3; ++i) worst = std::max(worst, std::popcount(a[i] ^ b[i]));
  return worst;
}

}  // namespace

TEST(DifferenceHash, FlatIsZeroFallingIsAllOnes) {
  EXPECT_EQ(frame_difference_hash(grey(64, 48, 128)), 0u);
  RgbaImage falling = grey(90, 80, 0);
  for (int y = 0; y < 80; ++y) {
    // Falls from 250 to 72 over the 90 columns, so the value does not wrap in its 8 bits.
    for (int x = 0; x < 90; ++x) *falling.at(x, y) = static_cast<std::uint8_t>(250 - 2 * x);
  }
  // A bit is set where a pixel is brighter than its right neighbour. Equal or rising brightness
  // leaves it 0, which is why a flat and a rising picture share the hash 0.
  EXPECT_EQ(frame_difference_hash(falling), ~std::uint64_t{0});
  RgbaImage rising = falling;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 90; ++x) *rising.at(x, y) = static_cast<std::uint8_t>(2 * x);
  }
  EXPECT_EQ(frame_difference_hash(rising), 0u);
}

TEST(DifferenceHash, BitOrderRowByRowMostSignificantFirst) {
  struct Case {
    int row;
    int col;
    std::uint64_t bit;
  };
  // The bit number is 63 - (8 x row + column): row 1, column 0 gives 55, and row 7, column 7 gives
  // 0.
  for (const Case& c : {Case{0, 0, 63}, Case{0, 7, 56}, Case{1, 0, 55}, Case{7, 7, 0}}) {
    // Nine columns make eight neighbour pairs in a row, and eight rows of them fill the 64 bits.
    RgbaImage img = grey(9, 8, 100);
    *img.at(c.col, c.row) = 200;
    // The pixel is brighter than its right neighbour (its own bit) and darker than nothing on its
    // left within the row, except the neighbour on its left, whose bit stays 0.
    EXPECT_EQ(frame_difference_hash(img), std::uint64_t{1} << c.bit) << c.row << "," << c.col;
  }
  // Colour pictures are made grey first.
  RgbaImage rgb = RgbaImage::filled(9, 8, 3, 50);
  // Raising one channel makes this pixel's grey value higher than its neighbour's, which sets the
  // top bit only.
  rgb.at(0, 0)[1] = 255;
  EXPECT_EQ(frame_difference_hash(rgb), std::uint64_t{1} << 63);
}

TEST(FingerprintPositions, TwoDecimalsExactTiesToEven) {
  EXPECT_EQ(fingerprint_seek_positions(1.0), (std::vector<std::string>{"0.10", "0.50", "0.90"}));
  EXPECT_EQ(fingerprint_seek_positions(3600.0), (std::vector<std::string>{"360.00", "1800.00", "3240.00"}));
  // A tenth of 1.25 is 0.125, a tie that goes to the even hundredth, 0.12; likewise 0.625 becomes
  // 0.62 and 1.125 becomes 1.12.
  EXPECT_EQ(fingerprint_seek_positions(1.25), (std::vector<std::string>{"0.12", "0.62", "1.12"}));
  EXPECT_EQ(fingerprint_seek_positions(1.5), (std::vector<std::string>{"0.15", "0.75", "1.35"}));
}

TEST(FingerprintRun, AShortDurationRunsNothing) {
  test::FakeMediaTools tools;
  test::CaptureStderr err;
  // The limit is one second: 0.99 is refused before any tool starts, while 1.0 still has positions
  // in the test above.
  EXPECT_FALSE(get_video_3point_fingerprint((tools.dir / "a.mp4").string(), 0.99));
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(tools.ffmpeg.calls().empty());
}

TEST(FingerprintRun, ThreeFramesWithTheCommandLines) {
  test::FakeMediaTools tools;
  const std::string jpeg = test::ramp_jpeg(160, 90);
  tools.ffmpeg.otherwise(test::FakeToolStep::prints(jpeg, 1));  // the exit status is not looked at
  const std::string path = (tools.dir / "-i.mp4").string();
  const auto fp = get_video_3point_fingerprint(path, 1.25);
  ASSERT_TRUE(fp);
  // The ramp picture hashes to all ones, so a frame that was not really decoded and hashed would
  // show up here.
  EXPECT_EQ((*fp)[0], ~std::uint64_t{0});
  EXPECT_EQ((*fp)[1], (*fp)[0]);
  const auto calls = tools.ffmpeg.calls();
  ASSERT_EQ(calls.size(), 3u);
  const char* positions[] = {"0.12", "0.62", "1.12"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[static_cast<std::size_t>(i)],
              test::with_input_options({FFMPEG_BIN(), "-nostdin", "-ss", positions[i], "-i", path, "-vframes", "1", "-f",
                                        "image2pipe", "-vcodec", "mjpeg", "-"}));
  }
}

TEST(FingerprintRun, NoFrameAtTheLastPositionGivesNothingWithoutALine) {
  test::FakeMediaTools tools;
  const std::string jpeg = test::ramp_jpeg(32, 32);
  // Two good frames are not enough: when the third run yields no picture the whole result is
  // empty, and this counts as an ordinary outcome without a message.
  tools.ffmpeg.then(test::FakeToolStep::prints(jpeg)).then(test::FakeToolStep::prints(jpeg)).then(test::FakeToolStep::exits(1));
  test::CaptureStderr err;
  EXPECT_FALSE(get_video_3point_fingerprint((tools.dir / "a.mp4").string(), 10.0));
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(tools.ffmpeg.calls().size(), 3u);
}

TEST(FingerprintRun, FailureRows) {
  struct Case {
    const char* what;
    std::string output;
    std::string line_start;
  };
  // A BMP header announcing 100000 x 100000 pixels: beyond the pixel limit.
  std::string huge_bmp = "BM";
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) huge_bmp.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put32(54 + 16);
  put32(0);
  put32(54);
  put32(40);
  put32(100000);
  put32(100000);
  // The length argument keeps the zero bytes of the plane and bit-depth fields.
  huge_bmp += std::string("\x01\x00\x18\x00", 4);
  for (int i = 0; i < 6; ++i) put32(0);
  huge_bmp += std::string(16, '\0');
  const std::string jpeg = test::ramp_jpeg(64, 64);
  // Undecodable or cut-off data is reported as an I/O error, whereas a picture beyond the pixel
  // limit takes the general error line.
  const Case cases[] = {
      {"garbage", "not a picture at all", "[FFMPEG 3PT I/O ERROR] Descriptor lock on 'v.mp4': "},
      {"truncated JPEG", jpeg.substr(0, jpeg.size() / 2), "[FFMPEG 3PT I/O ERROR] Descriptor lock on 'v.mp4': "},
      {"pixel cap", huge_bmp, "[FFMPEG 3PT ERROR] Unexpected error fingerprinting 'v.mp4': "},
  };
  for (const auto& c : cases) {
    // Fresh tools for each row let the call count start at zero.
    test::FakeMediaTools tools;
    tools.ffmpeg.otherwise(test::FakeToolStep::prints(c.output));
    test::CaptureStderr err;
    EXPECT_FALSE(get_video_3point_fingerprint((tools.dir / "v.mp4").string(), 10.0)) << c.what;
    const std::string text = err.text();
    EXPECT_EQ(text.rfind(c.line_start, 0), 0u) << c.what << ": " << text;
    EXPECT_EQ(test::stderr_lines(text).size(), 1u) << c.what;
    // The first bad frame ends the work; the other two positions are not tried.
    EXPECT_EQ(tools.ffmpeg.calls().size(), 1u) << c.what;
  }
}

TEST(FingerprintRun, AMissingToolIsTheIoLine) {
  test::TempDir dir;
  // The directory is empty, so none of the three tool paths exists and starting ffmpeg itself
  // fails.
  test::ScopedToolPaths paths((dir / "ffmpeg").string(), (dir / "ffprobe").string(), (dir / "fpcalc").string());
  test::CaptureStderr err;
  EXPECT_FALSE(get_video_3point_fingerprint("/v/clip.mp4", 10.0));
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("[FFMPEG 3PT I/O ERROR] Descriptor lock on 'clip.mp4': ", 0), 0u) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos);
}

TEST(FingerprintRun, ATimeOutAtTheFirstPositionEndsEverything) {
  test::FakeMediaTools tools;
  tools.ffmpeg.otherwise(test::FakeToolStep::hangs());
  test::CaptureStderr err;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(get_video_3point_fingerprint((tools.dir / "v.mp4").string(), 10.0));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(err.text(), "[FFMPEG 3PT TIMEOUT] Timed out fingerprinting 'v.mp4'\n");
  // The limit is five seconds, with a little slack for the clock. Together with the single call
  // below, this shows that a hang does not cost the limit three times over.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 5s + 5s);  // ended at its limit (the kill given time on a busy machine)
  EXPECT_EQ(tools.ffmpeg.calls().size(), 1u);
  for (pid_t pid : tools.ffmpeg.pids()) EXPECT_TRUE(test::process_gone(pid)) << pid;
}

TEST(FingerprintFixtures, AReEncodedClipMatchesADifferentClipDoesNot) {
  test::ScopedToolTimeLimit patient;
  test::TempDir dir;
  const std::string original = (dir / "original.mp4").string();
  const std::string smaller = (dir / "smaller.mp4").string();
  const std::string other = (dir / "other.mp4").string();
  test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:duration=6:rate=25", "-c:v", "libx264", "-b:v", "1M", "-pix_fmt",
                "yuv420p", original});
  test::ffmpeg({"-i", original, "-c:v", "libx264", "-b:v", "150k", "-pix_fmt", "yuv420p", smaller});
  test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:duration=6:rate=25", "-c:v", "libx264", "-pix_fmt", "yuv420p", other});
  const auto a = get_video_3point_fingerprint(original, 6.0);
  const auto b = get_video_3point_fingerprint(smaller, 6.0);
  const auto c = get_video_3point_fingerprint(other, 6.0);
  ASSERT_TRUE(a && b && c);
  // The same clip at a lower bitrate may differ by up to 5 of 64 bits in each frame. For the other
  // clip, one frame beyond that is sufficient.
  EXPECT_LE(max_distance(*a, *b), 5);
  EXPECT_GT(max_distance(*a, *c), 5);
}
