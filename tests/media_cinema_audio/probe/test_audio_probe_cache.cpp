// The run's probe records: a file probed again unchanged gets its record back without a new
// tool run; any change of the file, a failed probe or the end of the scope means a new run.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"
#include "media_fixtures.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// The report has no title and no disc, so those two fields can come only from the path.
constexpr const char* REPORT =
    R"({"format": {"duration": "12.5", "tags": {"artist": "Band", "album": "Record"}}, "streams": [{"codec_type": "audio", "codec_name": "mp3"}]})";

// Writes into the existing file, so it stays the same file with new content. The stream closes on
// return, so the bytes are there before the next probe.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Moves the modification time of `path` by `seconds`, its size and content kept.
void shift_mtime(const fs::path& path, long seconds) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Whole seconds are written back, so any fraction is lost as well. The system moves the change
  // time itself, which cannot be set by this call.
  const timeval times[2] = {{st.st_atim.tv_sec, 0}, {st.st_mtim.tv_sec + seconds, 0}};
  // A failed ASSERT in a helper leaves only the helper; the calling test goes on.
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

}  // namespace

// No ScopedAudioProbeCache is alive here, so nothing is kept between the two calls.
TEST(AudioProbeCache, WithoutAnActiveCacheEveryProbeRunsTheTool) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints(REPORT));
  const fs::path song = tools.dir / "song.mp3";
  write_bytes(song, "abc");
  (void)get_audio_info_ffprobe(song.string());
  (void)get_audio_info_ffprobe(song.string());
  EXPECT_EQ(tools.ffprobe.calls().size(), 2u);
}

// The call counts add up over the whole test: a count that grows by one means a new run, and an
// unchanged one means the record came from the cache.
TEST(AudioProbeCache, AnUnchangedFileIsProbedOnceAndAnyChangeProbesItAgain) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints(REPORT));
  const fs::path song = tools.dir / "CD2" / "Song.mp3";
  fs::create_directories(song.parent_path());
  write_bytes(song, "abc");
  // The test keeps its own pointer so that it can read the size while the scope uses the cache.
  auto cache = std::make_shared<AudioProbeCache>();
  ScopedAudioProbeCache scope(cache);

  const AudioProbeInfo first = get_audio_info_ffprobe(song.string());
  const AudioProbeInfo again = get_audio_info_ffprobe(song.string());
  EXPECT_EQ(tools.ffprobe.calls().size(), 1u);
  EXPECT_EQ(cache->size(), 1u);
  EXPECT_EQ(again.artist, "Band");
  EXPECT_EQ(again.album, first.album);
  // The disc comes from the folder name, so the kept record must hold more than the report's own
  // fields.
  EXPECT_EQ(again.disc, "2");
  EXPECT_EQ(again.duration, 12.5);
  EXPECT_EQ(again.title, first.title);

  // The same path in another form is another key.
  (void)get_audio_info_ffprobe((tools.dir / "CD2" / "." / "Song.mp3").string());
  EXPECT_EQ(tools.ffprobe.calls().size(), 2u);

  // New content of the same size (a clock tick later: file times are not finer than that).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Again three bytes in the same file, so only the file times can tell the change.
  write_bytes(song, "xyz");
  (void)get_audio_info_ffprobe(song.string());
  EXPECT_EQ(tools.ffprobe.calls().size(), 3u);
  // Only the modification time moves.
  shift_mtime(song, -5);
  (void)get_audio_info_ffprobe(song.string());
  EXPECT_EQ(tools.ffprobe.calls().size(), 4u);
  // Another size.
  write_bytes(song, "longer content");
  (void)get_audio_info_ffprobe(song.string());
  EXPECT_EQ(tools.ffprobe.calls().size(), 5u);
  // Replaced by another file under the same name.
  const fs::path other = tools.dir / "other.mp3";
  write_bytes(other, "longer content");
  // The rename puts a different file under the name, with the same size and content as the one
  // before. The second probe after it adds no run, so the new file's record was kept in turn.
  fs::rename(other, song);
  (void)get_audio_info_ffprobe(song.string());
  EXPECT_EQ(tools.ffprobe.calls().size(), 6u);
  (void)get_audio_info_ffprobe(song.string());
  EXPECT_EQ(tools.ffprobe.calls().size(), 6u);
}

TEST(AudioProbeCache, FailedProbesAreNotKeptAndTheirLinesComeEachTime) {
  test::FakeMediaTools tools;
  // The steps are used up one per run, in this order; the last then answers any further run.
  tools.ffprobe.then(test::FakeToolStep::exits(1))
      .then(test::FakeToolStep::prints("<<not json>>"))
      .then(test::FakeToolStep::prints("<<not json>>"))
      .otherwise(test::FakeToolStep::prints(REPORT));
  const fs::path song = tools.dir / "Band - Song.mp3";
  write_bytes(song, "abc");
  ScopedAudioProbeCache scope(std::make_shared<AudioProbeCache>());
  test::CaptureStderr err;
  EXPECT_TRUE(get_audio_info_ffprobe(song.string()).corrupt_probe);
  EXPECT_TRUE(get_audio_info_ffprobe(song.string()).probe_error);
  EXPECT_TRUE(get_audio_info_ffprobe(song.string()).probe_error);
  // Three failures give two lines, because exit code 1 is silent and the two unreadable reports
  // write one line each.
  EXPECT_EQ(test::stderr_lines(err.text()).size(), 2u) << err.text();
  EXPECT_FALSE(get_audio_info_ffprobe(song.string()).probe_error);
  EXPECT_FALSE(get_audio_info_ffprobe(song.string()).probe_error);
  // Five probes, four runs: the first good record, from the fourth probe, serves the fifth.
  EXPECT_EQ(tools.ffprobe.calls().size(), 4u);
}

TEST(AudioProbeCache, AMissingFileIsNeverKept) {
  test::FakeMediaTools tools;
  // The fake reports success although the file does not exist. The probe itself therefore does not
  // fail, and it is the missing file that keeps the record out of the cache.
  tools.ffprobe.otherwise(test::FakeToolStep::prints(REPORT));
  ScopedAudioProbeCache scope(std::make_shared<AudioProbeCache>());
  const std::string gone = (tools.dir / "gone.mp3").string();
  (void)get_audio_info_ffprobe(gone);
  (void)get_audio_info_ffprobe(gone);
  EXPECT_EQ(tools.ffprobe.calls().size(), 2u);
}

TEST(AudioProbeCache, ScopesNestAndTheOuterCacheComesBack) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints(REPORT));
  const fs::path song = tools.dir / "song.mp3";
  write_bytes(song, "abc");
  auto outer = std::make_shared<AudioProbeCache>();
  {
    // Run 1 fills the outer cache. The null scope switches caching off, which makes run 2. Once it
    // ends, the outer record answers without a run. After the outer scope closes there is no
    // cache, which makes run 3.
    ScopedAudioProbeCache a(outer);
    (void)get_audio_info_ffprobe(song.string());
    {
      ScopedAudioProbeCache none(nullptr);
      (void)get_audio_info_ffprobe(song.string());
    }
    (void)get_audio_info_ffprobe(song.string());
  }
  (void)get_audio_info_ffprobe(song.string());
  EXPECT_EQ(tools.ffprobe.calls().size(), 3u);
  // The cache outlives its scope through the shared pointer and still holds its one record.
  EXPECT_EQ(outer->size(), 1u);
}

TEST(AudioProbeCache, TheQuietProbeHandsBackTheLineItWouldWrite) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints("<<not json>>"));
  test::CaptureStderr quiet;
  // The outcome carries the line, line feed included, so a caller can write it later. The normal
  // probe's text below must match it byte for byte.
  const AudioProbeOutcome outcome = probe_audio_quietly((tools.dir / "x.mp3").string());
  EXPECT_EQ(quiet.text(), "");
  EXPECT_TRUE(outcome.info.probe_error);
  EXPECT_EQ(outcome.diagnostic.rfind("[FFPROBE AUDIO ERROR] 'x.mp3': ", 0), 0u) << outcome.diagnostic;
  EXPECT_EQ(outcome.diagnostic.back(), '\n');
  test::CaptureStderr err;
  (void)get_audio_info_ffprobe((tools.dir / "x.mp3").string());
  EXPECT_EQ(err.text(), outcome.diagnostic);
}
