/*
 * Runs detect_similar_clusters over throw-away folder trees whose files are placeholders: what the
 * detector learns about a photo, video or song comes from tables keyed by bare file name. A test
 * fills the tree and the tables, sets up the fake host, calls run, then checks the clusters and
 * what the host recorded, such as log lines, progress, ETA reports and retired pools. Settings
 * have to be in place before run. Because the keys carry no folder, two files of the same name
 * would share one entry.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <fmt/format.h>

#include <ctime>
#include <random>

#include "fake_similarity.hpp"
#include "kestrix/curation/similarity_detection/similarity_detection.hpp"
#include "signature_fixtures.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;
using namespace kestrix::similarity;
namespace fs = std::filesystem;

namespace {

// Members are built in the order written: coll takes its path from dst, so dst has to stay above
// it. The fixed seed draws the same hashes in each run, so a failing grouping can be repeated.
struct Library {
  test::TempDir dst;
  fs::path coll = dst.path() / "Kestrix media";
  std::shared_ptr<test::ServiceTables> tables = std::make_shared<test::ServiceTables>();
  test::FakeSimilarityHost host;
  std::mt19937_64 rng{42};

  // `n` copies of one photo (same hash) under `folder`, named <stem>_<i>.jpg.
  void photos(const fs::path& folder, const std::string& stem, int n, std::optional<double> ts = std::nullopt) {
    // Drawn once per call, so the n files match one another while a second call gives a group of
    // its own. Stems must differ even between folders.
    const test::HashBytes h = test::random_hash(rng);
    for (int i = 0; i < n; ++i) {
      const std::string name = fmt::format("{}_{:02}.jpg", stem, i);
      test::touch(folder / name);
      tables->sigs[name] = test::make_sig(name, h, ts);
    }
  }
  void videos(const std::string& stem, int n, VideoFingerprint fp, double duration = 60.0) {
    for (int i = 0; i < n; ++i) {
      const std::string name = fmt::format("{}_{:02}.mp4", stem, i);
      test::touch(coll / "videos" / name);
      tables->video_durations[name] = duration;
      tables->fingerprints[name] = fp;
    }
  }
  // No caller here passes a vector, so the songs of these tests all sound alike and differ by file
  // name, duration and title.
  void song(const std::string& name, double duration, const std::string& title, AcousticVector v = {1.0, 0.0}) {
    test::touch(coll / "music" / name);
    AudioProbeInfo info;
    info.duration = duration;
    info.title = title;
    tables->audio[name] = info;
    tables->vectors[name] = std::move(v);
  }
  std::vector<SimilarityCluster> run() { return detect_similar_clusters(coll.string(), host, test::table_services(tables)); }
};

std::vector<std::string> ids(const std::vector<SimilarityCluster>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.cluster_id + ":" + std::to_string(c.items.size()));
  return out;
}

double local_ts(int y, int m, int d, int hour = 12) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = hour;
  // -1 lets mktime decide whether summer time applies on that date; a fixed 0 or 1 could move the
  // result by an hour and, near midnight, to another day.
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm));
}

}  // namespace

// The count is held between 2 and the given cap: 1 processor gives 2, 3 gives 3, 16 gives the cap.
// A count of 0 gives 4 under both caps.
TEST(SimilarityDriver, WorkerCountsAndChunks) {
  EXPECT_EQ(phase_worker_count(1, 6), 2u);
  EXPECT_EQ(phase_worker_count(16, 6), 6u);
  EXPECT_EQ(phase_worker_count(16, 4), 4u);
  EXPECT_EQ(phase_worker_count(0, 6), 4u);
  EXPECT_EQ(phase_worker_count(0, 4), 4u);
  EXPECT_EQ(phase_worker_count(3, 4), 3u);
  // A group is cut every 25 files, and a last chunk of one file is dropped, as one file alone is
  // no duplicate. So 26 gives one chunk of 25, 27 gives 25 and 2, and 51 loses its last file.
  auto sizes = [](std::size_t n) {
    std::vector<std::string> g(n, "x");
    std::vector<std::size_t> out;
    for (const auto& c : cluster_chunks(g)) out.push_back(c.size());
    return out;
  };
  EXPECT_EQ(sizes(25), (std::vector<std::size_t>{25}));
  EXPECT_EQ(sizes(26), (std::vector<std::size_t>{25}));
  EXPECT_EQ(sizes(27), (std::vector<std::size_t>{25, 2}));
  EXPECT_EQ(sizes(51), (std::vector<std::size_t>{25, 25}));
  EXPECT_EQ(sizes(1), (std::vector<std::size_t>{}));
}

// Library creates no folder for the collection itself, so this run meets a path that does not
// exist. It must end before the progress report that an existing folder without media still gets.
TEST(SimilarityDriver, AMissingFolderGivesNothingAndSaysNothing) {
  Library lib;
  EXPECT_TRUE(lib.run().empty());
  EXPECT_TRUE(lib.host.logs.empty());
  EXPECT_TRUE(lib.host.progress.empty());
}

TEST(SimilarityDriver, ACollectionWithoutMediaRunsNoPhase) {
  Library lib;
  test::touch(lib.coll / "notes.txt");
  EXPECT_TRUE(lib.run().empty());
  EXPECT_TRUE(lib.host.logs.empty());
  EXPECT_EQ(lib.host.progress, (std::vector<double>{100.0}));
}

// The counter in the ids runs on from photos through videos to songs, 0 to 5 here, and the 27
// videos use up two numbers, 3 and 4. The edition is numbered apart from them.
TEST(SimilarityDriver, IdsCountAcrossKindsAndEditionsComeLast) {
  Library lib;
  lib.photos(lib.coll / "2023", "a", 5, 100.0);
  lib.photos(lib.coll / "2023", "b", 3, 5000.0);
  lib.photos(lib.coll / "2024", "c", 2, 9000.0);
  lib.videos("clip", 27, {1, 2, 3});
  lib.song("s1.mp3", 200.0, "Tune");
  lib.song("s2.flac", 200.5, "Tune (2009 Remaster)");
  // Two editions of one audiobook: a single file and its chapters.
  const std::string book = "Tomas Verleen/O Jardim das Horas";
  for (const std::string name : {"O Jardim das Horas.m4b", "Cap 01.mp3", "Cap 02.mp3"}) {
    test::touch(lib.coll / book / name);
    AudioProbeInfo info;
    // The two chapters add up to 35990 s against 36000 s for the single file, so the editions run
    // almost equally long although no two files do. The narrators differ, which must not keep them
    // apart.
    info.duration = name.ends_with(".m4b") ? 36000.0 : (name == "Cap 01.mp3" ? 18000.0 : 17990.0);
    info.genre = "Audiobook";
    info.title = name;
    info.artist = name.ends_with(".m4b") ? "Narrator A" : "Narrator B";
    lib.tables->audio[name] = info;
  }
  const auto clusters = lib.run();
  EXPECT_EQ(ids(clusters), (std::vector<std::string>{"img_0:5", "img_1:3", "img_2:2", "vid_3:25", "vid_4:2", "aud_5:2",
                                                     "ab_ed_1:2"}));
  EXPECT_EQ(clusters[0].reason, "dHash 256-bit Global LSH");
  EXPECT_EQ(clusters[0].media_type, "image");
  EXPECT_EQ(clusters[3].reason, "Video 3-Point / Cross-Resolution Match");
  EXPECT_EQ(clusters[3].media_type, "video");
  EXPECT_EQ(clusters[5].reason, "Acoustic PCM / Metadata Match");
  EXPECT_EQ(clusters[6].media_type, "audiobook_edition");
  ASSERT_TRUE(clusters[6].keep_set);
  EXPECT_EQ(*clusters[6].keep_set, std::vector<std::string>{clusters[6].items.front()});
  EXPECT_TRUE(lib.host.logged("Detected 1 duplicate audiobook edition group(s)"));
  // Items in path order; the 26th and 27th videos in the second chunk.
  EXPECT_TRUE(std::is_sorted(clusters[3].items.begin(), clusters[3].items.end()));
  EXPECT_EQ(fs::path(clusters[4].items[0]).filename(), "clip_25.mp4");
  EXPECT_EQ(lib.host.progress.back(), 100.0);
  // Two runs give the same list.
  const auto again = lib.run();
  ASSERT_EQ(again.size(), clusters.size());
  for (std::size_t i = 0; i < clusters.size(); ++i) EXPECT_EQ(again[i].items, clusters[i].items);
}

TEST(SimilarityDriver, WalkPrunesTheOutputFoldersAndReadsTheSideFolders) {
  Library lib;
  // Folder names are compared whole and without regard to case: these first two are pruned, while
  // "Kestrix Quarantine Old" is read because it merely starts with a pruned name. A dot folder
  // such as .git is read too.
  lib.photos(lib.coll / "Kestrix QUARANTINE", "pruned", 2);
  lib.photos(lib.coll / "kestrix documents", "docs", 2);
  lib.photos(lib.coll / "Kestrix Quarantine Old", "kept", 2);
  lib.photos(lib.coll / ".git", "git", 2);
  // A collection photo and its low-resolution copy; two messenger photos alone.
  const test::HashBytes h = test::random_hash(lib.rng);
  test::touch(lib.coll / "x" / "main.jpg");
  lib.tables->sigs["main.jpg"] = test::make_sig("main.jpg", h);
  test::touch(lib.dst.path() / "Kestrix Quarantine" / "Low_Resolution_Or_No_EXIF" / "small.jpg");
  lib.tables->sigs["small.jpg"] = test::make_sig("small.jpg", h);
  test::touch(lib.dst.path() / "Kestrix Quarantine" / "Low_Resolution_Or_No_EXIF" / "clip.mp4");
  lib.tables->video_durations["clip.mp4"] = 60;
  // These two match each other but no collection photo, so they are read and yet make no cluster.
  lib.photos(lib.dst.path() / "Kestrix Messengers" / "WhatsApp", "msg", 2);
  const auto clusters = lib.run();
  std::vector<std::vector<std::string>> names;
  for (const auto& c : clusters) {
    std::vector<std::string> n;
    for (const auto& p : c.items) n.push_back(fs::path(p).filename().string());
    std::sort(n.begin(), n.end());
    names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::vector<std::string>>{
                       {"git_00.jpg", "git_01.jpg"}, {"kept_00.jpg", "kept_01.jpg"}, {"main.jpg", "small.jpg"}}));
  EXPECT_FALSE(lib.host.logged("videos"));  // the video in the bucket is ignored
  // Two kept, two git, main, small and two msg photos make 8; the four pruned ones are not
  // counted.
  EXPECT_TRUE(lib.host.logged("Phase 3: Global 256-bit LSH indexing for 8 images ("));
}

// A side folder with a volume mounted on it, and a volume mounted on a folder inside it, are read
// like any folder (a library spread over drives): their photos join the collection's cluster.
TEST(SimilarityDriver, AVolumeMountedOnOrBelowASideFolderIsRead) {
  Library lib;
  const fs::path lowres = lib.dst.path() / "Kestrix Quarantine" / "Low_Resolution_Or_No_EXIF";
  const fs::path card = lowres / "card";
  // Declared after lib, so it is destroyed first and the volumes are unmounted before the TempDir
  // goes. A refused mount is not listed in at.
  struct Mounts {
    std::vector<fs::path> at;
    bool mount(const fs::path& p) {
      fs::create_directories(p);
      if (::mount("kestrix-test-volume", p.c_str(), "tmpfs", 0, "size=1m") != 0) return false;
      at.push_back(p);
      return true;
    }
    ~Mounts() {
      for (auto it = at.rbegin(); it != at.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
  } mounts;
  // lowres has to come first: mounted after card, it would hide it. Mounting needs a privilege, so
  // the test skips without it, and the destructor still undoes the first mount if the second was
  // refused.
  if (!mounts.mount(lowres) || !mounts.mount(card)) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  const test::HashBytes h = test::random_hash(lib.rng);
  test::touch(lib.coll / "x" / "main.jpg");
  lib.tables->sigs["main.jpg"] = test::make_sig("main.jpg", h);
  test::touch(lowres / "small.jpg");
  lib.tables->sigs["small.jpg"] = test::make_sig("small.jpg", h);
  test::touch(card / "smaller.jpg");
  lib.tables->sigs["smaller.jpg"] = test::make_sig("smaller.jpg", h);
  const auto clusters = lib.run();
  ASSERT_EQ(clusters.size(), 1u);
  std::vector<std::string> names;
  for (const auto& p : clusters[0].items) names.push_back(fs::path(p).filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"main.jpg", "small.jpg", "smaller.jpg"}));
}

TEST(SimilarityDriver, DocumentsAreCountedUnreadablePhotosAreNotAndProgressEvery25) {
  Library lib;
  for (int i = 0; i < 60; ++i) {
    const std::string name = fmt::format("p{:02}.jpg", i);
    test::touch(lib.coll / name);
    if (i < 3) {
      lib.tables->documents.insert(name);
    } else if (i < 5) {
      // unreadable: no signature
    } else if (i == 5) {
      // The kind of exception picks the tag of the line on stderr, I/O ERROR or plain ERROR.
      // Neither kind ends the run.
      lib.tables->throwing_io.insert(name);
    } else if (i == 6) {
      lib.tables->throwing_other.insert(name);
    } else {
      lib.tables->sigs[name] = test::make_sig(name, test::random_hash(lib.rng));
    }
  }
  lib.host.cpus = 1;
  test::CaptureStderr err;
  lib.run();
  const std::string text = err.text();
  EXPECT_NE(text.find("[LSH WORKER I/O ERROR] 'p05.jpg': "), std::string::npos) << text;
  EXPECT_NE(text.find("[LSH WORKER ERROR] 'p06.jpg': bad data"), std::string::npos) << text;
  EXPECT_TRUE(lib.host.logged("Phase 3: Global 256-bit LSH indexing for 60 images (2 threads)..."));
  EXPECT_TRUE(lib.host.logged("Phase 3: Excluded 3 document/receipt/screen image(s) from similarity clustering."));
  // A report comes after 25 and 50 files and once more at the end, at 60. Documents and failed
  // files count as processed too, otherwise the last figure would be lower.
  ASSERT_EQ(lib.host.etas.size(), 3u);
  EXPECT_EQ(lib.host.etas[0].processed, 25);
  EXPECT_EQ(lib.host.etas[1].processed, 50);
  EXPECT_EQ(lib.host.etas[2].processed, 60);
  EXPECT_EQ(lib.host.etas[2].label, "Phase 3 (Photos LSH)");
}

TEST(SimilarityDriver, ShortVideosGetNoFingerprintAndKeysJoinCommercialCopies) {
  Library lib;
  // The limit is exclusive: 2.0 s gets no fingerprint and 2.01 s does, so this pair appears in no
  // cluster.
  lib.videos("two", 2, {0, 0, 0}, 2.0);
  lib.videos("longer", 2, {5, 5, 5}, 2.01);
  for (const std::string name : {"Dune.2021.2160p.mkv", "Dune.2021.720p.mkv"}) {
    test::touch(lib.coll / "movies" / name);
    lib.tables->video_durations[name] = 9000;
    CinemaMeta m;
    m.media_kind = "movie";
    m.group_key = {"movie", "dune", "2021"};
    lib.tables->cinema[name] = m;
  }
  // In each of the three words these two fingerprints differ in 32 of 64 bits, so the pictures
  // speak against a match and the pair rests on the group_key both files share.
  lib.tables->fingerprints["Dune.2021.2160p.mkv"] = {0xFF00FF00FF00FF00ULL, 0xFF00FF00FF00FF00ULL, 0xFF00FF00FF00FF00ULL};
  lib.tables->fingerprints["Dune.2021.720p.mkv"] = {~0ULL, ~0ULL, ~0ULL};
  const auto clusters = lib.run();
  EXPECT_EQ(lib.tables->fingerprint_calls.load(), 4);  // not for the two 2.0 s clips
  ASSERT_EQ(clusters.size(), 2u) << ids(clusters)[0] << " " << clusters[0].items[0];
  EXPECT_EQ(fs::path(clusters[0].items[0]).filename(), "Dune.2021.2160p.mkv");
  EXPECT_EQ(fs::path(clusters[1].items[0]).filename(), "longer_00.mp4");
  EXPECT_TRUE(lib.host.logged("Phase 3: Analyzing 6 videos (3-point visual + Cinema cross-resolution)..."));
}

TEST(SimilarityDriver, EventDaysCountSetAsidePhotosOfTheLibrarysDays) {
  Library lib;
  test::touch(lib.coll / "main.jpg");
  // The library's one event day is 10 May 2023, which makes 9 to 11 May the matching days.
  lib.tables->sigs["main.jpg"] = test::make_sig("main.jpg", test::random_hash(lib.rng), local_ts(2023, 5, 10));
  test::touch(lib.coll / "undated.jpg");  // unreadable, fallback date: no event day
  const fs::path msg = lib.dst.path() / "Kestrix Messengers";
  struct Side {
    std::string name;
    std::optional<double> ts;
    std::optional<MediaDateTime> date;
  };
  // Whole calendar days are compared, not hours: 11 May 23:00 is 35 hours after the library photo
  // and counts, 12 May 01:00 does not. A photo without a capture time takes its day from the dates
  // table, as d09_by_name.jpg does. The last two lie years away, which leaves 2.
  const Side sides[] = {{"d11.jpg", local_ts(2023, 5, 11, 23), {}},
                        {"d12.jpg", local_ts(2023, 5, 12, 1), {}},
                        {"d09_by_name.jpg", {}, transfer::make_media_datetime(2023, 5, 9, 8)},
                        {"none.jpg", {}, transfer::make_media_datetime(2000, 1, 1)},
                        {"y1999.jpg", {}, transfer::make_media_datetime(1999, 1, 1)}};
  for (const Side& s : sides) {
    test::touch(msg / s.name);
    lib.tables->sigs[s.name] = test::make_sig(s.name, test::random_hash(lib.rng), s.ts);
    if (s.date) lib.tables->dates[s.name] = *s.date;
  }
  lib.run();
  EXPECT_TRUE(lib.host.logged("\U0001F4C5 Event Cross-Reference: 2 unique Low-Res/Messenger photo(s) match event dates "
                              "(+/- 1 day) in your library. Open Curator -> 'Event-Matched Low-Res' to review & restore."));
}

TEST(SimilarityDriver, ACancelInEveryPoolAndGroupingLoopGivesNothing) {
  auto build = [](Library& lib) {
    lib.photos(lib.coll / "p", "a", 4, 100.0);
    lib.videos("clip", 60, {1, 2, 3});
    for (int i = 0; i < 60; ++i) lib.song(fmt::format("s{:02}.mp3", i), 100.0 + 10 * i, fmt::format("t{}", i));
  };
  // Checks: 4 photo results, 60 video results, video rows 0 and 50, 60 audio results, audio
  // rows 0 and 50.
  int total_checks = 0;
  {
    Library lib;
    build(lib);
    // An uncancelled run pins the number of checks first: 128, numbered 0 to 127. An added or
    // removed check would shift the cut points listed below.
    ASSERT_FALSE(lib.run().empty());
    total_checks = lib.host.checks.load();
    EXPECT_EQ(total_checks, 4 + 60 + 2 + 60 + 2);
  }
  // Each value is the number of checks passed before the cancel. 0 and 3 fall in the photo pool,
  // 4, 40 and 63 in the video pool, 64 and 65 in the video rows, 66 and 100 in the audio pool, 126
  // and 127 in the audio rows.
  for (int at : {0, 3, 4, 40, 63, 64, 65, 66, 100, 126, 127}) {
    Library lib;
    build(lib);
    lib.host.cancel_after_checks = at;
    EXPECT_TRUE(lib.run().empty()) << at;
    // This covers the cuts made while a pool's results are being collected; the row loops come
    // after their pool has delivered everything.
    if (at < 64 || (at >= 66 && at < 126)) {
      EXPECT_EQ(lib.host.retired.size(), 1u) << at;  // a pool left to its owner
    }
    EXPECT_TRUE(lib.host.progress.empty()) << at;
  }
  // The photo grouping reads the cancel event itself.
  for (int at : {0, 2, 5}) {
    Library lib;
    build(lib);
    lib.host.cancel_after_reads = at;
    EXPECT_TRUE(lib.run().empty()) << at;
  }
}

TEST(SimilarityDriver, HeifPhotosStartSpreadOutAndTheirAnswersStayWithTheirFiles) {
  // A phone folder of HEIF photos between JPEG folders: the HEIF ones start spread among the
  // others, and every answer must still land on its own file.
  Library lib;
  lib.photos(lib.coll / "a_jpegs", "j", 20);
  const test::HashBytes pair_hash = test::random_hash(lib.rng);
  for (int i = 0; i < 12; ++i) {
    const std::string name = fmt::format("IMG_{:04}.HEIC", 5000 + i);
    test::touch(lib.coll / "b_phone" / name);
    if (i == 3) {
      lib.tables->documents.insert(name);
    } else {
      // The first two share pair_hash with late.jpg; the others get a hash of their own. The
      // document at index 3 sits between signed files, so an answer shifted by one place would
      // show.
      lib.tables->sigs[name] = test::make_sig(name, i < 2 ? pair_hash : test::random_hash(lib.rng));
    }
  }
  lib.photos(lib.coll / "c_jpegs", "k", 2);
  // A JPEG far away in the order that matches the first two HEIF photos.
  test::touch(lib.coll / "d_more" / "late.jpg");
  lib.tables->sigs["late.jpg"] = test::make_sig("late.jpg", pair_hash);
  for (int i = 0; i < 30; ++i) {
    const std::string name = fmt::format("m_{:02}.jpg", i);
    test::touch(lib.coll / "d_more" / name);
    lib.tables->sigs[name] = test::make_sig(name, test::random_hash(lib.rng));
  }
  lib.host.cpus = 4;
  const auto clusters = lib.run();
  ASSERT_EQ(ids(clusters), (std::vector<std::string>{"img_0:20", "img_1:3", "img_2:2"}));
  std::vector<std::string> names;
  for (const std::string& p : clusters[1].items) names.push_back(fs::path(p).filename().string());
  // Compared unsorted, so path order within the cluster is checked too: b_phone comes before
  // d_more.
  EXPECT_EQ(names, (std::vector<std::string>{"IMG_5000.HEIC", "IMG_5001.HEIC", "late.jpg"}));
  EXPECT_EQ(fs::path(clusters[2].items[0]).filename(), "k_00.jpg");
  EXPECT_TRUE(lib.host.logged("Phase 3: Excluded 1 document/receipt/screen image(s) from similarity clustering."));
}
