// The music pass probes the next files of its queue early, on helper threads, and waits for a
// file's early probe before its own turn; files the resume skips are not probed early.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "music_fixture.hpp"

namespace kestrix::test {
namespace {

namespace fs = std::filesystem;

AudioProbeInfo song(const std::string& artist, const std::string& title) {
  AudioProbeInfo a;
  a.artist = artist;
  a.album = "Album";
  a.title = title;
  a.duration = 200.0;
  a.audio_streams = 1;
  a.codec_name = "mp3";
  a.bitrate = 320000;
  return a;
}

TEST(MusicPrefetch, EveryLaterFileIsProbedEarlyOnceAndBeforeItsTurn) {
  TempDir tmp;
  FakeMusicHost host;
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MusicRun run{host, db, (tmp / "dst").string()};
  std::vector<std::string> files;
  for (int i = 0; i < 12; ++i) {
    files.push_back(make_blob(tmp / "src" / ("f" + std::to_string(i) + ".mp3"), 2000, i));
    host.fake_probe[files.back()] = song("A", "T" + std::to_string(i));
  }
  run.already[run_journal::source_key(files[5])] = "/somewhere/f5.mp3";
  EXPECT_EQ(run(files), MusicPassResult(0, false));

  std::vector<std::string> early = host.prefetched;
  std::sort(early.begin(), early.end());
  std::vector<std::string> expected;
  for (std::size_t i = 1; i < files.size(); ++i)
    if (i != 5) expected.push_back(files[i]);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(early, expected);
  // Each turn after the first found its early probe finished.
  EXPECT_EQ(host.probes_after_prefetch, static_cast<int>(files.size()) - 2);
  EXPECT_EQ(host.probes.count(files[5]), 0u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i != 5) {
      EXPECT_TRUE(row_for(db, files[i])) << i;
    }
  }
}

TEST(MusicPrefetch, ACancelLeavesTheFarFilesUnprobed) {
  TempDir tmp;
  FakeMusicHost host;
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MusicRun run{host, db, (tmp / "dst").string()};
  std::vector<std::string> files;
  for (int i = 0; i < 30; ++i) {
    files.push_back(make_blob(tmp / "src" / ("f" + std::to_string(i) + ".mp3"), 2000, i));
    host.fake_probe[files.back()] = song("A", "T" + std::to_string(i));
  }
  host.on_check = [&](int n) { host.cancelled = n == 3; };
  EXPECT_EQ(run(files), MusicPassResult(0, true));
  EXPECT_LE(host.prefetched.size(), 9u);
  for (const auto& p : host.prefetched) {  // the window of the files handled, eight ahead
    EXPECT_LT(std::find(files.begin(), files.end(), p) - files.begin(), 10) << p;
  }
  EXPECT_FALSE(row_for(db, files[2]));
}

}  // namespace
}  // namespace kestrix::test
