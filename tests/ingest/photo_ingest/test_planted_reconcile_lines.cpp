// A line planted on the library drive (a new manifest in the library's "Kestrix History" folder,
// or a line appended to the history copy of a genuine manifest, which then is the larger copy and
// the one read) never makes a photo run remove or move a file: neither a copying nor a moving run
// "finishes an interrupted move" for it. The planted run ends with the rows, library and sources of
// the same run without the planted line, and a run killed anywhere (kill -9 at its n-th change of
// the disk) and run again leaves the planted line's source and library file where they are.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "driver_process.hpp"
#include "kestrix/ingest/run_journal/run_manifest.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::photo_ingest {
namespace {

using namespace driver_process;
using namespace std::chrono_literals;

struct PlantCase {
  const char* name;
  bool copy;      // the run that reads the planted line copies (else it moves)
  bool appended;  // appended to the history copy of the genuine manifest (else a new manifest there)
};

// What a run leaves: the sources (path -> hash), the rows (source, hash, status), the kept files' hashes.
struct Outcome {
  std::map<std::string, std::string> sources;
  std::multiset<std::tuple<std::string, std::string, std::string>> rows;
  std::multiset<std::string> kept;
  bool operator==(const Outcome&) const = default;
};

Outcome outcome_of(const fs::path& src, const fs::path& dst) {
  Outcome o;
  for (const fs::path& p : regular_files(src)) o.sources[p.string()] = calc_sha256(p.string());
  for (const auto& [final_dst, row] : catalog_rows(dst)) o.rows.insert({row.file_path, row.sha256, row.status});
  for (const fs::path& root : {dst / "Kestrix Photos", dst / "Kestrix Quarantine"})
    for (const fs::path& p : regular_files(root))
      if (!is_staging(p)) o.kept.insert(calc_sha256(p.string()));
  return o;
}

struct Library {
  fs::path src, dst, logs, victim, victim_copy;
  std::string victim_hash;
  std::multiset<std::string> source_hashes;
};

// Four photos and three more, made once: every tree of a test gets the same bytes.
const fs::path& seed_photos() {
  static const test::TempDir seed;
  static const bool made = [] {
    return run({driver(), "generate", "--dir", (seed / "a").string(), "--count", "4", "--size", "400x320"},
               seed / "gen1.out") &&
           run({driver(), "generate", "--dir", (seed / "b").string(), "--count", "3", "--size", "320x240"},
               seed / "gen2.out");
  }();
  EXPECT_TRUE(made);
  return seed.path();
}

// A genuine copying run of the four photos (its manifest in the log folder, mirrored into the
// history folder), then three more photos for the next run to file.
void make_library(const test::TempDir& tmp, Library& lib) {
  lib.src = tmp / "src";
  lib.dst = tmp / "dst";
  lib.logs = tmp / "logs";
  fs::create_directories(lib.logs);
  fs::create_directories(lib.src);
  fs::copy(seed_photos() / "a", lib.src / "a", fs::copy_options::recursive);
  const fs::path m1 = lib.logs / "manifest_20260101_000001.jsonl";
  ASSERT_TRUE(run({driver(), "run", "--src", lib.src.string(), "--dst", lib.dst.string(), "--manifest", m1.string(),
                   "--mirror", "--copy", "--workers", "2"},
                  tmp / "run1.out"))
      << test::read_file(tmp / "run1.out.err");
  const std::vector<ManifestLine> lines = manifest_lines(m1);
  ASSERT_FALSE(lines.empty());
  lib.victim = lines.front().original_src;
  lib.victim_copy = lines.front().final_dst;
  ASSERT_TRUE(fs::exists(lib.victim));
  ASSERT_TRUE(fs::exists(lib.victim_copy));
  lib.victim_hash = calc_sha256(lib.victim.string());
  fs::copy(seed_photos() / "b", lib.src / "b", fs::copy_options::recursive);
  lib.source_hashes = hashes_under(lib.src);
}

// The planted line: the library's copy of a source the next run collects again, journalled as a
// move that was killed before its source went.
void plant(const Library& lib, bool appended) {
  const std::string line =
      run_journal::manifest_entry_line(1767225600.0, lib.victim.string(), lib.victim_copy.string(), "moved_atomic");
  const fs::path history = lib.dst / "Kestrix History";
  const fs::path target = appended ? history / "manifest_20260101_000001.jsonl" : history / "manifest_20260101_000009.jsonl";
  std::ofstream(target, std::ios::app | std::ios::binary) << line;
}

std::vector<std::string> run_args(const Library& lib, const std::string& manifest_name, bool copy) {
  std::vector<std::string> args = {driver(), "run", "--src", lib.src.string(), "--dst", lib.dst.string(),
                                   "--manifest", (lib.logs / manifest_name).string(), "--mirror", "--workers", "2"};
  if (copy) args.push_back("--copy");
  return args;
}

// Nothing the planted line names was touched, and no source's bytes were lost.
void expect_planted_line_acted_on_nothing(const Library& lib, bool copy) {
  ASSERT_TRUE(fs::exists(lib.victim)) << "the planted line's source was removed: " << lib.victim;
  EXPECT_EQ(calc_sha256(lib.victim.string()), lib.victim_hash);
  EXPECT_TRUE(fs::exists(lib.victim_copy));
  std::multiset<std::string> everywhere = hashes_under(lib.src);
  for (const fs::path& root : {lib.dst / "Kestrix Photos", lib.dst / "Kestrix Quarantine"})
    for (const std::string& h : hashes_under(root)) everywhere.insert(h);
  for (const std::string& h : lib.source_hashes) EXPECT_GE(everywhere.count(h), 1u) << "lost: " << h;
  if (copy) {
    EXPECT_EQ(hashes_under(lib.src), lib.source_hashes) << "a copying run removed a source";
  }
}

const PlantCase CASES[] = {
    {"copying run, new manifest in the history folder", true, false},
    {"copying run, line appended to the history copy", true, true},
    {"moving run, new manifest in the history folder", false, false},
    {"moving run, line appended to the history copy", false, true},
};

TEST(PlantedReconcileLines, APlantedLineMovesNothingAndTheRunEndsAsItWouldWithoutIt) {
  for (const PlantCase& c : CASES) {
    SCOPED_TRACE(c.name);
    test::TempDir clean_tmp, planted_tmp;
    Library clean, planted;
    make_library(clean_tmp, clean);
    make_library(planted_tmp, planted);
    ASSERT_FALSE(HasFatalFailure());
    plant(planted, c.appended);
    ASSERT_TRUE(run(run_args(clean, "manifest_20260101_000002.jsonl", c.copy), clean_tmp / "run2.out"));
    ASSERT_TRUE(run(run_args(planted, "manifest_20260101_000002.jsonl", c.copy), planted_tmp / "run2.out"));
    const std::string log = test::read_file(planted_tmp / "run2.out.err");
    EXPECT_EQ(log.find("Finished an interrupted move"), std::string::npos) << log;
    expect_planted_line_acted_on_nothing(planted, c.copy);
    // The same rows, library and sources as the clean run (paths made relative to each tree).
    auto relative = [](Outcome o, const fs::path& root) {
      std::map<std::string, std::string> sources;
      for (auto& [p, h] : o.sources) sources[fs::relative(p, root).string()] = h;
      o.sources = std::move(sources);
      std::multiset<std::tuple<std::string, std::string, std::string>> rows;
      for (const auto& [p, h, s] : o.rows) rows.insert({fs::relative(p, root).string(), h, s});
      o.rows = std::move(rows);
      return o;
    };
    const Outcome expected = relative(outcome_of(clean.src, clean.dst), clean_tmp.path());
    const Outcome got = relative(outcome_of(planted.src, planted.dst), planted_tmp.path());
    EXPECT_EQ(got.sources, expected.sources);
    EXPECT_EQ(got.rows, expected.rows);
    EXPECT_EQ(got.kept, expected.kept);
  }
}

// The run that reads the planted line killed at its n-th change (every third), then run again.
TEST(PlantedReconcileLines, ARunKilledAnywhereThenRunAgainNeverActsOnThePlantedLine) {
  for (const PlantCase& c : CASES) {
    SCOPED_TRACE(c.name);
    int killed = 0;
    for (int n = 1; n < 400; n += 3) {
      SCOPED_TRACE("kill after change " + std::to_string(n));
      test::TempDir tmp;
      Library lib;
      make_library(tmp, lib);
      ASSERT_FALSE(HasFatalFailure());
      plant(lib, c.appended);
      std::vector<std::string> args = run_args(lib, "manifest_20260101_000002.jsonl", c.copy);
      args.push_back("--kill-after-change");
      args.push_back(std::to_string(n));
      const pid_t pid = start(args, tmp / "run2.out");
      ASSERT_GT(pid, 0);
      const int status = wait_exit(pid);
      const bool was_killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      if (!was_killed) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::read_file(tmp / "run2.out.err");
        expect_planted_line_acted_on_nothing(lib, c.copy);
        break;
      }
      ++killed;
      expect_planted_line_acted_on_nothing(lib, c.copy);
      ASSERT_TRUE(run(run_args(lib, "manifest_20260101_000003.jsonl", c.copy), tmp / "run3.out"))
          << test::read_file(tmp / "run3.out.err");
      // (The run again may finish the killed run's own interrupted moves: those lines are this
      // computer's.)
      expect_planted_line_acted_on_nothing(lib, c.copy);
    }
    EXPECT_GT(killed, 3);
  }
}

}  // namespace
}  // namespace kestrix::photo_ingest
