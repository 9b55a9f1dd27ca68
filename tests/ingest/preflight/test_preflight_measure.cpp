// The measurements, the free-space verdict, the phases and the texts of the pre-flight estimate,
// with fake measurements.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "fake_preflight_host.hpp"
#include "kestrix/ingest/preflight/preflight_estimate.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::preflight;
namespace fs = std::filesystem;

namespace {

// Unsigned 2^30 bytes. Signed byte counts in the cases cast it to std::int64_t first, which keeps
// the arithmetic signed.
constexpr std::uint64_t GB = 1073741824ULL;

// The free bytes of every volume, and the paths it was asked about.
class FakeVolumeSpace final : public platform::VolumeSpaceProvider {
 public:
  explicit FakeVolumeSpace(std::uint64_t free, bool fails = false) : free_(free), fails_(fails) {}
  // The path is noted before the failure check, so a query that throws still shows up in asked.
  // The method is const, hence the mutable list and mutex.
  platform::VolumeSpace query(const std::string& path) const override {
    {
      std::lock_guard lock(mutex_);
      asked.push_back(path);
    }
    if (fails_) throw std::system_error(EACCES, std::generic_category(), path);
    return {free_ * 2, free_};
  }
  mutable std::vector<std::string> asked;

 private:
  std::uint64_t free_;
  bool fails_;
  mutable std::mutex mutex_;
};

// Volume 2 for paths under "/mnt/other", else volume 1.
std::uint64_t fake_volume(const std::string& p) { return p.rfind("/mnt/other", 0) == 0 ? 2 : 1; }

// Translator handed to result_label, so the label tests can compare against the English wording.
std::string english(std::string_view key, const I18nArgs& args) { return t_text("English", key, args); }

// Records how many probes run at the same time.
struct ConcurrencyProbe {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> calls{0};
  void operator()() {
    ++calls;
    const int now = ++running;
    int seen = most.load();
    // Raises the peak without losing a higher one from another thread. A failed exchange reloads
    // seen: with now = 3 and seen = 2, if another thread has just stored 4, seen becomes 4 and the
    // loop ends.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Keeps each probe running long enough to overlap with others. Without the pause a pooled run
    // could look serial and most would stay at 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    --running;
  }
};

// Names such as "/src/img0" and "/src/img1" are made up. No such files are needed because the
// probes that receive them are fakes.
std::vector<std::string> paths(const std::string& stem, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("/src/" + stem + std::to_string(i));
  return out;
}

}  // namespace

TEST(PreflightMeasure, ChunkSizeAndWorkersFollowTheDiskSpeed) {
  struct Case {
    double mbs;
    unsigned cpus;
    std::int64_t chunk;
    unsigned workers;
  };
  // The step lies at 90 MB/s: 90.0 gives 4 MiB chunks, 89.9 gives 1 MiB and 2 workers. On the fast
  // side the workers follow the CPU count within 4 to 8: 16 CPUs give 8, 5 give 5, 2 give 4. A
  // count of 0 means unknown and is taken as 6.
  for (const Case& c : {Case{90.0, 16, 4194304, 8}, Case{89.9, 16, 1048576, 2}, Case{400.0, 0, 4194304, 6},
                        Case{120.0, 2, 4194304, 4}, Case{95.0, 5, 4194304, 5}, Case{8.0, 0, 1048576, 2}}) {
    EXPECT_EQ(adaptive_chunk_size(c.mbs), c.chunk) << c.mbs;
    EXPECT_EQ(probe_workers_for(c.mbs, c.cpus), c.workers) << c.mbs << " " << c.cpus;
  }
  EXPECT_EQ(cpu_count_or_default(0), 6u);
  EXPECT_EQ(cpu_count_or_default(12), 12u);
}

TEST(PreflightMeasure, FreeSpaceVerdicts) {
  test::TempDir dir;
  const std::string src = (dir / "src").string();
  fs::create_directories(src);
  const std::string dst = (dir / "library").string();
  fs::create_directories(dst);
  struct Case {
    const char* what;
    std::uint64_t free;
    std::int64_t counted;
    bool copy;
    bool dst_elsewhere;
    bool warn;
    bool same;
  };
  // The warning starts when less than 20 GB would remain. A copy, or a move to another volume,
  // first takes the counted bytes off: 22 - 5 = 17 warns, 25 - 5 = 20 does not, and one byte more
  // does. A move within one volume takes nothing off, so 22 passes and 19 warns.
  const Case cases[] = {
      {"move on one volume needs no room", 22 * GB, 5 * std::int64_t(GB), false, false, false, true},
      {"copy on one volume needs room", 22 * GB, 5 * std::int64_t(GB), true, false, true, true},
      {"move to another volume needs room", 22 * GB, 5 * std::int64_t(GB), false, true, true, false},
      {"exactly 20.0 GB left", 25 * GB, 5 * std::int64_t(GB), true, false, false, true},
      {"one byte less than 20 GB", 25 * GB, 5 * std::int64_t(GB) + 1, true, false, true, true},
      {"a move on one volume with little room left", 19 * GB, 5 * std::int64_t(GB), false, false, true, true},
  };
  for (const Case& c : cases) {
    FakeVolumeSpace space(c.free);
    MeasureServices services;
    services.volume_space = &space;
    // Only the destination path itself can land on volume 2. Sources stay on volume 1, so
    // dst_elsewhere alone decides whether the drives match.
    services.volume_id = [&](const std::string& p) {
      return (c.dst_elsewhere && p == dst) ? std::uint64_t{2} : std::uint64_t{1};
    };
    const SpaceCheck r = check_free_space(dst, {src}, c.counted, c.copy, services);
    EXPECT_EQ(r.warn_space, c.warn) << c.what;
    EXPECT_EQ(r.same_dst_drive, c.same) << c.what;
    EXPECT_DOUBLE_EQ(r.free_gb, static_cast<double>(c.free) / GB) << c.what;
  }
}

TEST(PreflightMeasure, TheRealVolumeIdentityTellsTwoFileSystemsApart) {
  test::TempDir dir;
  FakeVolumeSpace space(100 * GB);
  // volume_id keeps its default here, so the identities come from the real file systems. Only the
  // free space is faked.
  MeasureServices services;
  services.volume_space = &space;
  // /dev/shm (tmpfs) and /proc are other file systems than the test's folder.
  const SpaceCheck same = check_free_space(dir.str(), {dir.str()}, 0, false, services);
  EXPECT_TRUE(same.same_dst_drive);
  if (fs::exists("/proc/self")) {
    const SpaceCheck other = check_free_space(dir.str(), {"/proc/self"}, 0, false, services);
    EXPECT_FALSE(other.same_dst_drive);
  }
}

TEST(PreflightMeasure, NoDestinationAFailedQueryAndADestinationStillToCome) {
  FakeVolumeSpace space(50 * GB);
  MeasureServices services;
  services.volume_space = &space;
  services.volume_id = fake_volume;
  // With no destination there is nothing to measure: the result carries the placeholder 999.0,
  // raises no warning and the volume is not queried.
  const SpaceCheck none = check_free_space("", {"/src"}, 1, true, services);
  EXPECT_DOUBLE_EQ(none.free_gb, 999.0);
  EXPECT_FALSE(none.warn_space);
  EXPECT_TRUE(space.asked.empty());

  test::TempDir dir;
  // None of the three nested folders exists, so the query has to climb to the temporary folder.
  // The single entry in asked also shows that the earlier call without a destination added none.
  const std::string future = (dir / "not" / "yet" / "there").string();
  const SpaceCheck later = check_free_space(future, {dir.str()}, 0, false, services);
  ASSERT_EQ(space.asked.size(), 1u);
  EXPECT_EQ(space.asked[0], dir.str());  // the nearest existing ancestor
  EXPECT_DOUBLE_EQ(later.free_gb, 50.0);
  EXPECT_EQ(nearest_existing_ancestor(future), dir.str());

  // A query that throws must not end the estimate. The error goes to stderr and the check falls
  // back to 999.0 GB, the same drive and no warning, even for a copy.
  FakeVolumeSpace failing(50 * GB, true);
  services.volume_space = &failing;
  test::CaptureStderr err;
  const SpaceCheck failed = check_free_space(dir.str(), {dir.str()}, 0, true, services);
  const std::string text = err.text();
  EXPECT_DOUBLE_EQ(failed.free_gb, 999.0);
  EXPECT_TRUE(failed.same_dst_drive);
  EXPECT_FALSE(failed.warn_space);
  // Only the start of the line is compared, since the text after the colon is the system's own
  // error message.
  EXPECT_EQ(text.rfind("[PREFLIGHT DISK SPACE WARNING] Cannot query '" + dir.str() + "': ", 0), 0u) << text;
}

TEST(PreflightMeasure, PhasesAndTheirTags) {
  // With every phase switched off, the tags still fall back to P1, so the estimate always names a
  // phase. P3 alone, further down, does not bring P1 in.
  PreflightSettings off;
  off.exec_p1 = false;
  off.batch_p2 = false;
  off.batch_p3 = false;
  EXPECT_EQ(phases_for(off).tags(), "P1");
  // Seconds are rounded before they are split: 59.6 becomes 60 and prints as 0:01:00, not 0:00:59.
  EXPECT_EQ(eta_text(59.6, phases_for(off)), "0:01:00 (P1)");
  PreflightSettings all;
  all.exec_p1 = true;
  all.batch_p2 = true;
  all.batch_p3 = true;
  EXPECT_EQ(phases_for(all).tags(), "P1+P2+P3");
  all.profile = "movies";
  EXPECT_EQ(phases_for(all).tags(), "P1+P3");  // the document pass is the photos profile's only
  PreflightSettings p3;
  p3.exec_p1 = false;
  p3.batch_p3 = true;
  EXPECT_EQ(phases_for(p3).tags(), "P3");
  // 3723 s is 1 h, 2 min and 3 s. The profile is still "movies" at this point, so P2 is missing
  // from the tag.
  EXPECT_EQ(eta_text(3723.0, phases_for(all)), "1:02:03 (P1+P3)");
}

TEST(PreflightMeasure, TextsOfTheLogAndTheLabel) {
  // Times come in as seconds and print as whole milliseconds: 0.0123 gives ~12ms. A kind without a
  // time is left out, and with none at all the brackets go too.
  EXPECT_EQ(index_detail(std::nullopt, std::nullopt, std::nullopt), "");
  EXPECT_EQ(index_detail(0.0123, 0.3404, std::nullopt), " (Photo ~12ms, Video ~340ms)");
  EXPECT_EQ(index_detail(std::nullopt, std::nullopt, 0.25), " (Audio ~250ms)");

  PreflightSurvey s;
  s.prof = "photos";
  s.file_count = 12345;
  s.total_bytes = 5 * std::int64_t(GB);
  s.cloud_skipped_pf = 1200;
  s.archive_files_pf = 3;
  PipelineEtaEstimate eta;
  // The parts add up to the total: 61 + 3600 + 30 + 0 = 3691 s, or 1:01:31. The expected text
  // shows no time for P3, whose share is 0, yet the closing tag still lists it because run_p3 is
  // set.
  eta.p1_index_sec = 61;
  eta.p1_io_commit_sec = 3600;
  eta.p2_sec = 30;
  eta.p3_sec = 0;
  eta.total_sec = 3691;
  eta.effective_io_mbs = 123.4;
  eta.scale_factor = 1.256;
  Phases ph;
  ph.run_p2 = true;
  ph.run_p3 = true;
  // Pins the rounding and grouping of the log entry: 95.04 prints as 95.0, 123.4 as 123, 1.256 as
  // 1.26, and counts get thousands separators. The label checked below prints 12345 without one.
  EXPECT_EQ(log_entry_text(s, 95.04, eta, ph, 0.012, std::nullopt, std::nullopt),
            "\U0001F4CA Benchmark & ETA [PHOTOS]: 12,345 files (5.00 GB) | Read: 95.0 MB/s (sustained ~123 MB/s, "
            "scale 1.26x) | \u2601\uFE0F Skipped cloud-only: 1,200 | \U0001F4E6 Ignored archives (.zip/.rar/.7z): 3\n"
            "   \u21B3 P1 Indexing: ~0:01:01 (Photo ~12ms) | P1 Hash/Transfer: ~1:00:00 | P2 Docs: ~0:00:30 | "
            "Total: ~1:01:31 (P1+P2+P3)");

  // One result is changed step by step from here on, so each label check depends on the fields set
  // or reset before it.
  PreflightResult r;
  r.file_count = 12345;
  r.size_gb = 5.0;
  r.speed_mbs = 95.04;
  r.eta_str = "1:01:31 (P1)";
  r.free_gb = 999.0;
  r.prof = "photos";
  LabelText plain = result_label(r, english);
  EXPECT_EQ(plain.text,
            "Sources: 12345 files (5.00 GB) | Speed: 95.0 MB/s | ETA: ~1:01:31 (P1) | Free Dest: 999.00 GB");
  EXPECT_EQ(plain.colour_key, "success");

  r.archive_files_pf = 4;
  LabelText archives = result_label(r, english);
  EXPECT_EQ(archives.colour_key, "warning");
  EXPECT_NE(archives.text.find("\n\U0001F4E6 4 compressed archive(s)"), std::string::npos) << archives.text;

  // Low space outranks archives for the colour, which turns from "warning" to "btn_danger_bg", but
  // both messages stay in the text.
  r.warn_space = true;
  LabelText both = result_label(r, english);
  EXPECT_EQ(both.colour_key, "btn_danger_bg");
  EXPECT_NE(both.text.find("\n\U0001F6A8 WARNING: Remaining free space"), std::string::npos);
  EXPECT_NE(both.text.find("4 compressed archive(s)"), std::string::npos);

  // Both warnings are cleared so that the music notice stands alone. It is information only and
  // leaves the colour at "success"; movies get no such notice.
  r.warn_space = false;
  r.archive_files_pf = 0;
  r.prof = "music";
  LabelText music = result_label(r, english);
  EXPECT_NE(music.text.find("\n\U0001F4E6 Music & Audiobooks Notice"), std::string::npos);
  EXPECT_EQ(music.colour_key, "success");
  r.prof = "movies";
  EXPECT_EQ(result_label(r, english).text.find("Notice"), std::string::npos);
}

TEST(PreflightMeasure, PhotosArePooledVideosToo_InThePhotosProfile) {
  PreflightSurvey s;
  s.prof = "photos";
  s.img_samples = paths("img", 24);
  s.vid_samples = paths("vid", 8);
  ConcurrencyProbe photos, videos;
  std::atomic<int> gps_asks{0};
  MeasureServices services;
  // The fakes capture locals by reference and the counts are read straight after the call, so
  // measure_indexing must have finished its probes by the time it returns.
  services.inspect_photo = [&](const std::string&, bool gps) {
    if (gps) ++gps_asks;
    photos();
  };
  services.probe_video = [&](const std::string&) { videos(); };
  // This layout setting makes the inspections arrive with gps set, which is why gps_asks has to
  // equal the number of photos inspected.
  s.snap.struct_idx = 2;
  const IndexTimes t = measure_indexing(s, 8, services, platform::Event{});
  EXPECT_EQ(photos.calls.load(), 20);  // the first 20 of the sample
  EXPECT_EQ(gps_asks.load(), 20);      // the layout by place asks for the place
  // The lower bound proves that inspections overlap, the upper one that the pool keeps to the 8
  // workers passed in. The exact peak depends on thread timing, so it is not pinned.
  EXPECT_GT(photos.most.load(), 1);
  EXPECT_LE(photos.most.load(), 8);
  EXPECT_EQ(videos.calls.load(), 6);
  EXPECT_GT(videos.most.load(), 1);
  ASSERT_TRUE(t.photo.has_value());
  ASSERT_TRUE(t.video.has_value());
  EXPECT_FALSE(t.audio.has_value());
}

TEST(PreflightMeasure, MoviesProbeOneAtATimeAndMusicOnlyAudio) {
  ConcurrencyProbe videos, audio;
  MeasureServices services;
  services.probe_video = [&](const std::string&) { videos(); };
  services.probe_audio = [&](const std::string&) { audio(); };
  // FAIL() returns from the enclosing function, which must be void. Here it leaves only the
  // lambda, but the test is still marked as failed.
  services.inspect_photo = [](const std::string&, bool) { FAIL() << "no photo is inspected here"; };

  PreflightSurvey movies;
  movies.prof = "movies";
  movies.vid_samples = paths("vid", 8);
  // Photo samples are supplied on purpose: the movies profile has to ignore them, or the failing
  // inspect_photo above would be called.
  movies.img_samples = paths("img", 5);
  const IndexTimes tm = measure_indexing(movies, 8, services, platform::Event{});
  EXPECT_EQ(videos.calls.load(), 6);
  // Eight workers are on offer, yet the peak stays at 1: outside the photos profile the probes run
  // one after another.
  EXPECT_EQ(videos.most.load(), 1);
  EXPECT_TRUE(tm.video.has_value());
  EXPECT_FALSE(tm.photo.has_value());

  PreflightSurvey music;
  music.prof = "music";
  music.aud_samples = paths("aud", 8);
  const IndexTimes ta = measure_indexing(music, 8, services, platform::Event{});
  EXPECT_EQ(audio.calls.load(), 6);
  EXPECT_EQ(audio.most.load(), 1);
  EXPECT_TRUE(ta.audio.has_value());
  EXPECT_FALSE(ta.photo.has_value());
}

TEST(PreflightMeasure, TwoPhotosAreTooFewAndAFailingInspectionIsReportedAfterTheOthers) {
  MeasureServices services;
  std::atomic<int> done{0};
  services.inspect_photo = [&](const std::string& p, bool) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Throws before the counter is raised, so of the 12 photos 11 are counted when the others run
    // to the end in spite of the failure.
    if (p == "/src/img3") throw std::runtime_error("broken photo");
    ++done;
  };
  PreflightSurvey two;
  two.prof = "photos";
  two.img_samples = paths("img", 2);
  // Two samples give no photo time at all. Videos have no such minimum at two: a single one is
  // enough for a time further down.
  EXPECT_FALSE(measure_indexing(two, 4, services, platform::Event{}).photo.has_value());

  PreflightSurvey many;
  many.prof = "photos";
  many.img_samples = paths("img", 12);
  many.vid_samples = paths("vid", 1);
  bool video_probed = false;
  services.probe_video = [&](const std::string&) {
    video_probed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  };
  test::CaptureStderr err;
  // Clears whatever the two-photo call may have counted, so that the 11 below belongs to this run
  // alone.
  done = 0;
  const IndexTimes t = measure_indexing(many, 4, services, platform::Event{});
  const std::string text = err.text();
  EXPECT_EQ(done.load(), 11);  // every other inspection ran
  // One failed inspection discards the photo time as a whole, rather than averaging the 11 that
  // worked.
  EXPECT_FALSE(t.photo.has_value());
  EXPECT_EQ(text, "[BENCHMARK PHOTO IDX WARNING] broken photo\n");
  EXPECT_TRUE(video_probed);  // the next block still runs
  EXPECT_TRUE(t.video.has_value());
}

TEST(PreflightMeasure, AStopDropsTheQueuedProbes) {
  MeasureServices services;
  platform::Event stop;
  std::atomic<int> calls{0};
  services.inspect_photo = [&](const std::string&, bool) {
    ++calls;
    // The stop comes from inside a running probe, while most of the 20 photos are still queued.
    // The pause after it gives the engine time to notice before the workers are free again.
    stop.set();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  PreflightSurvey s;
  s.prof = "photos";
  s.img_samples = paths("img", 20);
  EXPECT_THROW(measure_indexing(s, 2, services, stop), PreflightStopped);
  // Two workers may each be busy, and each may pick up one more photo before the queue is dropped,
  // so up to 4 calls are accepted instead of an exact number.
  EXPECT_LE(calls.load(), 4);
}

TEST(PreflightEstimate, TheWholeEstimateWithFakesHandsOverOneResultAndOneLogEntry) {
  test::TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src);
  // Five photos are enough for a photo time, as the "(Photo ~" check needs. Together they hold
  // 10,240 bytes, which the log prints as 0.00 GB.
  for (int i = 0; i < 5; ++i) test::write_file(src / ("p" + std::to_string(i) + ".jpg"), std::string(2048, 'x'));
  FakeVolumeSpace space(500 * GB);
  PreflightServices services;
  services.measure.volume_space = &space;
  std::vector<std::size_t> benchmarked;
  // The benchmark is told to read at most 24 MiB. Its 90.0 MB/s is the lowest speed that gets the
  // large chunk, hence the 4194304 expected from the host.
  services.measure.disk_benchmark = [&](const std::vector<std::string>& p, std::int64_t max_bytes) {
    benchmarked.push_back(p.size());
    EXPECT_EQ(max_bytes, 25165824);
    return 90.0;
  };
  // A fixed CPU count keeps the number of workers independent of the computer running the test.
  services.measure.hardware_concurrency = [] { return 16u; };
  services.measure.inspect_photo = [](const std::string&, bool) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  PreflightSettings settings;
  settings.dst_root = "";
  test::FakePreflightHost host;
  // The folder "gone" was never created. existing_sources drops it, so the estimate runs on src
  // alone and still counts 5 files.
  ASSERT_TRUE(run_preflight_estimate(existing_sources({src.string(), (dir / "gone").string()}), settings, host,
                                     services, platform::Event{}));
  ASSERT_TRUE(host.result.has_value());
  EXPECT_EQ(host.result->file_count, 5);
  EXPECT_DOUBLE_EQ(host.result->free_gb, 999.0);
  EXPECT_FALSE(host.result->warn_space);
  // One entry means one benchmark run, given all five files. This is checked before the music run
  // below, which shares the same services.
  EXPECT_EQ(benchmarked, std::vector<std::size_t>{5});
  EXPECT_EQ(host.speed, 90.0);
  EXPECT_EQ(host.chunk, 4194304);
  EXPECT_EQ(host.archives, 0);
  ASSERT_EQ(host.logs.size(), 1u);
  // Compared only up to the speed, because the times that follow depend on how long the
  // inspections really took.
  EXPECT_EQ(host.logs[0].rfind("\U0001F4CA Benchmark & ETA [PHOTOS]: 5 files (0.00 GB) | Read: 90.0 MB/s", 0), 0u)
      << host.logs[0];
  EXPECT_NE(host.logs[0].find("\n   \u21B3 P1 Indexing: ~"), std::string::npos);
  EXPECT_NE(host.logs[0].find("(Photo ~"), std::string::npos);
  // The empty destination holds for the whole estimate too: the 500 GB volume is never asked, and
  // the label shows the placeholder 999.00 GB.
  EXPECT_TRUE(space.asked.empty());
  EXPECT_NE(result_label(*host.result, english).text.find("Free Dest: 999.00 GB"), std::string::npos);

  // Music without archives: the log carries the audio notice as a second entry.
  test::FakePreflightHost music_host;
  settings.profile = "music";
  ASSERT_TRUE(run_preflight_estimate({src.string()}, settings, music_host, services, platform::Event{}));
  ASSERT_EQ(music_host.logs.size(), 2u);
  EXPECT_EQ(music_host.logs[1].rfind("\U0001F4E6 Music & Audiobooks Notice", 0), 0u);

  // A stop before the measurements: no result.
  platform::Event stop;
  stop.set();
  // A new host, so an empty result can only mean that this stopped run delivered none.
  test::FakePreflightHost stopped;
  EXPECT_FALSE(run_preflight_estimate({src.string()}, settings, stopped, services, stop));
  EXPECT_FALSE(stopped.result.has_value());
}
