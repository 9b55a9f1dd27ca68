/*
 * Checks the score that ranks media files by the sum of weighted terms. Photos are scored from
 * pixels, EXIF data, sharpness and size, audio and video from what ffprobe reports, and other
 * files from their size alone. Each test writes files into a temporary directory, works out the
 * expected sum itself and compares. Some run real ffmpeg and ffprobe, others script a fake ffprobe
 * so that the report, and with it the sum, is fixed.
 */
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "kestrix/picture/image_file.hpp"
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"
#include "kestrix/media_cinema_audio/probe/quality_score.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/sharpness_sky.hpp"
#include "media_fixtures.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

double size_of(const fs::path& p) { return static_cast<double>(fs::file_size(p)); }

// A flat grey JPEG (sharpness 0), optionally with EXIF tags written by exiv2.
fs::path flat_jpeg(const fs::path& path, int w, int h, const std::vector<std::pair<std::string, std::string>>& exif = {}) {
  test::ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=" + std::to_string(w) + "x" + std::to_string(h), "-frames:v", "1", path.string()});
  // Writing tags changes the file's length, so the expected scores measure the file after this
  // helper has returned.
  if (!exif.empty()) {
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    Exiv2::ExifData& data = image->exifData();
    for (const auto& [key, value] : exif) data[key] = value;
    image->writeMetadata();
  }
  return path;
}

}  // namespace

TEST(QualityScore, PhotosCountPixelsExifGpsAndSize) {
  test::TempDir dir;
  const fs::path plain = flat_jpeg(dir / "PLAIN.JPG", 64, 48);
  // A 64 x 48 picture gives 3072 points plus a hundredth of its bytes. The upper-case extension
  // must still select the photo path.
  EXPECT_DOUBLE_EQ(calculate_multimedia_quality_score(plain.string()), 64.0 * 48.0 + 0.01 * size_of(plain));
  const fs::path gps = flat_jpeg(dir / "gps.jpg", 64, 48, {{"Exif.GPSInfo.GPSLatitudeRef", "N"}, {"Exif.Image.Make", "Maker"}});
  // The Make tag adds nothing of its own: the whole surplus is the 250000 for GPS.
  EXPECT_DOUBLE_EQ(calculate_multimedia_quality_score(gps.string()), 64.0 * 48.0 + 250000.0 + 0.01 * size_of(gps));
  const fs::path lens = flat_jpeg(dir / "lens.jpeg", 64, 48, {{"Exif.Photo.FNumber", "28/10"}, {"Exif.GPSInfo.GPSLatitudeRef", "S"}});
  // With GPS worth 250000, as above, the FNumber tag accounts for the other 500000.
  EXPECT_DOUBLE_EQ(calculate_multimedia_quality_score(lens.string()), 64.0 * 48.0 + 750000.0 + 0.01 * size_of(lens));
  // No face on a flat picture: the eye test adds nothing.
  EXPECT_DOUBLE_EQ(calculate_multimedia_quality_score(plain.string(), true), 64.0 * 48.0 + 0.01 * size_of(plain));
}

TEST(QualityScore, SharpnessEntersWithItsWeight) {
  test::TempDir dir;
  const fs::path sharp = dir / "bars.png";
  test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", sharp.string()});
  // The expected sharpness comes from the same function on the same decoded file, so this test
  // fixes the weight of 150 and not the sharpness measure itself.
  const double sharpness = calc_image_sharpness(ImageFile::open(sharp.string()).decode());
  // With a sharpness of 0 the weighted term would vanish and the comparison below would prove
  // nothing about it.
  ASSERT_GT(sharpness, 0.0);
  EXPECT_DOUBLE_EQ(calculate_multimedia_quality_score(sharp.string()), 320.0 * 240.0 + 150.0 * sharpness + 0.01 * size_of(sharp));
}

TEST(QualityScore, PhotoFailureLinesScoreTheSize) {
  test::TempDir dir;
  const fs::path text = dir / "notes.jpg";
  test::write_file(text, "this is no picture");
  std::string huge_bmp = "BM";
  // BMP header fields are little-endian, so the lowest byte goes first.
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) huge_bmp.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  // File size 70 (54 header bytes plus 16 of data), reserved, data offset 54, info header size 40,
  // then width and height of 100000. The file is tiny but announces ten thousand million pixels.
  put32(70), put32(0), put32(54), put32(40), put32(100000), put32(100000);
  // One plane and 24 bits per pixel, as two 16-bit fields. The explicit length keeps the embedded
  // zero bytes, at which a plain C string would end.
  huge_bmp += std::string("\x01\x00\x18\x00", 4);
  for (int i = 0; i < 6; ++i) put32(0);
  huge_bmp += std::string(16, '\0');
  const fs::path bomb = dir / "bomb.bmp";
  test::write_file(bomb, huge_bmp);
  test::CaptureStderr err;
  // A photo that cannot be read or decoded scores one point per byte, not the hundredth used
  // beside the pixel term. The three calls also fix the order of the lines checked below.
  EXPECT_EQ(calculate_multimedia_quality_score(text.string()), size_of(text));
  EXPECT_EQ(calculate_multimedia_quality_score(bomb.string()), size_of(bomb));
  EXPECT_EQ(calculate_multimedia_quality_score((dir / "gone.png").string()), 0.0);
  const auto lines = test::stderr_lines(err.text());
  ASSERT_EQ(lines.size(), 3u) << err.text();
  // rfind with position 0 tests only for a prefix, which leaves the library's own wording after
  // the colon open.
  EXPECT_EQ(lines[0].rfind("[QUALITY SCORE I/O ERROR] Cannot read image 'notes.jpg': ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("[QUALITY SCORE WARNING] Cannot decode image 'bomb.bmp': ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "[QUALITY SCORE I/O ERROR] Cannot get size for 'gone.png': No such file or directory");
}

TEST(QualityScore, OtherFilesScoreTheirSize) {
  test::TempDir dir;
  // The first three are audio formats, yet they take the plain size path: 5 bytes score 5.0. A
  // missing extension and a name that is only a dot and a word do the same.
  for (const char* name : {"track.aiff", "track.ape", "track.wv", "readme.txt", "noext", ".hidden"}) {
    test::write_file(dir / name, "12345");
    EXPECT_EQ(calculate_multimedia_quality_score((dir / name).string()), 5.0) << name;
  }
  test::write_file(dir / "empty.doc", "");
  EXPECT_EQ(calculate_multimedia_quality_score((dir / "empty.doc").string()), 0.0);
  // The length of 7 keeps the NUL inside the path; without it the string would stop after "a".
  EXPECT_THROW(calculate_multimedia_quality_score(std::string("a\0b.jpg", 7)), InvalidArgumentError);
}

TEST(QualityScore, AudioLosslessAndHighResolution) {
  test::ScopedToolTimeLimit patient;
  test::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> codec;
    int rate;
    double bonus;
  };
  // Lossless audio earns 1500000, and a further 1000000 comes with either 24-bit depth or a 96 kHz
  // rate. 48 kHz at 16 bits is not enough for it.
  const Case cases[] = {
      {"16-44.flac", {"-c:a", "flac", "-sample_fmt", "s16"}, 44100, 1500000.0},
      {"24-44.flac", {"-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"}, 44100, 2500000.0},
      {"16-48.flac", {"-c:a", "flac", "-sample_fmt", "s16"}, 48000, 1500000.0},
      {"16-96.flac", {"-c:a", "flac", "-sample_fmt", "s16"}, 96000, 2500000.0},
      {"alac.m4a", {"-c:a", "alac", "-sample_fmt", "s16p"}, 44100, 1500000.0},
      {"lossy.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100, 0.0},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / c.name;
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:duration=2:sample_rate=" + std::to_string(c.rate)};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    args.push_back(file.string());
    test::ffmpeg(args);
    const AudioProbeInfo info = get_audio_info_ffprobe(file.string());
    ASSERT_FALSE(info.probe_error) << c.name;
    const double score = calculate_multimedia_quality_score(file.string());
    // The bitrate is taken from the probe because the encoder's result is not known beforehand.
    // For 16-44.flac the sum is 1500000, plus 88200 for the rate, plus ten times the bitrate and
    // the size term.
    EXPECT_DOUBLE_EQ(score, 10.0 * static_cast<double>(info.bitrate) + c.bonus + 2.0 * c.rate + 0.01 * size_of(file))
        << c.name << " depth " << info.bit_depth << " codec " << info.codec_name;
  }
}

TEST(QualityScore, AFlacOnWhichTheProbeFailedIsLosslessByItsExtension) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::exits(1));
  const fs::path flac = tools.dir / "x.flac";
  test::write_file(flac, std::string(1000, 'f'));
  // With no bitrate or rate from the probe, only the lossless bonus and 0.01 x 1000 bytes remain.
  EXPECT_DOUBLE_EQ(calculate_multimedia_quality_score(flac.string()), 1500000.0 + 10.0);
  EXPECT_EQ(tools.ffprobe.calls().size(), 1u);
  EXPECT_EQ(tools.ffprobe.calls()[0].back(), flac.string());  // the plain path, always probed anew
}

TEST(QualityScore, VideoTermsBonusesAndSourceDeductions) {
  // A 4K HEVC HDR report with 6 channels in two languages: every video term at once.
  const Json report = {{"format", {{"duration", "100"}, {"bit_rate", "40000000"}}},
                       {"streams",
                        {{{"codec_type", "video"}, {"codec_name", "hevc"}, {"width", 3840}, {"height", 2160}, {"color_transfer", "smpte2084"}},
                         {{"codec_type", "audio"}, {"channels", 6}, {"tags", {{"language", "eng"}}}},
                         {{"codec_type", "audio"}, {"channels", 2}, {"tags", {{"language", "por"}}}}}}};
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints(report.dump()));
  // Worked out: 12441600 for pixels, 20000000 for bitrate, 10000 for duration, 1100000 for the
  // four flat bonuses and 0.01 for ten bytes, together 33551600.01.
  const double base = 1.5 * 3840 * 2160 + 0.5 * 40000000 + 100.0 * 100 + 350000 + 400000 + 200000 + 150000 + 0.001 * 10;
  // Deductions do not add up: hdcam with hdts costs 5000000, the larger of the two. A marker must
  // stand as a word of its own, so "camera" and "my_cam" cost nothing while "my-cam" does. The .ts
  // extension itself counts as a marker, but .mts does not.
  const std::pair<const char*, double> names[] = {
      {"Movie.HDTS.mkv", 4000000},   {"clip.ts", 4000000},        {"clip.mts", 0},           {"film.hdcam.hdts.mkv", 5000000},
      {"camera.mp4", 0},             {"my_cam.mp4", 0},           {"my-cam.mp4", 5000000},   {"x.telecine.mkv", 3000000},
      {"x.DVDSCR.mkv", 2500000},     {"wp.avi", 2500000},         {"plain.mp4", 0}};
  for (const auto& [name, deduction] : names) {
    const fs::path file = tools.dir / name;
    test::write_file(file, "0123456789");
    EXPECT_DOUBLE_EQ(calculate_multimedia_quality_score(file.string()), base - deduction) << name;
  }
}

TEST(QualityScore, AFailedVideoProbeFallsToTheSizeAndNeverBelowOne) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::exits(1));
  const fs::path big = tools.dir / "big.mp4";
  test::write_file(big, std::string(20000, 'v'));
  // Only the size term is left: 0.001 x 20000 = 20.
  EXPECT_DOUBLE_EQ(calculate_multimedia_quality_score(big.string()), 20.0);
  const fs::path cam = tools.dir / "my cam.mp4";
  test::write_file(cam, std::string(20000, 'v'));
  // The deduction for "cam" would push these 20 points far below zero; the floor of 1 holds it.
  // The one-byte file below reaches the same floor from 0.001.
  EXPECT_EQ(calculate_multimedia_quality_score(cam.string()), 1.0);
  const fs::path tiny = tools.dir / "tiny.mkv";
  test::write_file(tiny, "v");
  EXPECT_EQ(calculate_multimedia_quality_score(tiny.string()), 1.0);
}

TEST(QualityScore, RealClipsAsTsMtsAndHdtsMkv) {
  test::ScopedToolTimeLimit patient;
  test::TempDir dir;
  const fs::path source = dir / "source.mkv";
  test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=3840x2160:duration=1:rate=2", "-c:v", "libx264", "-preset", "ultrafast",
                "-pix_fmt", "yuv420p", source.string()});
  const fs::path ts = dir / "clip.ts";
  const fs::path mts = dir / "clip.mts";
  const fs::path hdts = dir / "Movie.HDTS.mkv";
  test::ffmpeg({"-i", source.string(), "-c", "copy", "-f", "mpegts", ts.string()});
  // Both names hold identical bytes, so any difference in score comes from the extension.
  fs::copy_file(ts, mts);
  fs::copy_file(source, hdts);
  auto base_of = [](const fs::path& p) {
    const VideoProbeInfo v = get_video_info_ffprobe(p.string());
    // EXPECT and not ASSERT, since GoogleTest's ASSERT macros return without a value and cannot be
    // used in a lambda that returns one.
    EXPECT_FALSE(v.probe_error) << p;
    // No flat bonus appears here, so the source clip must earn none; it is H.264 without an audio
    // track.
    return 1.5 * static_cast<double>(v.width * v.height) + 0.5 * static_cast<double>(v.bitrate) + 100.0 * v.duration +
           0.001 * static_cast<double>(fs::file_size(p));
  };
  const double mts_base = base_of(mts);
  // The 4K pixel term alone is 12441600. A base above the deduction keeps the floor of 1 from
  // hiding whether 4000000 was really taken off.
  EXPECT_GT(mts_base, 4000000.0);
  EXPECT_DOUBLE_EQ(calculate_multimedia_quality_score(mts.string()), mts_base);
  EXPECT_DOUBLE_EQ(calculate_multimedia_quality_score(ts.string()), std::max(1.0, base_of(ts) - 4000000.0));
  EXPECT_DOUBLE_EQ(calculate_multimedia_quality_score(hdts.string()), std::max(1.0, base_of(hdts) - 4000000.0));
}
