// The photo ingest on the real application object: a cancel during the indexing returns at once,
// and the pool threads still finishing their files are joined when the application closes; the
// walk stages its copies on the pool and commits them in groups, every photo filed once, and a
// resumed run after a cancel or an interrupted move files nothing twice.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <array>
#include <functional>
#include <sstream>
#include <atomic>
#include <map>
#include <set>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/ingest/photo_ingest/pair_key.hpp"
#include "kestrix/orchestration/run_steps.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "photo_ingest_slow_calls.hpp"

using namespace kestrix;
using namespace std::chrono_literals;

namespace {

// The catalog's rows alone: every destination counts as holding the bytes.
bool any_file(const std::string&) { return true; }

class PhotoIngestOnAppTest : public test::FreshHome {};

TEST_F(PhotoIngestOnAppTest, CancelDuringIndexingLeavesNoThreadBehindTheClose) {
  auto counters = std::make_shared<test::SlowIndexingCounters>();
  auto gate = std::make_shared<test::IndexingGate>();
  {
    KestrixApp app;
    app._photo_ingest_seams = test::make_gated_photo_seams(counters, gate);
    app._last_measured_speed_mbs = 500.0;
    SQLiteCatalogEngine catalog(":memory:");
    ExecutionSnapshot snap;
    std::vector<std::string> collected;
    for (int i = 0; i < 100; ++i) collected.push_back("/nowhere/p_" + std::to_string(i) + ".jpg");
    // The user cancels while the first files are being indexed; one of them then finishes, the
    // others are still held.
    std::thread canceller([&] {
      const auto until = std::chrono::steady_clock::now() + 120s;
      while (counters->in_flight.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
      app._cancel_event.set();
      gate->release(1);
    });
    const auto [isolated, cancelled] = app._process_phase1_photos(
        catalog, snap, collected, home.str() + "/lib", home.str() + "/lib/Kestrix media", "", "", false, false,
        "photos", 0, {}, {});
    canceller.join();
    EXPECT_EQ(isolated, 0);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(app._adaptive_io_chunk_size.load(), 4194304);
    // The run returned at the first result after the cancel, not after the hundred files: the
    // files it started are still being indexed, on the application's registered threads.
    EXPECT_GT(counters->in_flight.load(), 0);
    EXPECT_TRUE(app._any_registered_thread_alive());
    gate->release_all();
  }
  // The application's close joined the pool: nothing runs any more, no queued file started.
  EXPECT_EQ(counters->in_flight.load(), 0);
  const int started = counters->started.load();
  EXPECT_LE(started, 8);
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(counters->started.load(), started);
}

TEST_F(PhotoIngestOnAppTest, PhotosAreFiledJournalledAndCataloguedThroughTheApplication) {
  KestrixApp app;
  // Files of equal dates are walked in the order their indexing finished; the copy in a/ is
  // dated a minute earlier, so it is the one filed and the copy in b/ is the duplicate.
  app._photo_ingest_seams =
      test::make_photo_seams_dated_by_minute([](const std::string& path) { return path.find("/b/") != std::string::npos ? 1 : 0; });
  app._last_measured_speed_mbs = 500.0;
  const std::string src = home.str() + "/card", dst = home.str() + "/lib";
  const std::string bytes = "a camera photo" + std::string(4000, 'c');
  std::filesystem::create_directories(src + "/a");
  std::filesystem::create_directories(src + "/b");
  test::write_file(src + "/a/IMG_0001.JPG", bytes);
  test::write_file(src + "/b/IMG_0001.JPG", bytes);
  test::write_file(src + "/a/IMG_0001.xmp", "sidecar");
  test::write_file(src + "/tiny.jpg", std::string(1023, 'x'));
  const std::string manifest = app._start_new_manifest(false, dst);
  ASSERT_FALSE(manifest.empty());
  SQLiteCatalogEngine catalog(dst + "/catalog.db");
  ExecutionSnapshot snap;
  snap.prefix_photo = "photo";
  snap.prefix_video = "video";
  const std::string dups = dst + "/Kestrix Quarantine/Exact_Duplicates/Photos_And_Videos";
  const auto [isolated, cancelled] = app._process_phase1_photos(
      catalog, snap, {src + "/a/IMG_0001.JPG", src + "/a/IMG_0001.xmp", src + "/b/IMG_0001.JPG"}, dst,
      dst + "/Kestrix media", dups, dst + "/Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos", false, false,
      "photos", 0, {}, {});
  EXPECT_EQ(isolated, 0);
  EXPECT_FALSE(cancelled);
  const std::string committed = dst + "/Kestrix media/2024/05/photo_2024_05_01_000001.jpg";
  EXPECT_EQ(test::read_file(committed), bytes);
  EXPECT_EQ(test::read_file(dst + "/Kestrix media/2024/05/photo_2024_05_01_000001.xmp"), "sidecar");
  EXPECT_FALSE(std::filesystem::exists(src + "/a/IMG_0001.JPG"));
  EXPECT_FALSE(std::filesystem::exists(src + "/b/IMG_0001.JPG"));
  ASSERT_TRUE(std::filesystem::exists(dups));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dups), std::filesystem::directory_iterator()), 1);
  // Three moves journalled: the photo, its sidecar, the duplicate.
  const std::string journal = test::read_file(manifest);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 3) << journal;
  EXPECT_NE(journal.find("moved_atomic"), std::string::npos);
  const auto [is_dup, where] = catalog.is_exact_duplicate(static_cast<std::int64_t>(bytes.size()), calc_sha256(committed), false, any_file);
  EXPECT_TRUE(is_dup);
  EXPECT_EQ(where.value_or(""), committed);
  // The window's fast check is the real one.
  EXPECT_EQ(app._check_fast_hygiene_photos(src + "/tiny.jpg", nullptr), (HygieneVerdict{true, "empty_or_under_1kb"}));
  EXPECT_EQ(app._check_fast_hygiene_photos(src + "/missing.mp4", nullptr), (HygieneVerdict{false, ""}));
}

// ---------------------------------------------------------------- the pooled walk on the application

// A moving photo run on the application object over `count` distinct photos of one date, spread
// over three card folders under the same few names.
class PooledPhotoRunTest : public test::FreshHome {
 protected:
  void SetUp() override {
    src = home.str() + "/card";
    dst = home.str() + "/lib";
    lib = dst + "/Kestrix media";
    for (int i = 0; i < count; ++i) {
      const std::string dir = src + "/d" + std::to_string(i % 3);
      std::filesystem::create_directories(dir);
      const std::string path = dir + "/IMG_" + std::to_string(1000 + i / 3) + ".JPG";
      const std::string bytes = "photo number " + std::to_string(i) + std::string(3000 + i, 'p');
      test::write_file(path, bytes);
      sources.push_back(path);
      sha_of_source[path] = calc_sha256(path);
    }
  }

  // One run; `resume` makes it the continuation of an interrupted run journalled in `manifest`.
  std::pair<std::int64_t, bool> run(KestrixApp& app, SQLiteCatalogEngine& catalog, bool resume,
                                    std::function<void(const char*)> hook) {
    app._photo_ingest_seams = test::make_dated_photo_seams(std::move(hook));
    app._last_measured_speed_mbs = 500.0;
    ExecutionSnapshot snap;
    snap.prefix_photo = "photo";
    snap.prefix_video = "video";
    if (resume) snap.set_extra("_is_resume", true);
    std::map<std::string, std::string> already =
        app._collect_already_processed_sources(catalog, resume ? manifest : "", !resume);
    std::vector<std::string> collected;
    for (const std::string& p : sources)
      if (std::filesystem::exists(p)) collected.push_back(p);
    return app._process_phase1_photos(catalog, snap, collected, dst, lib,
                                      dst + "/Kestrix Quarantine/Exact_Duplicates/Photos_And_Videos",
                                      dst + "/Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos", false, false,
                                      "photos", 0, already, photo_ingest::build_resumed_parent_by_stem(already));
  }

  // Every file under the library folder, by its hash.
  std::multimap<std::string, std::string> library_by_hash() const {
    std::multimap<std::string, std::string> out;
    if (!std::filesystem::exists(lib)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(lib)) {
      if (e.is_regular_file()) out.emplace(calc_sha256(e.path().string()), e.path().string());
    }
    return out;
  }

  // The manifest's lines as (source, destination, action).
  std::vector<std::array<std::string, 3>> journal() const {
    std::vector<std::array<std::string, 3>> out;
    std::istringstream in(test::read_file(manifest));
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      const JsonValue v = json_loads(line);
      out.push_back({v.at("original_src").get<std::string>(), v.at("final_dst").get<std::string>(),
                     v.at("action").get<std::string>()});
    }
    return out;
  }

  // Each photo is in the library exactly once and no longer at its source; each has one line
  // naming its source and its library file, and one catalog row pointing at that file.
  void expect_every_photo_filed_once(SQLiteCatalogEngine& catalog) {
    const auto by_hash = library_by_hash();
    EXPECT_EQ(by_hash.size(), sources.size());
    const auto lines = journal();
    EXPECT_EQ(lines.size(), sources.size());
    std::map<std::string, std::string> line_of;
    for (const auto& [from, to, action] : lines) {
      EXPECT_EQ(action, "moved_atomic");
      EXPECT_TRUE(line_of.emplace(from, to).second) << "journalled twice: " << from;
    }
    const std::vector<std::string> rows = catalog.query_faceted_items();
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()).size(), sources.size());
    for (const std::string& p : sources) {
      SCOPED_TRACE(p);
      EXPECT_FALSE(std::filesystem::exists(p));
      const std::string& sha = sha_of_source.at(p);
      ASSERT_EQ(by_hash.count(sha), 1u);
      const std::string filed = by_hash.find(sha)->second;
      EXPECT_EQ(filed.rfind(lib + "/2024/05/photo_2024_05_01_", 0), 0u) << filed;
      ASSERT_TRUE(line_of.count(p));
      EXPECT_EQ(line_of.at(p), filed);
      const auto [is_dup, where] = catalog.is_exact_duplicate(
          static_cast<std::int64_t>(std::filesystem::file_size(filed)), sha, false, any_file);
      EXPECT_TRUE(is_dup);
      EXPECT_EQ(where.value_or(""), filed);
    }
    // No staging file is left beside the names.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dst)) {
      EXPECT_EQ(e.path().filename().string().find(".staging_"), std::string::npos) << e.path();
    }
  }

  static constexpr int count = 60;
  std::string src, dst, lib, manifest;
  std::vector<std::string> sources;
  std::map<std::string, std::string> sha_of_source;
};

TEST_F(PooledPhotoRunTest, EveryPhotoIsFiledOnceWithItsLineAndRowInGroupedCommits) {
  KestrixApp app;
  manifest = app._start_new_manifest(false, dst);
  ASSERT_FALSE(manifest.empty());
  SQLiteCatalogEngine catalog(dst + "/catalog.db");
  std::atomic<int> groups{0};
  const auto [isolated, cancelled] = run(app, catalog, false, [&](const char* step) {
    if (std::string_view(step) == "journalled") ++groups;
  });
  EXPECT_EQ(isolated, 0);
  EXPECT_FALSE(cancelled);
  // The application offered the staged transfer: the photos went through grouped commits, fewer
  // groups than photos.
  EXPECT_GT(groups.load(), 0);
  EXPECT_LT(groups.load(), count);
  expect_every_photo_filed_once(catalog);
}

TEST_F(PooledPhotoRunTest, AResumedRunAfterACancelFilesTheRestAndNothingTwice) {
  {
    KestrixApp app;
    manifest = app._start_new_manifest(false, dst);
    ASSERT_FALSE(manifest.empty());
    SQLiteCatalogEngine catalog(dst + "/catalog.db");
    // The user cancels once the first group is journalled: the files already staged are still
    // committed, the later ones stay in their sources.
    const auto [isolated, cancelled] = run(app, catalog, false, [&](const char* step) {
      if (std::string_view(step) == "journalled") app._cancel_event.set();
    });
    EXPECT_TRUE(cancelled);
    const std::size_t filed = library_by_hash().size();
    EXPECT_GT(filed, 0u);
    EXPECT_LT(filed, sources.size());
    EXPECT_EQ(journal().size(), filed);
    std::size_t left = 0;
    for (const std::string& p : sources) left += std::filesystem::exists(p) ? 1 : 0;
    EXPECT_EQ(left + filed, sources.size());
  }
  KestrixApp app;
  app._run_journal().resume(manifest);  // as resuming the checkpoint does
  SQLiteCatalogEngine catalog(dst + "/catalog.db");
  const auto [isolated, cancelled] = run(app, catalog, true, nullptr);
  EXPECT_FALSE(cancelled);
  expect_every_photo_filed_once(catalog);
}

TEST_F(PooledPhotoRunTest, AResumedRunRemovesTheSourceOfAMoveInterruptedAfterItsLine) {
  {
    KestrixApp app;
    manifest = app._start_new_manifest(false, dst);
    SQLiteCatalogEngine catalog(dst + "/catalog.db");
    run(app, catalog, false, nullptr);
  }
  // A move stopped after its line became durable, before its source was removed: the source is
  // still on the card beside its journalled copy.
  const std::string& back = sources[7];
  const auto by_hash = library_by_hash();
  ASSERT_EQ(by_hash.count(sha_of_source.at(back)), 1u);
  std::filesystem::copy_file(by_hash.find(sha_of_source.at(back))->second, back);
  KestrixApp app;
  app._run_journal().resume(manifest);
  SQLiteCatalogEngine catalog(dst + "/catalog.db");
  run(app, catalog, true, nullptr);
  expect_every_photo_filed_once(catalog);
}

// A run killed after some photos' lines became durable and before their sources were removed
// and their rows committed: the photos are in the library with their lines, without rows, and
// still on the card. The next run into the library (a resume, or a plain run that finds the
// manifest's copy in the library's history folder) catalogues them from their lines and files
// none of them again.
class JournalledWithoutRowsTest : public PooledPhotoRunTest {
 protected:
  void kill_before_the_rows_of_five() {
    KestrixApp app;
    manifest = app._start_new_manifest(false, dst);
    SQLiteCatalogEngine catalog(dst + "/catalog.db");
    run(app, catalog, false, nullptr);
    ASSERT_EQ(journal().size(), sources.size());
    std::vector<std::string> lost;
    for (const auto& line : journal()) {
      if (lost.size() == 5) break;
      lost.push_back(line[1]);
      std::filesystem::copy_file(line[1], line[0]);
    }
    ASSERT_EQ(catalog.delete_by_final_dsts(lost), 5);
  }
};

TEST_F(JournalledWithoutRowsTest, AResumeCataloguesThemAndFinishesTheirMoves) {
  kill_before_the_rows_of_five();
  ASSERT_FALSE(HasFatalFailure());
  KestrixApp app;
  app._run_journal().resume(manifest);  // as resuming the checkpoint does
  SQLiteCatalogEngine catalog(dst + "/catalog.db");
  run(app, catalog, true, nullptr);
  expect_every_photo_filed_once(catalog);
}

TEST_F(JournalledWithoutRowsTest, APlainRunFindsTheManifestInTheHistoryFolderAndFilesNoneAgain) {
  kill_before_the_rows_of_five();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(std::filesystem::exists(dst + "/Kestrix History/" + std::filesystem::path(manifest).filename().string()));
  KestrixApp app;
  const std::string later = home.str() + "/manifest_later.jsonl";
  app._run_journal().resume(later);  // the plain run's own manifest
  SQLiteCatalogEngine catalog(dst + "/catalog.db");
  run(app, catalog, false, nullptr);
  // The five sources stay beside their copies (a plain run finishes no move); none is filed again.
  EXPECT_EQ(library_by_hash().size(), sources.size());
  const std::vector<std::string> rows = catalog.query_faceted_items();
  EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()).size(), sources.size());
  EXPECT_FALSE(std::filesystem::exists(later) && !test::read_file(later).empty());
}

}  // namespace

// A manifest that cannot be written (here a folder stands under its name) fails every grouped
// append: the moving run then removes no source, so each photo is at its source and in the
// library, and nothing is left without either its source or a line.
// The same run into a library volume of 20 MB that cannot hold all the photos.
class FullVolumePhotoRunTest : public PooledPhotoRunTest {
 protected:
  void SetUp() override {
    src = home.str() + "/card";
    dst = home.str() + "/lib";
    lib = dst + "/Kestrix media";
    std::filesystem::create_directories(dst);
    if (::mount("kestrix-full", dst.c_str(), "tmpfs", 0, "size=20m") != 0) GTEST_SKIP() << "mounting needs root";
    mounted = true;
    for (int i = 0; i < count; ++i) {
      const std::string dir = src + "/d" + std::to_string(i % 3);
      std::filesystem::create_directories(dir);
      const std::string path = dir + "/IMG_" + std::to_string(1000 + i / 3) + ".JPG";
      test::write_file(path, "photo number " + std::to_string(i) + std::string(600000 + i, 'p'));
      sources.push_back(path);
      sha_of_source[path] = calc_sha256(path);
    }
  }
  void TearDown() override {
    if (mounted) ::umount2(dst.c_str(), MNT_DETACH);
  }
  bool mounted = false;
};

TEST_F(FullVolumePhotoRunTest, EveryPhotoLeftBehindIsCountedAndTheRunEndsWithTheError) {
  KestrixApp app;
  FileSystemOps ops = real_file_system_ops();
  ops.sleep = [](std::chrono::duration<double>) {};  // the retries of a full volume, without their waits
  ScopedFileSystemOps seam(ops);
  app._begin_run_guards(dst);
  manifest = app._start_new_manifest(false, dst);
  ASSERT_FALSE(manifest.empty());
  SQLiteCatalogEngine catalog(dst + "/catalog.db");
  const auto [isolated, cancelled] = run(app, catalog, false, [](const char*) {});
  catalog.close();
  EXPECT_FALSE(cancelled);

  std::int64_t left = 0;
  const auto by_hash = library_by_hash();
  for (const std::string& p : sources) {
    SCOPED_TRACE(p);
    const bool stayed = std::filesystem::exists(p);
    left += stayed ? 1 : 0;
    // A photo is at its source, whole, or in the library, once: never lost, never half.
    if (stayed) {
      EXPECT_EQ(calc_sha256(p), sha_of_source.at(p));
      EXPECT_EQ(by_hash.count(sha_of_source.at(p)), 0u);
    } else {
      EXPECT_EQ(by_hash.count(sha_of_source.at(p)), 1u);
    }
  }
  EXPECT_GT(left, 0);
  EXPECT_LT(left, count);
  EXPECT_EQ(app._run_not_transferred_count(), left);
  EXPECT_EQ(static_cast<std::int64_t>(journal().size()), count - left);
  for (const auto& e : std::filesystem::recursive_directory_iterator(dst)) {
    EXPECT_EQ(e.path().filename().string().find(".staging_"), std::string::npos) << e.path();
  }
  // What the run's end then shows: the error with these counts, never the success.
  const std::string end = orchestration::run_failures_text(app._run_not_transferred_count(), catalog.failed_row_writes());
  EXPECT_EQ(end.rfind(std::to_string(left) + " file(s) could not be put into the library (each stays where it was)", 0),
            0u)
      << end;
  std::cout << "[full volume] " << count << " photos, " << left << " left at their source, "
            << catalog.failed_row_writes() << " catalog row(s) not written: " << end << "\n";
}

TEST_F(PooledPhotoRunTest, AManifestThatCannotBeWrittenKeepsEverySource) {
  KestrixApp app;
  const std::string unwritable = dst + "/manifest_folder.jsonl";
  std::filesystem::create_directories(unwritable);
  app._run_journal().resume(unwritable);
  SQLiteCatalogEngine catalog(dst + "/catalog.db");
  std::atomic<int> groups{0};
  const auto [isolated, cancelled] = run(app, catalog, false, [&](const char* step) {
    if (std::string_view(step) == "journalled") ++groups;
  });
  EXPECT_FALSE(cancelled);
  EXPECT_GT(groups.load(), 0);
  const auto by_hash = library_by_hash();
  for (const std::string& p : sources) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(std::filesystem::exists(p)) << "a source went without its line";
    EXPECT_EQ(by_hash.count(sha_of_source.at(p)), 1u);
  }
}
