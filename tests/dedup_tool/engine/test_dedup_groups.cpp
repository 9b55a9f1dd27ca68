/*
 * Runs the dedup engine over small file trees in a temporary folder and checks which file of a
 * group is kept, what is reported and what is moved. Each test writes its files, fills the
 * options, builds an engine from them and compares the metrics from run() with the files on disk.
 * The rows and extension totals are read from run_state() after the run. The order of source_dirs
 * matters, because the earlier source supplies the kept file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::dedup {
namespace {

namespace fs = std::filesystem;

// Creates the missing parent folders first, so a test can name a nested path such as
// trip/photo.jpg directly; folders that already exist are no error.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  test::write_file(p, bytes);
}

// Sets just the fields that the ranking cases vary. The paths need not exist on disk, since the
// ranking test creates none of them.
DedupFileRecord rec(const std::string& path, int src_idx, bool locked, double mtime) {
  DedupFileRecord r;
  r.path = path;
  r.src_idx = src_idx;
  r.locked = locked;
  r.mtime = mtime;
  return r;
}

// In each case the loser is better on at least one lower-ranked criterion, so a key that weighs
// that one first fails. For example, the four accented letters take 8 bytes against 5 for abcde,
// yet win with 4 code points against 5.
TEST(DedupGroups, MasterKeyRanksLockSourceCleanNameLengthTimeAndPath) {
  test::TempDir dir;
  DedupEngineOptions opt;
  opt.dst_root = (dir / "dst").string();
  struct Case {
    const char* what;
    DedupFileRecord winner, loser;
    bool newest = false;
  };
  const Case cases[] = {
      {"a locked copy wins over an earlier, shorter, older one", rec("/z/long/path/locked.jpg", 2, true, 9e9),
       rec("/a.jpg", 0, false, 1.0)},
      {"the earlier source", rec("/s1/longer_name.jpg", 0, false, 9e9), rec("/s2/a.jpg", 1, false, 1.0)},
      {"a clean name beats a copy suffix whatever the times", rec("/s/photo.jpg", 0, false, 9e9),
       rec("/s/photo (1).jpg", 0, false, 1.0)},
      {"length counts code points, not bytes", rec("/s/\u00e9\u00e9\u00e9\u00e9.jpg", 0, false, 9e9),
       rec("/s/abcde.jpg", 0, false, 1.0)},
      {"the older file", rec("/s/b.jpg", 0, false, 100.0), rec("/s/a.jpg", 0, false, 200.0)},
      {"the newer file on request", rec("/s/b.jpg", 0, false, 200.0), rec("/s/a.jpg", 0, false, 100.0), true},
      {"equal times: the lower-case path", rec("/s/a.jpg", 0, false, 5.0), rec("/s/B.jpg", 0, false, 5.0)},
  };
  for (const Case& c : cases) {
    opt.prefer_newest_tiebreak = c.newest;
    DedupEngine e(opt);
    // The smaller key marks the file to keep. The comparison is strict, so a tie fails too. In the
    // last case a plain byte comparison would put B before a; lower-casing reverses that.
    EXPECT_LT(e._master_sort_key(c.winner), e._master_sort_key(c.loser)) << c.what;
  }
}

TEST(DedupGroups, AnUntickedGroupIsRowedAndSummedButNotMovedAndACancelBeforeTheFirstGroupMovesNothing) {
  test::TempDir dir;
  const fs::path s1 = dir / "s1";
  const fs::path s2 = dir / "s2";
  // Both contents are 11 bytes long, so the three copies of m.jpg add up to 33 bytes and the
  // single copy of noext to 11.
  put(s1 / "m.jpg", "group bytes");
  for (int i = 0; i < 3; ++i) put(s2 / ("c" + std::to_string(i) + ".jpg"), "group bytes");
  put(s1 / "noext", "other group");
  put(s2 / "noext", "other group");
  // Hash of "group bytes".
  std::string group_hash;
  {
    // The probe leaves dry_run at its default. It must move nothing, because the real run below
    // needs every copy still in s2.
    DedupEngineOptions probe;
    probe.source_dirs = {s1.string(), s2.string()};
    probe.dst_root = (dir / "dst").string();
    DedupEngine e(probe);
    const DedupMetrics m = e.run();
    for (const auto& g : m.preview_groups) {
      if (g.name == "m.jpg") group_hash = g.sha256;
    }
  }
  // The hash stays empty if no preview group is named m.jpg. Stopping here keeps the exclusion
  // below from being tested with a key that matches no group.
  ASSERT_EQ(group_hash.size(), 64u);

  DedupEngineOptions opt;
  opt.source_dirs = {s1.string(), s2.string()};
  opt.dst_root = (dir / "dst").string();
  opt.dry_run = false;
  opt.private_log_dir = (dir / "private_logs").string();  // where the run keeps its key and record
  opt.excluded_group_hashes = std::set<std::string>{group_hash};
  DedupEngine e(opt);
  const DedupMetrics m = e.run();
  EXPECT_EQ(m.exact_dups_count, 1);  // the other group only
  EXPECT_EQ(m.exact_dups_bytes, 11);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(s2 / ("c" + std::to_string(i) + ".jpg")));
  const auto& rows = e.run_state().csv_rows;
  auto excluded = std::find_if(rows.begin(), rows.end(), [](const DedupReportRow& r) { return r.action == "USER_EXCLUDED"; });
  ASSERT_NE(excluded, rows.end());
  EXPECT_EQ(excluded->category, "EXACT_DUPLICATE");
  // One row stands for the whole unticked group: 3 copies of 11 bytes give 33.
  EXPECT_EQ(excluded->size_bytes, 33);
  EXPECT_EQ(excluded->sha256, group_hash);
  EXPECT_EQ(excluded->master_kept_path, (s1 / "m.jpg").string());
  // For an unticked group this column holds a count of the copies kept, not a path, so a reader of
  // the rows must check the action first.
  EXPECT_EQ(excluded->moved_from_path, "3 copia(s) mantida(s)");
  EXPECT_EQ(excluded->moved_to_or_detail, "Desmarcado na pr\u00e9via");
  ASSERT_EQ(m.preview_groups.size(), 2u);
  EXPECT_TRUE(m.preview_groups[0].excluded);  // 33 saved bytes sort before 11
  EXPECT_EQ(m.preview_groups[0].dup_paths.size(), 3u);
  // An extension-less master counts under the empty text; the unticked group adds nothing.
  const auto& ext = e.run_state().ext_breakdown.items();
  ASSERT_EQ(ext.size(), 1u);
  EXPECT_EQ(ext[0].first, "");
  // The unticked group's copies count in the folder statistics: s2 holds 4 copies of 4 files.
  ASSERT_EQ(m.duplicate_folders.size(), 1u);
  EXPECT_EQ(m.duplicate_folders[0].folder, s2.string());
  EXPECT_EQ(m.duplicate_folders[0].dup_files, 4);

  // A cancel seen at the first group.
  put(s2 / "again.jpg", "group bytes");
  // Four copies of m.jpg are in s2 now. With the exclusion dropped, only the cancel can keep them
  // there.
  opt.excluded_group_hashes.reset();
  auto cancel = std::make_shared<platform::Event>();
  opt.cancel_event = cancel;
  // Setting the event from a log line fixes the moment of the cancel without timers. The test
  // depends on the wording: if the line changes, the event is never set and the cancelled check
  // fails.
  opt.log_cb = [&](const std::string& l) {
    if (l.starts_with("\U0001F4E6 Encontrados")) cancel->set();
  };
  DedupEngine ce(opt);
  const DedupMetrics cm = ce.run();
  EXPECT_TRUE(cm.cancelled);
  EXPECT_EQ(cm.exact_dups_count, 0);
  EXPECT_TRUE(cm.preview_groups.empty());
  EXPECT_TRUE(cm.duplicate_folders.empty());
  EXPECT_TRUE(fs::exists(s2 / "again.jpg"));
}

TEST(DedupGroups, FolderOverlapThresholdsAndOrder) {
  test::TempDir dir;
  const fs::path masters = dir / "masters";
  const fs::path copies = dir / "copies";
  int seed = 0;
  // Writes total files under copies and the same bytes under masters for the first dups of them.
  // The names differ (m0, f0), so a pair can match by content alone.
  auto folder = [&](const std::string& name, int total, int dups, std::size_t size) {
    for (int i = 0; i < total; ++i) {
      // The appended number keeps contents distinct once the letter repeats: seeds 0 and 26 would
      // both give 'a' but end in 0 and 26.
      const std::string bytes = std::string(size, static_cast<char>('a' + seed % 26)) + std::to_string(seed);
      ++seed;
      if (i < dups) put(masters / name / ("m" + std::to_string(i)), bytes);
      put(copies / name / ("f" + std::to_string(i)), bytes);
    }
  };
  folder("eighty", 10, 8, 5000);      // 80 %: listed
  folder("seventy", 10, 7, 5000);     // 70 %: not listed
  folder("two_of_three", 3, 2, 5000);  // 66.7 %: not listed
  folder("single", 1, 1, 10);         // 100 % with one small copy: listed first
  DedupEngineOptions opt;
  opt.source_dirs = {masters.string(), copies.string()};
  opt.dst_root = (dir / "dst").string();
  DedupEngine e(opt);
  const DedupMetrics m = e.run();
  std::vector<std::string> listed;
  // The order follows overlap, not bytes: single holds one 12-byte copy, while eighty holds 8
  // copies of 5001 bytes.
  for (const auto& f : m.duplicate_folders) listed.push_back(fs::path(f.folder).filename().string());
  // Every "masters" folder is wholly masters, so only copies' folders can be listed.
  EXPECT_EQ(listed, (std::vector<std::string>{"single", "eighty"}));
  ASSERT_EQ(m.duplicate_folders.size(), 2u);
  EXPECT_DOUBLE_EQ(m.duplicate_folders[1].overlap_pct, 80.0);
  EXPECT_EQ(m.duplicate_folders[1].unique_left, 2);
  EXPECT_EQ(m.duplicate_folders[1].total_files, 10);
  EXPECT_EQ(m.duplicate_folders[1].ref_folder, (masters / "eighty").string());
  EXPECT_EQ(m.duplicate_folders[0].unique_left, 0);
}

// All contents differ, so no file is taken as an exact duplicate first. A base in the variant's
// own folder is preferred; without one, a base from another folder or source serves, and letter
// case is ignored, as Photo - Copia.JPG shows.
TEST(DedupGroups, NumberedVariantsFindTheirBaseByNameAndExtension) {
  test::TempDir dir;
  const fs::path s1 = dir / "s1";
  const fs::path s2 = dir / "s2";
  put(s1 / "trip/photo.jpg", "base in the variant's folder");
  put(s1 / "trip/photo (1).jpg", "variant one");
  put(s1 / "trip/photo (1) (2).jpg", "variant of a variant");
  put(s1 / "trip/photo (1).png", "other extension");
  put(s1 / "o/photo.jpg", "base elsewhere");
  put(s2 / "Photo - Copia.JPG", "variant in another source");
  put(s1 / "lonely (1).jpg", "no base");
  // The dry run has to come first: the real run moves the variants away and would leave it nothing
  // to find.
  for (bool dry : {true, false}) {
    DedupEngineOptions opt;
    opt.source_dirs = {s1.string(), s2.string()};
    opt.dst_root = (dir / (dry ? "dst_dry" : "dst")).string();
    opt.dry_run = dry;
    opt.private_log_dir = (dir / "private_logs").string();  // where the run keeps its key and record
    DedupEngine e(opt);
    const DedupMetrics m = e.run();
    EXPECT_EQ(m.variants_count, 2) << dry;
    std::vector<std::pair<std::string, std::string>> moved;  // variant, its reference base
    for (const auto& r : e.run_state().csv_rows) {
      if (r.category != "NUMBERED_VARIANT") continue;
      EXPECT_EQ(r.action, dry ? "SIMULATED_MOVE" : "MOVED");
      moved.emplace_back(r.moved_from_path, r.master_kept_path);
    }
    // Comparing whole vectors also fixes the row order, with the s1 variant before the s2 one.
    EXPECT_EQ(moved, (std::vector<std::pair<std::string, std::string>>{
                         {(s1 / "trip/photo (1).jpg").string(), (s1 / "trip/photo.jpg").string()},
                         {(s2 / "Photo - Copia.JPG").string(), (s1 / "o/photo.jpg").string()}}))
        << dry;
  }
  // A moved variant keeps its source folder's name and its relative path under the review folder,
  // so equal names from different sources stay apart.
  EXPECT_TRUE(fs::exists(dir / "dst/Possiveis_Versoes_Revisar/s1/trip/photo (1).jpg"));
  EXPECT_TRUE(fs::exists(dir / "dst/Possiveis_Versoes_Revisar/s2/Photo - Copia.JPG"));
  for (const char* stays : {"trip/photo (1) (2).jpg", "trip/photo (1).png", "lonely (1).jpg", "trip/photo.jpg"}) {
    EXPECT_TRUE(fs::exists(s1 / stays)) << stays;
  }
}

}  // namespace
}  // namespace kestrix::dedup
