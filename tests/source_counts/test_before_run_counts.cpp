/*
 * Builds small file trees in a temporary folder, runs collect_before_run_snapshot over them and
 * compares the counts and bytes it returns for each kind. Two tests pass hooks that run around the
 * listing of a folder, so a file vanishes or an error appears at a known moment. Where standard
 * error matters, the capture starts before the call and is read right after it. The last test
 * walks no folder and takes a filled BeforeStats to JSON and back.
 */
#include "kestrix/source_counts/before_run_counts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using kestrix::test::TempDir;
using kestrix::test::write_file;
namespace fs = std::filesystem;

namespace {

void put(const fs::path& p, std::size_t bytes) {
  fs::create_directories(p.parent_path());
  write_file(p, std::string(bytes, 'x'));
}

// Holds only if each counted file falls in exactly one of the four kinds, with its bytes added to
// that same kind.
void expect_sums(const BeforeStats& s) {
  const MediaBreakdown& b = s.breakdown;
  EXPECT_EQ(s.total_files, b.photos_count + b.videos_count + b.audio_count + b.other_count);
  EXPECT_EQ(s.total_bytes, b.photos_bytes + b.videos_bytes + b.audio_bytes + b.other_bytes);
}

}  // namespace

TEST(BeforeRunCounts, KindsExclusionsAndTotalsEqualTheSums) {
  TempDir tmp;
  const fs::path src = tmp / "Windows";  // a source named like a system folder is walked
  put(src / "IMG_1.JPG", 10);
  put(src / "clip.MOV", 100);
  put(src / "song.Flac", 1000);
  for (const char* other : {"notes.txt", "album.zip", "photo.xmp", "subs.srt", "README", ".hidden"}) put(src / other, 1);
  for (const char* blocked : {"setup.exe", "driver.sys", "cache.dat"}) put(src / blocked, 5000);
  put(src / "empty.jpg", 0);
  // Excluded names match as a whole: this folder merely contains "AppData", so its 20 bytes count,
  // and photos come to 10 + 0 + 20 = 30 in 3 files.
  put(src / "My AppData" / "in.jpg", 20);
  for (const char* left : {"System32", "AppData", "node_modules", ".thumbnails", "Kestrix Quarantine"}) {
    put(src / left / "out.jpg", 7777);
  }
  // A folder link and a junction-like link below the source are not entered; a file link counts
  // with its target's size.
  put(tmp / "outside" / "far.jpg", 4444);
  fs::create_directory_symlink(tmp / "outside", src / "to_outside");
  put(tmp / "target.mp3", 300);
  fs::create_symlink(tmp / "target.mp3", src / "link.mp3");
  // With no target there is no size to read, so this link adds nothing; audio stays at 1000 + 300
  // bytes in 2 files.
  fs::create_symlink(tmp / "missing.mp3", src / "dangling.mp3");

  test::CaptureStderr err;
  const BeforeStats s = collect_before_run_snapshot({src.string(), (tmp / "nope").string(), ""});
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(s.breakdown.photos_count, 3);
  EXPECT_EQ(s.breakdown.photos_bytes, 30);
  EXPECT_EQ(s.breakdown.videos_count, 1);
  EXPECT_EQ(s.breakdown.videos_bytes, 100);
  EXPECT_EQ(s.breakdown.audio_count, 2);
  EXPECT_EQ(s.breakdown.audio_bytes, 1300);
  EXPECT_EQ(s.breakdown.other_count, 6);
  EXPECT_EQ(s.breakdown.other_bytes, 6);
  expect_sums(s);
  EXPECT_EQ(s.total_files, 12);
}

TEST(BeforeRunCounts, NoDuplicateIsRemovedAndAFileRemovedBeforeItsSizeIsReadIsNotCounted) {
  TempDir tmp;
  put(tmp / "a.jpg", 3);
  put(tmp / "sub" / "b.jpg", 4);
  put(tmp / "sub" / "gone.jpg", 1000);
  BeforeCountSeams seams;
  seams.after_list = [&](const std::string& path) {
    // Runs once "sub" is listed, so the name is already known when the file goes. The second entry
    // lists "sub" again, where fs::remove finds nothing and just returns false.
    if (path == (tmp / "sub").string()) fs::remove(tmp / "sub" / "gone.jpg");
  };
  test::CaptureStderr err;
  const BeforeStats s = collect_before_run_snapshot({tmp.str(), (tmp / "sub").string()}, {}, seams);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(s.breakdown.photos_count, 3);  // a, b, and b again through the second entry
  EXPECT_EQ(s.breakdown.photos_bytes, 11);
  expect_sums(s);
}

TEST(BeforeRunCounts, AnUnlistableFolderBelowASourceIsLeftOutSilently) {
  TempDir tmp;
  put(tmp / "a.jpg", 1);
  put(tmp / "locked" / "b.jpg", 1);
  put(tmp / "locked" / "deeper" / "c.jpg", 1);
  BeforeCountSeams seams;
  seams.before_list = [&](const std::string& path) -> std::error_code {
    // The error stands in for a failed listing, and it also hides "deeper", which can only be
    // reached through "locked". Only a.jpg remains.
    if (path == (tmp / "locked").string()) return {EACCES, std::generic_category()};
    return {};
  };
  test::CaptureStderr err;
  const BeforeStats s = collect_before_run_snapshot({tmp.str()}, {}, seams);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(s.total_files, 1);
}

TEST(BeforeRunCounts, AStopRequestEndsTheCountAndAnEmptyListCountsNothing) {
  TempDir tmp;
  put(tmp / "a.jpg", 1);
  std::stop_source stop;
  stop.request_stop();
  // The stop is requested before the call, so not even a.jpg is counted.
  EXPECT_EQ(collect_before_run_snapshot({tmp.str()}, stop.get_token()), BeforeStats{});
  EXPECT_EQ(collect_before_run_snapshot({}), BeforeStats{});
}

TEST(BeforeRunCounts, TheMapFormHasTheTenKeysInOrderAndReadsBack) {
  BeforeStats s;
  s.total_files = 2;
  s.total_bytes = 5'000'000'000;  // more than 32 bits
  s.breakdown.photos_count = 1;
  // Together with the one byte of the other file this gives the 5'000'000'000 total.
  s.breakdown.photos_bytes = 4'999'999'999;
  s.breakdown.other_count = 1;
  s.breakdown.other_bytes = 1;
  const JsonValue j = s.to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"total_files", "total_bytes", "photos_count", "photos_bytes", "videos_count",
                                            "videos_bytes", "audio_count", "audio_bytes", "other_count",
                                            "other_bytes"}));
  EXPECT_EQ(BeforeStats::from_json(j), s);
  // Missing keys read as zero, and a null value is accepted like an empty object.
  EXPECT_EQ(BeforeStats::from_json(JsonValue::object()), BeforeStats{});
  EXPECT_EQ(BeforeStats::from_json(JsonValue()), BeforeStats{});
}
