/*
 * Checks the two preview pictures made through ffmpeg: a video frame scaled into a box and an
 * audio waveform drawn over a background colour. Most tests use a fake ffmpeg that prints
 * ready-made JPEG or PNG bytes, exits or hangs, then compare the picture, the recorded command
 * lines and the standard error text. A failure gives an empty result, and only some failures write
 * a line. The last test makes real media and needs a working ffmpeg.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/media_cinema_audio/probe/preview_pictures.hpp"
#include "media_fixtures.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;
using namespace std::chrono_literals;

TEST(FrameThumb, FitsTheBoxKeepingTheAspectAsRgb) {
  struct Case {
    int w, h;
    PictureBox box;
    int want_w, want_h;
  };
  // The tighter side sets the scale. 1920x1080 at width 420 has the factor 0.21875, and 1080 times
  // that is 236.25, so 236. At width 280 the height is 157.5, rounded to 158. The upright frame is
  // bound by height: 320/1920 makes 1080 into 180. 320x240 already fits and is not enlarged.
  for (const Case& c : {Case{1920, 1080, DEFAULT_FRAME_THUMB_BOX, 420, 236}, Case{1920, 1080, {280, 210}, 280, 158},
                        Case{1080, 1920, DEFAULT_FRAME_THUMB_BOX, 180, 320}, Case{320, 240, DEFAULT_FRAME_THUMB_BOX, 320, 240}}) {
    test::FakeMediaTools tools;
    tools.ffmpeg.otherwise(test::FakeToolStep::prints(test::ramp_jpeg(c.w, c.h)));  // a grey JPEG
    const auto thumb = extract_video_frame_thumb((tools.dir / "v.mp4").string(), c.box);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(thumb->height, c.want_h) << c.w << "x" << c.h;
    // The source is a grey JPEG, so the three channels show that it was converted to RGB.
    EXPECT_EQ(thumb->channels, 3);
    EXPECT_EQ(tools.ffmpeg.calls().size(), 1u);
  }
}

TEST(FrameThumb, NoFrameAtOneSecondTriesTheStart) {
  test::FakeMediaTools tools;
  // The first run, at one second, fails as it would for a shorter clip; the second, at the start,
  // gives the frame.
  tools.ffmpeg.then(test::FakeToolStep::exits(1)).then(test::FakeToolStep::prints(test::ramp_jpeg(64, 48)));
  const std::string path = (tools.dir / "short.mp4").string();
  const auto thumb = extract_video_frame_thumb(path);
  ASSERT_TRUE(thumb);
  const auto calls = tools.ffmpeg.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], test::with_input_options({FFMPEG_BIN(), "-nostdin", "-ss", "00:00:01", "-i", path, "-vframes", "1",
                                               "-f", "image2pipe", "-vcodec", "mjpeg", "-"}));
  // Index 3 is the value after "-ss", behind the program, "-nostdin" and the option itself.
  EXPECT_EQ(calls[1][3], "00:00:00");
}

TEST(FrameThumb, NoFrameAtAllGivesNothingWithoutALine) {
  test::FakeMediaTools tools;
  test::CaptureStderr err;
  // Both positions are tried, hence two runs. A video without a frame is not treated as an error,
  // so nothing is written.
  EXPECT_FALSE(extract_video_frame_thumb((tools.dir / "v.mp4").string()));
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(tools.ffmpeg.calls().size(), 2u);
}

TEST(FrameThumb, FailureRows) {
  {
    test::FakeMediaTools tools;
    // Output that is not a picture is reported under the I/O line, the same one as for a tool that
    // cannot be started.
    tools.ffmpeg.otherwise(test::FakeToolStep::prints("garbage"));
    test::CaptureStderr err;
    EXPECT_FALSE(extract_video_frame_thumb((tools.dir / "v.mp4").string()));
    EXPECT_EQ(err.text().rfind("[VIDEO THUMB I/O ERROR] Descriptor lock on 'v.mp4': ", 0), 0u) << err.text();
  }
  {
    test::FakeMediaTools tools;
    tools.ffmpeg.otherwise(test::FakeToolStep::prints(test::ramp_jpeg(64, 48)));
    test::CaptureStderr err;
    // A box of zero width fails although the frame itself is good, and it gets the line for
    // unexpected failures.
    EXPECT_FALSE(extract_video_frame_thumb((tools.dir / "v.mp4").string(), {0, 10}));
    EXPECT_EQ(err.text().rfind("[VIDEO THUMB ERROR] Unexpected failure on 'v.mp4': ", 0), 0u) << err.text();
  }
  {
    test::TempDir dir;
    // The folder holds no programs, so both calls fail at the start. Each writes its own line, in
    // the order of the calls.
    test::ScopedToolPaths paths((dir / "ffmpeg").string(), (dir / "ffprobe").string(), (dir / "fpcalc").string());
    test::CaptureStderr err;
    EXPECT_FALSE(extract_video_frame_thumb("/v/a.mp4"));
    EXPECT_FALSE(generate_audio_waveform_image("/v/b.mp3"));
    const auto lines = test::stderr_lines(err.text());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("[VIDEO THUMB I/O ERROR] Descriptor lock on 'a.mp4': ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("No such file or directory"), std::string::npos);
    EXPECT_EQ(lines[1].rfind("[WAVEFORM I/O ERROR] Descriptor lock on 'b.mp3': ", 0), 0u) << lines[1];
  }
}

// A time-out ends the attempt at once. A second try could wait out the whole limit again.
TEST(FrameThumb, ATimeOutAtOneSecondDoesNotTryTheStart) {
  test::FakeMediaTools tools;
  tools.ffmpeg.otherwise(test::FakeToolStep::hangs());
  test::CaptureStderr err;
  EXPECT_FALSE(extract_video_frame_thumb((tools.dir / "v.mp4").string()));
  EXPECT_EQ(err.text(), "[VIDEO THUMB TIMEOUT] Timed out extracting frame from 'v.mp4'\n");
  EXPECT_EQ(tools.ffmpeg.calls().size(), 1u);
  for (pid_t pid : tools.ffmpeg.pids()) EXPECT_TRUE(test::process_gone(pid)) << pid;
}

TEST(Waveform, TransparentPixelsShowTheBackgroundOpaqueOnesKeepTheirColour) {
  test::FakeMediaTools tools;
  tools.ffmpeg.otherwise(test::FakeToolStep::prints(test::half_transparent_png(520, 300)));
  const std::string path = (tools.dir / "song.mp3").string();
  const auto wave = generate_audio_waveform_image(path);
  ASSERT_TRUE(wave);
  EXPECT_EQ(wave->width, 520);
  EXPECT_EQ(wave->height, 300);
  EXPECT_EQ(wave->channels, 3);
  // One point in each half of the drawing: the left half is fully transparent and shows the
  // background, the right half is opaque red and stays as it is.
  const std::uint8_t* left = wave->at(10, 150);
  const std::uint8_t* right = wave->at(500, 150);
  EXPECT_EQ((std::array<int, 3>{left[0], left[1], left[2]}), (std::array<int, 3>{15, 23, 42}));
  EXPECT_EQ((std::array<int, 3>{right[0], right[1], right[2]}), (std::array<int, 3>{255, 0, 0}));
  const auto calls = tools.ffmpeg.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], test::with_input_options({FFMPEG_BIN(), "-nostdin", "-ss", "0", "-t", "30", "-i", path,
                                               "-filter_complex", "showwavespic=s=520x300:colors=#38BDF8|#10B981",
                                               "-frames:v", "1", "-f", "image2pipe", "-vcodec", "png", "-"}));
}

TEST(Waveform, HalfTransparentPixelsBlend) {
  RgbaImage drawing = RgbaImage::filled(2, 1, 4, 0);
  // Two white pixels, one with alpha 128 and one fully transparent, placed on a larger 3x2 canvas.
  drawing.rgba = {255, 255, 255, 128, 255, 255, 255, 0};
  const RgbaImage out = composite_over_background(drawing, 3, 2, WAVEFORM_BACKGROUND);
  // Adding 127 before the division rounds to the nearest value: 32640 + 1905 + 127 = 34672, and
  // divided by 255 that is 135.
  EXPECT_EQ(out.at(0, 0)[0], (255 * 128 + 15 * 127 + 127) / 255);
  EXPECT_EQ(out.at(1, 0)[2], 42);
  EXPECT_EQ(out.at(2, 1)[1], 23);  // outside the drawing
}

TEST(Waveform, EmptyOutputGivesNothingWithoutALineAndATimeOutItsLine) {
  {
    // A fake without a script gives no picture bytes, which counts as no waveform and not as an
    // error.
    test::FakeMediaTools tools;
    test::CaptureStderr err;
    EXPECT_FALSE(generate_audio_waveform_image((tools.dir / "a.mp3").string()));
    EXPECT_EQ(err.text(), "");
  }
  {
    test::FakeMediaTools tools;
    tools.ffmpeg.otherwise(test::FakeToolStep::hangs());
    test::CaptureStderr err;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(generate_audio_waveform_image((tools.dir / "a.mp3").string()));
    // The bound shows that the tool was given close to six seconds before the time-out was
    // reported.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5900ms);
    EXPECT_EQ(err.text(), "[WAVEFORM TIMEOUT] Timed out generating waveform for 'a.mp3'\n");
  }
  {
    test::FakeMediaTools tools;
    test::CaptureStderr err;
    // The negative width is refused before ffmpeg is started, so no call is recorded.
    EXPECT_FALSE(generate_audio_waveform_image((tools.dir / "a.mp3").string(), {-1, 5}));
    EXPECT_EQ(err.text().rfind("[WAVEFORM ERROR] Unexpected failure on 'a.mp3': ", 0), 0u) << err.text();
    EXPECT_TRUE(tools.ffmpeg.calls().empty());
  }
}

TEST(PreviewFixtures, A1080pFrameAndAFiveSecondWaveform) {
  test::ScopedToolTimeLimit patient;
  test::TempDir dir;
  const std::string video = (dir / "full hd.mp4").string();
  test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:duration=2:rate=10", "-c:v", "libx264", "-pix_fmt", "yuv420p", video});
  const auto thumb = extract_video_frame_thumb(video);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 420);
  EXPECT_EQ(thumb->height, 236);
  EXPECT_EQ(thumb->channels, 3);

  const std::string audio = (dir / "five.wav").string();
  // Five seconds of sound, less than the 30 seconds that the waveform run asks for; the picture
  // must still have its full size.
  test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=5", "-ac", "2", audio});
  const auto wave = generate_audio_waveform_image(audio, {280, 170});
  ASSERT_TRUE(wave);
  EXPECT_EQ(wave->width, 280);
  EXPECT_EQ(wave->height, 170);
  // The corner lies outside the drawn wave, so it shows the plain background colour.
  EXPECT_EQ((std::array<int, 3>{wave->at(0, 0)[0], wave->at(0, 0)[1], wave->at(0, 0)[2]}), (std::array<int, 3>{15, 23, 42}));
}
