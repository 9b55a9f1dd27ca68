// A moving photo ingest killed with SIGKILL right after each change it makes to the disk, in
// turn, committing in groups or one file at a time (the single-file transfer of the music and
// movie passes), then run again (plainly, or resuming the killed run's manifest) and reverted (the
// second batch, then the killed one). Right after
// the kill every photo under its library name has the modification time its source had; after
// the second run every photo is in the library once, with its bytes and that time; after the
// reverts every photo is back at its source once, with that time too.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "driver_process.hpp"
#include "quiet_revert_host.hpp"
#include "support/kill_sweep.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::photo_ingest {
namespace {

using namespace driver_process;
using namespace std::chrono_literals;

constexpr int PHOTOS = 3;

struct Original {
  std::string sha;
  struct timespec atime {}, mtime {};
};

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string shown(const struct timespec& t) { return fmt::format("{}.{:09d}", t.tv_sec, t.tv_nsec); }

struct stat status_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

void revert(const fs::path& manifest, const fs::path& dst, const fs::path& logs) {
  if (!fs::exists(manifest)) return;
  QuietRevertHost host;
  const session_revert::SessionRevertOutcome outcome =
      revert_photo_batch(manifest.string(), dst.string(), logs.string(), host);
  EXPECT_EQ(outcome.errors, 0) << manifest;
  EXPECT_FALSE(outcome.whole_revert_failure.has_value()) << manifest;
}

// One kill point; false when the run made fewer changes than `n` and ended by itself.
// How the run commits and how it is taken up again after its kill.
struct Form {
  bool one_by_one = false;
  bool resume = false;
};

bool killed_at(const fs::path& photos, int n, Form form) {
  test::TempDir tmp;
  const fs::path src = tmp / "src", dst = tmp / "dst", logs = tmp / "logs";
  fs::create_directories(logs);
  fs::copy(photos, src, fs::copy_options::recursive);
  std::map<std::string, Original> originals;  // by source path
  std::map<std::string, Original> by_content;
  int i = 0;
  for (const fs::path& p : regular_files(src)) {
    Original o;
    o.sha = calc_sha256(p.string());
    // Old times with a fraction of a second, so that neither a copy's own time nor a rounding
    // passes for them; given after the read above.
    o.mtime = {1500000000 - 86400 * 17 * i, 123456789 + i};
    o.atime = {1500000000 - 86400 * 5 * i + 3600, 987654321 - i};
    const struct timespec times[2] = {o.atime, o.mtime};
    EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
    originals[p.string()] = o;
    by_content[o.sha] = o;
    ++i;
  }
  const fs::path m1 = logs / "manifest_20260101_000001.jsonl", m2 = logs / "manifest_20260101_000002.jsonl";
  std::vector<std::string> first = {driver(), "run", "--src", src.string(), "--dst", dst.string(), "--manifest",
                                    m1.string(), "--mirror", "--kill-after-change", std::to_string(n)};
  std::vector<std::string> again = {driver(), "run", "--src", src.string(), "--dst", dst.string(), "--manifest",
                                    (form.resume ? m1 : m2).string(), "--mirror"};
  if (form.resume) {
    again.push_back("--resume");
    again.push_back("--resume-manifest");
    again.push_back(m1.string());
  }
  if (form.one_by_one) {
    first.push_back("--one-by-one");
    again.push_back("--one-by-one");
  }
  if (!killed_run(first, tmp / "run1.out")) return false;

  // What the kill left under library names, looked at before anything reads it.
  for (const fs::path& p : regular_files(dst / "Kestrix Photos")) {
    if (is_staging(p)) continue;
    const struct stat st = status_of(p);
    const auto o = by_content.find(calc_sha256(p.string()));
    if (o == by_content.end()) {
      ADD_FAILURE() << "a library file holds none of the photos: " << p;
      continue;
    }
    EXPECT_TRUE(same_time(st.st_mtim, o->second.mtime))
        << "modification time after the kill " << p << ": " << shown(st.st_mtim) << " for " << shown(o->second.mtime);
  }

  EXPECT_TRUE(run(again, tmp / "run2.out")) << test::read_file(tmp / "run2.out.err");
  EXPECT_TRUE(regular_files(src).empty());
  std::multiset<std::string> filed;
  for (const fs::path& p : regular_files(dst / "Kestrix Photos")) {
    EXPECT_FALSE(is_staging(p)) << p;
    const std::string sha = calc_sha256(p.string());
    filed.insert(sha);
    const auto o = by_content.find(sha);
    if (o == by_content.end()) {
      ADD_FAILURE() << "a library file holds none of the photos: " << p;
      continue;
    }
    EXPECT_TRUE(same_time(status_of(p).st_mtim, o->second.mtime)) << "library file " << p;
  }
  EXPECT_EQ(filed.size(), originals.size());
  EXPECT_EQ(std::set<std::string>(filed.begin(), filed.end()).size(), originals.size());

  revert(m2, dst, logs);
  revert(m1, dst, logs);
  for (const auto& [path, o] : originals) {
    EXPECT_TRUE(fs::exists(path)) << path;
    if (!fs::exists(path)) continue;
    EXPECT_EQ(calc_sha256(path), o.sha) << path;
    EXPECT_TRUE(same_time(status_of(path).st_mtim, o.mtime)) << "reverted source " << path;
  }
  EXPECT_EQ(regular_files(src).size(), originals.size());
  EXPECT_TRUE(regular_files(dst / "Kestrix Photos").empty());
  return true;
}

// Kills the run after every change in turn; the number of points swept.
int sweep_every_point(Form form) {
  test::TempDir made;
  EXPECT_TRUE(run({driver(), "generate", "--dir", (made / "photos").string(), "--count", std::to_string(PHOTOS),
                   "--size", "400x320"},
                  made / "gen.out"));
  // The sweep stops at the first point that fails, so that one fault is reported once.
  const int points = test::kill_sweep::sweep([&](int n) {
    SCOPED_TRACE(fmt::format("killed after change {}", n));
    return killed_at(made / "photos", n, form) && !::testing::Test::HasFailure();
  });
  std::cout << fmt::format("{} kill points", points) << std::endl;
  return points;
}

TEST(PhotoTransferKilled, EveryPhotoIsFiledOnceWithItsTimeAndRevertedWithIt) { EXPECT_GT(sweep_every_point({}), 10); }

// The transfer of one file at a time journals each name before its rename: killed between the
// two, the re-run files the photo under that same name, never beside a copy no line names.
TEST(PhotoTransferKilled, OneFileAtATimeEveryPhotoIsFiledOnceWithItsTimeAndRevertedWithIt) {
  EXPECT_GT(sweep_every_point({true, false}), 10);
}

// Resumed, a line whose photo was never renamed into the library names no committed file: the
// photo is filed under that name, not passed over at its source.
TEST(PhotoTransferKilled, OneFileAtATimeResumedEveryPhotoIsFiledOnceWithItsTimeAndRevertedWithIt) {
  EXPECT_GT(sweep_every_point({true, true}), 10);
}

}  // namespace
}  // namespace kestrix::photo_ingest
