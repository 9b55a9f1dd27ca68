// Every run of ffmpeg and ffprobe names its input with the probes' input options, and fpcalc runs
// only on what the probe read as one media file: an HLS playlist named ".mp4" or ".mp3" that
// names another local file gives no frame, poster, cover, waveform or sound of that file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/media_cinema_audio/audio/audio_artwork_engine.hpp"
#include "kestrix/media_cinema_audio/cinema_sidecars/cinema_metadata_poster_engine.hpp"
#include "kestrix/media_cinema_audio/probe/acoustic_vector.hpp"
#include "kestrix/media_cinema_audio/probe/media_tools.hpp"
#include "kestrix/media_cinema_audio/probe/preview_pictures.hpp"
#include "media_fixtures.hpp"
#include "support/capture_stderr.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

TEST(PlaylistInputs, EveryFfmpegRunNamesItsInputWithTheProbesInputOptions) {
  const std::vector<std::string> argv = ffmpeg_argv({"-ss", "5"}, "/m/a.mp4", {"-f", "null", "-"});
  std::vector<std::string> expected = {FFMPEG_BIN(), "-nostdin", "-ss", "5"};
  expected.insert(expected.end(), probe_input_options().begin(), probe_input_options().end());
  expected.insert(expected.end(), {"-i", "/m/a.mp4", "-f", "null", "-"});
  EXPECT_EQ(argv, expected);
  std::vector<std::string> probe = {FFPROBE_BIN(), "-v", "error"};
  probe.insert(probe.end(), probe_input_options().begin(), probe_input_options().end());
  probe.insert(probe.end(), {"-of", "json", "/m/a.mp4"});
  EXPECT_EQ(ffprobe_argv({"-of", "json"}, "/m/a.mp4"), probe);
}

// A playlist under a media name that names `target`.
void write_playlist(const fs::path& at, const fs::path& target) {
  std::ofstream(at, std::ios::binary) << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:12\n#EXTINF:12.0,\n"
                                      << target.string() << "\n#EXT-X-ENDLIST\n";
}

TEST(PlaylistInputs, AnHlsPlaylistNamingAnotherLocalFileIsRefusedByEveryToolRun) {
  test::TempDir tmp;
  test::InstalledMediaTools tools;
  // A transport stream: what a playlist's segments are.
  const fs::path video = tmp / "secret.ts";
  test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "12", "-c:v", "mpeg2video", video.string()});
  const fs::path cover = tmp / "art.jpg";
  test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=1", "-frames:v", "1", "-q:v", "3", cover.string()});
  const fs::path audio = tmp / "secret.mp3";
  test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=12", "-i", cover.string(), "-map", "0:a", "-map", "1:v",
                "-c:a", "libmp3lame", "-c:v", "copy", "-id3v2_version", "3", "-metadata:s:v", "comment=Cover (front)",
                audio.string()});
  const fs::path video_list = tmp / "holiday.mp4";
  const fs::path audio_list = tmp / "song.mp3";
  write_playlist(video_list, video);
  write_playlist(audio_list, audio);
  test::CaptureStderr err;
  // The files themselves give each thing (the runs work).
  ASSERT_TRUE(extract_video_frame_thumb(video.string(), {64, 64}));
  ASSERT_TRUE(CinemaMetadataAndPosterEngine::_extract_poster_frame_at_pct(video.string(), 12.0, (tmp / "p1.jpg").string()));
  ASSERT_TRUE(AudioArtworkAndBookEngine::_extract_embedded_cover_atomic(audio.string(), (tmp / "c1/cover.jpg").string()));
  ASSERT_TRUE(generate_audio_waveform_image(audio.string(), {200, 60}));
  ASSERT_TRUE(calc_audio_acoustic_vector(audio.string(), 16, 10, 12.0));
  ASSERT_TRUE(calc_audio_acoustic_vector(audio.string(), 16, 10, 60.0));
  // The playlists give nothing of them.
  EXPECT_FALSE(extract_video_frame_thumb(video_list.string(), {64, 64}));
  EXPECT_FALSE(CinemaMetadataAndPosterEngine::_extract_poster_frame_at_pct(video_list.string(), 12.0,
                                                                           (tmp / "p2.jpg").string()));
  EXPECT_FALSE(fs::exists(tmp / "p2.jpg"));
  EXPECT_FALSE(AudioArtworkAndBookEngine::_extract_embedded_cover_atomic(audio_list.string(), (tmp / "c2/cover.jpg").string()));
  EXPECT_FALSE(fs::exists(tmp / "c2/cover.jpg"));
  EXPECT_FALSE(generate_audio_waveform_image(audio_list.string(), {200, 60}));
  EXPECT_FALSE(_extract_chromaprint_vector(audio_list.string()));
  // The envelope's two reads (three windows of a long file, then the head).
  EXPECT_FALSE(calc_audio_acoustic_vector(audio_list.string(), 16, 10, 60.0));
  EXPECT_FALSE(calc_audio_acoustic_vector(audio_list.string(), 16, 10, 12.0));
}

}  // namespace
}  // namespace kestrix
