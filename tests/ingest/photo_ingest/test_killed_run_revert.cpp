// A moving photo ingest killed with SIGKILL while a group of staged copies waits for its renames
// (and early copies of photos further on wait for the walk), then reverted by the session revert
// of the interrupted run: every photo is back at its source with its bytes, and the library holds
// no staging file of the run, hidden early copies included.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "driver_process.hpp"
#include "quiet_revert_host.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::photo_ingest {
namespace {

using namespace driver_process;
using namespace std::chrono_literals;

constexpr int PHOTOS = 60;

std::vector<fs::path> staging_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const fs::path& p : regular_files(dir))
    if (is_staging(p)) out.push_back(p);
  return out;
}

TEST(PhotoKilledRunRevert, TheSessionRevertOfAKilledRunLeavesNoStagingFileInTheLibrary) {
  for (const int after : {4, 20}) {
    SCOPED_TRACE(fmt::format("held after {} lines", after));
    test::TempDir tmp;
    const fs::path src = tmp / "src", dst = tmp / "dst", logs = tmp / "logs";
    fs::create_directories(logs);
    const fs::path m1 = logs / "manifest_20260101_000001.jsonl";
    ASSERT_TRUE(run({driver(), "generate", "--dir", src.string(), "--count", std::to_string(PHOTOS), "--size",
                     "400x320"},
                    tmp / "gen.out"));
    std::map<std::string, std::string> hash_of;
    for (const fs::path& p : regular_files(src)) hash_of[p.string()] = calc_sha256(p.string());

    const pid_t pid = start({driver(), "run", "--src", src.string(), "--dst", dst.string(), "--manifest", m1.string(),
                             "--mirror", "--workers", "3", "--hold-at", "staged", "--hold-after",
                             std::to_string(after)},
                            tmp / "run1.out");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_file(m1.string() + ".held", 120s)) << test::read_file(tmp / "run1.out.err");
    kill(pid, SIGKILL);
    wait_exit(pid);
    fs::remove(m1.string() + ".held");
    // The kill left the staged group (and any early copies) in the library.
    const std::size_t left = staging_files(dst).size();
    EXPECT_GT(left, 0u);
    std::cout << fmt::format("held after {} lines: {} line(s), {} staging file(s) left", after, lines_of(m1).size(),
                             left)
              << std::endl;

    QuietRevertHost host;
    const session_revert::SessionRevertOutcome outcome =
        revert_photo_batch(m1.string(), dst.string(), logs.string(), host);
    EXPECT_EQ(outcome.errors, 0);
    EXPECT_FALSE(outcome.whole_revert_failure.has_value());

    const std::vector<fs::path> still = staging_files(dst);
    EXPECT_TRUE(still.empty()) << still.size() << " staging file(s) left, e.g. " << still.front();
    for (const auto& [path, hash] : hash_of) {
      ASSERT_TRUE(fs::exists(path)) << path;
      EXPECT_EQ(calc_sha256(path), hash) << path;
    }
    EXPECT_TRUE(regular_files(dst / "Kestrix Photos").empty());
  }
}

}  // namespace
}  // namespace kestrix::photo_ingest
