// A music run killed inside a tag write, once the write's line (with the edited copy's size and
// SHA-256) is durable and before the edited copy replaced the song: the edited copy stands beside
// the song as a staging file. A resumed run, a plain run and a revert of the killed run each
// leave no staging file; the song keeps its bytes (in the library, or back at its source).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestrix/platform/spawn.hpp"
#include "kestrix/undo_engine/rollback_revert_worker.hpp"
#include "support/driver_process.hpp"
#include "support/recording_revert_sink.hpp"
#include "support/scoped_tool_time_limit.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {
namespace {

using namespace driver_process;
using namespace std::chrono_literals;

const std::string& driver() {
  static const std::string path = KESTRIX_CINEMA_AUDIO_DRIVER;
  return path;
}

// 35 s of a quiet tone as a small MP3 without tags.
void make_mp3(const fs::path& p) {
  fs::create_directories(p.parent_path());
  const auto ffmpeg = platform::find_executable_on_path("ffmpeg", std::getenv("PATH") ? std::getenv("PATH") : "");
  ASSERT_TRUE(ffmpeg.has_value()) << "ffmpeg is not installed";
  platform::RunOptions options;
  options.timeout = PATIENT_TOOL_TIME_LIMIT;
  const platform::RunResult r =
      platform::run({*ffmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "sine=frequency=440:duration=35:sample_rate=8000", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "16k",
                     "-map_metadata", "-1", p.string()},
                    options);
  ASSERT_TRUE(!r.timed_out && r.status && r.status->success()) << r.err;
}

std::vector<fs::path> staging_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const fs::path& p : regular_files(dir))
    if (is_staging(p)) out.push_back(p);
  return out;
}

enum class After { resume, rerun, revert };

TEST(CinemaAudioTagWriteKills, AKilledTagWriteLeavesNoStagingCopyAfterAResumeARerunOrARevert) {
  struct Case {
    const char* name;
    After after;
  };
  const Case cases[] = {{"resume", After::resume}, {"re-run", After::rerun}, {"revert", After::revert}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path src = tmp / "src", dst = tmp / "dst", logs = tmp / "logs";
    fs::create_directories(logs);
    const fs::path m1 = logs / "manifest_20260101_000001.jsonl", m2 = logs / "manifest_20260101_000002.jsonl";
    const fs::path song = src / "Singer" / "Album" / "01 - untagged ballad.mp3";
    make_mp3(song);
    const std::string original = calc_sha256(song.string());

    const pid_t pid = start({driver(), "run", "--profile", "music", "--src", src.string(), "--dst", dst.string(),
                             "--manifest", m1.string(), "--hold-at", "tag-line", "--hold-after", "1"},
                            tmp / "run1.out");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_file(m1.string() + ".held", 120s)) << read_file(tmp / "run1.out.err");
    kill(pid, SIGKILL);
    wait_exit(pid);
    fs::remove(m1.string() + ".held");
    // The kill left the journalled edited copy beside the song.
    const std::vector<fs::path> left = staging_files(dst);
    ASSERT_EQ(left.size(), 1u);
    const std::vector<ManifestLine> lines = manifest_lines(m1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.back().action, "audio_tags_written");
    EXPECT_EQ(left.front().parent_path(), fs::path(lines.back().final_dst).parent_path());
    EXPECT_NE(calc_sha256(left.front().string()), original);

    switch (c.after) {
      case After::resume:
        EXPECT_TRUE(run({driver(), "run", "--profile", "music", "--src", src.string(), "--dst", dst.string(),
                         "--manifest", m1.string(), "--resume", "--resume-manifest", m1.string()},
                        tmp / "run2.out"))
            << read_file(tmp / "run2.out.err");
        break;
      case After::rerun:
        EXPECT_TRUE(run({driver(), "run", "--profile", "music", "--src", src.string(), "--dst", dst.string(),
                         "--manifest", m2.string()},
                        tmp / "run2.out"))
            << read_file(tmp / "run2.out.err");
        break;
      case After::revert: {
        undo::RevertContext context;
        context.manifest_path = m1.string();
        context.all_paths = std::vector<std::string>{m1.string(), (dst / "Kestrix History" / m1.filename()).string()};
        context.dst_root_key = dst.string();
        context.private_log_dir = m1.parent_path().string();  // the run's own copy is in its log folder
        const auto sink = run_worker(context);
        ASSERT_EQ(sink->finished.size(), 1u);
        EXPECT_EQ(sink->finished.front().errors, 0);
        break;
      }
    }
    EXPECT_TRUE(staging_files(dst).empty()) << staging_files(dst).front();
    if (c.after == After::revert) {
      ASSERT_TRUE(fs::exists(song));
      EXPECT_EQ(calc_sha256(song.string()), original);
    } else {
      EXPECT_FALSE(fs::exists(song));
      EXPECT_TRUE(fs::exists(lines.front().final_dst));
    }
  }
}

}  // namespace
}  // namespace kestrix::test
