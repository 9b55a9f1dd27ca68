// Moving music and movie runs killed at each of their moves into quarantine (exact duplicates,
// empty files, and in the artist-only layout the edition a better one replaced in the library),
// where the move's line is durable and its source not yet removed, then resumed or run again
// plainly: every file in the library and in quarantine has exactly one row, every
// row names an existing file, no source is left beside the copy that stands for it, and no
// content is kept twice.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "support/driver_process.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {
namespace {

using namespace driver_process;
using namespace std::chrono_literals;

constexpr int FILES = 12;
constexpr int DUPLICATES = 3;
constexpr int TINY = 2;
constexpr int QUARANTINE_MOVES = DUPLICATES + TINY;
constexpr int EDITIONS = 3;

// What a sweep generates and runs.
struct Sweep {
  std::string profile;
  std::vector<std::string> generate;  // the generator's options beyond the count
  std::vector<std::string> run;       // the runs' options beyond the folders
  int quarantine_moves = 0;
  // The runs after the kill set aside what the killed one did not reach. Editions are compared
  // within one run only: a later run files the better edition of a song the killed run had
  // filed beside it.
  bool later_runs_set_aside = true;
};

Sweep set_aside_sweep(const std::string& profile) {
  return {profile, {"--duplicates", std::to_string(DUPLICATES), "--tiny", std::to_string(TINY)}, {}, QUARANTINE_MOVES};
}

const std::string& driver() {
  static const std::string path = KESTRIX_CINEMA_AUDIO_DRIVER;
  return path;
}

std::string lower_ext(const fs::path& p) {
  std::string e = p.extension().string();
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return e;
}

// What a library holds after a killed run and the runs after it (all zero when it holds).
struct LibraryFigures {
  std::size_t sources_left = 0;   // source files still in place (every run moves)
  std::size_t filed_twice = 0;    // contents kept more often than the sources held them
  std::size_t lost = 0;           // source contents kept nowhere
  std::size_t without_row = 0;    // library and quarantine files without a row
  std::size_t extra_rows = 0;     // ... with more than one
  std::size_t rows_to_nothing = 0;
  std::size_t staging_left = 0;
  std::size_t quarantined = 0;    // files in quarantine (not a fault: what was set aside)
  bool ok() const {
    return sources_left == 0 && filed_twice == 0 && lost == 0 && without_row == 0 && extra_rows == 0 &&
           rows_to_nothing == 0 && staging_left == 0;
  }
  std::string text() const {
    return fmt::format("sources left {} twice {} lost {} without row {} extra rows {} rows to nothing {} staging {} "
                       "quarantined {}",
                       sources_left, filed_twice, lost, without_row, extra_rows, rows_to_nothing, staging_left,
                       quarantined);
  }
};

LibraryFigures library_figures(const std::string& profile, const fs::path& src, const fs::path& dst,
                               const std::multiset<std::string>& source_hashes) {
  LibraryFigures fig;
  fig.sources_left = regular_files(src).size();
  const ExtSet& media = profile == "music" ? AUDIO_EXTS : VIDEO_EXTS;
  const std::multimap<std::string, Row> rows = catalog_rows(dst);
  std::multiset<std::string> kept;
  for (const fs::path& root : {dst / "Kestrix Media", dst / "Kestrix Quarantine"}) {
    for (const fs::path& p : regular_files(root)) {
      if (is_staging(p)) continue;
      kept.insert(calc_sha256(p.string()));
      if (media.count(lower_ext(p)) == 0) continue;
      const std::size_t n = rows.count(p.string());
      fig.without_row += n == 0 ? 1 : 0;
      fig.extra_rows += n > 1 ? 1 : 0;
      if (root.filename() == "Kestrix Quarantine") ++fig.quarantined;
    }
  }
  for (const fs::path& p : regular_files(dst)) fig.staging_left += is_staging(p) ? 1 : 0;
  for (auto it = kept.begin(); it != kept.end(); it = kept.upper_bound(*it))
    fig.filed_twice += kept.count(*it) > source_hashes.count(*it) ? kept.count(*it) - source_hashes.count(*it) : 0;
  for (auto it = source_hashes.begin(); it != source_hashes.end(); it = source_hashes.upper_bound(*it))
    fig.lost += kept.count(*it) < source_hashes.count(*it) ? source_hashes.count(*it) - kept.count(*it) : 0;
  for (const auto& [final_dst, row] : rows) fig.rows_to_nothing += fs::exists(final_dst) ? 0 : 1;
  return fig;
}

// Kills a run held after the line of its `move`-th move into quarantine, then resumes it and runs
// once more plainly (`resume`), or runs again plainly at once.
LibraryFigures killed_at_quarantine_move(const Sweep& sweep, int move, bool resume) {
  const std::string& profile = sweep.profile;
  TempDir tmp;
  const fs::path src = tmp / "src", dst = tmp / "dst", logs = tmp / "logs";
  fs::create_directories(logs);
  const fs::path m1 = logs / "manifest_20260101_000001.jsonl", m2 = logs / "manifest_20260101_000002.jsonl";
  std::vector<std::string> generate = {driver(), "generate", "--profile", profile, "--dir", src.string(), "--count",
                                       std::to_string(FILES)};
  generate.insert(generate.end(), sweep.generate.begin(), sweep.generate.end());
  EXPECT_TRUE(run(generate, tmp / "gen.out"));
  const std::multiset<std::string> source_hashes = hashes_under(src);
  auto run_args = [&](const fs::path& manifest) {
    std::vector<std::string> args = {driver(), "run", "--profile", profile, "--src", src.string(), "--dst",
                                     dst.string(), "--manifest", manifest.string()};
    args.insert(args.end(), sweep.run.begin(), sweep.run.end());
    return args;
  };
  std::vector<std::string> killed = run_args(m1);
  for (const std::string a : {"--hold-at", "quarantine", "--hold-after"}) killed.push_back(a);
  killed.push_back(std::to_string(move));
  const pid_t pid = start(killed, tmp / "run1.out");
  EXPECT_GT(pid, 0);
  if (pid <= 0) return {};
  EXPECT_TRUE(wait_for_file(m1.string() + ".held", 120s)) << read_file(tmp / "run1.out.err");
  kill(pid, SIGKILL);
  wait_exit(pid);
  fs::remove(m1.string() + ".held");
  // The kill left the source beside its quarantine copy.
  const std::vector<ManifestLine> lines = manifest_lines(m1);
  EXPECT_FALSE(lines.empty());
  if (!lines.empty()) {
    EXPECT_NE(lines.back().final_dst.find("Kestrix Quarantine"), std::string::npos);
    EXPECT_TRUE(fs::exists(lines.back().original_src));
    EXPECT_TRUE(fs::exists(lines.back().final_dst));
  }

  std::vector<std::vector<std::string>> runs;
  if (resume) {
    runs.push_back(run_args(m1));
    for (const std::string& a : {std::string("--resume"), std::string("--resume-manifest"), m1.string()})
      runs.back().push_back(a);
  }
  runs.push_back(run_args(m2));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const fs::path out = tmp / fmt::format("run{}.out", i + 2);
    EXPECT_TRUE(run(runs[i], out)) << read_file(out.string() + ".err");
  }
  return library_figures(profile, src, dst, source_hashes);
}

void every_quarantine_move(const Sweep& sweep) {
  for (const bool resume : {true, false}) {
    for (int move = 1; move <= sweep.quarantine_moves; ++move) {
      SCOPED_TRACE(fmt::format("{} killed at quarantine move {} then {}", sweep.profile, move,
                               resume ? "resumed" : "run again"));
      const LibraryFigures f = killed_at_quarantine_move(sweep, move, resume);
      std::cout << fmt::format("{} move {} {}: {}", sweep.profile, move, resume ? "resume" : "re-run", f.text())
                << std::endl;
      EXPECT_TRUE(f.ok()) << f.text();
      EXPECT_EQ(f.quarantined, static_cast<std::size_t>(sweep.later_runs_set_aside ? sweep.quarantine_moves : move))
          << f.text();
    }
  }
}

TEST(CinemaAudioQuarantineKills, MusicRunsKilledAtEachQuarantineMoveEndWithOneRowPerFileAndNoSourceLeft) {
  every_quarantine_move(set_aside_sweep("music"));
}

TEST(CinemaAudioQuarantineKills, MovieRunsKilledAtEachQuarantineMoveEndWithOneRowPerFileAndNoSourceLeft) {
  every_quarantine_move(set_aside_sweep("movies"));
}

// The artist-only layout: the better edition of a song enters the library, then the earlier one
// leaves it for the album-duplicates folder.
TEST(CinemaAudioQuarantineKills, ArtistOnlyMusicRunsKilledWhileAnEditionLeavesTheLibraryEndWithOneRowPerFile) {
  every_quarantine_move({"music", {"--editions", std::to_string(EDITIONS)}, {"--layout", "3"}, EDITIONS, false});
}

}  // namespace
}  // namespace kestrix::test
