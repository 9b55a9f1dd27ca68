/*
 * Checks that videos examined ahead of time by VideoRecordKeeper give the detection pass the same
 * clusters as a fresh examination, and that a record is given up once the file has changed.
 * CountedServices counts probes by file name, VideoLibrary writes files and feeds the keeper's
 * records to the pass through kept_video, and Gate stops workers before their first step so a test
 * can act at a known moment. Keeper and pass share tables and counters, so a count tells how often
 * both together examined a file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "fake_similarity.hpp"
#include "kestrix/curation/similarity_detection/similarity_detection.hpp"
#include "kestrix/curation/similarity_detection/video_record_keeper.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/platform/event.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;
using namespace kestrix::similarity;
namespace fs = std::filesystem;

namespace {

// The table services with the probes counted by file name; `probe_errors` probe with an error.
struct CountedServices {
  std::shared_ptr<test::ServiceTables> tables = std::make_shared<test::ServiceTables>();
  // Guards probes, which worker threads write. The two sets below are read without it, so a test
  // fills them before it commits a video.
  std::mutex mutex;
  std::map<std::string, int> probes;
  std::set<std::string> probe_errors;
  std::set<std::string> talkers;  // their probes write a line (as a time-out does)

  std::shared_ptr<SimilarityServices> make() {
    auto s = std::make_shared<SimilarityServices>(*test::table_services(tables));
    // Copied before the member is replaced, since the wrapper calls it. The wrapper also holds
    // this, so the CountedServices must outlive the keepers and passes that use it.
    auto plain = s->probe_video;
    s->probe_video = [this, plain](const std::string& p) {
      const std::string name = fs::path(p).filename().string();
      {
        // Held for the count alone, so probes can run side by side. Counting comes first, so a
        // probe that throws is counted too.
        std::lock_guard<std::mutex> lock(mutex);
        ++probes[name];
      }
      VideoProbeInfo v = plain(p);
      if (probe_errors.count(name) != 0) v.probe_error = true;
      if (talkers.count(name) != 0) write_stderr_line("[FFMPEG 3PT TIMEOUT] Timed out fingerprinting '" + name + "'");
      return v;
    };
    return s;
  }
  int probes_of(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    // operator[] adds a missing name with 0, so a video nobody probed reads as 0.
    return probes[name];
  }
};

struct VideoLibrary {
  test::TempDir dst;
  fs::path coll = dst.path() / "Kestrix media";
  CountedServices services;
  test::FakeSimilarityHost host;

  std::string video(const std::string& name, double duration, std::optional<VideoFingerprint> fp) {
    const fs::path p = coll / "2024" / "Videos" / name;
    fs::create_directories(p.parent_path());
    test::write_file(p, "bytes of " + name);
    services.tables->video_durations[name] = duration;
    // Without an entry the examination finds no fingerprint, as for a file that yields no frame.
    if (fp) services.tables->fingerprints[name] = *fp;
    return p.string();
  }
  std::vector<SimilarityCluster> run(const std::shared_ptr<VideoRecordKeeper>& keeper) {
    auto s = services.make();
    // With a null keeper kept_video stays as it is, and the pass examines the videos itself.
    if (keeper) s->kept_video = [keeper](const std::string& p) { return keeper->take(p); };
    return detect_similar_clusters(coll.string(), host, s);
  }
};

// A hold that lets `open` tasks pass, then holds the others until `release` is set; it counts
// the tasks it holds.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  int held = 0;
  platform::Event release;
  bool stop = false;

  std::function<bool()> hold() {
    return [this] {
      {
        // The task is counted before it waits, so wait_held returns while it is still stopped.
        // What the hold returns after the release is stop: true tells the keeper to give the task
        // up. Tests set stop before the keeper exists, so it needs no lock.
        std::lock_guard<std::mutex> lock(mutex);
        ++held;
      }
      cv.notify_all();
      release.wait();
      return stop;
    };
  }
  void wait_held(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return held >= n; });
  }
};

}  // namespace

TEST(VideoRecordKeeper, ThePassTakesTheKeptRecordsAndExaminesAChangedFileAgain) {
  enum class Change { none, rewritten, replaced, touched };
  const std::pair<Change, const char*> cases[] = {{Change::none, "none"},
                                                  {Change::rewritten, "rewritten"},
                                                  {Change::replaced, "replaced"},
                                                  {Change::touched, "touched"}};
  for (const auto& [change, label] : cases) {
    VideoLibrary lib;
    const std::string a = lib.video("a.mp4", 60.0, VideoFingerprint{1, 2, 3});
    const std::string b = lib.video("b.mp4", 60.0, VideoFingerprint{1, 2, 3});
    const std::string c = lib.video("c.mp4", 60.0, VideoFingerprint{~0ULL, ~0ULL, ~0ULL});
    const std::string short_clip = lib.video("short.mp4", 2.0, std::nullopt);  // no fingerprint asked
    // Shares its fingerprint with c but is never given to the keeper, so with c unchanged the
    // second cluster joins a kept record and a fresh examination.
    lib.video("not_committed.mp4", 60.0, VideoFingerprint{~0ULL, ~0ULL, ~0ULL});
    auto keeper = std::make_shared<VideoRecordKeeper>(lib.services.make(), 2, nullptr);
    for (const std::string& p : {a, b, c, short_clip}) keeper->committed(p);
    keeper->committed((lib.coll / "2024" / "photo.jpg").string());  // no video: ignored
    keeper->wait_for_all();
    // a, b, c and the short clip are kept; at 2.0 s the clip asks for no fingerprint, so 3 calls
    // make 4 records.
    EXPECT_EQ(keeper->kept_count(), 4u) << label;
    EXPECT_EQ(lib.services.tables->fingerprint_calls.load(), 3) << label;

    switch (change) {
      case Change::none: break;
      case Change::rewritten: test::write_file(c, "other bytes"); break;
      case Change::replaced: {
        // Size and bytes stay the same and only the file behind the name changes, so a check by
        // content would miss it.
        const std::string other = c + ".new";
        test::write_file(other, "bytes of c.mp4");  // the same bytes, another file
        fs::rename(other, c);
        break;
      }
      case Change::touched: {
        struct stat st {};
        ASSERT_EQ(::stat(c.c_str(), &st), 0);
        // Writing back the times the file already has leaves its modification time alone but moves
        // its change time, which utimensat cannot set.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};  // the same times: the status changes
        ASSERT_EQ(::utimensat(AT_FDCWD, c.c_str(), times, 0), 0);
        break;
      }
    }
    const auto clusters = lib.run(keeper);
    const bool remade = change != Change::none;
    EXPECT_EQ(lib.services.probes_of("a.mp4"), 1) << label;
    EXPECT_EQ(lib.services.probes_of("short.mp4"), 1) << label;
    // The first probe is the keeper's; a changed file costs a second one in the pass.
    EXPECT_EQ(lib.services.probes_of("c.mp4"), remade ? 2 : 1) << label;
    EXPECT_EQ(lib.services.probes_of("not_committed.mp4"), 1) << label;
    // The pass fingerprinted the file it had no record of, and the changed one.
    EXPECT_EQ(lib.services.tables->fingerprint_calls.load(), 3 + 1 + (remade ? 1 : 0)) << label;

    // The clusters are those of a pass that examines every video itself.
    VideoLibrary plain;
    plain.video("a.mp4", 60.0, VideoFingerprint{1, 2, 3});
    plain.video("b.mp4", 60.0, VideoFingerprint{1, 2, 3});
    plain.video("c.mp4", 60.0, VideoFingerprint{~0ULL, ~0ULL, ~0ULL});
    plain.video("short.mp4", 2.0, std::nullopt);
    plain.video("not_committed.mp4", 60.0, VideoFingerprint{~0ULL, ~0ULL, ~0ULL});
    const auto expected = plain.run(nullptr);
    ASSERT_EQ(clusters.size(), expected.size()) << label;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      ASSERT_EQ(clusters[i].items.size(), expected[i].items.size()) << label;
      for (std::size_t k = 0; k < clusters[i].items.size(); ++k) {
        // Names are compared because the two libraries lie in different temporary folders.
        EXPECT_EQ(fs::path(clusters[i].items[k]).filename(), fs::path(expected[i].items[k]).filename()) << label;
      }
    }
    EXPECT_EQ(clusters.size(), 2u) << label;  // a + b, c + not_committed
  }
}

TEST(VideoRecordKeeper, AFailedExaminationKeepsNothing) {
  VideoLibrary lib;
  const std::string probe_error = lib.video("probe_error.mp4", 60.0, VideoFingerprint{1, 2, 3});
  const std::string no_frame = lib.video("no_frame.mp4", 60.0, std::nullopt);
  const std::string throws = lib.video("throws.mp4", 60.0, VideoFingerprint{1, 2, 3});
  const std::string kept = lib.video("kept.mp4", 60.0, VideoFingerprint{1, 2, 3});
  const std::string talks = lib.video("talks.mp4", 60.0, VideoFingerprint{1, 2, 3});
  lib.services.probe_errors.insert("probe_error.mp4");
  lib.services.tables->throwing_io.insert("throws.mp4");
  lib.services.talkers.insert("talks.mp4");
  const std::string missing = (lib.coll / "2024" / "Videos" / "missing.mp4").string();
  auto keeper = std::make_shared<VideoRecordKeeper>(lib.services.make(), 1, nullptr);
  {
    // The line of the work done ahead is the pass's to write: none is written here.
    test::CaptureStderr err;
    for (const std::string& p : {probe_error, no_frame, throws, kept, talks, missing}) keeper->committed(p);
    keeper->wait_for_all();
    EXPECT_EQ(err.text(), "");
  }
  EXPECT_EQ(keeper->kept_count(), 1u);
  // A probe that wrote to stderr is not kept, so the pass probes again and writes the line itself.
  EXPECT_FALSE(keeper->take(talks));
  EXPECT_EQ(lib.services.probes_of("missing.mp4"), 0);  // nothing to open: nothing run
  EXPECT_FALSE(keeper->take(probe_error));
  EXPECT_FALSE(keeper->take(no_frame));
  EXPECT_FALSE(keeper->take(throws));
  const std::optional<KeptVideo> record = keeper->take(kept);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->probe.duration, 60.0);
  EXPECT_EQ(record->fingerprint, (VideoFingerprint{1, 2, 3}));
  EXPECT_FALSE(keeper->take(kept));  // taken once
}

TEST(VideoRecordKeeper, PauseHoldsTheTasksCancelStopsThemAndAQueuedOneIsLeftToThePass) {
  VideoLibrary lib;
  const std::string a = lib.video("a.mp4", 60.0, VideoFingerprint{1, 2, 3});
  const std::string b = lib.video("b.mp4", 60.0, VideoFingerprint{1, 2, 3});
  const std::string c = lib.video("c.mp4", 60.0, VideoFingerprint{1, 2, 3});
  {
    // Paused: the one worker holds before its first step, b waits in the queue and is dropped
    // when the pass asks for it; after the resume a is examined.
    Gate gate;
    auto keeper = std::make_shared<VideoRecordKeeper>(lib.services.make(), 1, gate.hold());
    keeper->committed(a);
    keeper->committed(b);
    gate.wait_held(1);
    EXPECT_EQ(lib.services.probes_of("a.mp4"), 0);
    // Must return at once: the one worker is held on a, so waiting for b here would never end.
    // Asking also takes b off the queue, which the probe count after the release confirms.
    EXPECT_FALSE(keeper->take(b));
    gate.release.set();
    keeper->wait_for_all();
    EXPECT_EQ(lib.services.probes_of("b.mp4"), 0);
    EXPECT_TRUE(keeper->take(a));
  }
  {
    // After the resume the video is examined, and its record is taken once it is made.
    Gate gate;
    auto keeper = std::make_shared<VideoRecordKeeper>(lib.services.make(), 1, gate.hold());
    const std::string d = lib.video("d.mp4", 60.0, VideoFingerprint{1, 2, 3});
    keeper->committed(d);
    gate.wait_held(1);
    gate.release.set();
    keeper->wait_for_all();
    EXPECT_TRUE(keeper->take(d));
  }
  {
    // Cancelled: nothing is run, and the keeper goes with its threads joined.
    Gate gate;
    gate.stop = true;
    gate.release.set();
    auto keeper = std::make_shared<VideoRecordKeeper>(lib.services.make(), 2, gate.hold());
    for (const std::string& p : {a, b, c}) keeper->committed(p);
    // Has to return although the tasks were given up and not examined.
    keeper->wait_for_all();
    EXPECT_EQ(keeper->kept_count(), 0u);
    EXPECT_EQ(lib.services.probes_of("c.mp4"), 0);
  }
  {
    // Dropped with tasks held and queued: the held one stops, the queued ones never run.
    Gate gate;
    gate.stop = true;
    auto keeper = std::make_shared<VideoRecordKeeper>(lib.services.make(), 1, gate.hold());
    for (const std::string& p : {a, b, c}) keeper->committed(p);
    gate.wait_held(1);
    // Stopped before the release, so the worker finds the rest of the queue closed when it wakes,
    // which keeps held at 1. The release then has to precede reset, which joins the worker and
    // would otherwise wait for it for ever.
    keeper->stop();
    gate.release.set();
    keeper.reset();
    EXPECT_EQ(lib.services.probes_of("c.mp4"), 0);
    EXPECT_EQ(gate.held, 1);
  }
}

TEST(VideoRecordKeeper, WorkersAreHalfTheProcessorsFromOneToFour) {
  // Half the count, rounded down, then held between 1 and 4: 7 gives 3, 15 gives 4 instead of 7,
  // and 0 gives 1.
  const std::pair<unsigned, unsigned> cases[] = {{0, 1}, {1, 1}, {2, 1}, {4, 2}, {7, 3}, {8, 4}, {15, 4}, {64, 4}};
  for (const auto& [cpus, workers] : cases) EXPECT_EQ(video_keeper_worker_count(cpus), workers) << cpus;
}
