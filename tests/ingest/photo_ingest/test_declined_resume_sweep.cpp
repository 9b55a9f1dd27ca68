// A moving photo ingest killed with SIGKILL at many points, whose resume is then declined (and
// its revert too), followed by a plain run over the same sources: the manifest's primary lies in
// the log folder and its mirror in the library's history folder, as the application keeps them.
// At the end every source has left, every library photo (and every exact copy set aside) has
// exactly one row, every row names an existing file, every source file is kept exactly once and no
// staging file is left; a copy of a
// photo the killed run had filed, fed again, is set aside as an exact duplicate.
//
// KESTRIX_SWEEP_POINTS sets the number of kill points (default 4; bench/ingest_kill_sweep.sh runs
// many). Half the points kill the run while it walks (anywhere: staging, renaming, journalling),
// half hold it where a group's lines are durable and no source is removed yet; every third point
// also cuts the history folder's copy back by its last group, as a kill between the two appends
// leaves it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "driver_process.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::photo_ingest {
namespace {

using namespace driver_process;
using namespace std::chrono_literals;

constexpr int PHOTOS = 60;

int sweep_points() {
  const char* env = std::getenv("KESTRIX_SWEEP_POINTS");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : 4;
}

// Removes the lines of the last group (the lines that share the last time stamp) from the copy
// at `mirror`; returns how many went.
std::size_t cut_last_group(const fs::path& mirror) {
  const std::vector<std::string> lines = lines_of(mirror);
  if (lines.size() < 2) return 0;
  auto stamp = [](const std::string& line) { return json_loads(line).at("timestamp").dump(); };
  const std::string last = stamp(lines.back());
  std::size_t keep = lines.size();
  while (keep > 1 && stamp(lines[keep - 1]) == last) --keep;
  std::ofstream out(mirror, std::ios::binary | std::ios::trunc);
  for (std::size_t i = 0; i < keep; ++i) out << lines[i] << "\r\n";
  return lines.size() - keep;
}

// What one point found wrong (all zero when it held).
struct PointFigures {
  std::size_t journalled = 0;    // lines of the killed run
  std::size_t cut = 0;           // lines cut from the history copy
  std::size_t sources_left = 0;  // source files still in place at the end
  std::size_t filed_twice = 0;   // contents more than once in the library and quarantine
  std::size_t without_row = 0;   // library photos with no row
  std::size_t extra_rows = 0;    // library photos with more than one row
  std::size_t rows_to_nothing = 0;
  std::size_t staging_left = 0;
  std::size_t lost = 0;          // source contents nowhere
  bool duplicate_caught = false;
};

PointFigures one_point(int index, int points) {
  PointFigures fig;
  test::TempDir tmp;
  const fs::path src = tmp / "src", dst = tmp / "dst", logs = tmp / "logs";
  fs::create_directories(logs);
  const fs::path m1 = logs / "manifest_20260101_000001.jsonl", m2 = logs / "manifest_20260101_000002.jsonl";
  EXPECT_TRUE(run({driver(), "generate", "--dir", src.string(), "--count", std::to_string(PHOTOS), "--size", "400x320"},
                  tmp / "gen.out"));
  // A few exact copies in a folder of their own: the run sets them aside as duplicates.
  fs::create_directories(src / "copies");
  for (int i : {5, 23, 47}) fs::copy_file(src / "card_000" / fmt::format("IMG_{:04d}.JPG", i), src / "copies" / fmt::format("copy_{}.JPG", i));
  const std::multiset<std::string> source_hashes = hashes_under(src);
  EXPECT_EQ(source_hashes.size(), static_cast<std::size_t>(PHOTOS + 3));

  const bool hold = index % 2 == 1;
  const std::size_t after = 1 + static_cast<std::size_t>(index) * (PHOTOS - 8) / static_cast<std::size_t>(points);
  std::vector<std::string> args = {driver(), "run", "--src", src.string(), "--dst", dst.string(), "--manifest",
                                   m1.string(), "--mirror"};
  if (hold) {
    for (const std::string a : {"--workers", "2", "--hold-at", "journalled", "--hold-after"}) args.push_back(a);
    args.push_back(std::to_string(after));
  } else {
    for (const std::string a : {"--delay-ms", "15"}) args.push_back(a);
  }
  const pid_t pid = start(args, tmp / "run1.out");
  EXPECT_GT(pid, 0);
  if (pid <= 0) return fig;
  if (hold) {
    EXPECT_TRUE(wait_for_file(m1.string() + ".held", 120s)) << test::read_file(tmp / "run1.out.err");
  } else {
    // The kill lands wherever the walk is once `after` lines are durable.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (lines_of(m1).size() < after && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  }
  kill(pid, SIGKILL);
  wait_exit(pid);
  fs::remove(m1.string() + ".held");
  fig.journalled = lines_of(m1).size();
  const fs::path mirror = dst / "Kestrix History" / m1.filename();
  if (index % 3 == 0) fig.cut = cut_last_group(mirror);

  // Resume declined, revert declined: a plain run into the same library.
  EXPECT_TRUE(run({driver(), "run", "--src", src.string(), "--dst", dst.string(), "--manifest", m2.string(), "--mirror"},
                  tmp / "run2.out"))
      << test::read_file(tmp / "run2.out.err");

  fig.sources_left = regular_files(src).size();
  const fs::path library = dst / "Kestrix Photos";
  std::multiset<std::string> kept;
  for (const fs::path& root : {library, dst / "Kestrix Quarantine", dst / "Kestrix Messengers"}) {
    for (const fs::path& p : regular_files(root)) {
      if (is_staging(p)) continue;
      kept.insert(calc_sha256(p.string()));
    }
  }
  for (const fs::path& p : regular_files(dst)) fig.staging_left += is_staging(p) ? 1 : 0;
  // Every source file is kept exactly once: once in the library, or set aside.
  for (auto it = kept.begin(); it != kept.end(); it = kept.upper_bound(*it))
    fig.filed_twice += kept.count(*it) > source_hashes.count(*it) ? kept.count(*it) - source_hashes.count(*it) : 0;
  for (auto it = source_hashes.begin(); it != source_hashes.end(); it = source_hashes.upper_bound(*it))
    fig.lost += kept.count(*it) < source_hashes.count(*it) ? source_hashes.count(*it) - kept.count(*it) : 0;
  // Every photo the run filed or set aside has exactly one row.
  const std::multimap<std::string, Row> rows = catalog_rows(dst);
  for (const fs::path& root : {library, dst / "Kestrix Quarantine", dst / "Kestrix Messengers"}) {
    for (const fs::path& p : regular_files(root)) {
      if (is_staging(p)) continue;
      const std::size_t n = rows.count(p.string());
      fig.without_row += n == 0 ? 1 : 0;
      fig.extra_rows += n > 1 ? 1 : 0;
    }
  }
  for (const auto& [final_dst, row] : rows) fig.rows_to_nothing += fs::exists(final_dst) ? 0 : 1;

  // A copy of a photo the killed run filed, fed again: caught as an exact duplicate.
  const std::vector<ManifestLine> first = manifest_lines(m1);
  if (!first.empty() && fs::exists(first.front().final_dst)) {
    const fs::path again = tmp / "again";
    fs::create_directories(again);
    fs::copy_file(first.front().final_dst, again / "copy_of_a_filed_photo.jpg");
    const std::string h = calc_sha256((again / "copy_of_a_filed_photo.jpg").string());
    EXPECT_TRUE(run({driver(), "run", "--src", again.string(), "--dst", dst.string(), "--manifest",
                     (logs / "manifest_20260101_000003.jsonl").string(), "--mirror"},
                    tmp / "run3.out"))
        << test::read_file(tmp / "run3.out.err");
    const std::multiset<std::string> in_library = hashes_under(library);
    const std::multiset<std::string> duplicates = hashes_under(dst / "Kestrix Quarantine");
    fig.duplicate_caught = in_library.count(h) == 1 && duplicates.count(h) >= 1;
  } else {
    fig.duplicate_caught = true;  // nothing was filed before the kill
  }
  return fig;
}

TEST(PhotoDeclinedResumeSweep, EveryKillPointEndsWithOneRowPerLibraryPhotoAndNothingFiledTwice) {
  const int points = sweep_points();
  PointFigures total;
  int failed_points = 0;
  for (int i = 0; i < points; ++i) {
    SCOPED_TRACE(fmt::format("kill point {} of {}", i + 1, points));
    const PointFigures f = one_point(i, points);
    const bool ok = f.sources_left == 0 && f.filed_twice == 0 && f.without_row == 0 && f.extra_rows == 0 &&
                    f.rows_to_nothing == 0 && f.staging_left == 0 && f.lost == 0 && f.duplicate_caught;
    std::cout << fmt::format(
                     "point {:2d} journalled {:2d} cut {} | sources left {} twice {} without row {} extra rows {} "
                     "rows to nothing {} staging {} lost {} duplicate caught {}",
                     i + 1, f.journalled, f.cut, f.sources_left, f.filed_twice, f.without_row, f.extra_rows,
                     f.rows_to_nothing, f.staging_left, f.lost, f.duplicate_caught ? "yes" : "NO")
              << std::endl;
    EXPECT_TRUE(ok);
    failed_points += ok ? 0 : 1;
    total.filed_twice += f.filed_twice;
    total.without_row += f.without_row;
    total.staging_left += f.staging_left;
  }
  std::cout << fmt::format("sweep points {} failed {} | twice {} without row {} staging {}", points, failed_points,
                           total.filed_twice, total.without_row, total.staging_left)
            << std::endl;
}

}  // namespace
}  // namespace kestrix::photo_ingest
