// A line planted on the library drive never makes a music run remove or move a file: neither a
// line appended to the history copy of a genuine manifest that moves a library song into the
// album-duplicates bucket, where a copy of it was planted (the song would leave the library in
// favour of the planted copy), nor a new manifest in the history folder journalling a source this
// run collects as a move killed before its source went. In a copying and in a moving run, and in
// a run killed anywhere (kill -9 at its n-th change of the disk) and run again, the song and the
// source stay, with their rows as a run without the planted line leaves them.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kestrix/ingest/run_journal/run_manifest.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "support/driver_process.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {
namespace {

using namespace driver_process;

const std::string& driver() {
  static const std::string path = KESTRIX_CINEMA_AUDIO_DRIVER;
  return path;
}

struct PlantCase {
  const char* name;
  bool copy;          // the run that reads the planted line copies (else it moves)
  bool from_library;  // a library song "moved" into the album-duplicates bucket (else a source's move)
};

struct Library {
  fs::path src, dst, logs;
  fs::path victim;       // the file the planted line would remove
  fs::path victim_copy;  // the file it names as holding the same bytes
  std::string victim_hash;
  std::multiset<std::string> source_hashes;
};

// A genuine copying run of ten songs (its manifest in the log folder, mirrored into the history
// folder), then three more songs for the next run to file.
void make_library(const TempDir& tmp, Library& lib, bool from_library) {
  lib.src = tmp / "src";
  lib.dst = tmp / "dst";
  lib.logs = tmp / "logs";
  fs::create_directories(lib.logs);
  ASSERT_TRUE(run({driver(), "generate", "--profile", "music", "--dir", (lib.src / "a").string(), "--count", "10"},
                  tmp / "gen1.out"));
  const fs::path m1 = lib.logs / "manifest_20260101_000001.jsonl";
  ASSERT_TRUE(run({driver(), "run", "--profile", "music", "--src", lib.src.string(), "--dst", lib.dst.string(),
                   "--manifest", m1.string(), "--copy"},
                  tmp / "run1.out"))
      << read_file(tmp / "run1.out.err");
  const std::vector<ManifestLine> lines = manifest_lines(m1);
  ASSERT_FALSE(lines.empty());
  const ManifestLine& filed = lines.front();
  ASSERT_TRUE(fs::exists(filed.final_dst));
  if (from_library) {
    // Someone with access to the library drive puts a copy of a library song into the bucket.
    lib.victim = filed.final_dst;
    lib.victim_copy = lib.dst / "Kestrix Quarantine" / "Music_Album_Duplicates" / "Album" /
                      fs::path(filed.final_dst).filename();
    fs::create_directories(lib.victim_copy.parent_path());
    fs::copy_file(lib.victim, lib.victim_copy);
  } else {
    lib.victim = filed.original_src;
    lib.victim_copy = filed.final_dst;
  }
  lib.victim_hash = calc_sha256(lib.victim.string());
  // Three songs of other bytes for the next run.
  ASSERT_TRUE(run({driver(), "generate", "--profile", "music", "--dir", (tmp / "more").string(), "--count", "13"},
                  tmp / "gen2.out"));
  fs::create_directories(lib.src / "b");
  fs::copy(tmp / "more" / "Artist 1", lib.src / "b" / "Artist 1", fs::copy_options::recursive);
  lib.source_hashes = hashes_under(lib.src);
}

void plant(const Library& lib, bool from_library) {
  const std::string line =
      run_journal::manifest_entry_line(1767225600.0, lib.victim.string(), lib.victim_copy.string(), "moved_atomic");
  const fs::path history = lib.dst / "Kestrix History";
  // The appended line makes the history copy the larger one, the copy that is read.
  const fs::path target = from_library ? history / "manifest_20260101_000001.jsonl"
                                       : history / "manifest_20260101_000009.jsonl";
  std::ofstream(target, std::ios::app | std::ios::binary) << line;
}

std::vector<std::string> run_args(const Library& lib, const std::string& manifest_name, bool copy) {
  std::vector<std::string> args = {driver(), "run", "--profile", "music", "--src", lib.src.string(), "--dst",
                                   lib.dst.string(), "--manifest", (lib.logs / manifest_name).string()};
  if (copy) args.push_back("--copy");
  return args;
}

void expect_planted_line_acted_on_nothing(const Library& lib, bool copy) {
  ASSERT_TRUE(fs::exists(lib.victim)) << "the planted line removed " << lib.victim;
  EXPECT_EQ(calc_sha256(lib.victim.string()), lib.victim_hash);
  EXPECT_TRUE(fs::exists(lib.victim_copy));
  // The library song keeps its row; the planted copy gets none.
  const std::multimap<std::string, Row> rows = catalog_rows(lib.dst);
  if (fs::path(lib.victim).string().find("Kestrix Media") != std::string::npos) {
    EXPECT_EQ(rows.count(lib.victim.string()), 1u);
    EXPECT_EQ(rows.count(lib.victim_copy.string()), 0u);
  }
  std::multiset<std::string> everywhere = hashes_under(lib.src);
  for (const fs::path& root : {lib.dst / "Kestrix Media", lib.dst / "Kestrix Quarantine"})
    for (const std::string& h : hashes_under(root)) everywhere.insert(h);
  for (const std::string& h : lib.source_hashes) EXPECT_GE(everywhere.count(h), 1u) << "lost: " << h;
  if (copy) {
    EXPECT_EQ(hashes_under(lib.src), lib.source_hashes) << "a copying run removed a source";
  }
}

// Rows as (source relative to the tree, hash, status), and the kept files' hashes.
struct Outcome {
  std::multiset<std::tuple<std::string, std::string, std::string>> rows;
  std::multiset<std::string> kept;
  std::set<std::string> sources;
};

Outcome outcome_of(const Library& lib, const fs::path& root) {
  Outcome o;
  for (const auto& [final_dst, row] : catalog_rows(lib.dst))
    o.rows.insert({fs::relative(row.file_path, root).string(), row.sha256, row.status});
  for (const fs::path& d : {lib.dst / "Kestrix Media", lib.dst / "Kestrix Quarantine"})
    for (const std::string& h : hashes_under(d)) o.kept.insert(h);
  for (const fs::path& p : regular_files(lib.src)) o.sources.insert(fs::relative(p, root).string());
  return o;
}

const PlantCase CASES[] = {
    {"copying run, a library song moved into the bucket", true, true},
    {"copying run, a source's interrupted move", true, false},
    {"moving run, a library song moved into the bucket", false, true},
    {"moving run, a source's interrupted move", false, false},
};

TEST(PlantedMusicReconcileLines, APlantedLineMovesNothingAndTheRunEndsAsItWouldWithoutIt) {
  for (const PlantCase& c : CASES) {
    SCOPED_TRACE(c.name);
    TempDir clean_tmp, planted_tmp;
    Library clean, planted;
    make_library(clean_tmp, clean, c.from_library);
    make_library(planted_tmp, planted, c.from_library);
    ASSERT_FALSE(HasFatalFailure());
    plant(planted, c.from_library);
    ASSERT_TRUE(run(run_args(clean, "manifest_20260101_000002.jsonl", c.copy), clean_tmp / "run2.out"));
    ASSERT_TRUE(run(run_args(planted, "manifest_20260101_000002.jsonl", c.copy), planted_tmp / "run2.out"));
    const std::string log = read_file(planted_tmp / "run2.out.err");
    EXPECT_EQ(log.find("Finished an interrupted move"), std::string::npos) << log;
    expect_planted_line_acted_on_nothing(planted, c.copy);
    const Outcome expected = outcome_of(clean, clean_tmp.path()), got = outcome_of(planted, planted_tmp.path());
    EXPECT_EQ(got.rows, expected.rows);
    EXPECT_EQ(got.sources, expected.sources);
    // (Both trees hold the copy put into the bucket; only one has the line.)
    EXPECT_EQ(got.kept, expected.kept);
  }
}

// The run that reads the planted line killed at its n-th change (every third), then run again.
TEST(PlantedMusicReconcileLines, ARunKilledAnywhereThenRunAgainNeverActsOnThePlantedLine) {
  for (const PlantCase& c : CASES) {
    SCOPED_TRACE(c.name);
    int killed = 0;
    for (int n = 1; n < 400; n += 3) {
      SCOPED_TRACE("kill after change " + std::to_string(n));
      TempDir tmp;
      Library lib;
      make_library(tmp, lib, c.from_library);
      ASSERT_FALSE(HasFatalFailure());
      plant(lib, c.from_library);
      std::vector<std::string> args = run_args(lib, "manifest_20260101_000002.jsonl", c.copy);
      args.push_back("--kill-after-change");
      args.push_back(std::to_string(n));
      const pid_t pid = start(args, tmp / "run2.out");
      ASSERT_GT(pid, 0);
      const int status = wait_exit(pid);
      if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(tmp / "run2.out.err");
        expect_planted_line_acted_on_nothing(lib, c.copy);
        break;
      }
      ++killed;
      expect_planted_line_acted_on_nothing(lib, c.copy);
      ASSERT_TRUE(run(run_args(lib, "manifest_20260101_000003.jsonl", c.copy), tmp / "run3.out"))
          << read_file(tmp / "run3.out.err");
      expect_planted_line_acted_on_nothing(lib, c.copy);
    }
    EXPECT_GT(killed, 3);
  }
}

}  // namespace
}  // namespace kestrix::test
