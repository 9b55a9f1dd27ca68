// The per-file walk with its copies on a pool and its commits grouped, through the windowless
// driver in a process of its own: the same library as the one-by-one walk, a kill inside a group
// (before the renames, and after the group's lines are durable but before its sources go) that a
// resumed run completes with every file filed exactly once, and the sweep of staging files.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "driver_process.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "support/kill_sweep.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::photo_ingest {
namespace {

using namespace driver_process;
using namespace std::chrono_literals;

const char* const LIBRARY_ROOTS[] = {"Kestrix Photos", "Kestrix Quarantine", "Kestrix Messengers"};

std::string generate(const fs::path& src, int count) {
  const fs::path out = src.parent_path() / "gen.out";
  if (!run({driver(), "generate", "--dir", src.string(), "--count", std::to_string(count), "--size", "400x320"}, out))
    return test::read_file(out.string() + ".err");
  return "";
}

std::multiset<std::string> hashes_under(const fs::path& dir) {
  std::multiset<std::string> out;
  for (const fs::path& p : regular_files(dir))
    if (!is_staging(p)) out.insert(calc_sha256(p.string()));
  return out;
}

// Every file of the library (staging files aside), by hash.
std::multiset<std::string> library_hashes(const fs::path& dst) {
  std::multiset<std::string> out;
  for (const char* root : LIBRARY_ROOTS) out.merge(hashes_under(dst / root));
  return out;
}

std::vector<fs::path> staging_files(const fs::path& dst) {
  std::vector<fs::path> out;
  for (const char* root : LIBRARY_ROOTS)
    for (const fs::path& p : regular_files(dst / root))
      if (is_staging(p)) out.push_back(p);
  return out;
}

// (path inside the destination, hash) of every library file.
std::set<std::pair<std::string, std::string>> library_listing(const fs::path& dst) {
  std::set<std::pair<std::string, std::string>> out;
  for (const char* root : LIBRARY_ROOTS)
    for (const fs::path& p : regular_files(dst / root))
      out.emplace(fs::relative(p, dst).string(), calc_sha256(p.string()));
  return out;
}

TEST(PhotoGroupedCommit, ThePoolGivesTheSameLibraryAndJournalAsTheOneByOneWalk) {
  test::TempDir tmp;
  const fs::path src = tmp / "src";
  // One folder of photos with distinct dates, so both runs date them in the same order.
  ASSERT_EQ(generate(src, 100), "");
  // An exact duplicate and a sidecar: the duplicate goes through the serial steps, in order.
  fs::create_directories(src / "again");
  fs::copy_file(src / "card_000" / "IMG_0005.JPG", src / "again" / "IMG_0005.JPG");
  test::write_file(src / "card_000" / "IMG_0007.xmp", "<x:xmpmeta>7</x:xmpmeta>");
  // A library folder that already holds numbered names: both runs go on after them.
  for (const auto& [dst, workers] : {std::pair{tmp / "one", "1"}, std::pair{tmp / "pool", "4"}}) {
    SCOPED_TRACE(workers);
    const fs::path m = dst.string() + ".jsonl";
    ASSERT_TRUE(run({driver(), "run", "--src", src.string(), "--dst", dst.string(), "--manifest", m.string(), "--copy",
                     "--workers", workers},
                    dst.string() + ".out"))
        << test::read_file(dst.string() + ".out.err");
  }
  const auto one = library_listing(tmp / "one");
  const auto pool = library_listing(tmp / "pool");
  EXPECT_EQ(one.size(), 102u);
  EXPECT_EQ(one, pool);

  // The same lines (the pool's may come in another order: a group's lines go together).
  auto journal = [&](const fs::path& dst) {
    std::multiset<std::tuple<std::string, std::string, std::string>> out;
    for (const ManifestLine& l : manifest_lines(dst.string() + ".jsonl")) {
      out.emplace(l.original_src, fs::relative(l.final_dst, dst).string(), l.action);
    }
    return out;
  };
  const auto j_one = journal(tmp / "one");
  const auto j_pool = journal(tmp / "pool");
  EXPECT_EQ(j_one.size(), 102u);
  // The duplicate and its original have the same date: which of the two the library keeps may
  // differ, never what it holds, so the lines are compared without the duplicate pair's sources.
  auto without_pair = [&](std::multiset<std::tuple<std::string, std::string, std::string>> j) {
    for (auto it = j.begin(); it != j.end();) {
      const std::string& s = std::get<0>(*it);
      if (s.find("IMG_0005.JPG") != std::string::npos) it = j.erase(it);
      else ++it;
    }
    return j;
  };
  EXPECT_EQ(without_pair(j_one), without_pair(j_pool));
  EXPECT_EQ(test::read_file((tmp / "pool.out.err")).find("✖"), std::string::npos)
      << test::read_file(tmp / "pool.out.err");
}

// A moving run of 64 photos (60 and 4 exact copies of them) held inside a group commit at
// `step`, killed there, then resumed.
struct KilledRun {
  fs::path src, dst, m1, m2;
  std::multiset<std::string> source_hashes;
  std::vector<ManifestLine> before_kill;
};

void kill_inside_a_group(const test::TempDir& tmp, const char* step, KilledRun& k, const char* after_lines = "1") {
  k.src = tmp / "src";
  k.dst = tmp / "dst";
  k.m1 = tmp / "manifest_1.jsonl";
  k.m2 = tmp / "manifest_2.jsonl";
  ASSERT_EQ(generate(k.src, 60), "");
  // A quarter of the photos are screenshots (quarantined) and a quarter came with a messenger:
  // set aside, they are staged and committed in the same groups as the photos placed.
  std::vector<fs::path> photos = regular_files(k.src);
  std::sort(photos.begin(), photos.end());
  fs::create_directories(k.src / "Screenshots");
  fs::create_directories(k.src / "WhatsApp Images");
  for (std::size_t i = 0; i < photos.size(); ++i) {
    if (i % 4 == 1) fs::rename(photos[i], k.src / "Screenshots" / photos[i].filename());
    if (i % 4 == 3) fs::rename(photos[i], k.src / "WhatsApp Images" / photos[i].filename());
  }
  // Exact copies, dated as their originals: set aside as duplicates next to them in the walk.
  fs::create_directories(k.src / "again");
  for (std::size_t i : {0, 4, 8, 12}) fs::copy_file(photos[i], k.src / "again" / photos[i].filename());
  k.source_hashes = hashes_under(k.src);
  ASSERT_EQ(k.source_hashes.size(), 64u);
  const pid_t pid = start({driver(), "run", "--src", k.src.string(), "--dst", k.dst.string(), "--manifest",
                           k.m1.string(), "--workers", "4", "--hold-at", step, "--hold-after", after_lines},
                          tmp / "run1.out");
  ASSERT_GT(pid, 0);
  const bool held = wait_for_file(k.m1.string() + ".held", 120s);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  const int status = wait_exit(pid);
  ASSERT_TRUE(held) << test::read_file(tmp / "run1.out.err");
  ASSERT_TRUE(WIFSIGNALED(status));
  k.before_kill = manifest_lines(k.m1);
  ASSERT_LT(k.before_kill.size(), 64u);
}

// No file lost and no half-written file under a library name: every source hash is at its
// source or in the library, and every library name holds a whole source file.
void expect_nothing_lost(const fs::path& src, const fs::path& dst, const std::multiset<std::string>& source_hashes) {
  std::multiset<std::string> present = hashes_under(src);
  for (const std::string& h : library_hashes(dst)) {
    EXPECT_GE(source_hashes.count(h), 1u) << "a library file that is no source: " << h;
    present.insert(h);
  }
  for (const std::string& h : source_hashes) EXPECT_GE(present.count(h), 1u) << "lost: " << h;
}
void expect_nothing_lost(const KilledRun& k) { expect_nothing_lost(k.src, k.dst, k.source_hashes); }

// Every photo filed exactly once (an exact copy as often as it was at the sources); no source and
// no staging file left.
void expect_each_photo_filed_once(const fs::path& src, const fs::path& dst,
                                  const std::multiset<std::string>& source_hashes) {
  EXPECT_TRUE(regular_files(src).empty());
  const std::multiset<std::string> library = library_hashes(dst);
  EXPECT_EQ(library.size(), source_hashes.size());
  for (const std::string& h : source_hashes) EXPECT_EQ(library.count(h), source_hashes.count(h)) << h;
  EXPECT_TRUE(staging_files(dst).empty());
}

// The resumed run files the rest: sources empty, each photo exactly once in the library, and
// nothing journalled before the kill filed again.
void resume_and_expect_everything_filed_once(const test::TempDir& tmp, const KilledRun& k,
                                             const fs::path& users_file = {}) {
  ASSERT_TRUE(run({driver(), "run", "--src", k.src.string(), "--dst", k.dst.string(), "--manifest", k.m2.string(),
                   "--workers", "4", "--resume", "--resume-manifest", k.m1.string()},
                  tmp / "run2.out"))
      << test::read_file(tmp / "run2.out.err");
  expect_nothing_lost(k);
  EXPECT_TRUE(regular_files(k.src).empty());
  const std::multiset<std::string> library = library_hashes(k.dst);
  // An exact copy is in the library as often as it was at the sources (its original placed, the
  // copy set aside), never more.
  for (const std::string& h : k.source_hashes) EXPECT_EQ(library.count(h), k.source_hashes.count(h)) << h;
  EXPECT_EQ(library.size(), 64u);
  std::set<std::string> first;
  for (const ManifestLine& l : k.before_kill) first.insert(l.original_src);
  for (const ManifestLine& l : manifest_lines(k.m2)) EXPECT_EQ(first.count(l.original_src), 0u) << l.original_src;
  for (const fs::path& p : staging_files(k.dst)) EXPECT_EQ(p, users_file) << "a staging file stayed";
  EXPECT_EQ(test::read_file(tmp / "run2.out.err").find("✖"), std::string::npos) << test::read_file(tmp / "run2.out.err");
}

TEST(PhotoGroupedCommit, AKillAfterAGroupIsJournalledLeavesItsSourcesForTheResumeToFinish) {
  test::TempDir tmp;
  KilledRun k;
  kill_inside_a_group(tmp, "journalled", k);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GE(k.before_kill.size(), 2u);
  // Each journalled line's copy is complete in the library; the group's sources are still there
  // (a source goes only after its line is durable).
  std::size_t sources_left = 0;
  for (const ManifestLine& l : k.before_kill) {
    EXPECT_EQ(l.action, "moved_atomic");
    ASSERT_TRUE(fs::exists(l.final_dst)) << l.final_dst;
    EXPECT_GE(k.source_hashes.count(calc_sha256(l.final_dst)), 1u);
    if (fs::exists(l.original_src)) {
      ++sources_left;
      EXPECT_EQ(calc_sha256(l.original_src), calc_sha256(l.final_dst));
    }
  }
  EXPECT_GE(sources_left, 1u);
  expect_nothing_lost(k);
  resume_and_expect_everything_filed_once(tmp, k);
}

TEST(PhotoGroupedCommit, AKillBetweenTheRenamesAndTheLinesLeavesCopiesThatTheResumeJournalsOnce) {
  test::TempDir tmp;
  KilledRun k;
  kill_inside_a_group(tmp, "renamed", k, "0");  // in the first group
  ASSERT_FALSE(HasFatalFailure());
  // Copies under library names without lines; their sources are all still there.
  EXPECT_TRUE(k.before_kill.empty());
  EXPECT_GE(library_hashes(k.dst).size(), 1u);
  // Set-aside files among them (the messengers' come early in date order): the resume finds
  // those under their asked names too.
  EXPECT_GE(hashes_under(k.dst / "Kestrix Messengers").size(), 1u);
  EXPECT_EQ(hashes_under(k.src).size(), 64u);
  expect_nothing_lost(k);
  resume_and_expect_everything_filed_once(tmp, k);
  // The resumed run journalled what it found instead of copying it again.
  EXPECT_NE(test::read_file(tmp / "run2.out.err").find("♻️ Found the copy an interrupted run made of"), std::string::npos)
      << test::read_file(tmp / "run2.out.err");
}

// One kill point of a run that takes up the copies a killed run renamed into the library without
// lines: the first run is stopped for good between its first group's renames and its lines and
// killed; the second (a resume of the first, or a plain run) is killed right after its `n`-th
// change to the disk; a third, of the same form, ends the work. False when the second ran to its
// end without reaching the point.
bool adoption_killed_at(const fs::path& photos, int n, bool resume) {
  test::TempDir tmp;
  const fs::path src = tmp / "src", dst = tmp / "dst", logs = tmp / "logs";
  fs::create_directories(logs);
  fs::copy(photos, src, fs::copy_options::recursive);
  const std::multiset<std::string> source_hashes = hashes_under(src);
  const fs::path m1 = logs / "manifest_20260101_000001.jsonl";
  const pid_t first = start({driver(), "run", "--src", src.string(), "--dst", dst.string(), "--manifest", m1.string(),
                             "--mirror", "--workers", "2", "--hold-at", "renamed", "--hold-after", "0"},
                            tmp / "run1.out");
  EXPECT_GT(first, 0);
  if (first <= 0) return false;
  const bool held = wait_for_file(m1.string() + ".held", 120s);
  kill(first, SIGKILL);
  wait_exit(first);
  EXPECT_TRUE(held) << test::read_file(tmp / "run1.out.err");
  if (!held) return false;
  fs::remove(m1.string() + ".held");
  EXPECT_TRUE(lines_of(m1).empty());
  EXPECT_EQ(library_hashes(dst).size(), source_hashes.size());

  auto again = [&](const char* manifest_name) {
    std::vector<std::string> args = {driver(), "run", "--src", src.string(), "--dst", dst.string(), "--mirror",
                                     "--workers", "2", "--manifest"};
    if (resume) {
      for (const std::string& a : {m1.string(), std::string("--resume"), std::string("--resume-manifest"), m1.string()})
        args.push_back(a);
    } else {
      args.push_back((logs / manifest_name).string());
    }
    return args;
  };
  std::vector<std::string> second = again("manifest_20260101_000002.jsonl");
  second.push_back("--kill-after-change");
  second.push_back(std::to_string(n));
  const bool killed = killed_run(second, tmp / "run2.out");
  if (!killed) {
    // Run whole, the second run took every copy up instead of copying its photo again.
    EXPECT_NE(test::read_file(tmp / "run2.out.err").find("♻️ Found the copy an interrupted run made of"),
              std::string::npos);
  }
  // Right after the kill: every photo at its source or in the library, and only photos there.
  expect_nothing_lost(src, dst, source_hashes);
  if (killed) {
    EXPECT_TRUE(run(again("manifest_20260101_000003.jsonl"), tmp / "run3.out")) << test::read_file(tmp / "run3.out.err");
  }
  // Every photo filed exactly once, with one row.
  expect_each_photo_filed_once(src, dst, source_hashes);
  const std::multimap<std::string, Row> rows = catalog_rows(dst);
  for (const char* root : LIBRARY_ROOTS)
    for (const fs::path& p : regular_files(dst / root)) {
      if (is_staging(p)) continue;
      EXPECT_EQ(rows.count(p.string()), 1u) << p;
    }
  return killed;
}

TEST(PhotoGroupedCommit, ARunTakingUpUnjournalledCopiesKilledAtEveryChangeLosesNothingAndFilesEachPhotoOnce) {
  test::TempDir tmp;
  const fs::path photos = tmp / "photos";
  ASSERT_EQ(generate(photos, 4), "");
  // Two came with a messenger: their copies stand under the names they ask for.
  std::vector<fs::path> files = regular_files(photos);
  std::sort(files.begin(), files.end());
  fs::create_directories(photos / "WhatsApp Images");
  for (std::size_t i : {1, 3}) fs::rename(files[i], photos / "WhatsApp Images" / files[i].filename());
  for (const bool resume : {true, false}) {
    SCOPED_TRACE(resume ? "resumed" : "plain");
    const int points = test::kill_sweep::sweep([&](int n) {
      SCOPED_TRACE(n);
      return adoption_killed_at(photos, n, resume);
    }, 400);
    std::cout << (resume ? "resumed" : "plain") << " run taking up copies: " << points << " kill points" << std::endl;
    // At least a line and a source removal per photo.
    EXPECT_GE(points, 8);
    if (HasFailure()) break;
  }
}

// One kill point of a moving run whose photos are set aside from their early copies (a
// messenger's and a screenshot, copied early into the folders their routing gives them, and an
// exact copy of a photo, copied early into its dated folder and renamed from there into the
// duplicates' folder): killed right after its `n`-th change to the disk, then resumed. False when
// the run made fewer changes and ended by itself.
bool early_set_aside_killed_at(const fs::path& photos, int n) {
  test::TempDir tmp;
  const fs::path src = tmp / "src", dst = tmp / "dst", m1 = tmp / "manifest_1.jsonl", m2 = tmp / "manifest_2.jsonl";
  fs::copy(photos, src, fs::copy_options::recursive);
  const std::multiset<std::string> source_hashes = hashes_under(src);
  const bool killed = killed_run({driver(), "run", "--src", src.string(), "--dst", dst.string(), "--manifest",
                                  m1.string(), "--workers", "4", "--kill-after-change", std::to_string(n)},
                                 tmp / "run1.out");
  // Right after the kill: every photo at its source or in the library, and only photos there.
  expect_nothing_lost(src, dst, source_hashes);
  if (killed) {
    EXPECT_TRUE(run({driver(), "run", "--src", src.string(), "--dst", dst.string(), "--manifest", m2.string(),
                     "--workers", "4", "--resume", "--resume-manifest", m1.string()},
                    tmp / "run2.out"))
        << test::read_file(tmp / "run2.out.err");
  }
  // Every photo filed exactly once; no early copy left either.
  expect_each_photo_filed_once(src, dst, source_hashes);
  for (const fs::path& p : regular_files(dst))
    EXPECT_EQ(p.filename().string().find(".kestrix_early_"), std::string::npos) << p;
  EXPECT_EQ(hashes_under(dst / "Kestrix Quarantine" / "Exact_Duplicates").size(), 1u);
  return killed;
}

TEST(PhotoGroupedCommit, AMovingRunFilingSetAsidePhotosFromEarlyCopiesKilledAtEveryChangeLosesNothing) {
  test::TempDir tmp;
  const fs::path photos = tmp / "photos";
  ASSERT_EQ(generate(photos, 3), "");
  std::vector<fs::path> files = regular_files(photos);
  std::sort(files.begin(), files.end());
  fs::create_directories(photos / "WhatsApp Images");
  fs::create_directories(photos / "Screenshots");
  fs::create_directories(photos / "again");
  fs::rename(files[1], photos / "WhatsApp Images" / files[1].filename());
  fs::rename(files[2], photos / "Screenshots" / files[2].filename());
  fs::copy_file(files[0], photos / "again" / files[0].filename());
  const int points = test::kill_sweep::sweep([&](int n) {
    SCOPED_TRACE(n);
    return early_set_aside_killed_at(photos, n) && !HasFailure();
  }, 400);
  std::cout << "moving run filing set-aside photos from early copies: " << points << " kill points" << std::endl;
  // At least a copy, a rename and a line per photo.
  EXPECT_GE(points, 12);
}

// One kill point of a moving run over two photos, the first with its sidecar: killed right after
// its `n`-th change to the disk, then resumed or (the resume declined) run plainly into the same
// library. False when the run made fewer changes and ended by itself. A sidecar whose move the
// kill cut is finished, never filed again among the orphan sidecars: each source ends in the
// library exactly once.
bool sidecar_killed_at(const fs::path& photos, int n, bool resume) {
  test::TempDir tmp;
  const fs::path src = tmp / "src", dst = tmp / "dst", logs = tmp / "logs";
  fs::create_directories(logs);
  const fs::path m1 = logs / "manifest_20260101_000001.jsonl", m2 = logs / "manifest_20260101_000002.jsonl";
  fs::copy(photos, src, fs::copy_options::recursive);
  const std::multiset<std::string> source_hashes = hashes_under(src);
  const bool killed = killed_run({driver(), "run", "--src", src.string(), "--dst", dst.string(), "--manifest",
                                  m1.string(), "--mirror", "--kill-after-change", std::to_string(n)},
                                 tmp / "run1.out");
  expect_nothing_lost(src, dst, source_hashes);
  if (killed) {
    std::vector<std::string> again = {driver(), "run", "--src", src.string(), "--dst", dst.string(), "--mirror",
                                      "--manifest"};
    if (resume) {
      for (const std::string& a : {m1.string(), std::string("--resume"), std::string("--resume-manifest"), m1.string()})
        again.push_back(a);
    } else {
      again.push_back(m2.string());
    }
    EXPECT_TRUE(run(again, tmp / "run2.out")) << test::read_file(tmp / "run2.out.err");
  }
  // Once: beside its photo, or among the orphan sidecars when the kill came after its photo had
  // left and before its own move began (it then has no photo to join), never in both.
  expect_each_photo_filed_once(src, dst, source_hashes);
  return killed;
}

TEST(PhotoGroupedCommit, AMovingRunKilledAtEveryChangeFilesAPhotosSidecarExactlyOnce) {
  test::TempDir tmp;
  const fs::path photos = tmp / "photos";
  ASSERT_EQ(generate(photos, 2), "");
  std::vector<fs::path> files = regular_files(photos);
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  test::write_file(files[0].parent_path() / (files[0].stem().string() + ".xmp"), "<x:xmpmeta>rating 4</x:xmpmeta>");
  for (const bool resume : {true, false}) {
    SCOPED_TRACE(resume ? "resumed" : "resume declined");
    const int points = test::kill_sweep::sweep([&](int n) {
      SCOPED_TRACE(n);
      return sidecar_killed_at(photos, n, resume) && !HasFailure();
    }, 400);
    std::cout << (resume ? "resumed" : "declined") << " run over a photo with its sidecar: " << points << " kill points"
              << std::endl;
    // At least a copy, a line and a source removal per file.
    EXPECT_GE(points, 9);
    if (HasFailure()) break;
  }
}

TEST(PhotoGroupedCommit, AJournalledCopySwappedForOtherBytesOfItsSizeBeforeAResumeIsFiledAgain) {
  test::TempDir tmp;
  KilledRun k;
  kill_inside_a_group(tmp, "journalled", k);
  ASSERT_FALSE(HasFatalFailure());
  // A line of the held group whose source is still there: its library file is replaced by
  // other bytes of the same size.
  const ManifestLine* swapped = nullptr;
  for (const ManifestLine& l : k.before_kill)
    if (fs::exists(l.original_src) && fs::exists(l.final_dst)) swapped = &l;
  ASSERT_NE(swapped, nullptr);
  const std::string bytes = test::read_file(swapped->original_src);
  std::string other = bytes;
  for (std::size_t i = 100; i < other.size(); i += 97) other[i] = static_cast<char>(other[i] ^ 0x5a);
  ASSERT_EQ(other.size(), bytes.size());
  fs::remove(swapped->final_dst);
  test::write_file(swapped->final_dst, other);
  const std::string kept_hash = calc_sha256(swapped->original_src);

  ASSERT_TRUE(run({driver(), "run", "--src", k.src.string(), "--dst", k.dst.string(), "--manifest", k.m2.string(),
                   "--workers", "4", "--resume", "--resume-manifest", k.m1.string()},
                  tmp / "run2.out"))
      << test::read_file(tmp / "run2.out.err");
  // The source is not taken for filed: it is filed again, and every photo is in the library as
  // often as it was at the sources; the swapped-in file is left where it is.
  EXPECT_TRUE(regular_files(k.src).empty());
  const std::multiset<std::string> library = library_hashes(k.dst);
  for (const std::string& h : k.source_hashes) EXPECT_EQ(library.count(h), k.source_hashes.count(h)) << h;
  EXPECT_EQ(library.count(kept_hash), k.source_hashes.count(kept_hash));
  EXPECT_EQ(test::read_file(swapped->final_dst), other);
  bool filed_again = false;
  for (const ManifestLine& l : manifest_lines(k.m2)) filed_again = filed_again || l.original_src == swapped->original_src;
  EXPECT_TRUE(filed_again);
}

TEST(PhotoGroupedCommit, AKillWithAGroupStagedLeavesStagingFilesThatTheNextRunSweeps) {
  test::TempDir tmp;
  KilledRun k;
  kill_inside_a_group(tmp, "staged", k);
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<fs::path> leftovers = staging_files(k.dst);
  ASSERT_GE(leftovers.size(), 1u);
  // The held group's staging files are complete before its renames (later files may be part
  // way), and what each holds is the beginning of a source that is still there.
  std::size_t complete = 0;
  std::vector<std::string> sources;
  for (const fs::path& s : regular_files(k.src)) sources.push_back(test::read_file(s));
  for (const fs::path& p : leftovers) {
    complete += k.source_hashes.count(calc_sha256(p.string()));
    const std::string bytes = test::read_file(p);
    bool at_a_source = false;
    for (const std::string& s : sources) at_a_source = at_a_source || s.compare(0, bytes.size(), bytes) == 0;
    EXPECT_TRUE(at_a_source) << p;
  }
  EXPECT_GE(complete, 1u);
  expect_nothing_lost(k);
  // A user's file with a staging name, whose bytes are nowhere else, stays.
  const fs::path users = leftovers.front().parent_path() / "notes.txt.staging_2147483000_7.tmp";
  test::write_file(users, "the only copy of a note");
  resume_and_expect_everything_filed_once(tmp, k, users);
  ASSERT_TRUE(fs::exists(users));
  EXPECT_EQ(test::read_file(users), "the only copy of a note");
}

TEST(PhotoGroupedCommit, TheSweepRemovesOnlyDeadStagingFilesWhoseBytesAreAtASource) {
  test::TempDir tmp;
  const fs::path src = tmp / "src", dst = tmp / "dst";
  ASSERT_EQ(generate(src, 3), "");
  const fs::path photo = src / "card_000" / "IMG_0001.JPG";
  const std::string bytes = test::read_file(photo);
  const fs::path folder = dst / "Kestrix Photos" / "2001";
  fs::create_directories(folder);
  const fs::path dead_half = folder / "photo_2001_01_01_000001.jpg.staging_2147483000_11.tmp";
  const fs::path dead_empty = folder / "photo_2001_01_01_000002.jpg.staging_2147483000_12.tmp";
  const fs::path dead_foreign = folder / "photo_2001_01_01_000003.jpg.staging_2147483000_13.tmp";
  const fs::path live = folder / ("photo_2001_01_01_000004.jpg.staging_" + std::to_string(getpid()) + "_14.tmp");
  const fs::path odd_name = folder / "photo.jpg.staging_12x_15.tmp";
  const fs::path link = folder / "photo_2001_01_01_000005.jpg.staging_2147483000_16.tmp";
  // Past the first 8 KiB, where the sweep meets the sources whose first 8 KiB are the same: a
  // leftover that goes on as its source does, and one that differs later.
  const fs::path dead_long = folder / "photo_2001_01_01_000006.jpg.staging_2147483000_17.tmp";
  const fs::path dead_late_change = folder / "photo_2001_01_01_000007.jpg.staging_2147483000_18.tmp";
  ASSERT_GT(bytes.size(), 12000u);
  std::string changed_late = bytes.substr(0, 12000);
  changed_late[10000] = static_cast<char>(changed_late[10000] ^ 0x5a);
  test::write_file(dead_half, bytes.substr(0, bytes.size() / 2));
  test::write_file(dead_empty, "");
  test::write_file(dead_foreign, bytes.substr(0, 100) + "changed");
  test::write_file(dead_long, bytes.substr(0, 12000));
  test::write_file(dead_late_change, changed_late);
  test::write_file(live, bytes);
  test::write_file(odd_name, bytes);
  fs::create_symlink(photo, link);
  ASSERT_TRUE(run({driver(), "run", "--src", src.string(), "--dst", dst.string(), "--manifest",
                   (tmp / "m.jsonl").string(), "--copy", "--workers", "4"},
                  tmp / "r.out"))
      << test::read_file(tmp / "r.out.err");
  EXPECT_FALSE(fs::exists(dead_half));
  EXPECT_FALSE(fs::exists(dead_empty));
  EXPECT_TRUE(fs::exists(dead_foreign));
  EXPECT_FALSE(fs::exists(dead_long));
  EXPECT_TRUE(fs::exists(dead_late_change));
  EXPECT_TRUE(fs::exists(live));  // a running process's (here the test's own id)
  EXPECT_TRUE(fs::exists(odd_name));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::read_file(photo), bytes);
}

}  // namespace
}  // namespace kestrix::photo_ingest

namespace kestrix::photo_ingest {
namespace {

TEST(PhotoGroupedCommit, TheSweepTakesAJournalledFileAsTheCopyOfItsStagingFile) {
  test::TempDir tmp;
  const fs::path src = tmp / "src", dst = tmp / "dst";
  ASSERT_EQ(generate(src, 2), "");
  ASSERT_TRUE(run({driver(), "run", "--src", src.string(), "--dst", dst.string(), "--manifest",
                   (tmp / "m1.jsonl").string(), "--workers", "4"},
                  tmp / "r1.out"))
      << test::read_file(tmp / "r1.out.err");
  const std::vector<ManifestLine> filed = manifest_lines(tmp / "m1.jsonl");
  ASSERT_EQ(filed.size(), 2u);
  ASSERT_TRUE(regular_files(src).empty());
  // Beside a journalled photo (its source moved away): a dead staging file of its first bytes.
  const fs::path photo = filed[0].final_dst;
  const std::string bytes = test::read_file(photo);
  const fs::path stale = photo.string() + ".staging_2147483000_21.tmp";
  test::write_file(stale, bytes.substr(0, 5000));
  // Beside a file of the user's that no run journalled: the same, kept.
  const fs::path mine = photo.parent_path() / "mine.jpg";
  test::write_file(mine, bytes);
  const fs::path mine_stale = mine.string() + ".staging_2147483000_22.tmp";
  test::write_file(mine_stale, bytes.substr(0, 5000));
  // A later run with nothing new to file sweeps the first only.
  fs::create_directories(src);
  ASSERT_TRUE(run({driver(), "run", "--src", src.string(), "--dst", dst.string(), "--manifest",
                   (tmp / "m2.jsonl").string(), "--workers", "4"},
                  tmp / "r2.out"))
      << test::read_file(tmp / "r2.out.err");
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(mine_stale));
  EXPECT_EQ(test::read_file(photo), bytes);
  EXPECT_EQ(test::read_file(mine), bytes);
}

}  // namespace
}  // namespace kestrix::photo_ingest
