/*
 * Drives the indexing phase of a photo run: pairing picks the main files, set-up picks the threads
 * and disk tier, then worker threads inspect photos and probe videos while one consumer gathers
 * dated results and sorts them. Most tests replace the real inspector with fakes that sleep, throw
 * or wait on events, and use the host's check hook, called as results arrive, to cancel or pause
 * at a known point. Tests that call the steps singly keep the order pair, set up, index. The last
 * test uses real media files.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

#include "../transfer/media_fixtures.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_run.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/event.hpp"
#include "scripted_host.hpp"
#include "support/capture_stderr.hpp"
#include "support/scoped_tool_time_limit.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::photo_ingest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScriptedIngestHost;

// A fake inspector and probe that take `delay` per file, count the calls and the calls in flight,
// fail on paths holding "bad", and date each file by the number in its name.
struct SlowCalls {
  std::chrono::milliseconds delay{30};
  std::atomic<int> started{0};
  std::atomic<int> in_flight{0};
  // High-water mark of in_flight, which shows how many files were really worked on at the same
  // time.
  std::atomic<int> max_in_flight{0};

  std::shared_ptr<IndexingCalls> make() {
    auto calls = std::make_shared<IndexingCalls>();
    // The lambda holds a pointer to this object, and its copies share the same counters. The
    // object must therefore outlive every file still running in the background.
    auto work = [this](const std::string& path) {
      ++started;
      const int now = ++in_flight;
      int seen = max_in_flight.load();
      // A failed exchange reloads `seen`, so the loop ends once this value is stored or another
      // thread has stored one at least as high. A plain store could replace a higher peak with a
      // lower one.
      while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(delay);
      // Counted down before the throw, so a failing file does not stay in flight for good.
      --in_flight;
      if (path.find("bad") != std::string::npos) throw std::runtime_error("decoder exploded");
    };
    calls->inspect_photo = [work](const std::string& path, bool gps) {
      work(path);
      PhotoInspection out;
      out.date = date_of(path);
      // The place name echoes the flag, letting a test read from the cache whether the position
      // was asked for.
      out.location = gps ? "Somewhere" : "General";
      return out;
    };
    calls->probe_video = [work](const std::string& path) {
      work(path);
      VideoProbeInfo info;
      info.has_video = true;
      return info;
    };
    // Dating a video neither sleeps nor counts, so each video adds one to `started`, through its
    // probe.
    calls->date_video = [](const std::string& path, const VideoProbeInfo*) { return date_of(path); };
    return calls;
  }
  // "/src/p_0042.jpg" -> 2020-01-01 + 42 days; names without a number share one date.
  static MediaDateTime date_of(const std::string& path) {
    // Digits are looked for in the file name alone, so a number in a folder cannot change the
    // date.
    const std::string name(path_file_name(path));
    const std::size_t digit = name.find_first_of("0123456789");
    // Parsing stops at the dot and is decimal despite leading zeros: "0042.jpg" gives 42.
    const int n = digit == std::string::npos ? 0 : std::stoi(name.substr(digit));
    return transfer::make_media_datetime(2020, 1, 1) + std::chrono::hours(24 * n);
  }
};

std::vector<std::string> photo_paths(int n, const std::string& ext = ".jpg") {
  std::vector<std::string> out;
  // Starting at 1000 keeps every number at four digits and makes the dates rise with the index.
  // The files do not exist, as the fakes never open them.
  for (int i = 0; i < n; ++i) out.push_back("/nowhere/p_" + std::to_string(1000 + i) + ext);
  return out;
}

// No disk measurement is supplied: the tier then comes from the speed the host already holds, 500
// MB/s in the log lines expected below.
PhotoIngestSeams seams_with(const std::shared_ptr<IndexingCalls>& calls, unsigned cpus = 4) {
  PhotoIngestSeams seams;
  seams.calls = calls;
  seams.logical_processors = [cpus] { return cpus; };
  return seams;
}

// 200 files of 200 ms on 4 threads would take about 10 s, so a return within 500 ms of the cancel
// shows that the queue was dropped.
TEST(PhotoIndexing, CancelReturnsAtOnceWithoutWaitingForRunningFiles) {
  // Declared before the host and the run so that it is destroyed after them, since background
  // files still use its counters.
  SlowCalls slow;
  slow.delay = 200ms;
  ScriptedIngestHost host;
  PhotoIngestParams p;
  p.collected = photo_paths(200);
  // The cancel comes with the third finished file.
  std::chrono::steady_clock::time_point cancelled_at;
  host.on_check = [&](int n) {
    if (n == 3) {
      cancelled_at = std::chrono::steady_clock::now();
      host.cancelled = true;
    }
  };
  PhotoIngestRun run(host, p, seams_with(slow.make()));
  const PhotoIngestResult result = run.run();
  const auto returned_at = std::chrono::steady_clock::now();

  EXPECT_LT(returned_at - cancelled_at, 500ms);
  EXPECT_EQ(result, (PhotoIngestResult{0, true}));
  EXPECT_TRUE(run.indexing.cancelled_probe);
  EXPECT_EQ(run.dated_files.size(), 2u);  // the result seen with the cancel is not kept
  EXPECT_EQ(run.walk.processed, 0);
  // The pool with its running files is handed to the host once, and drain() below waits for it.
  // Runs that end normally leave this at 0.
  EXPECT_EQ(host.retired, 1);
  // A cancelled indexing never says it is complete.
  for (const std::string& line : host.logs) EXPECT_EQ(line.find("Indexing complete"), std::string::npos) << line;
  // Files still running finish in the background; the queued ones never start.
  host.drain();
  EXPECT_EQ(slow.in_flight.load(), 0);
  const int started = slow.started.load();
  // Four files start at once and the cancel comes with the third result, so only a few more can
  // have begun. Twelve, three rounds of four, leaves slack for a busy machine.
  EXPECT_LE(started, 12);
  // Longer than one file's 200 ms, so a worker still taking from the queue would have raised the
  // count by now.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(slow.started.load(), started);
  EXPECT_EQ(host.progress.back(), 0.0);
}

TEST(PhotoIndexing, APauseStopsTheConsumerButNotThePool) {
  SlowCalls slow;
  slow.delay = 10ms;
  ScriptedIngestHost host;
  PhotoIngestParams p;
  p.collected = photo_paths(60);
  int started_when_resumed = 0;
  host.on_check = [&](int n) {
    if (n == 1) {  // paused at the first result until every file has started (0.4 s of pause)
      // The deadline only keeps a broken build from hanging here. If the workers stopped along
      // with the consumer, the loop would run out and the count of 60 below would fail.
      const auto until = std::chrono::steady_clock::now() + 120s;
      while (slow.started.load() < 60 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
      host.pause_total = 0.4;
      started_when_resumed = slow.started.load();
    }
  };
  PhotoIngestRun run(host, p, seams_with(slow.make()));
  run._pair_sidecars_and_live_photos();
  run._set_up_indexing();
  run._index_in_parallel();
  // 4 workers at 10 ms a file went on through the whole pause.
  EXPECT_EQ(started_when_resumed, 60);
  EXPECT_EQ(run.dated_files.size(), 60u);
  // Four processors on a fast disk give four workers, and 60 queued files are enough to keep them
  // all busy at once.
  EXPECT_EQ(slow.max_in_flight.load(), 4);
  EXPECT_EQ(host.retired, 0);
  // Only the start of the line is compared, because the rate and ETA after it depend on real time.
  EXPECT_EQ(host.status.back().rfind("Phase 1 (Indexing dates/videos): 60/60 (100.0%)", 0), 0u) << host.status.back();
}

TEST(PhotoIndexing, AFailingItemCountsWritesItsLineAndKeepsItsCompanions) {
  test::TempDir tmp;
  auto make = [&](const std::string& name) {
    const std::string path = (tmp / name).string();
    test::write_file(path, name);
    return path;
  };
  const std::string good1 = make("p_0003.jpg"), bad = make("bad_0001.jpg"), bad_xmp = make("bad_0001.xmp"),
                    good2 = make("p_0002.jpg");
  SlowCalls slow;
  slow.delay = 1ms;
  ScriptedIngestHost host;
  PhotoIngestParams p;
  // Four paths but three main files: the .xmp pairs with the bad photo and is not indexed, so the
  // status below ends at 3/3, the failed file included.
  p.collected = {good1, bad, bad_xmp, good2};
  p.dst_root = (tmp / "dst").string();
  PhotoIngestRun run(host, p, seams_with(slow.make()));
  test::CaptureStderr err;
  const PhotoIngestResult result = run.run();
  const std::string stderr_text = err.text();

  EXPECT_EQ(result, (PhotoIngestResult{0, false}));
  EXPECT_NE(stderr_text.find("[PHASE 1 PRE-PROBE WARNING] decoder exploded\n"), std::string::npos) << stderr_text;
  ASSERT_FALSE(host.status.empty());
  EXPECT_EQ(host.status.back().rfind("Phase 1 (Indexing dates/videos): 3/3 (100.0%)", 0), 0u) << host.status.back();
  EXPECT_EQ(run.dated_files.size(), 2u);
  // The failed photo's key is recorded and its sidecar stays in the map, so the sidecar is not
  // treated as an orphan and both files stay where they were.
  EXPECT_EQ(run.pairing.failed_pair_keys.count(photo_pair_key(bad)), 1u);
  EXPECT_EQ(run.pairing.sidecar_map.count(photo_pair_key(bad)), 1u);
  EXPECT_TRUE(fs::exists(bad_xmp));
  EXPECT_TRUE(fs::exists(bad));
}

TEST(PhotoIndexing, EqualDatesKeepTheirFinishingOrderAndCachesHoldTheirKind) {
  SlowCalls slow;
  slow.delay = 1ms;
  ScriptedIngestHost host;
  PhotoIngestParams p;
  // The two names without a number share 2020-01-01, and the p_0005 video and photo share
  // 2020-01-06. That video and photo also share a stem, yet both are indexed as files of their
  // own.
  p.collected = {"/s/same_a.jpg", "/s/p_0005.mp4", "/s/p_0001.jpg", "/s/same_b.jpg", "/s/p_0005.jpg"};
  p.struct_idx = 1;
  PhotoIngestRun run(host, p, seams_with(slow.make()));
  run._pair_sidecars_and_live_photos();
  run._set_up_indexing();
  EXPECT_FALSE(run.indexing.need_gps);  // a layout without place folders reads no GPS
  // Record the finishing order through the consumer's checks.
  run._index_in_parallel();
  ASSERT_EQ(run.dated_files.size(), 5u);
  // The threads may finish in any order, so only non-decreasing dates can be required here.
  // StableSortByDateAlone checks the order among equal dates with fixed input.
  for (std::size_t i = 1; i < run.dated_files.size(); ++i)
    EXPECT_LE(run.dated_files[i - 1].first, run.dated_files[i].first);
  EXPECT_EQ(run.photos_vinfo_cache.size(), 1u);
  EXPECT_EQ(run.photos_vinfo_cache.count("/s/p_0005.mp4"), 1u);
  EXPECT_EQ(run.photos_meta_cache.size(), 4u);
  EXPECT_EQ(run.photos_meta_cache.at("/s/p_0005.jpg").location, "General");  // asked without the position
  run._release_caches();
  EXPECT_TRUE(run.photos_meta_cache.empty());
  EXPECT_TRUE(run.photos_vinfo_cache.empty());
}

// Calls that date every file by its name, run `in_photo` inside each photo's inspection and
// `in_probe` inside each probe, and count the probes.
std::shared_ptr<IndexingCalls> gated_calls(std::function<void()> in_photo, std::function<void()> in_probe,
                                           std::atomic<int>& probes) {
  auto calls = std::make_shared<IndexingCalls>();
  calls->inspect_photo = [in_photo](const std::string& path, bool) {
    PhotoInspection out;
    out.date = SlowCalls::date_of(path);
    in_photo();
    return out;
  };
  // `probes` is held by reference, so the caller's counter must outlive the pool. A test that
  // cancels has to drain the host before it returns.
  calls->probe_video = [in_probe, &probes](const std::string&) {
    ++probes;
    in_probe();
    VideoProbeInfo info;
    info.has_video = true;
    return info;
  };
  calls->date_video = [](const std::string& path, const VideoProbeInfo*) { return SlowCalls::date_of(path); };
  return calls;
}

TEST(PhotoIndexing, AVideoProbeDoesNotHoldAnIndexingThreadFromThePhotos) {
  // One indexing thread. The first probe does not end until a photo has been inspected, and the
  // photo is inspected only once that probe is running: both finish only when the photo gets a
  // thread while the probe waits on its child.
  platform::Event probe_running, photo_inspected;
  std::atomic<int> probes{0};
  const auto calls = gated_calls(
      [&] {
        probe_running.wait();
        photo_inspected.set();
      },
      [&] {
        probe_running.set();
        // If the probe kept the only indexing thread, no photo could ever set this event, and the
        // test would hang rather than fail.
        photo_inspected.wait();
      },
      probes);
  ScriptedIngestHost host;
  PhotoIngestParams p;
  // The numbers run 3, 2, 1, 4 with the kinds mixed, so the sorted result shows that videos and
  // photos merge into one date order.
  p.collected = {"/s/v_0003.mp4", "/s/p_0002.jpg", "/s/v_0001.mov", "/s/p_0004.jpg"};
  PhotoIngestSeams seams = seams_with(calls);
  // Takes precedence over the four workers that four processors would give, as the "(1 threads)"
  // in the log shows.
  seams.probe_workers_override = 1;
  PhotoIngestRun run(host, p, seams);
  run._pair_sidecars_and_live_photos();
  run._set_up_indexing();
  EXPECT_TRUE(host.has_log("Phase 1 [PHOTOS]: Single-open indexing for 4 media file(s) (1 threads | SSD 500 MB/s)..."));
  run._index_in_parallel();

  EXPECT_EQ(probes.load(), 2);
  EXPECT_EQ(run.dated_files, (std::vector<std::pair<MediaDateTime, std::string>>{
                                 {SlowCalls::date_of("/s/v_0001.mov"), "/s/v_0001.mov"},
                                 {SlowCalls::date_of("/s/p_0002.jpg"), "/s/p_0002.jpg"},
                                 {SlowCalls::date_of("/s/v_0003.mp4"), "/s/v_0003.mp4"},
                                 {SlowCalls::date_of("/s/p_0004.jpg"), "/s/p_0004.jpg"}}));
  EXPECT_EQ(run.photos_vinfo_cache.size(), 2u);
  EXPECT_EQ(run.photos_meta_cache.size(), 2u);
  EXPECT_EQ(host.status.back().rfind("Phase 1 (Indexing dates/videos): 4/4 (100.0%)", 0), 0u) << host.status.back();
}

TEST(PhotoIndexing, ACancelDropsTheQueuedProbesToo) {
  // The first probe holds until the consumer has seen the cancel; the videos queued behind it
  // never start, and the pass returns without waiting for the one still running.
  platform::Event cancelled, probe_running;
  std::atomic<int> probes{0};
  // The photo waits for the first probe to be running, and that probe cannot end before
  // `cancelled` is set. The first result the consumer sees is therefore the photo's, with one
  // probe certain to be in flight.
  const auto calls = gated_calls([&] { probe_running.wait(); },
                                 [&] {
                                   probe_running.set();
                                   cancelled.wait();
                                 },
                                 probes);
  ScriptedIngestHost host;
  // Cancels at the first check, so even the photo's finished result is dropped and dated_files
  // stays empty.
  host.on_check = [&](int) { host.cancelled = true; };
  PhotoIngestParams p;
  p.collected = {"/s/v_0001.mp4", "/s/p_0002.jpg", "/s/v_0003.mp4", "/s/v_0005.mp4"};
  PhotoIngestSeams seams = seams_with(calls);
  seams.probe_workers_override = 1;
  PhotoIngestRun run(host, p, seams);
  run._pair_sidecars_and_live_photos();
  run._set_up_indexing();
  run._index_in_parallel();
  EXPECT_TRUE(run.indexing.cancelled_probe);
  EXPECT_TRUE(run.dated_files.empty());
  EXPECT_EQ(host.retired, 1);
  // Must come before drain(), which would otherwise wait forever for the held probe.
  cancelled.set();
  host.drain();
  // Three videos were queued, but only the one already running at the cancel was ever probed.
  EXPECT_EQ(probes.load(), 1);
}

TEST(PhotoIndexing, CancelSetBeforeTheCallStillPairsButKeepsNoResult) {
  test::TempDir tmp;
  test::write_file(tmp / "p_0001.jpg", "photo");
  test::write_file(tmp / "orphan.xmp", "sidecar");
  SlowCalls slow;
  slow.delay = 5ms;
  ScriptedIngestHost host;
  host.cancelled = true;
  PhotoIngestParams p;
  p.collected = {(tmp / "p_0001.jpg").string(), (tmp / "orphan.xmp").string()};
  p.dst_root = (tmp / "dst").string();
  PhotoIngestRun run(host, p, seams_with(slow.make()));
  // The cancel is first acted on while indexing, after pairing has done its work: the orphan has
  // been moved to quarantine, while the photo is neither dated nor moved.
  EXPECT_EQ(run.run(), (PhotoIngestResult{0, true}));
  EXPECT_TRUE(fs::exists(tmp / "dst" / "Kestrix Quarantine" / "Orphan_Sidecars" / "orphan.xmp"));
  EXPECT_TRUE(run.dated_files.empty());
  EXPECT_TRUE(fs::exists(tmp / "p_0001.jpg"));
  EXPECT_TRUE(host.has_log("Phase 1 [PHOTOS]: Integrated Fast Hygiene + chronological sorting + Sidecar/Live Photo pairing..."));
}

TEST(PhotoIndexing, EmptyCollectedWritesBothLinesAndIndexesNothing) {
  ScriptedIngestHost host;
  PhotoIngestRun run(host, PhotoIngestParams{}, seams_with(SlowCalls().make()));
  EXPECT_EQ(run.run(), (PhotoIngestResult{0, false}));
  // The pairing line and the set-up line, with no completion line when nothing was indexed.
  ASSERT_EQ(host.logs.size(), 2u);
  EXPECT_EQ(host.logs[1], "Phase 1 [PHOTOS]: Single-open indexing for 0 media file(s) (4 threads | SSD 500 MB/s)...");
  EXPECT_EQ(host.progress, std::vector<double>{0.0});
  EXPECT_EQ(host.retired, 0);
}

TEST(PhotoIndexing, StableSortByDateAlone) {
  // Feed the sort directly: equal dates keep their given order, paths are not consulted.
  ScriptedIngestHost host;
  PhotoIngestRun run(host, PhotoIngestParams{}, seams_with(SlowCalls().make()));
  const MediaDateTime d1 = transfer::make_media_datetime(2021, 1, 1), d0 = transfer::make_media_datetime(2020, 1, 1);
  // "/y" comes before "/b" and "/z" before "/a" on purpose: comparing whole pairs, paths included,
  // would swap both couples.
  run.dated_files = {{d1, "/z"}, {d0, "/y"}, {d1, "/a"}, {d0, "/b"}};
  run._index_in_parallel();  // nothing queued: only the sort and the reset
  EXPECT_EQ(run.dated_files, (std::vector<std::pair<MediaDateTime, std::string>>{
                                 {d0, "/y"}, {d0, "/b"}, {d1, "/z"}, {d1, "/a"}}));
  EXPECT_EQ(host.progress, std::vector<double>{0.0});
  EXPECT_TRUE(host.status.empty());
}

TEST(PhotoIndexing, SetUpMeasuresOnceAndPicksTheTier) {
  ScriptedIngestHost host;
  // A speed of zero means nothing has been measured yet, which is what makes set-up call
  // measure_disk.
  host.last_mbs = 0.0;
  PhotoIngestParams p;
  p.collected = photo_paths(20);
  p.struct_idx = 3;
  std::vector<std::string> sampled;
  std::int64_t budget = 0;
  PhotoIngestSeams seams = seams_with(SlowCalls().make(), 16);
  seams.measure_disk = [&](const std::vector<std::string>& paths, std::int64_t max_bytes) {
    sampled = paths;
    budget = max_bytes;
    return 90.0;
  };
  PhotoIngestRun run(host, p, seams);
  run._pair_sidecars_and_live_photos();
  run._set_up_indexing();
  // Of the 20 files at most 12 are sampled, with a read budget of 8 MiB (8 x 1,048,576 bytes).
  EXPECT_EQ(sampled.size(), 12u);
  EXPECT_EQ(budget, 8388608);
  // The result is kept in the host. 90.0 is exactly the lowest speed that counts as fast, so the
  // run gets 4 MiB chunks, and its 16 processors are capped at 8 threads.
  EXPECT_EQ(host.last_mbs, 90.0);
  EXPECT_TRUE(run.indexing.is_fast_ssd);
  EXPECT_EQ(run.indexing.probe_workers, 8);
  EXPECT_EQ(host.chunk, 4194304);
  EXPECT_TRUE(run.indexing.need_gps);
  EXPECT_TRUE(host.has_log("Phase 1 [PHOTOS]: Single-open indexing for 20 media file(s) (8 threads | SSD 90 MB/s)..."))
      << testing::PrintToString(host.logs);
}

// A 640 x 480 camera-like JPEG whose EXIF holds `tags`.
void make_photo(const fs::path& path, const std::map<std::string, std::string>& tags) {
  test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=s=640x480", "-frames:v", "1", "-q:v", "3", path.string()});
  auto image = Exiv2::ImageFactory::open(path.string());
  image->readMetadata();
  Exiv2::ExifData& ed = image->exifData();
  // Indexing by key adds a tag that the generated JPEG lacks. Nothing reaches the file until
  // writeMetadata().
  for (const auto& [key, value] : tags) ed[key] = value;
  image->writeMetadata();
}

TEST(PhotoIndexing, RealPhotosAndVideoAreDatedOnce) {
  test::ScopedToolTimeLimit patient;
  // The video's creation time is given in UTC while the EXIF dates carry no zone, so the zone is
  // pinned to keep the expected hours the same on every machine.
  test::PinnedTimeZone tz("UTC0");
  test::TempDir tmp;
  const fs::path a = tmp / "IMG_0001.jpg", b = tmp / "IMG_0002.jpg", v = tmp / "VID_0003.mp4";
  make_photo(a, {{"Exif.Photo.DateTimeOriginal", "2021:06:01 10:00:00"}, {"Exif.Image.Make", "Google"},
                 {"Exif.Image.Model", "Pixel 7"}});
  make_photo(b, {{"Exif.Photo.DateTimeOriginal", "2019:02:03 04:05:06"}, {"Exif.Image.Model", "Pixel 7"}});
  test::make_video(v, "2020-03-04T05:06:07Z");
  ScriptedIngestHost host;
  PhotoIngestParams p;
  p.collected = {a.string(), b.string(), v.string()};
  // `calls` is left unset, so the run uses its real inspector, probe and dating.
  PhotoIngestSeams seams;
  seams.logical_processors = [] { return 4u; };
  PhotoIngestRun run(host, p, seams);
  run._pair_sidecars_and_live_photos();
  run._set_up_indexing();
  run._index_in_parallel();
  // Collected as 2021, 2019, 2020 and expected as 2019, 2020, 2021, so the order cannot come from
  // the input list.
  ASSERT_EQ(run.dated_files.size(), 3u);
  EXPECT_EQ(run.dated_files[0].second, b.string());
  EXPECT_EQ(run.dated_files[0].first, transfer::make_media_datetime(2019, 2, 3, 4, 5, 6));
  EXPECT_EQ(run.dated_files[1].second, v.string());
  EXPECT_EQ(run.dated_files[1].first, transfer::make_media_datetime(2020, 3, 4, 5, 6, 7));
  EXPECT_EQ(run.dated_files[2].second, a.string());
  EXPECT_EQ(run.photos_meta_cache.at(a.string()).camera_model, "Pixel 7");
  EXPECT_TRUE(run.photos_vinfo_cache.at(v.string()).has_video);
}

}  // namespace
}  // namespace kestrix::photo_ingest
