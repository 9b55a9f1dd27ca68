// The survey of the sources: what it counts, where it does not go, its samples and its progress.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fake_preflight_host.hpp"
#include "kestrix/ingest/preflight/preflight_survey.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::preflight;
namespace fs = std::filesystem;

namespace {

// Makes the parent folders first, so a test can name a nested path in one call, and writes exactly
// `bytes` bytes, so the byte totals can be checked to the byte.
void touch(const fs::path& p, std::size_t bytes = 10) {
  fs::create_directories(p.parent_path());
  test::write_file(p, std::string(bytes, 'x'));
}

// Sets only the sources and the settings; every other field keeps its default, so whatever a test
// finds in the counters and samples was put there by the run.
PreflightSurvey survey_of(const std::vector<std::string>& sources, PreflightSettings snap = {}) {
  PreflightSurvey s;
  s.valid_sources = sources;
  s.snap = snap;
  return s;
}

// A clock that moves on by `step` seconds at every reading.
class SteppingClock final : public platform::Clock {
 public:
  explicit SteppingClock(double step) : step_(step) {}
  // The step is added before the value is returned: with a step of 0.2 the first reading is 100.2,
  // not 100.0.
  double now() const override { return now_ += step_; }
  // Does not move the clock, so time passes by readings alone and a test can work out the elapsed
  // time by counting them.
  void sleep_for(double) const override {}

 private:
  double step_;
  // Mutable because now() is const in the interface, yet each reading has to move the time on.
  mutable double now_ = 100.0;
};

}  // namespace

TEST(ReservoirSample, SlotsStayInRangeAndDependOnTheCountAlone) {
  // Starts at 1 because the slot is a remainder modulo n. The ASSERT ends the test at the first
  // bad n instead of reporting thousands of them.
  for (std::uint64_t n = 1; n <= 5000; ++n) ASSERT_LT(reservoir_slot(n), n) << n;
  // ((n * 2654435761) mod 2^32) mod n
  EXPECT_EQ(reservoir_slot(25), ((25ULL * 2654435761ULL) % 4294967296ULL) % 25ULL);
  // The ULL operands keep the product in 64 bits, where it fits, so the reduction modulo 2^32 is
  // the written one and not an accident of the type's width.
  EXPECT_EQ(reservoir_slot(1000003), ((1000003ULL * 2654435761ULL) % 4294967296ULL) % 1000003ULL);
  // Spread over the whole range: slots of a long walk reach both ends of a cap of 24.
  std::set<std::uint64_t> low;
  // Starts just past the cap, at the first count where a slot decides whether an item replaces a
  // kept one.
  for (std::uint64_t n = 25; n < 5000; ++n) {
    if (reservoir_slot(n) < 24) low.insert(reservoir_slot(n));
  }
  // Only values below 24 go into the set, so a size of 24 means that every slot of the bucket was
  // reached at least once.
  EXPECT_EQ(low.size(), 24u);
}

TEST(ReservoirSample, TheFirstCapItemsAreKeptUntilTheNextArrives) {
  std::vector<std::string> bucket;
  // The count passed in is 1-based and includes the item being added.
  for (int i = 1; i <= 24; ++i) _reservoir_add(bucket, "p" + std::to_string(i), static_cast<std::uint64_t>(i), 24);
  std::vector<std::string> first24;
  for (int i = 1; i <= 24; ++i) first24.push_back("p" + std::to_string(i));
  EXPECT_EQ(bucket, first24);
  for (int i = 25; i <= 30; ++i) {
    const auto before = bucket;
    _reservoir_add(bucket, "p" + std::to_string(i), static_cast<std::uint64_t>(i), 24);
    const std::uint64_t slot = reservoir_slot(static_cast<std::uint64_t>(i));
    auto expected = before;
    // Item 25 has slot 10, so "p25" takes the place of "p11"; item 27 has slot 26, which is past
    // the cap, so the bucket stays as it was.
    if (slot < 24) expected[slot] = "p" + std::to_string(i);
    EXPECT_EQ(bucket, expected) << i;
    EXPECT_EQ(bucket.size(), 24u);
  }
}

TEST(PreflightSurvey, ThirtyPhotosGiveTwentyFourSamplesTheSameOnTwoRuns) {
  test::TempDir dir;
  for (int i = 0; i < 30; ++i) touch(dir / ("IMG_" + std::to_string(1000 + i) + ".jpg"));
  PreflightSurvey runs[2];
  for (auto& s : runs) {
    // A fresh survey and a fresh host for each run, so equal samples come from the walk and the
    // slots, not from state carried over.
    s = survey_of({dir.str()});
    test::FakePreflightHost host;
    run_preflight_survey(s, host, {}, platform::Event{});
  }
  EXPECT_EQ(runs[0].img_count, 30);
  EXPECT_EQ(runs[0].img_samples.size(), 24u);
  // The list of I/O samples is not held to the 24 of the photo samples: all 30 files are in it.
  EXPECT_EQ(runs[0].io_samples.size(), 30u);
  EXPECT_EQ(runs[0].img_samples, runs[1].img_samples);
  EXPECT_EQ(runs[0].io_samples, runs[1].io_samples);
  for (const auto& p : runs[0].img_samples) EXPECT_EQ(p.rfind(dir.str() + "/IMG_", 0), 0u) << p;
}

TEST(PreflightSurvey, PhotosProfileWithBothMediaOffCountsOnlyArchives) {
  test::TempDir dir;
  touch(dir / "a.jpg");
  touch(dir / "b.mp4");
  // An upper-case extension and a two-part one in a subfolder: both have to be recognised as
  // archives for the count of 2.
  touch(dir / "backup.ZIP");
  touch(dir / "sub" / "old.tar.gz");
  touch(dir / "sub" / "c.png");
  PreflightSettings snap;
  snap.include_photos = false;
  snap.include_videos = false;
  auto s = survey_of({dir.str()}, snap);
  test::FakePreflightHost host;
  run_preflight_survey(s, host, {}, platform::Event{});
  EXPECT_TRUE(s.target_exts.empty());
  EXPECT_EQ(s.archive_files_pf, 2);
  EXPECT_EQ(s.file_count, 0);
  // Archives have their own counter; their bytes do not enter the total, nor are they sampled or
  // recorded with the host.
  EXPECT_EQ(s.total_bytes, 0);
  EXPECT_TRUE(s.img_samples.empty());
  EXPECT_TRUE(s.io_samples.empty());
  EXPECT_TRUE(host.recorded.empty());
}

TEST(PreflightSurvey, HiddenToxicAndLinkedFoldersAreNotEntered) {
  test::TempDir dir, outside;
  const fs::path src = dir / "src";
  touch(src / "photo.JPG", 100);
  touch(src / "README", 5);
  touch(src / "clip.mp4", 200);
  touch(src / "Album" / "x.png", 50);
  touch(src / ".cache" / "hidden.jpg");
  touch(src / "WINDOWS" / "system.jpg");
  touch(src / "node_modules" / "icon.png");
  touch(outside / "linked.jpg");
  // The two kinds of link differ: a linked folder is not entered, while a link to a file is
  // counted with the size of its target, 77 bytes here.
  fs::create_directory_symlink(outside.path(), src / "LinkedFolder");
  touch(outside / "target.jpg", 77);
  fs::create_symlink(outside / "target.jpg", src / "link_to_file.jpg");
  fs::create_symlink(outside / "gone.jpg", src / "dangling.jpg");
  auto s = survey_of({src.string()});
  test::FakePreflightHost host;
  // Has to stand before the run, since the warning about the dangling link is written to stderr
  // during the walk.
  test::CaptureStderr err;
  run_preflight_survey(s, host, {}, platform::Event{});
  const std::string stderr_text = err.text();
  EXPECT_EQ(s.img_count, 3);  // photo.JPG, x.png, link_to_file.jpg
  EXPECT_EQ(s.vid_count, 1);
  EXPECT_EQ(s.file_count, 4);
  EXPECT_EQ(s.total_bytes, 100 + 200 + 50 + 77);
  // Compared as a set, because the order in which the walk meets the files is not part of the
  // check.
  std::set<std::string> sampled(s.io_samples.begin(), s.io_samples.end());
  EXPECT_EQ(sampled, (std::set<std::string>{(src / "photo.JPG").string(), (src / "clip.mp4").string(),
                                            (src / "Album" / "x.png").string(),
                                            (src / "link_to_file.jpg").string()}));
  // The dangling link: one line naming the bare name, and not counted.
  EXPECT_NE(stderr_text.find("[PREFLIGHT SCAN I/O WARNING] Cannot stat 'dangling.jpg': "), std::string::npos)
      << stderr_text;
  EXPECT_EQ(host.recorded["photos"] + host.recorded["videos"], 4);
  EXPECT_EQ(host.recorded_bytes, 427);
}

TEST(PreflightSurvey, ProfilesChooseTheCountedKinds) {
  test::TempDir dir;
  touch(dir / "a.jpg");
  touch(dir / "b.mov");
  touch(dir / "c.mp3");
  touch(dir / "d.srt");
  struct Case {
    std::string profile;
    bool photos, videos;
    std::int64_t img, vid, aud;
  };
  // The movies and music cases leave both media switches on, so a photo missing from their counts
  // is the work of the profile and not of a switch.
  for (const Case& c : {Case{"photos", true, true, 1, 1, 0}, Case{"photos", true, false, 1, 0, 0},
                        Case{"photos", false, true, 0, 1, 0}, Case{"movies", true, true, 0, 1, 0},
                        Case{"music", true, true, 0, 0, 1}}) {
    PreflightSettings snap;
    snap.profile = c.profile;
    snap.include_photos = c.photos;
    snap.include_videos = c.videos;
    auto s = survey_of({dir.str()}, snap);
    test::FakePreflightHost host;
    run_preflight_survey(s, host, {}, platform::Event{});
    EXPECT_EQ(s.img_count, c.img) << c.profile << c.photos << c.videos;
    EXPECT_EQ(s.vid_count, c.vid) << c.profile << c.photos << c.videos;
    EXPECT_EQ(s.aud_count, c.aud) << c.profile << c.photos << c.videos;
    // The .srt file lies in the folder in every case, so this also shows that it adds to no total.
    EXPECT_EQ(s.file_count, c.img + c.vid + c.aud);
  }
}

TEST(PreflightSurvey, ACloudOnlyPhotoCountsOnlyAsSkipped) {
  test::TempDir dir;
  touch(dir / "local.jpg");
  touch(dir / "cloud.jpg");
  SurveyServices services;
  // Decides by name alone: cloud.jpg is an ordinary file on disk, so only this callback can cause
  // it to be skipped.
  services.is_cloud_only = [](const std::string& fp) { return fp.ends_with("cloud.jpg"); };
  auto s = survey_of({dir.str()});
  test::FakePreflightHost host;
  run_preflight_survey(s, host, services, platform::Event{});
  EXPECT_EQ(s.cloud_skipped_pf, 1);
  EXPECT_EQ(s.file_count, 1);
  EXPECT_EQ(s.img_samples, std::vector<std::string>{(dir / "local.jpg").string()});
  EXPECT_EQ(host.recorded["photos"], 1);
}

TEST(PreflightSurvey, TheCountersAreClearedBeforeTheFirstRecordAndTheLabelShowsTheStart) {
  test::TempDir dir;
  touch(dir / "a.jpg");
  auto s = survey_of({dir.str()});
  test::FakePreflightHost host;
  run_preflight_survey(s, host, {}, platform::Event{});
  // An ASSERT, because the lines below index the first four events.
  ASSERT_GE(host.events.size(), 4u);
  EXPECT_EQ(host.events[0], "clear");
  EXPECT_EQ(host.events[1], "repaint");
  EXPECT_EQ(host.events[2], "progress");
  EXPECT_EQ(host.events[3], "record");
  EXPECT_EQ(host.progress.front(), "Benchmarking disk/CPU and scanning source folders... @<warning>");
}

TEST(PreflightSurvey, ProgressComesAtMostEveryHalfSecond) {
  test::TempDir dir;
  for (int i = 0; i < 10; ++i) touch(dir / ("p" + std::to_string(i) + ".jpg"), 1024);
  // Each reading of the clock is 0.2 s after the one before: the label changes every third file.
  SteppingClock clock(0.2);
  // The survey gets a pointer to the clock, so the clock has to outlive the run.
  SurveyServices services;
  services.monotonic = &clock;
  auto s = survey_of({dir.str()});
  test::FakePreflightHost host;
  run_preflight_survey(s, host, services, platform::Event{});
  // The start text, then one change per 0.6 s of clock over the ten files.
  ASSERT_EQ(host.progress.size(), 1u + 3u);
  EXPECT_EQ(host.progress[1], "Benchmarking disk/CPU and scanning source folders... (3 | 0.0 GB) @<warning>");
  // A GB here is 1024^3 bytes: 1610612736 / 1073741824 = 1.5.
  EXPECT_EQ(survey_progress_text("Scanning", 12345, 1610612736), "Scanning (12,345 | 1.5 GB)");
}

TEST(PreflightSurvey, NoCountedFileLeavesEveryCounterAtZero) {
  test::TempDir dir;
  touch(dir / "notes.txt");
  touch(dir / "noext");
  // The second source does not exist; the survey has to pass over it without throwing.
  auto s = survey_of({dir.str(), (dir / "vanished").string()});
  test::FakePreflightHost host;
  run_preflight_survey(s, host, {}, platform::Event{});
  EXPECT_EQ(s.file_count + s.img_count + s.vid_count + s.aud_count + s.archive_files_pf + s.cloud_skipped_pf, 0);
  EXPECT_TRUE(s.io_samples.empty());
}

TEST(PreflightSurvey, AStopEndsTheWalk) {
  test::TempDir dir;
  touch(dir / "a.jpg");
  platform::Event stop;
  // Set before the run, so the survey has to leave by the exception before it counts a.jpg.
  stop.set();
  auto s = survey_of({dir.str()});
  test::FakePreflightHost host;
  EXPECT_THROW(run_preflight_survey(s, host, {}, stop), PreflightStopped);
  EXPECT_EQ(s.file_count, 0);
}

TEST(PreflightSurvey, GroupedDigits) {
  EXPECT_EQ(group_thousands(0), "0");
  // 999 and 1000 stand on either side of the first separator; 1234567 needs two, with a leading
  // group of one digit.
  EXPECT_EQ(group_thousands(999), "999");
  EXPECT_EQ(group_thousands(1000), "1,000");
  EXPECT_EQ(group_thousands(12345), "12,345");
  EXPECT_EQ(group_thousands(1234567), "1,234,567");
}
