/*
 * Checks the quick keep-or-junk verdict for one photo or video file, and the texts, names and
 * folders that place a dated file. The hygiene cases write small files into a temporary folder and
 * go through check(), which returns the verdict together with what was printed to stderr. The
 * screenshot rule, the commercial test and the video probe are stubs handed in through
 * FastHygieneCalls. Video figures come from hand-filled VideoProbeInfo records, so the video files
 * hold only filler bytes. The messenger-name and placement cases just compare values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kestrix/ingest/photo_ingest/dated_placement.hpp"
#include "kestrix/ingest/photo_ingest/fast_hygiene.hpp"
#include "kestrix/ingest/transfer/capture_date.hpp"
#include "photo_fixtures.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::photo_ingest {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the bytes are flushed and the file closed before put returns and a
// check reads it. An existing file is replaced.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The screen rule and the cinema test stay out of the way unless a case asks for them.
FastHygieneCalls quiet_calls(HygieneVerdict screen = {}, bool commercial = false) {
  // The lambdas capture by value because they outlive this function's parameters.
  FastHygieneCalls calls;
  calls.screenshot_rule = [screen](const std::string&) { return screen; };
  calls.is_commercial = [commercial](const std::string&, const VideoProbeInfo*) { return commercial; };
  // Throws so that a case which should not probe cannot go on with invented figures. The return
  // type is spelled out because a body that only throws would deduce void.
  calls.probe_video = [](const std::string&) -> VideoProbeInfo { throw std::logic_error("no probe expected"); };
  return calls;
}

struct Checked {
  HygieneVerdict verdict;
  std::string err;
};

// The default calls object is a temporary that lives until the end of the caller's full
// expression, long enough for the check.
Checked check(const fs::path& p, const VideoProbeInfo* vinfo = nullptr, const FastHygieneCalls& calls = quiet_calls()) {
  // Must be set up before the check runs, and still be alive when its text is read below.
  test::CaptureStderr err;
  HygieneVerdict v = check_fast_hygiene_photos(p.string(), vinfo, calls);
  return {v, err.text()};
}

TEST(FastHygiene, SizeHeaderAndHeifRules) {
  test::TempDir tmp;
  // One byte short of 1 KiB, so the size rule answers before the unreadable header can.
  put(tmp / "a.jpg", std::string(1023, 'x'));
  put(tmp / "empty.png", "");
  put(tmp / "notes.txt", std::string(2048, 't'));
  put(tmp / "bad.jpg", std::string(2048, 'x'));
  // One byte over a boundary: at 50001 bytes the unreadable HEIC is kept silently, while its first
  // 50000 bytes are kept with a decode warning. The same 50000 bytes as zeros are junk.
  std::string garbage(50001, '\x5a');
  put(tmp / "big.heic", garbage);
  put(tmp / "small.heic", garbage.substr(0, 50000));
  put(tmp / "zeros.heic", std::string(50000, '\0'));

  EXPECT_EQ(check(tmp / "a.jpg").verdict, HygieneVerdict::junk("empty_or_under_1kb"));
  EXPECT_EQ(check(tmp / "empty.png").verdict, HygieneVerdict::junk("empty_or_under_1kb"));
  EXPECT_EQ(check(tmp / "notes.txt").verdict, HygieneVerdict::keep());
  EXPECT_EQ(check(tmp / "bad.jpg").verdict, HygieneVerdict::junk("corrupted_header"));
  const Checked big = check(tmp / "big.heic");
  EXPECT_EQ(big.verdict, HygieneVerdict::keep());
  EXPECT_EQ(big.err, "");
  const Checked small = check(tmp / "small.heic");
  EXPECT_EQ(small.verdict, HygieneVerdict::keep());
  EXPECT_NE(small.err.find("[FAST HYGIENE DECODE WARNING] Unreadable or truncated image 'small.heic': "), std::string::npos)
      << small.err;
  EXPECT_EQ(check(tmp / "zeros.heic").verdict, HygieneVerdict::junk("corrupted_header"));

  // A file that cannot be inspected is kept, not junked, and the error is reported. The rfind with
  // position 0 demands that the message starts the output.
  const Checked missing = check(tmp / "missing.jpg");
  EXPECT_EQ(missing.verdict, HygieneVerdict::keep());
  EXPECT_EQ(missing.err.rfind("[FAST HYGIENE I/O ERROR] Failed inspecting 'missing.jpg': ", 0), 0u) << missing.err;
}

TEST(FastHygiene, PixelSizeAndFullDecode) {
  test::TempDir tmp;
  // A single side under 300 is enough: 299 by 4000 is junk, while 300 by 300 is kept.
  put(tmp / "narrow.jpg", test::photo_jpeg_bytes(299, 4000, 1));
  put(tmp / "square.jpg", test::photo_jpeg_bytes(300, 300, 2));
  const std::string whole = test::photo_jpeg_bytes(1200, 900, 3);
  // Half of a JPEG still has its opening header, so only decoding the whole picture reveals the
  // cut.
  const std::string half = whole.substr(0, whole.size() / 2);
  put(tmp / "cut.jpg", half);
  put(tmp / "cut.dng", half);

  EXPECT_EQ(check(tmp / "narrow.jpg").verdict, HygieneVerdict::junk("low_res_under_300px"));
  EXPECT_EQ(check(tmp / "square.jpg").verdict, HygieneVerdict::keep());
  const Checked cut = check(tmp / "cut.jpg");
  EXPECT_EQ(cut.verdict, HygieneVerdict::junk("unreadable_image"));
  EXPECT_NE(cut.err.find("[FAST HYGIENE DECODE WARNING] Unreadable or truncated image 'cut.jpg': "), std::string::npos)
      << cut.err;
  // The same bytes as cut.jpg: the extension alone turns the verdict from junk to keep.
  EXPECT_EQ(check(tmp / "cut.dng").verdict, HygieneVerdict::keep());

  // The screen and banner rule decides last, with its own reason or the generic one.
  EXPECT_EQ(check(tmp / "square.jpg", nullptr, quiet_calls(HygieneVerdict::junk("mobile_screenshot_or_game"))).verdict,
            HygieneVerdict::junk("mobile_screenshot_or_game"));
  EXPECT_EQ(check(tmp / "square.jpg", nullptr, quiet_calls(HygieneVerdict{true, ""})).verdict,
            HygieneVerdict::junk("screenshot_or_messenger"));
}

// The defaults describe a video that is kept, so a row names only what it changes. Designated
// initializers must follow the order of these fields.
struct VideoCase {
  const char* name = "";
  bool probe_error = false, corrupt = false, has_video = true;
  std::int64_t w = 1920, h = 1080, bitrate = 0;
  double duration = 10.0;
  bool commercial = false;
  const char* reason = "";  // "" = kept
};

TEST(FastHygiene, VideoRules) {
  test::TempDir tmp;
  // Rows sit on both sides of each limit. A duration of 3.0 is junk and 3.01 is kept, but 0.0
  // counts as unknown and is kept. At 480x360 a plain name is junk at 450000 and kept at 450001 or
  // at 0; a messenger name is junk there even at 0. At 640x480 a messenger name is junk at 550000
  // and kept at 550001, at 0, or one pixel wider. A commercial video escapes the meme rule but not
  // the length rule.
  const std::vector<VideoCase> cases = {
      {.name = "timeout.mp4", .probe_error = true, .has_video = false},
      {.name = "rejected.mp4", .probe_error = true, .corrupt = true, .has_video = false, .reason = "corrupted_no_video_stream"},
      {.name = "nostream.mp4", .has_video = false, .reason = "corrupted_no_video_stream"},
      {.name = "zero.mp4", .w = 0, .reason = "corrupted_video_dimensions"},
      {.name = "three.mp4", .duration = 3.0, .reason = "short_video_under_3s"},
      {.name = "half.mp4", .duration = 0.5, .reason = "short_video_under_3s"},
      {.name = "longer.mp4", .duration = 3.01},
      {.name = "unknown.mp4", .duration = 0.0},
      {.name = "meme.mp4", .w = 480, .h = 360, .bitrate = 450000, .reason = "low_res_meme_video"},
      {.name = "meme2.mp4", .w = 480, .h = 360, .bitrate = 450001},
      {.name = "meme3.mp4", .w = 480, .h = 360, .bitrate = 0},
      {.name = "VID-20240501-WA0003.mp4", .w = 480, .h = 360, .bitrate = 0, .reason = "low_res_meme_video"},
      {.name = "VID-20240501-WA0004.mp4", .w = 640, .h = 480, .bitrate = 550000, .reason = "low_res_meme_video"},
      {.name = "VID-20240501-WA0005.mp4", .w = 640, .h = 480, .bitrate = 550001},
      {.name = "VID-20240501-WA0006.mp4", .w = 641, .h = 480, .bitrate = 500000},
      {.name = "VID-20240501-WA0007.mp4", .w = 640, .h = 480, .bitrate = 0},
      {.name = "wide.mp4", .w = 854, .h = 480, .bitrate = 300000},
      {.name = "trailer.mp4", .w = 480, .h = 360, .bitrate = 300000, .commercial = true},
      {.name = "trailer_short.mp4", .w = 480, .h = 360, .bitrate = 300000, .duration = 2.5, .commercial = true,
       .reason = "short_video_under_3s"},
  };
  for (const VideoCase& c : cases) {
    SCOPED_TRACE(c.name);
    put(tmp / c.name, std::string(4096, 'v'));
    VideoProbeInfo v;
    v.probe_error = c.probe_error;
    v.corrupt_probe = c.corrupt;
    v.has_video = c.has_video;
    v.width = c.w;
    v.height = c.h;
    v.bitrate = c.bitrate;
    v.duration = c.duration;
    // Looks at the first character because comparing the pointer with "" would compare addresses,
    // not text.
    const HygieneVerdict expected = *c.reason == '\0' ? HygieneVerdict::keep() : HygieneVerdict::junk(c.reason);
    EXPECT_EQ(check(tmp / c.name, &v, quiet_calls({}, c.commercial)).verdict, expected);
  }
  // Without a record the video is probed once.
  int probes = 0;
  FastHygieneCalls calls = quiet_calls();
  calls.probe_video = [&probes](const std::string&) {
    ++probes;
    VideoProbeInfo v;
    v.has_video = true;
    v.width = v.height = 1000;
    v.duration = 2.0;
    return v;
  };
  // Reuses the file the loop wrote. The verdict rests on the probe's 2.0 seconds, not on the
  // 480x360 of the table's row for that name.
  EXPECT_EQ(check(tmp / "meme.mp4", nullptr, calls).verdict, HygieneVerdict::junk("short_video_under_3s"));
  EXPECT_EQ(probes, 1);
}

TEST(FastHygiene, MessengerVideoNames) {
  // The digit run needs six digits (123456 passes, 12345 fails), and a letter right before "vid"
  // spoils the match where a space does not. "vid-wa" also matches without digits.
  const std::vector<std::pair<std::string, bool>> names = {
      {"vid-20240501-wa0003.mp4", true}, {"vid_123456_wa1.mp4", true},   {"vid-12345-wa1.mp4", false},
      {"clip vid-20240501-wa7", true},   {"xvid-20240501-wa7.mp4", false}, {"my vid-wa clip.mp4", true},
      {"whatsapp video 2024.mp4", true}, {"holiday.mp4", false},
  };
  for (const auto& [name, expected] : names) EXPECT_EQ(is_messenger_video_name(name), expected) << name;
}

TEST(DatedPlacement, TextsNumbersAndFolders) {
  using transfer::make_media_datetime;
  EXPECT_EQ(capture_date_text(make_media_datetime(2019, 7, 14, 9, 31, 5)), "2019-07-14 09:31:05");
  // The last argument is microseconds: 120 is written as six digits, and a zero fraction is left
  // out altogether.
  EXPECT_EQ(capture_date_text(make_media_datetime(2019, 7, 14, 9, 31, 5, 120)), "2019-07-14 09:31:05.000120");

  // The number is a run of exactly six digits before a single extension, optionally followed by a
  // three-digit suffix: _002 is skipped, while _12 gives no number.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> names = {
      {"photo_2024_05_01_000041.jpg", 41}, {"photo_2024_05_01_000041_002.jpg", 41}, {"IMG_123456.jpg", 123456},
      {"scan_000007.tar.gz", std::nullopt}, {"clip_1234567.mp4", std::nullopt},       {"photo_000041", std::nullopt},
      {"x_000009_12.jpg", std::nullopt},
  };
  for (const auto& [name, n] : names) EXPECT_EQ(sequence_number_of(name), n) << name;

  const MediaDateTime dt = make_media_datetime(2024, 5, 1, 14, 3, 27);
  EXPECT_EQ(chrono_file_name("photo", dt, 42, ".jpg"), "photo_2024_05_01_000042.jpg");
  // Six digits is a minimum width, so a longer number is written whole.
  EXPECT_EQ(chrono_file_name("video", dt, 1234567, ".mp4"), "video_2024_05_01_1234567.mp4");
  const std::string long_name = chrono_file_name(std::string(300, 'p'), dt, 7, ".jpg");
  EXPECT_LE(long_name.size(), 255u);
  // Reading 7 back shows that shortening the 300-letter prefix left the number and the extension
  // intact.
  EXPECT_EQ(sequence_number_of(long_name), 7);

  EXPECT_EQ(layout_target_dir("/c", 0, dt, ".jpg", "X"), "/c/2024/05");
  // Layout 7 gives the same year and month folder as layout 0.
  EXPECT_EQ(layout_target_dir("/c", 7, dt, ".jpg", "X"), "/c/2024/05");
  EXPECT_EQ(layout_target_dir("/c", 1, dt, ".jpg", "X"), "/c/2024/Pictures");
  EXPECT_EQ(layout_target_dir("/c", 1, dt, ".mp4", "X"), "/c/2024/Videos");
  EXPECT_EQ(layout_target_dir("/c", 2, dt, ".jpg", "General"), "/c/2024/General");
  EXPECT_EQ(layout_target_dir("/c", 3, dt, ".jpg", "Unknown"), "/c/2024/05/Unknown");
  EXPECT_EQ(layout_target_dir("/c", 3, dt, ".jpg", "BR - São Paulo - SP"), "/c/2024/05/BR - São Paulo - SP");
  // Separators and leading dots are dropped, so a place name stays one folder below the year. When
  // nothing is left, as with "..", the folder is Unknown.
  EXPECT_EQ(layout_target_dir("/c", 2, dt, ".jpg", "../x/y"), "/c/2024/xy");
  EXPECT_EQ(layout_target_dir("/c", 2, dt, ".jpg", ".."), "/c/2024/Unknown");
  // The month is padded to two digits, but the year is not padded to four.
  EXPECT_EQ(layout_target_dir("/c", 0, make_media_datetime(987, 1, 2), ".jpg", ""), "/c/987/01");
}

}  // namespace
}  // namespace kestrix::photo_ingest
