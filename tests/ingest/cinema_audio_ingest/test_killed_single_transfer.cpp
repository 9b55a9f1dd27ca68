// Moving music and movie runs, which transfer one file at a time, killed with SIGKILL right after
// each change they make to the disk, in turn, then resumed or run again plainly: every file is
// kept once (no numbered twin beside a copy the killed run renamed into place), no source and no
// staging file is left; then the batches are reverted (the second, then the killed one) and every
// file is back at its source with its bytes and its modification time.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestrix/undo_engine/rollback_revert_worker.hpp"
#include "support/driver_process.hpp"
#include "support/kill_sweep.hpp"
#include "support/recording_revert_sink.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {
namespace {

using namespace driver_process;

constexpr int FILES = 3;

const std::string& driver() {
  static const std::string path = KESTRIX_CINEMA_AUDIO_DRIVER;
  return path;
}

struct Original {
  std::string sha;
  struct timespec mtime {};
};

void revert(const fs::path& manifest, const fs::path& dst) {
  if (!fs::exists(manifest)) return;
  undo::RevertContext context;
  context.manifest_path = manifest.string();
  context.all_paths = std::vector<std::string>{manifest.string(), (dst / "Kestrix History" / manifest.filename()).string()};
  context.dst_root_key = dst.string();
  context.private_log_dir = manifest.parent_path().string();
  const auto sink = run_worker(context);
  ASSERT_EQ(sink->finished.size(), 1u) << manifest;
  EXPECT_EQ(sink->finished.front().errors, 0) << manifest;
}

// One kill point; false when the run made fewer changes than `n` and ended by itself.
bool killed_at(const std::string& profile, const fs::path& made, int n, bool resume) {
  TempDir tmp;
  const fs::path src = tmp / "src", dst = tmp / "dst", logs = tmp / "logs";
  fs::create_directories(logs);
  fs::copy(made, src, fs::copy_options::recursive);
  std::map<std::string, Original> originals;  // by source path
  for (const fs::path& p : regular_files(src)) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    originals[p.string()] = {calc_sha256(p.string()), st.st_mtim};
  }
  const fs::path m1 = logs / "manifest_20260101_000001.jsonl", m2 = logs / "manifest_20260101_000002.jsonl";
  const pid_t pid = start({driver(), "run", "--profile", profile, "--src", src.string(), "--dst", dst.string(),
                           "--manifest", m1.string(), "--kill-after-change", std::to_string(n)},
                          tmp / "run1.out");
  EXPECT_GT(pid, 0);
  if (pid <= 0) return false;
  const int status = wait_exit(pid);
  if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(tmp / "run1.out.err");
    return false;
  }

  std::vector<std::string> again = {driver(), "run", "--profile", profile, "--src", src.string(), "--dst",
                                    dst.string(), "--manifest", (resume ? m1 : m2).string()};
  if (resume) {
    again.push_back("--resume");
    again.push_back("--resume-manifest");
    again.push_back(m1.string());
  }
  EXPECT_TRUE(run(again, tmp / "run2.out")) << read_file(tmp / "run2.out.err");
  EXPECT_TRUE(regular_files(src).empty());
  std::multiset<std::string> kept;
  for (const fs::path& p : regular_files(dst / "Kestrix Media")) {
    EXPECT_FALSE(is_staging(p)) << p;
    kept.insert(calc_sha256(p.string()));
  }
  for (const auto& [path, o] : originals) EXPECT_EQ(kept.count(o.sha), 1u) << "kept copies of " << path;
  EXPECT_EQ(kept.size(), originals.size());

  revert(m2, dst);
  revert(m1, dst);
  for (const auto& [path, o] : originals) {
    EXPECT_TRUE(fs::exists(path)) << path;
    if (!fs::exists(path)) continue;
    EXPECT_EQ(calc_sha256(path), o.sha) << path;
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(st.st_mtim.tv_sec == o.mtime.tv_sec && st.st_mtim.tv_nsec == o.mtime.tv_nsec)
        << "reverted source " << path;
  }
  EXPECT_EQ(regular_files(src).size(), originals.size());
  EXPECT_TRUE(regular_files(dst / "Kestrix Media").empty());
  return true;
}

void sweep(const std::string& profile, bool resume) {
  TempDir made;
  ASSERT_TRUE(run({driver(), "generate", "--profile", profile, "--dir", (made / "files").string(), "--count",
                   std::to_string(FILES)},
                  made / "gen.out"));
  // The sweep stops at the first point that fails, so that one fault is reported once.
  const int points = kill_sweep::sweep([&](int n) {
    SCOPED_TRACE(fmt::format("{} killed after change {}, then {}", profile, n, resume ? "resumed" : "run again"));
    return killed_at(profile, made / "files", n, resume) && !::testing::Test::HasFailure();
  });
  std::cout << fmt::format("{} {}: {} kill points", profile, resume ? "resumed" : "run again", points) << std::endl;
  EXPECT_GT(points, 2 * FILES);
}

TEST(CinemaAudioSingleTransferKills, MusicKilledAtEveryChangeIsFiledOnceThenRevertedWhole) {
  sweep("music", false);
  sweep("music", true);
}

TEST(CinemaAudioSingleTransferKills, MoviesKilledAtEveryChangeAreFiledOnceThenRevertedWhole) {
  sweep("movies", false);
  sweep("movies", true);
}

}  // namespace
}  // namespace kestrix::test
