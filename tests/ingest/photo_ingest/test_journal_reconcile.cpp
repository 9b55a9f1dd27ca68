// A photo ingest killed with SIGKILL after a group's manifest lines are durable and before the
// group's catalog rows are: the photos it filed without rows get them from their lines on the
// next run into the library (a resume, or a plain run that finds the manifest in the library's
// history folder), so every photo is in the library once, each with its row, and a later run
// files none of them again.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver_process.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::photo_ingest {
namespace {

using namespace driver_process;
using namespace std::chrono_literals;

// The catalog's rows by destination.
std::map<std::string, Row> rows_by_dst(const fs::path& dst) {
  std::map<std::string, Row> out;
  for (auto& [final_dst, row] : catalog_rows(dst)) out[final_dst] = row;
  return out;
}

struct Killed {
  fs::path src, dst, manifest;
  std::multiset<std::string> source_hashes;
  std::vector<ManifestLine> lines;
};

// A run of `count` photos held at the journalled step of the group that takes the manifest past
// `after_lines` lines, then killed: that group's photos (and those whose rows were not committed
// yet) are in the library with their lines and without rows. The manifest is written where the
// application keeps the library's copy of it, in the destination's history folder.
void kill_after_lines(const test::TempDir& tmp, int count, const char* after_lines, bool copy, Killed& k) {
  k.src = tmp / "src";
  k.dst = tmp / "dst";
  k.manifest = k.dst / "Kestrix History" / "manifest_20260101_000001.jsonl";
  fs::create_directories(k.manifest.parent_path());
  ASSERT_TRUE(run({driver(), "generate", "--dir", k.src.string(), "--count", std::to_string(count), "--size",
                   "400x320"},
                  tmp / "gen.out"));
  k.source_hashes = hashes_under(k.src);
  ASSERT_EQ(k.source_hashes.size(), static_cast<std::size_t>(count));
  std::vector<std::string> args = {driver(), "run", "--src", k.src.string(), "--dst", k.dst.string(), "--manifest",
                                   k.manifest.string(), "--workers", "2", "--hold-at", "journalled", "--hold-after",
                                   after_lines};
  if (copy) args.push_back("--copy");
  const pid_t pid = start(args, tmp / "run1.out");
  ASSERT_GT(pid, 0);
  const bool held = wait_for_file(k.manifest.string() + ".held", 120s);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  const int status = wait_exit(pid);
  ASSERT_TRUE(held) << test::read_file(tmp / "run1.out.err");
  ASSERT_TRUE(WIFSIGNALED(status));
  fs::remove(k.manifest.string() + ".held");
  k.lines = manifest_lines(k.manifest);
  ASSERT_LT(k.lines.size(), static_cast<std::size_t>(count));
  // The fault itself: journalled photos in the library without a row.
  const std::map<std::string, Row> rows = rows_by_dst(k.dst);
  std::size_t without_row = 0;
  for (const ManifestLine& l : k.lines) {
    ASSERT_TRUE(fs::exists(l.final_dst)) << l.final_dst;
    without_row += rows.count(l.final_dst) == 0 ? 1 : 0;
  }
  ASSERT_GE(without_row, 1u);
}

// Every photo once in the library, each library photo with the COMPLETED row of its own source
// and bytes, and nothing but those rows.
void expect_each_photo_once_with_its_row(const Killed& k) {
  const fs::path library = k.dst / "Kestrix Photos";
  const std::multiset<std::string> filed = hashes_under(library);
  for (const std::string& h : k.source_hashes) EXPECT_EQ(filed.count(h), 1u) << h;
  EXPECT_EQ(filed.size(), k.source_hashes.size());
  const std::map<std::string, Row> rows = rows_by_dst(k.dst);
  std::set<std::string> row_sources;
  for (const fs::path& p : regular_files(library)) {
    const auto it = rows.find(p.string());
    ASSERT_NE(it, rows.end()) << "a library photo without its row: " << p;
    EXPECT_EQ(it->second.status, "COMPLETED");
    EXPECT_EQ(it->second.sha256, calc_sha256(p.string())) << p;
    EXPECT_TRUE(row_sources.insert(it->second.file_path).second) << it->second.file_path;
  }
  EXPECT_EQ(rows.size(), filed.size());
  // Each journalled photo's row names the source its line names.
  for (const ManifestLine& l : k.lines) {
    const auto it = rows.find(l.final_dst);
    ASSERT_NE(it, rows.end()) << l.final_dst;
    EXPECT_EQ(it->second.file_path, l.original_src);
  }
}

std::vector<std::string> run_args(const Killed& k, const fs::path& manifest, bool copy) {
  std::vector<std::string> args = {driver(), "run", "--src", k.src.string(), "--dst", k.dst.string(),
                                   "--manifest", manifest.string(), "--workers", "2"};
  if (copy) args.push_back("--copy");
  return args;
}

TEST(PhotoJournalReconcile, AResumeCataloguesWhatTheKilledRunJournalledAndAPlainRunThenFilesNothingAgain) {
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copying" : "moving");
    test::TempDir tmp;
    Killed k;
    kill_after_lines(tmp, 40, "10", copy, k);
    ASSERT_FALSE(HasFatalFailure());

    std::vector<std::string> resume = run_args(k, tmp / "manifest_2.jsonl", copy);
    for (const char* a : {"--resume", "--resume-manifest"}) resume.push_back(a);
    resume.push_back(k.manifest.string());
    ASSERT_TRUE(run(resume, tmp / "run2.out")) << test::read_file(tmp / "run2.out.err");
    EXPECT_NE(test::read_file(tmp / "run2.out.err").find("📇 Catalogued "), std::string::npos)
        << test::read_file(tmp / "run2.out.err");
    expect_each_photo_once_with_its_row(k);
    if (!copy) {
      EXPECT_TRUE(regular_files(k.src).empty());
    }

    // A plain run afterwards: every photo is known, none is filed again, nothing is mended.
    ASSERT_TRUE(run(run_args(k, tmp / "manifest_3.jsonl", copy), tmp / "run3.out"))
        << test::read_file(tmp / "run3.out.err");
    EXPECT_TRUE(manifest_lines(tmp / "manifest_3.jsonl").empty());
    EXPECT_EQ(test::read_file(tmp / "run3.out.err").find("📇"), std::string::npos);
    expect_each_photo_once_with_its_row(k);
  }
}

TEST(PhotoJournalReconcile, APlainRunAfterTheKillFindsTheManifestInTheHistoryFolder) {
  test::TempDir tmp;
  Killed k;
  // Past 50 registrations, so that the catalog holds rows of this batch (it is this catalog's).
  kill_after_lines(tmp, 90, "64", true, k);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(run(run_args(k, tmp / "manifest_2.jsonl", true), tmp / "run2.out"))
      << test::read_file(tmp / "run2.out.err");
  expect_each_photo_once_with_its_row(k);
  // Only the photos the killed run had not reached are filed now.
  std::set<std::string> first;
  for (const ManifestLine& l : k.lines) first.insert(l.original_src);
  const std::vector<ManifestLine> second = manifest_lines(tmp / "manifest_2.jsonl");
  for (const ManifestLine& l : second) EXPECT_EQ(first.count(l.original_src), 0u) << "filed twice: " << l.original_src;
  EXPECT_EQ(first.size() + second.size(), 90u);
}

TEST(PhotoJournalReconcile, LinesOfAnotherCatalogOrPointingOutsideTheLibraryGetNoRow) {
  test::TempDir tmp;
  const fs::path src = tmp / "src", dst = tmp / "dst";
  ASSERT_TRUE(run({driver(), "generate", "--dir", src.string(), "--count", "3", "--size", "400x320"}, tmp / "gen.out"));
  const fs::path history = dst / "Kestrix History";
  fs::create_directories(history);
  ASSERT_TRUE(run({driver(), "run", "--src", src.string(), "--dst", dst.string(), "--manifest",
                   (history / "manifest_20260101_000001.jsonl").string(), "--copy"},
                  tmp / "run1.out"))
      << test::read_file(tmp / "run1.out.err");
  ASSERT_EQ(rows_by_dst(dst).size(), 3u);
  const fs::path photo = regular_files(src / "card_000").front();

  // Files no row of this catalog knows: one in the library, one outside it, a link in the library.
  const fs::path library = dst / "Kestrix Photos" / "2020";
  fs::create_directories(library);
  const fs::path theirs = library / "photo_2020_01_01_000001.jpg", outside = dst / "elsewhere.jpg";
  const fs::path link = library / "photo_2020_01_01_000002.jpg";
  fs::copy_file(photo, theirs);
  fs::copy_file(photo, outside);
  fs::create_symlink(photo, link);
  auto line = [](const fs::path& from, const fs::path& to) {
    return "{\"timestamp\": 1.0, \"original_src\": \"" + from.string() + "\", \"final_dst\": \"" + to.string() +
           "\", \"action\": \"copied\"}\r\n";
  };
  // Another catalog's batch (none of its files has a row here) filing into the library.
  test::write_file(history / "manifest_20260101_000002.jsonl", line(tmp / "other" / "a.jpg", theirs));
  // Lines planted in this catalog's batch: outside the library, a link, a library file as source.
  {
    std::ofstream out(history / "manifest_20260101_000001.jsonl", std::ios::app | std::ios::binary);
    out << line(tmp / "x" / "b.jpg", outside) << line(tmp / "x" / "c.jpg", link)
        << line(library / "photo_2020_01_01_000009.jpg", theirs) << "{torn";
  }
  ASSERT_TRUE(run({driver(), "run", "--src", src.string(), "--dst", dst.string(), "--manifest",
                   (tmp / "manifest_3.jsonl").string(), "--copy"},
                  tmp / "run2.out"))
      << test::read_file(tmp / "run2.out.err");
  EXPECT_EQ(rows_by_dst(dst).size(), 3u);
  EXPECT_EQ(test::read_file(tmp / "run2.out.err").find("📇"), std::string::npos);
  EXPECT_TRUE(manifest_lines(tmp / "manifest_3.jsonl").empty());
}

}  // namespace
}  // namespace kestrix::photo_ingest
