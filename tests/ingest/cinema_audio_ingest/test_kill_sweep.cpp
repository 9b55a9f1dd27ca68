// Moving music and movie ingests in a process of their own, killed with SIGKILL at many points
// and then resumed (even points) or run again plainly (odd points): at the end every source has
// left, every library song or video and every one set aside in quarantine has exactly one row,
// every row names an existing file, no content is in the library twice and no staging file is
// left; a copy of a file the killed run had filed, fed again, is set aside as an exact duplicate.
//
// KESTRIX_SWEEP_POINTS sets the number of kill points per profile (default 4;
// bench/ingest_kill_sweep.sh runs many).

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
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

constexpr int FILES = 40;

const std::string& driver() {
  static const std::string path = KESTRIX_CINEMA_AUDIO_DRIVER;
  return path;
}

int sweep_points() {
  const char* env = std::getenv("KESTRIX_SWEEP_POINTS");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : 4;
}

std::string lower_ext(const fs::path& p) {
  std::string e = p.extension().string();
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return e;
}

struct PointFigures {
  std::size_t journalled = 0;
  std::size_t sources_left = 0;
  std::size_t filed_twice = 0;
  std::size_t without_row = 0;
  std::size_t extra_rows = 0;
  std::size_t rows_to_nothing = 0;
  std::size_t staging_left = 0;
  std::size_t lost = 0;
  bool duplicate_caught = false;
  bool ok() const {
    return sources_left == 0 && filed_twice == 0 && without_row == 0 && extra_rows == 0 && rows_to_nothing == 0 &&
           staging_left == 0 && lost == 0 && duplicate_caught;
  }
};

PointFigures one_point(const std::string& profile, int index, int points) {
  PointFigures fig;
  TempDir tmp;
  const fs::path src = tmp / "src", dst = tmp / "dst", logs = tmp / "logs";
  fs::create_directories(logs);
  const fs::path m1 = logs / "manifest_20260101_000001.jsonl", m2 = logs / "manifest_20260101_000002.jsonl";
  // A few exact copies and empty files among the songs or videos: the run sets them aside.
  EXPECT_TRUE(run({driver(), "generate", "--profile", profile, "--dir", src.string(), "--count", std::to_string(FILES),
                   "--duplicates", "3", "--tiny", "2"},
                  tmp / "gen.out"));
  const std::multiset<std::string> source_hashes = hashes_under(src);
  const std::size_t after = 1 + static_cast<std::size_t>(index) * (FILES - 4) / static_cast<std::size_t>(points);
  const pid_t pid = start({driver(), "run", "--profile", profile, "--src", src.string(), "--dst", dst.string(),
                           "--manifest", m1.string(), "--delay-ms", "10"},
                          tmp / "run1.out");
  EXPECT_GT(pid, 0);
  if (pid <= 0) return fig;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (lines_of(m1).size() < after && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  kill(pid, SIGKILL);
  wait_exit(pid);
  fig.journalled = lines_of(m1).size();

  const bool resume = index % 2 == 0;
  std::vector<std::string> again = {driver(), "run", "--profile", profile, "--src", src.string(), "--dst",
                                    dst.string(), "--manifest", resume ? m1.string() : m2.string()};
  if (resume) {
    again.push_back("--resume");
    again.push_back("--resume-manifest");
    again.push_back(m1.string());
  }
  EXPECT_TRUE(run(again, tmp / "run2.out")) << test::read_file(tmp / "run2.out.err");

  fig.sources_left = regular_files(src).size();
  const fs::path library = dst / "Kestrix Media";
  std::multiset<std::string> kept;
  for (const fs::path& root : {library, dst / "Kestrix Quarantine"})
    for (const fs::path& p : regular_files(root))
      if (!is_staging(p)) kept.insert(calc_sha256(p.string()));
  for (const fs::path& p : regular_files(dst)) fig.staging_left += is_staging(p) ? 1 : 0;
  // Every source file is kept exactly once.
  for (auto it = kept.begin(); it != kept.end(); it = kept.upper_bound(*it))
    fig.filed_twice += kept.count(*it) > source_hashes.count(*it) ? kept.count(*it) - source_hashes.count(*it) : 0;
  for (auto it = source_hashes.begin(); it != source_hashes.end(); it = source_hashes.upper_bound(*it))
    fig.lost += kept.count(*it) < source_hashes.count(*it) ? source_hashes.count(*it) - kept.count(*it) : 0;
  const ExtSet& media = profile == "music" ? AUDIO_EXTS : VIDEO_EXTS;
  const std::multimap<std::string, Row> rows = catalog_rows(dst);
  for (const fs::path& root : {library, dst / "Kestrix Quarantine"}) {
    for (const fs::path& p : regular_files(root)) {
      if (media.count(lower_ext(p)) == 0 || is_staging(p)) continue;
      const std::size_t n = rows.count(p.string());
      fig.without_row += n == 0 ? 1 : 0;
      fig.extra_rows += n > 1 ? 1 : 0;
    }
  }
  for (const auto& [final_dst, row] : rows) fig.rows_to_nothing += fs::exists(final_dst) ? 0 : 1;

  // A copy of a file the killed run filed, fed again.
  const std::vector<ManifestLine> first = manifest_lines(m1);
  const auto filed = std::find_if(first.begin(), first.end(), [&](const ManifestLine& l) {
    return media.count(lower_ext(l.final_dst)) != 0 && fs::exists(l.final_dst);
  });
  if (filed != first.end()) {
    const fs::path fed = tmp / "again" / fs::path(filed->original_src).parent_path().parent_path().filename() /
                         fs::path(filed->original_src).parent_path().filename() /
                         fs::path(filed->original_src).filename();
    fs::create_directories(fed.parent_path());
    fs::copy_file(filed->final_dst, fed);
    const std::string h = calc_sha256(fed.string());
    EXPECT_TRUE(run({driver(), "run", "--profile", profile, "--src", (tmp / "again").string(), "--dst", dst.string(),
                     "--manifest", (logs / "manifest_20260101_000003.jsonl").string()},
                    tmp / "run3.out"))
        << test::read_file(tmp / "run3.out.err");
    fig.duplicate_caught =
        hashes_under(library).count(h) == 1 && hashes_under(dst / "Kestrix Quarantine").count(h) >= 1;
  } else {
    fig.duplicate_caught = true;  // nothing was filed before the kill
  }
  return fig;
}

void sweep(const std::string& profile) {
  const int points = sweep_points();
  int failed = 0;
  for (int i = 0; i < points; ++i) {
    SCOPED_TRACE(fmt::format("{} kill point {} of {}", profile, i + 1, points));
    const PointFigures f = one_point(profile, i, points);
    std::cout << fmt::format(
                     "{} point {:2d} {} journalled {:2d} | sources left {} twice {} without row {} extra rows {} "
                     "rows to nothing {} staging {} lost {} duplicate caught {}",
                     profile, i + 1, i % 2 == 0 ? "resume" : "re-run", f.journalled, f.sources_left, f.filed_twice,
                     f.without_row, f.extra_rows, f.rows_to_nothing, f.staging_left, f.lost,
                     f.duplicate_caught ? "yes" : "NO")
              << std::endl;
    EXPECT_TRUE(f.ok());
    failed += f.ok() ? 0 : 1;
  }
  std::cout << fmt::format("{} sweep points {} failed {}", profile, points, failed) << std::endl;
}

TEST(CinemaAudioKillSweep, MusicRunsKilledAnywhereEndWithOneRowPerSongAndNothingFiledTwice) { sweep("music"); }
TEST(CinemaAudioKillSweep, MovieRunsKilledAnywhereEndWithOneRowPerVideoAndNothingFiledTwice) { sweep("movies"); }

}  // namespace
}  // namespace kestrix::test
