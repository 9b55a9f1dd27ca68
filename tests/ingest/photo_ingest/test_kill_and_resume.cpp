// A moving photo ingest in a process of its own, killed with SIGKILL halfway and then resumed
// from its catalog and manifest: no file is lost, no half-written file carries a library name,
// what was journalled before the kill is not filed again, and the rest is filed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver_process.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "support/temp_dir.hpp"


namespace kestrix::photo_ingest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using driver_process::is_staging;
using driver_process::lines_of;
using driver_process::regular_files;
using driver_process::start;
using driver_process::wait_exit;

// original_src of every complete manifest line.
std::vector<std::string> manifest_sources(const fs::path& p) {
  std::vector<std::string> out;
  for (const driver_process::ManifestLine& line : driver_process::manifest_lines(p)) out.push_back(line.original_src);
  return out;
}

TEST(PhotoIngestKill, AKilledMovingIngestResumesWithoutLosingOrRefilingAFile) {
  test::TempDir tmp;
  const std::string driver = KESTRIX_PHOTO_INGEST_DRIVER;
  const fs::path src = tmp / "src", dst = tmp / "dst", m1 = tmp / "manifest_1.jsonl", m2 = tmp / "manifest_2.jsonl";
  ASSERT_EQ(wait_exit(start({driver, "generate", "--dir", src.string(), "--count", "60", "--size", "400x320"},
                            tmp / "gen.out")),
            0);
  // Sidecars for a few photos.
  for (int i : {3, 17, 41, 58}) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.xmp", i);
    std::ofstream(src / "card_000" / name) << "<x:xmpmeta>" << i << "</x:xmpmeta>";
  }
  std::multiset<std::string> source_hashes;
  std::size_t sources = 0;
  for (const fs::path& p : regular_files(src)) {
    source_hashes.insert(calc_sha256(p.string()));
    ++sources;
  }
  ASSERT_EQ(sources, 64u);

  // First run, killed once some files are journalled.
  const pid_t pid = start({driver, "run", "--src", src.string(), "--dst", dst.string(), "--manifest", m1.string(),
                           "--delay-ms", "30"},
                          tmp / "run1.out");
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (lines_of(m1).size() < 20 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  const int status = wait_exit(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << test::read_file(tmp / "run1.out.err");
  const std::vector<std::string> before_kill = manifest_sources(m1);
  ASSERT_GE(before_kill.size(), 20u);
  ASSERT_LT(before_kill.size(), 64u) << "the run finished before the kill";

  auto check_nothing_lost = [&](const char* when) {
    SCOPED_TRACE(when);
    std::multiset<std::string> present;
    for (const fs::path& root : {src, dst / "Kestrix Photos", dst / "Kestrix Quarantine", dst / "Kestrix Messengers"}) {
      for (const fs::path& p : regular_files(root)) {
        if (is_staging(p)) continue;
        const std::string h = calc_sha256(p.string());
        // No half-written file under a library name: every name holds a whole source file.
        EXPECT_EQ(source_hashes.count(h) != 0, true) << p;
        present.insert(h);
      }
    }
    for (const std::string& h : source_hashes) EXPECT_GE(present.count(h), source_hashes.count(h)) << h;
  };
  check_nothing_lost("after the kill");

  // The resumed run.
  const pid_t pid2 = start({driver, "run", "--src", src.string(), "--dst", dst.string(), "--manifest", m2.string(),
                            "--resume", "--resume-manifest", m1.string()},
                           tmp / "run2.out");
  ASSERT_GT(pid2, 0);
  const int status2 = wait_exit(pid2);
  ASSERT_TRUE(WIFEXITED(status2) && WEXITSTATUS(status2) == 0) << test::read_file(tmp / "run2.out.err");
  check_nothing_lost("after the resume");

  const std::vector<std::string> after = manifest_sources(m2);
  const std::set<std::string> first(before_kill.begin(), before_kill.end());
  for (const std::string& s : after) EXPECT_EQ(first.count(s), 0u) << "filed again: " << s;
  EXPECT_GE(before_kill.size() + after.size(), 64u);
  // The rest was filed: the sources are empty, the library holds every file exactly once (a
  // sidecar whose move the kill cut is finished beside its photo, never filed again).
  EXPECT_TRUE(regular_files(src).empty());
  std::multiset<std::string> library;
  for (const fs::path& root : {dst / "Kestrix Photos", dst / "Kestrix Quarantine", dst / "Kestrix Messengers"})
    for (const fs::path& p : regular_files(root))
      if (!is_staging(p)) library.insert(calc_sha256(p.string()));
  EXPECT_EQ(library.size(), source_hashes.size());
  for (const std::string& h : source_hashes) EXPECT_EQ(library.count(h), source_hashes.count(h)) << h;
  EXPECT_EQ(test::read_file(tmp / "run2.out.err").find("✖"), std::string::npos) << test::read_file(tmp / "run2.out.err");
  // The catalog equals the library: every row names a file that is there, every media file of
  // the library (sidecars travel with their photo) has its row.
  const std::multimap<std::string, driver_process::Row> rows = driver_process::catalog_rows(dst);
  for (const auto& [final_dst, row] : rows) EXPECT_TRUE(fs::is_regular_file(final_dst)) << "row of a gone file: " << final_dst;
  for (const fs::path& root : {dst / "Kestrix Photos", dst / "Kestrix Quarantine", dst / "Kestrix Messengers"}) {
    for (const fs::path& p : regular_files(root)) {
      if (is_staging(p) || p.extension() == ".xmp") continue;
      EXPECT_EQ(rows.count(p.string()), 1u) << "a library file without its one row: " << p;
    }
  }
}

}  // namespace
}  // namespace kestrix::photo_ingest
