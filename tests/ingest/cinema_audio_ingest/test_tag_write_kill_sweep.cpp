// Music runs whose songs get their tags written (artist and title guessed from their names),
// killed with SIGKILL right after each change they make to the disk, in turn, then resumed (even
// points) or run again plainly (odd points), moving and copying: every song in the library has
// exactly one row (a song whose tags were written is known by the edited bytes its tag line names,
// not by the bytes its filing line placed), no song is filed a second time, no staging file is
// left, a moving run leaves no source and a copying run every source as it was.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestrix/platform/spawn.hpp"
#include "support/driver_process.hpp"
#include "support/kill_sweep.hpp"
#include "support/scoped_tool_time_limit.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {
namespace {

using namespace driver_process;

constexpr int SONGS = 3;

const std::string& driver() {
  static const std::string path = KESTRIX_CINEMA_AUDIO_DRIVER;
  return path;
}

// A few seconds of a tone of `frequency` as a small MP3 without tags.
void make_mp3(const fs::path& p, int frequency) {
  fs::create_directories(p.parent_path());
  const auto ffmpeg = platform::find_executable_on_path("ffmpeg", std::getenv("PATH") ? std::getenv("PATH") : "");
  ASSERT_TRUE(ffmpeg.has_value()) << "ffmpeg is not installed";
  platform::RunOptions options;
  options.timeout = PATIENT_TOOL_TIME_LIMIT;
  const platform::RunResult r = platform::run(
      {*ffmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
       fmt::format("sine=frequency={}:duration=4:sample_rate=8000", frequency), "-ac", "1", "-c:a", "libmp3lame",
       "-b:a", "16k", "-map_metadata", "-1", p.string()},
      options);
  ASSERT_TRUE(!r.timed_out && r.status && r.status->success()) << r.err;
}

struct Figures {
  int points = 0;
  int without_row = 0;   // library songs without a row
  int extra_rows = 0;    // library songs with more than one
  int filed_twice = 0;   // library songs beyond one per source
  int staging_left = 0;
  int sources_wrong = 0; // a moving run's source left, a copying run's source gone or changed
};

// One kill point; false when the run made fewer changes than `n` and ended by itself.
bool killed_at(const fs::path& made, int n, bool copy_only, Figures& fig) {
  TempDir tmp;
  const fs::path src = tmp / "src", dst = tmp / "dst", logs = tmp / "logs";
  fs::create_directories(logs);
  fs::copy(made, src, fs::copy_options::recursive);
  std::map<std::string, std::string> sources;  // path -> SHA-256
  for (const fs::path& p : regular_files(src)) sources[p.string()] = calc_sha256(p.string());
  const fs::path m1 = logs / "manifest_20260101_000001.jsonl", m2 = logs / "manifest_20260101_000002.jsonl";
  std::vector<std::string> first = {driver(), "run", "--profile", "music", "--src", src.string(), "--dst",
                                    dst.string(), "--manifest", m1.string(), "--kill-after-change", std::to_string(n)};
  if (copy_only) first.push_back("--copy");
  const pid_t pid = start(first, tmp / "run1.out");
  EXPECT_GT(pid, 0);
  if (pid <= 0) return false;
  const int status = wait_exit(pid);
  if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(tmp / "run1.out.err");
    return false;
  }
  const bool resume = n % 2 == 0;
  std::vector<std::string> again = {driver(), "run", "--profile", "music", "--src", src.string(), "--dst",
                                    dst.string(), "--manifest", (resume ? m1 : m2).string()};
  if (copy_only) again.push_back("--copy");
  if (resume) {
    again.push_back("--resume");
    again.push_back("--resume-manifest");
    again.push_back(m1.string());
  }
  EXPECT_TRUE(run(again, tmp / "run2.out")) << read_file(tmp / "run2.out.err");

  ++fig.points;
  const std::multimap<std::string, Row> rows = catalog_rows(dst);
  int songs = 0;
  for (const fs::path& p : regular_files(dst / "Kestrix Media")) {
    if (is_staging(p) || p.extension() != ".mp3") continue;
    ++songs;
    const std::size_t n_rows = rows.count(p.string());
    fig.without_row += n_rows == 0 ? 1 : 0;
    fig.extra_rows += n_rows > 1 ? 1 : 0;
    EXPECT_EQ(n_rows, 1u) << p;
  }
  for (const fs::path& p : regular_files(dst)) fig.staging_left += is_staging(p) ? 1 : 0;
  fig.filed_twice += songs > SONGS ? songs - SONGS : 0;
  EXPECT_EQ(songs, SONGS);
  for (const auto& [path, sha] : sources) {
    const bool kept = fs::exists(path) && calc_sha256(path) == sha;
    const bool right = copy_only ? kept : !fs::exists(path);
    fig.sources_wrong += right ? 0 : 1;
    EXPECT_TRUE(right) << path;
  }
  return true;
}

void sweep(bool copy_only) {
  TempDir made;
  for (int i = 0; i < SONGS; ++i) {
    make_mp3(made / "files" / "Singer" / "Album" / fmt::format("{:02d} - untagged ballad {}.mp3", i + 1, i),
             300 + 110 * i);
  }
  Figures fig;
  kill_sweep::sweep([&](int n) {
    SCOPED_TRACE(fmt::format("{} run killed after change {}", copy_only ? "copying" : "moving", n));
    return killed_at(made / "files", n, copy_only, fig);
  });
  std::cout << fmt::format("tag-writing music {}: {} kill points | without row {} extra rows {} filed twice {} "
                           "staging {} sources wrong {}",
                           copy_only ? "copy" : "move", fig.points, fig.without_row, fig.extra_rows, fig.filed_twice,
                           fig.staging_left, fig.sources_wrong)
            << std::endl;
  EXPECT_GT(fig.points, 4 * SONGS);
  EXPECT_EQ(fig.without_row, 0);
  EXPECT_EQ(fig.extra_rows, 0);
  EXPECT_EQ(fig.filed_twice, 0);
  EXPECT_EQ(fig.staging_left, 0);
  EXPECT_EQ(fig.sources_wrong, 0);
}

TEST(CinemaAudioTagWriteKillSweep, AMovingRunKilledAnywhereLeavesEverySongWithOneRow) { sweep(false); }
TEST(CinemaAudioTagWriteKillSweep, ACopyingRunKilledAnywhereFilesNoSongTwice) { sweep(true); }

}  // namespace
}  // namespace kestrix::test
