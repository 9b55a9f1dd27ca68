// The hover card's full text: the worked examples on generated files, the size, ratio, flag and
// class boundaries, camera models of NULs and spaces, failed probes and the flag in Japanese.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/curator/curator_media/curator_hover_text.hpp"
#include "support/app_log_capture.hpp"
#include "support/fake_tool.hpp"
#include "support/scoped_tool_paths.hpp"
#include "curator/curator_media/curator_media_fixtures.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

void run_exiv2(const std::vector<std::string>& args) {
  const char* path = std::getenv("PATH");
  auto found = platform::find_executable_on_path("exiv2", path ? path : "/usr/bin:/bin");
  ASSERT_TRUE(found) << "exiv2 is not installed";
  std::vector<std::string> argv{*found};
  argv.insert(argv.end(), args.begin(), args.end());
  const platform::RunResult r = platform::run(argv, {});
  ASSERT_TRUE(r.status && r.status->success()) << r.err;
}

// Replaces the first `from` in the file's bytes by `to` (same length).
void patch_bytes(const fs::path& p, const std::string& from, const std::string& to) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, from.size(), to);
  test::write_file(p, bytes);
}

void pad_to(const fs::path& p, std::uintmax_t size) {
  const std::uintmax_t now = fs::file_size(p);
  ASSERT_LE(now, size);
  std::ofstream out(p, std::ios::binary | std::ios::app);
  out << std::string(size - now, '\0');
}

CuratorHoverTools sharpness_of(double value) {
  CuratorHoverTools t;
  t.sharpness = [value](const RgbaImage&) { return value; };
  return t;
}

}  // namespace

TEST(CuratorHoverText, NumbersAndClasses) {
  struct Size {
    std::optional<std::uintmax_t> bytes;
    const char* text;
  };
  for (const Size c : {Size{1048575, "1024.0 KB"}, Size{1048576, "1.00 MB"}, Size{0, "0.0 KB"}, Size{std::nullopt, "N/A"},
                       Size{3407872, "3.25 MB"}, Size{48213, "47.1 KB"}, Size{700ull * 1048576, "700.00 MB"}}) {
    EXPECT_EQ(curator_size_text(c.bytes), c.text);
  }
  EXPECT_EQ(curator_photo_ratio(4032, 3024), "4:3 (1.33)");
  EXPECT_EQ(curator_photo_ratio(3024, 4032), "3:4 (0.75)");
  EXPECT_EQ(curator_photo_ratio(1366, 768), "683:384 (1.78)");
  EXPECT_EQ(curator_photo_ratio(1080, 1080), "1:1 (1.00)");
  EXPECT_EQ(curator_video_ratio(1920, 1080), "16:9");
  EXPECT_EQ(curator_video_ratio(1920, 0), "N/A");
  EXPECT_FALSE(curator_is_low_res(800, 400));
  EXPECT_TRUE(curator_is_low_res(799, 600));
  EXPECT_TRUE(curator_is_low_res(1000, 399));
  struct Class {
    bool lens;
    double sharp;
    const char* label;
  };
  for (const Class c : {Class{false, 80.0, "Sharp"}, Class{false, 79.99, "Medium"}, Class{false, 25.0, "Medium"},
                        Class{false, 12.0, "Low / Soft"}, Class{false, 11.99, "Blurry / Out-of-Focus"},
                        Class{true, 3.2, "High (Camera EXIF)"}}) {
    EXPECT_EQ(curator_quality_class(c.lens, c.sharp), c.label) << c.sharp;
  }
}

class CuratorHoverFiles : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(CuratorHoverFiles, TheWorkedExamples) {
  initialize_image_library();
  // beach.jpg: 4032 x 3024, the optical tags, the model "Camera One" and two NULs, 3407872 bytes.
  const fs::path beach = dir / "beach.jpg";
  test::write_file(beach, test::encoded(test::smooth_rgb(4032, 3024), ".jpg[Q=85]"));
  run_exiv2({"-M", "set Exif.Image.Model Camera OneXX", "-M", "set Exif.Photo.FNumber 28/10", "-M",
             "set Exif.Photo.ExposureTime 1/125", beach.string()});
  patch_bytes(beach, "Camera OneXX", std::string("Camera One\0\0", 12));
  pad_to(beach, 3407872);
  EXPECT_EQ(_format_card_hover_info(beach.string(), "English", {}, sharpness_of(57.26)),
            "📄 beach.jpg\n💾 Size: 3.25 MB\n📐 Resolution: 4032 x 3024 px | Ratio: 4:3 (1.33)\n"
            "✨ Sharpness: 57.3 (High (Camera EXIF))\n📷 Camera: Camera One");

  // icon.png: 640 x 480 without EXIF, 48213 bytes.
  const fs::path icon = dir / "icon.png";
  const vips::VImage flat = (vips::VImage::black(640, 480, vips::VImage::option()->set("bands", 3)) + 90)
                                .cast(VIPS_FORMAT_UCHAR)
                                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  test::write_file(icon, test::encoded(flat, ".png"));
  pad_to(icon, 48213);
  EXPECT_EQ(_format_card_hover_info(icon.string(), "English", {}, sharpness_of(18.4)),
            "📄 icon.png\n💾 Size: 47.1 KB\n📐 Resolution: 640 x 480 px | Ratio: 4:3 (1.33)  [⚠️ THUMBNAIL / LOW-RES]\n"
            "✨ Sharpness: 18.4 (Low / Soft)");
  // With another language only the flag's words change.
  EXPECT_EQ(_format_card_hover_info(icon.string(), "日本語", {}, sharpness_of(18.4)),
            "📄 icon.png\n💾 Size: 47.1 KB\n📐 Resolution: 640 x 480 px | Ratio: 4:3 (1.33)  [" +
                t_text("日本語", "lb_badge_thumb") + "]\n✨ Sharpness: 18.4 (Low / Soft)");
  EXPECT_NE(t_text("日本語", "lb_badge_thumb"), t_text("English", "lb_badge_thumb"));

  // holiday.mp4: a sparse 700 MiB file and the probe's numbers.
  const fs::path holiday = dir / "holiday.mp4";
  { std::ofstream(holiday).put('x'); }
  fs::resize_file(holiday, 700ull * 1048576);
  CuratorHoverTools video;
  video.video_probe = [](const std::string&) {
    VideoProbeInfo v;
    v.width = 1920;
    v.height = 1080;
    v.duration = 125.36;
    v.bitrate = 4718592;
    return v;
  };
  EXPECT_EQ(_format_card_hover_info(holiday.string(), "English", {}, video),
            "📄 holiday.mp4\n💾 Size: 700.00 MB\n🎬 Video: 1920 x 1080 px | Ratio: 16:9\n⏱️ Duration: 125.4s | Bitrate: 4718 kbps");

  // lost.jpg does not exist.
  test::AppLogCapture log;
  EXPECT_EQ(_format_card_hover_info((dir / "lost.jpg").string(), "English"),
            "📄 lost.jpg\n💾 Size: N/A\n📐 Resolution: Unreadable / Corrupted");
  EXPECT_EQ(log.starting_with("Curator tooltip image metadata skip 'lost.jpg': ").size(), 1u);
}

TEST_F(CuratorHoverFiles, ModelsFailuresAndOtherKinds) {
  initialize_image_library();
  const fs::path blank = dir / "blank.jpg";
  test::write_file(blank, test::encoded(test::smooth_rgb(1080, 1080), ".jpg"));
  run_exiv2({"-M", "set Exif.Image.Model XXYY", blank.string()});
  patch_bytes(blank, "XXYY", std::string("\0\0  ", 4));
  const std::string text = _format_card_hover_info(blank.string(), "English", {}, sharpness_of(100));
  EXPECT_EQ(text.find("📷"), std::string::npos) << text;
  EXPECT_NE(text.find("Ratio: 1:1 (1.00)\n✨ Sharpness: 100.0 (Sharp)"), std::string::npos) << text;

  const fs::path spaced = dir / "spaced.jpg";
  test::write_file(spaced, test::encoded(test::smooth_rgb(900, 600), ".jpg"));
  run_exiv2({"-M", "set Exif.Image.Model  Model Two   ", spaced.string()});
  EXPECT_NE(_format_card_hover_info(spaced.string(), "English", {}, sharpness_of(1)).find("\n📷 Camera: Model Two"),
            std::string::npos);

  // The bomb's header is refused before its pixels: the failure line.
  const fs::path bomb = dir / "bomb.png";
  test::write_file(bomb, test::png_bomb(40000, 40000));
  EXPECT_EQ(_format_card_hover_info(bomb.string(), "English").substr(0, 0), "");
  EXPECT_NE(_format_card_hover_info(bomb.string(), "English").find("\n📐 Resolution: Unreadable / Corrupted"),
            std::string::npos);
  // A header that reads over pixels that do not: the real size and sharpness 0.0.
  const std::string full = test::encoded(test::busy_rgb(1000, 800), ".jpg");
  const fs::path cut = dir / "cut.jpg";
  test::write_file(cut, full.substr(0, full.size() / 3));
  EXPECT_NE(_format_card_hover_info(cut.string(), "English").find("1000 x 800 px | Ratio: 5:4 (1.25)\n✨ Sharpness: 0.0 (Blurry / Out-of-Focus)"),
            std::string::npos)
      << _format_card_hover_info(cut.string(), "English");

  // Failed probes, a text file, a name without an extension, an upper-case photo extension.
  CuratorHoverTools failing;
  failing.video_probe = [](const std::string&) { return VideoProbeInfo{}; };
  failing.audio_probe = [](const std::string&) { return AudioProbeInfo{}; };
  test::write_file(dir / "clip.mov", "x");
  test::write_file(dir / "song.mp3", "x");
  test::write_file(dir / "notes.txt", "hello");
  test::write_file(dir / ".jpg", "x");
  EXPECT_EQ(_format_card_hover_info((dir / "clip.mov").string(), "English", {}, failing),
            "📄 clip.mov\n💾 Size: 0.0 KB\n🎬 Video: 0 x 0 px | Ratio: N/A\n⏱️ Duration: 0.0s | Bitrate: 0 kbps");
  EXPECT_EQ(_format_card_hover_info((dir / "song.mp3").string(), "English", {}, failing),
            "📄 song.mp3\n💾 Size: 0.0 KB\n🎵 Audio: 0.0s | Bitrate: 0 kbps");
  EXPECT_EQ(_format_card_hover_info((dir / "notes.txt").string(), "English"), "📄 notes.txt\n💾 Size: 0.0 KB");
  EXPECT_EQ(_format_card_hover_info((dir / ".jpg").string(), "English"), "📄 .jpg\n💾 Size: 0.0 KB");
  fs::copy_file(spaced, dir / "UPPER.JPG");
  EXPECT_NE(_format_card_hover_info((dir / "UPPER.JPG").string(), "English", {}, sharpness_of(1)).find("900 x 600 px"),
            std::string::npos);
  // A cached text is returned as it is.
  EXPECT_EQ(_format_card_hover_info((dir / "notes.txt").string(), "English",
                                    [](const std::string&) { return std::optional<std::string>("kept"); }),
            "kept");
}

TEST_F(CuratorHoverFiles, TheVideosNumbersFromAFakeProbeOnASparseFile) {
  test::FakeTool ffprobe(dir.path(), "ffprobe");
  ffprobe.otherwise(test::FakeToolStep::prints(
      R"({"streams": [{"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080}],)"
      R"( "format": {"duration": "125.36", "bit_rate": "4718592"}})"));
  test::ScopedToolPaths paths("/nonexistent/ffmpeg", ffprobe.str(), "/nonexistent/fpcalc");
  const fs::path holiday = dir / "holiday.mp4";
  { std::ofstream(holiday).put('x'); }
  fs::resize_file(holiday, 700ull * 1048576);
  EXPECT_EQ(_format_card_hover_info(holiday.string(), "English"),
            "📄 holiday.mp4\n💾 Size: 700.00 MB\n🎬 Video: 1920 x 1080 px | Ratio: 16:9\n⏱️ Duration: 125.4s | Bitrate: 4718 kbps");
  // One probe, on the display path.
  ASSERT_EQ(ffprobe.calls().size(), 1u);
  EXPECT_EQ(ffprobe.calls()[0].back(), holiday.string());
}
