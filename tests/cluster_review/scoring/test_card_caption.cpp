/*
 * Checks the caption text that get_meta_desc builds for a card. An edition map, when given,
 * decides the layout; otherwise the file's extension leads to a photo, video, audio or plain
 * name-and-size caption. Photos are JPEGs encoded in memory and written to a temporary directory,
 * while the video and audio files hold filler bytes and a scripted ffprobe supplies their facts.
 * Files that cannot be read or decoded must still yield a caption, so the tests pin both the
 * fallback text and, for photos, the start of the warning on stderr.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <vips/vips8>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/cluster_review/scoring/card_caption.hpp"
#include "support/capture_stderr.hpp"
#include "support/fake_tool.hpp"
#include "support/scoped_tool_paths.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

constexpr double kMiB = 1048576.0;

std::string jpeg_bytes(int w, int h, bool lens = false) {
  std::vector<unsigned char> px(static_cast<std::size_t>(w * h * 3));
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i * 37) % 251);
  // new_from_memory refers to px without copying it, so px has to stay alive until write_to_buffer
  // has run the pipeline.
  vips::VImage img = vips::VImage::new_from_memory(px.data(), px.size(), w, h, 3, VIPS_FORMAT_UCHAR);
  void* buf = nullptr;
  std::size_t len = 0;
  // The FNumber tag is the only difference between the two kinds of photo, and it turns "No Lens"
  // into the lens tick in the caption. It must be set before encoding to reach the JPEG's EXIF
  // block.
  if (lens) img.set("exif-ifd2-FNumber", "28/10");
  img.write_to_buffer(".jpg", &buf, &len);
  std::string out(static_cast<const char*>(buf), len);
  // libvips hands over a GLib allocation, which the caller frees with g_free once the bytes are
  // copied into the string.
  g_free(buf);
  return out;
}

// With every field present nothing falls back except the author. 32700 s is 9 * 3600 + 300, hence
// "9h 05m" with padded minutes, and only the last component of the folder is shown.
TEST(CardCaption, EditionCaptionLines) {
  const JsonValue ed = {{"book", "Book Title"},  {"file_count", 12},           {"formats", {"MP3"}},
                        {"total_duration", 32700}, {"total_bytes", 412.3 * kMiB}, {"avg_kbps", 64.0},
                        {"folder", "/lib/Book Title"}};
  EXPECT_EQ(get_meta_desc("English", "/lib/Book Title/01.mp3", 11023.0, &ed),
            "\U0001F4DA Book Title \u2014 Unknown Author\n"
            "\U0001F4E6 12 files (Chapters) (MP3) | \u23F1 9h 05m | \U0001F4BE 412.3 MB | ~64 kbps | Score: 11023\n"
            "\U0001F4C1 .../Book Title");
}

TEST(CardCaption, EditionDefaultsAndEdges) {
  struct Case {
    JsonValue ed;
    std::string fpath;
    std::string line2_prefix;  // what line 2 starts with
    std::string line3;
  };
  // A missing field and an empty one differ: without "formats" the upper-cased extension is used,
  // while an empty array prints "()". Durations are rounded before they are split, so 59.6 s
  // becomes 60 s and reads "1m 00s", but the bit rate is cut, so 127.9 reads 127. Zero files count
  // as "Chapters", not "Single". A folder ending in a slash has an empty last component, which
  // leaves ".../".
  const std::vector<Case> cases = {
      {JsonValue::object(), "/x/Novel.m4b", "\U0001F4E6 1 file (Single) (M4B) | \u23F1 0m 00s | \U0001F4BE 0.0 MB | ~0 kbps",
       "\U0001F4C1 .../x"},
      {{{"file_count", 0}, {"formats", JsonValue::array()}}, "/x/a.mp3", "\U0001F4E6 0 files (Chapters) () | ", ""},
      {{{"total_duration", 3600}}, "/x/a.mp3", "\U0001F4E6 1 file (Single) (MP3) | \u23F1 1h 00m |", ""},
      {{{"total_duration", 59.6}}, "/x/a.mp3", "\U0001F4E6 1 file (Single) (MP3) | \u23F1 1m 00s |", ""},
      {{{"avg_kbps", 127.9}, {"formats", {"M4B", "MP3"}}}, "/x/a.mp3", "\U0001F4E6 1 file (Single) (M4B/MP3) | \u23F1 0m 00s | \U0001F4BE 0.0 MB | ~127 kbps", ""},
      {{{"folder", "/lib/Some Book/"}}, "/x/a.mp3", "", "\U0001F4C1 .../"},
  };
  for (const auto& c : cases) {
    const std::string cap = get_meta_desc("English", c.fpath, std::nullopt, &c.ed);
    const auto nl1 = cap.find('\n');
    const auto nl2 = cap.find('\n', nl1 + 1);
    ASSERT_NE(nl2, std::string::npos) << cap;
    const std::string line2 = cap.substr(nl1 + 1, nl2 - nl1 - 1);
    // rfind with position 0 is a starts-with test, so a case with an empty line2_prefix passes
    // here and checks only its third line.
    EXPECT_EQ(line2.rfind(c.line2_prefix, 0), 0u) << c.ed.dump() << " -> " << line2;
    if (!c.line3.empty()) {
      EXPECT_EQ(cap.substr(nl2 + 1), c.line3) << c.ed.dump();
    }
    EXPECT_EQ(line2.find("Score"), std::string::npos);
  }
}

// A field of the wrong JSON kind is an error, unlike a missing one, which gets a default. The
// second half gives an .mp4 path together with an edition and expects the edition layout, so no
// probe of the file is needed.
TEST(CardCaption, EditionWrongKindThrowsAndWinsOverExtension) {
  const JsonValue bad = {{"total_bytes", "lots"}};
  EXPECT_THROW(get_meta_desc("English", "/x/a.mp3", 1.0, &bad), InvalidArgumentError);
  const JsonValue fine = {{"book", "B"}};
  EXPECT_EQ(get_meta_desc("English", "/x/clip.mp4", std::nullopt, &fine).rfind("\U0001F4DA B \u2014 Unknown Author", 0), 0u);
}

// Zero is a real score and is printed; only nullopt drops the suffix. An unknown language falls
// back to the English wording.
TEST(CardCaption, ScoreSuffixZeroAndNone) {
  EXPECT_EQ(meta_score_suffix("English", 0.0), " | Score: 0");
  EXPECT_EQ(meta_score_suffix("English", 912.4), " | Score: 912");
  EXPECT_EQ(meta_score_suffix("English", std::nullopt), "");
  EXPECT_EQ(meta_score_suffix("No Such Language", 5.0), " | Score: 5");
}

TEST(CardCaption, PhotoPlainAndFailingPhotos) {
  test::TempDir dir;
  const std::string jpg = jpeg_bytes(64, 48);
  test::write_file(dir / "IMG_1.JPG", jpg);
  // The encoded size depends on the JPEG encoder, so the expected KB figure is computed from the
  // actual bytes instead of being written out.
  const std::string kb0 = fmt::format("{:.0f}", static_cast<double>(jpg.size()) / 1024.0);
  EXPECT_EQ(get_meta_desc("English", (dir / "IMG_1.JPG").string(), 912.0),
            "\U0001F4F7 IMG_1.JPG\n64x48 px | " + kb0 + " KB | No Lens | Score: 912");

  const std::string with_lens = jpeg_bytes(40, 30, true);
  test::write_file(dir / "lens.jpeg", with_lens);
  EXPECT_EQ(get_meta_desc("English", (dir / "lens.jpeg").string()),
            fmt::format("\U0001F4F7 lens.jpeg\n40x30 px | {:.0f} KB | Lens \u2714", static_cast<double>(with_lens.size()) / 1024.0));

  // A .gif does not take the photo layout: it gets one line with the name and size, here 2048 /
  // 1024 = 2.0 KB.
  test::write_file(dir / "anim.gif", std::string(2048, 'x'));
  EXPECT_EQ(get_meta_desc("English", (dir / "anim.gif").string(), 310.0), "anim.gif (2.0 KB) | Score: 310");

  test::write_file(dir / "broken.dng", std::string(1536, 'z'));
  {
    // Each failing photo has its own capture scope, so the prefix check at position 0 sees only
    // that call's output. An undecodable file still reports its true size (1536 bytes, 1.5 KB),
    // while a missing one reports 0.0 KB under a different warning tag.
    test::CaptureStderr err;
    EXPECT_EQ(get_meta_desc("English", (dir / "broken.dng").string()), "broken.dng (1.5 KB)");
    EXPECT_EQ(err.text().rfind("[SIM META PARSE WARNING] Cannot decode 'broken.dng': ", 0), 0u);
  }
  {
    test::CaptureStderr err;
    EXPECT_EQ(get_meta_desc("English", (dir / "gone.jpg").string(), 0.0), "gone.jpg (0.0 KB) | Score: 0");
    EXPECT_EQ(err.text().rfind("[SIM META I/O WARNING] Cannot read 'gone.jpg': ", 0), 0u);
  }
  EXPECT_EQ(get_meta_desc("English", (dir / "gone.txt").string()), "gone.txt (0.0 KB)");
}

TEST(CardCaption, VideoAndAudioFromTheProbes) {
  test::TempDir dir;
  test::write_file(dir / "clip.mp4", std::string(2 * 1048576, 'v'));
  test::write_file(dir / "Song.FLAC", std::string(1048576, 'a'));
  test::FakeTool ffprobe(dir.path(), "ffprobe");
  // The steps are used up in call order, so the video caption must be requested before the audio
  // one. The bit rate is cut to whole kbps: 2500999 gives 2500, not 2501.
  ffprobe.then(test::FakeToolStep::prints(
      R"({"streams":[{"codec_type":"video","width":1920,"height":1080}],"format":{"duration":"63.44","bit_rate":"2500999"}})"));
  ffprobe.then(test::FakeToolStep::prints(
      R"({"streams":[{"codec_type":"audio"}],"format":{"duration":"215.0","bit_rate":"320000","tags":{"artist":"Some Artist","title":"Some Song"}}})"));
  // Every probe after the two scripted ones fails, which the last two expectations rely on.
  ffprobe.otherwise(test::FakeToolStep::exits(1));
  test::ScopedToolPaths paths("/nonexistent/ffmpeg", ffprobe.str(), "/nonexistent/fpcalc");
  EXPECT_EQ(get_meta_desc("English", (dir / "clip.mp4").string(), 1540.0),
            "\U0001F3AC clip.mp4\n1920x1080 | 63.4s | 2500 kbps | 2.0 MB | Score: 1540");
  EXPECT_EQ(get_meta_desc("English", (dir / "Song.FLAC").string(), 640.0),
            "\U0001F3B5 Some Artist \u2014 Some Song\n215.0s | 320 kbps (.FLAC) | 1.0 MB | Score: 640");
  test::CaptureStderr err;  // the failing probes report their own trouble
  // A failed probe zeroes the probed facts only: the size still comes from the file itself, and
  // the audio title falls back to the file name without its extension.
  EXPECT_EQ(get_meta_desc("English", (dir / "clip.mp4").string()), "\U0001F3AC clip.mp4\n0x0 | 0.0s | 0 kbps | 2.0 MB");
  EXPECT_EQ(get_meta_desc("English", (dir / "x.mp3").string()),
            "\U0001F3B5 Unknown Artist \u2014 x\n0.0s | 0 kbps (.MP3) | 0.0 MB");
}

}  // namespace
}  // namespace kestrix
