// The restructuring engine on generated collections: the scan and its exclusions, pairing of
// companions, the four layouts, the journal, the catalog and the pruning.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/curation/restructure/restructure_engine.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/journal/manifest_reading.hpp"
#include "restructure_fake_host.hpp"
#include "restructure_fixture.hpp"
#include "restructure_revert.hpp"
#include "support/capture_stderr.hpp"
#include "support/library_holder.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::restructure {
namespace {

using namespace kestrix::test;

class FakeClock : public platform::Clock {
 public:
  double now() const override { return t; }
  void sleep_for(double s) const override { t += s; }
  mutable double t = 1000.0;
};

// A collection in the month-and-place layout with the edge cases of a restructuring.
struct EdgeCollection {
  TempDir tmp;
  fs::path root = tmp / "lib";
  fs::path coll = root / "Kestrix media";
  std::string db = (root / "Kestrix media_catalog.db").string();
  std::string c(const std::string& rel) const { return (coll / rel).string(); }

  // The files once the collection is in the year/month layout.
  static std::set<std::string> month_layout_files() {
    return {"2019/05/IMG_0001.HEIC", "2019/05/IMG_0001.mov", "2019/05/IMG_0001.aae", "2019/05/IMG_0002.HEIC",
            "2019/05/IMG_0002.aae",  "2019/05/IMG_0002.MOV", "2019/05/IMG_9.jpg",    "2019/05/IMG_9_r2.jpg",
            "2019/05/IMG_9_r2.xmp",  "2019/05/notes.xmp",    "2020/01/a.jpg",        "2020/01/a_r2.jpg",
            "Kestrix Quarantine/q.jpg", ".thumbnails/t.jpg", "node_modules/pkg/x.jpg"};
  }

  EdgeCollection() {
    make_file(coll / "2019/05/Paris/IMG_0001.HEIC", "heic one");
    make_sized_file(coll / "2019/05/Paris/IMG_0001.MOV", MOTION_CLIP_MAX_BYTES, "clip one");
    make_file(coll / "2019/05/Paris/IMG_0001.AAE", "aae one");
    make_file(coll / "2019/05/Paris/IMG_0002.HEIC", "heic two");
    make_sized_file(coll / "2019/05/Paris/IMG_0002.MOV", MOTION_CLIP_MAX_BYTES + 1, "clip two");
    make_file(coll / "2019/05/Paris/IMG_0002.AAE", "aae two");
    make_file(coll / "2019/05/Paris/IMG_9.jpg", "nine in paris");
    make_file(coll / "2019/05/Paris/IMG_9.xmp", "xmp of nine");
    make_file(coll / "2019/05/IMG_9.jpg", "nine already there");
    make_file(coll / "2019/05/notes.xmp", "orphan sidecar");
    make_file(coll / "Photos/a.jpg", "upper photos a");
    make_file(coll / "photos/a.jpg", "lower photos a");
    make_file(coll / "Kestrix Quarantine/q.jpg", "quarantined");
    make_file(coll / ".thumbnails/t.jpg", "thumb");
    make_file(coll / "node_modules/pkg/x.jpg", "not scanned");
    fs::create_directories(coll / "node_modules_empty_parent/node_modules");
    fs::create_directories(coll / "2019/Kestrix Quarantine");
    fs::create_directories(coll / ".cache");
    fs::create_directories(coll / ".git/objects/empty");
    fs::create_directories(tmp / "outside/linked");
    make_file(tmp / "outside/linked/l.jpg", "behind a link");
    fs::create_directory_symlink(tmp / "outside/linked", coll / "2019/linked");

    SQLiteCatalogEngine engine(db);
    // The three forms a destination may be stored in: as recorded, plain, file-system form.
    add_row(engine, c("2019/05/Paris/IMG_0001.HEIC"), "2019-05-02 10:00:00", "Paris");
    add_row(engine, coll.string() + "/2019/05/./Paris/IMG_0002.HEIC", "2019-05-03 10:00:00", "Paris");
    add_row(engine, coll.string() + "//2019/05/Paris/IMG_9.jpg", "2019-05-04 10:00:00", "Paris");
    add_row(engine, c("Photos/a.jpg"), "2020-01-15 10:00:00", "Lisbon");
    add_row(engine, c("photos/a.jpg"), "2020/01/20", "");
    engine.close();
  }
};

TEST(RestructureEngine, MonthAndPlaceToMonth) {
  EdgeCollection col;
  const auto before = content_multiset(col.coll);
  FakeRestructureHost host((col.tmp / "logs").string());
  CaptureStderr err;
  const RestructureResult r = restructure_library_folders(host, col.coll.string(), 0);
  err.text();
  EXPECT_EQ(r.total, 7);
  EXPECT_EQ(r.moved, 10);
  EXPECT_EQ(r.unchanged, 1);
  EXPECT_EQ(r.errors, 0);
  // Paris, Photos, photos, the empty node_modules and the folder it leaves empty.
  EXPECT_EQ(r.pruned_dirs, 5);
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(r.target_struct_idx, 0);
  EXPECT_EQ(r.manifest, host.current_manifest);
  EXPECT_EQ(host.phase_manifests.at("restructure"), r.manifest);
  EXPECT_EQ(host.manifest_roots, std::vector<std::string>{col.root.string()});

  EXPECT_EQ(file_paths(col.coll), EdgeCollection::month_layout_files());
  EXPECT_EQ(content_multiset(col.coll), before);
  EXPECT_EQ(read_file(col.coll / "2019/05/IMG_9.jpg"), "nine already there");
  EXPECT_EQ(read_file(col.coll / "2019/05/IMG_9_r2.jpg"), "nine in paris");
  EXPECT_EQ(read_file(col.coll / "2020/01/a.jpg"), "upper photos a");  // "Photos" before "photos"
  EXPECT_TRUE(fs::is_directory(col.coll / "2019/Kestrix Quarantine"));
  EXPECT_TRUE(fs::is_directory(col.coll / ".cache"));
  EXPECT_TRUE(fs::is_directory(col.coll / ".git/objects/empty"));
  EXPECT_FALSE(fs::exists(col.coll / "node_modules_empty_parent"));
  EXPECT_TRUE(fs::exists(col.tmp / "outside/linked/l.jpg"));
  EXPECT_TRUE(fs::is_symlink(col.coll / "2019/linked"));

  // Every move has its line, and the manifest on disk holds them.
  std::size_t moves = 0;
  for (const RecordedLine& l : host.lines) {
    EXPECT_EQ(l.action, "MOVE");
    EXPECT_TRUE(fs::exists(l.final_dst)) << l.final_dst;
    ++moves;
  }
  EXPECT_EQ(moves, 10u);
  EXPECT_EQ(read_manifest_entries(r.manifest).entries.size(), 10u);

  // Every catalog row names its file now, whatever form it was stored in; places unchanged.
  const auto rows = catalog_rows(col.db);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].final_dst, col.c("2019/05/IMG_0001.HEIC"));
  EXPECT_EQ(rows[1].final_dst, col.c("2019/05/IMG_0002.HEIC"));
  EXPECT_EQ(rows[2].final_dst, col.c("2019/05/IMG_9_r2.jpg"));
  EXPECT_EQ(rows[3].final_dst, col.c("2020/01/a.jpg"));
  EXPECT_EQ(rows[4].final_dst, col.c("2020/01/a_r2.jpg"));
  EXPECT_EQ(rows[3].location, "Lisbon");
}

TEST(RestructureEngine, DryRunChangesNothing) {
  EdgeCollection col;
  const auto listing = tree_listing(col.coll);
  const auto root_listing = tree_listing(col.root);
  const std::string dump = sqlite_dump(col.db);
  ASSERT_NE(dump.find("INSERT INTO"), std::string::npos);
  FakeRestructureHost host((col.tmp / "logs").string());
  const RestructureResult r = restructure_library_folders(host, col.coll.string(), 0, /*dry_run=*/true);
  EXPECT_EQ(r.total, 7);
  EXPECT_EQ(r.moved, 10);
  EXPECT_EQ(r.unchanged, 1);
  EXPECT_EQ(r.pruned_dirs, 0);
  EXPECT_TRUE(r.dry_run);
  EXPECT_EQ(r.manifest, "");
  EXPECT_TRUE(host.manifest_roots.empty());
  EXPECT_TRUE(host.lines.empty());
  EXPECT_TRUE(host.phase_manifests.empty());
  EXPECT_EQ(tree_listing(col.coll), listing);
  EXPECT_EQ(tree_listing(col.root), root_listing);
  EXPECT_EQ(sqlite_dump(col.db), dump);
}

// Companions sit beside their primary file under its stem.
void expect_companions_follow(const fs::path& coll) {
  for (const std::string& rel : file_paths(coll)) {
    const fs::path p = coll / rel;
    const std::string ext = p.extension().string();
    if (ext != ".aae" && ext != ".xmp" && ext != ".mov") continue;
    if (rel == "2019/05/notes.xmp" || rel.starts_with("node_modules")) continue;
    bool found = false;
    for (const char* primary : {".HEIC", ".jpg"}) {
      if (fs::exists(p.parent_path() / (p.stem().string() + primary))) found = true;
    }
    EXPECT_TRUE(found) << rel;
  }
}

TEST(RestructureEngine, BetweenAllLayouts) {
  EdgeCollection col;
  const auto before = content_multiset(col.coll);
  FakeRestructureHost host((col.tmp / "logs").string());
  host.places[col.c("2020/Pictures/a_r2.jpg")] = "Porto";
  CaptureStderr err;
  for (int layout : {0, 1, 2, 3, 0, 2, 1, 3}) {
    const RestructureResult r = restructure_library_folders(host, col.coll.string(), layout);
    EXPECT_EQ(r.errors, 0) << layout;
    EXPECT_EQ(r.total, 7) << layout;
    EXPECT_EQ(content_multiset(col.coll), before) << layout;
    expect_companions_follow(col.coll);
    for (const CatalogRow& row : catalog_rows(col.db)) EXPECT_TRUE(fs::exists(row.final_dst)) << row.final_dst;
    // A second run in a month layout has nothing left to move. (In layouts 1 and 2 a file whose
    // date neither the catalog nor its name holds takes the date of its own data next time.)
    if (layout == 0 || layout == 3) {
      const RestructureResult again = restructure_library_folders(host, col.coll.string(), layout);
      EXPECT_EQ(again.moved, 0) << layout;
      EXPECT_EQ(again.unchanged, 7) << layout;
    }
  }
  err.text();
  // Layout 3 at the end: places recorded where they came from a folder or the file's own data.
  EXPECT_TRUE(fs::exists(col.coll / "2019/05/Paris/IMG_0001.HEIC"));
  EXPECT_TRUE(fs::exists(col.coll / "2019/05/Paris/IMG_0001.mov"));
  EXPECT_TRUE(fs::exists(col.coll / "2020/01/Lisbon/a.jpg"));
  EXPECT_TRUE(fs::exists(col.coll / "2019/Videos") == false);
}

TEST(RestructureEngine, PictureAndVideoLayout) {
  EdgeCollection col;
  FakeRestructureHost host((col.tmp / "logs").string());
  CaptureStderr err;
  const RestructureResult r = restructure_library_folders(host, col.coll.string(), 1);
  err.text();
  EXPECT_TRUE(fs::exists(col.coll / "2019/Videos/IMG_0002.MOV"));
  EXPECT_TRUE(fs::exists(col.coll / "2019/Pictures/IMG_0002.HEIC"));
  EXPECT_TRUE(fs::exists(col.coll / "2019/Pictures/IMG_0002.aae"));
  EXPECT_TRUE(fs::exists(col.coll / "2019/Pictures/IMG_0001.mov"));
  EXPECT_EQ(r.moved, 11);  // the 05 file moves too
}

TEST(RestructureEngine, PlaceLayoutRecordsPlaces) {
  TempDir tmp;
  const fs::path coll = tmp / "Kestrix media";
  make_file(coll / "2019/05/Lisbon/a.jpg", "a");
  make_file(coll / "2019/05/b.mp4", "b");
  make_file(coll / "2019/05/c.jpg", "c");
  const std::string db = (tmp / "Kestrix media_catalog.db").string();
  {
    SQLiteCatalogEngine engine(db);
    add_row(engine, (coll / "2019/05/Lisbon/a.jpg").string(), "", "");
    add_row(engine, (coll / "2019/05/b.mp4").string(), "", "");
    add_row(engine, (coll / "2019/05/c.jpg").string(), "", "Rio: Centro?");
  }
  FakeRestructureHost host((tmp / "logs").string());
  host.places[(coll / "2019/05/b.mp4").string()] = "../x";
  const RestructureResult r = restructure_library_folders(host, coll.string(), 2);
  EXPECT_EQ(r.moved, 3);
  EXPECT_EQ(r.errors, 0);
  EXPECT_TRUE(fs::exists(coll / "2019/Lisbon/a.jpg"));
  EXPECT_TRUE(fs::exists(coll / "2019/x/b.mp4"));  // one folder in the year, inside the collection
  EXPECT_TRUE(fs::exists(coll / "2019/Rio Centro/c.jpg"));
  EXPECT_FALSE(fs::exists(tmp / "x"));
  const auto rows = catalog_rows(db);
  EXPECT_EQ(rows[0].location, "Lisbon");
  EXPECT_EQ(rows[1].location, "../x");
  EXPECT_EQ(rows[2].location, "Rio: Centro?");
  EXPECT_EQ(rows[1].final_dst, (coll / "2019/x/b.mp4").string());
}

// A restructuring killed between a rename and its row: the next one gives the row the path this
// computer journalled before it plans. A rename line planted on the library drive (appended to
// the history folder's copy of that journal, or in a manifest made up there) gives no row a file
// that is not its own.
TEST(RestructureEngine, OnlyTheRenamesThisComputerJournalledRePointRowsBeforeThePlan) {
  TempDir tmp;
  const fs::path root = tmp / "lib", coll = root / "Kestrix media", logs = tmp / "logs";
  const fs::path history = get_history_dir(root.string());
  const std::string db = (root / "Kestrix media_catalog.db").string();
  make_file(coll / "2019/05/Paris/a.jpg", "a, renamed by the killed run");
  make_file(coll / "2019/05/Paris/planted1.jpg", "someone else's first file");
  make_file(coll / "2019/05/Paris/planted2.jpg", "someone else's second file");
  {
    SQLiteCatalogEngine engine(db);
    add_row(engine, (coll / "2019/05/a.jpg").string(), "2019-05-02 10:00:00", "Paris");
    add_row(engine, (coll / "2019/05/b.jpg").string(), "2018-03-01 10:00:00", "Rome");
    add_row(engine, (coll / "2019/05/c.jpg").string(), "2017-07-01 10:00:00", "Oslo");
  }
  auto rename = [&](const std::string& from, const std::string& to) {
    return run_journal::manifest_entry_line(1700000000.0, (coll / from).string(), (coll / to).string(), "MOVE");
  };
  // The killed run's journal in the log folder, with its record, and its copy in the history folder.
  fs::create_directories(logs);
  fs::create_directories(history);
  const std::string killed = rename("2019/05/a.jpg", "2019/05/Paris/a.jpg");
  make_file(logs / "manifest_run1.jsonl", killed);
  write_source_record(source_record_path((logs / "manifest_run1.jsonl").string()), "manifest_run1.jsonl",
                      describe_source_folders({root.string()}));
  make_file(history / "manifest_run1.jsonl", killed + rename("2019/05/b.jpg", "2019/05/Paris/planted1.jpg"));
  make_file(history / "manifest_run7.jsonl", rename("2019/05/c.jpg", "2019/05/Paris/planted2.jpg"));

  FakeRestructureHost host(logs.string());
  CaptureStderr err;
  const RestructureResult r = restructure_library_folders(host, coll.string(), 0);
  const std::string said = err.text();
  EXPECT_EQ(r.errors, 0);
  EXPECT_NE(said.find("[RESTRUCTURE] 1 catalog row(s) now name the place"), std::string::npos) << said;
  const std::vector<CatalogRow> rows = catalog_rows(db);
  ASSERT_EQ(rows.size(), 3u);
  // a's row followed its file into the month layout; b's and c's still name their own paths.
  EXPECT_EQ(rows[0].final_dst, (coll / "2019/05/a.jpg").string());
  EXPECT_TRUE(fs::exists(rows[0].final_dst));
  EXPECT_EQ(rows[1].final_dst, (coll / "2019/05/b.jpg").string());
  EXPECT_EQ(rows[2].final_dst, (coll / "2019/05/c.jpg").string());
  // The planted files are still there, moved as files without rows.
  EXPECT_EQ(content_multiset(coll).size(), 3u);
}

TEST(RestructureEngine, ArgumentsAndEmptyCollections) {
  FakeRestructureHost host;
  EXPECT_THROW(restructure_library_folders(host, "", 0), InvalidArgumentError);
  EXPECT_TRUE(host.manifest_roots.empty());
  EXPECT_EQ(clamp_layout(7), 3);
  EXPECT_EQ(clamp_layout(-2), 0);
  EXPECT_EQ(parse_layout_index("2"), 2);
  EXPECT_EQ(parse_layout_index(" 9 "), 3);
  EXPECT_THROW(parse_layout_index("two"), InvalidArgumentError);
  EXPECT_THROW(parse_layout_index("2.5"), InvalidArgumentError);

  TempDir tmp;
  make_file(tmp / "coll/readme.txt", "no media");
  make_file(tmp / "coll/lonely.xmp", "sidecar only");
  fs::create_directories(tmp / "coll/empty");
  FakeRestructureHost real((tmp / "logs").string());
  RestructureResult r = restructure_library_folders(real, (tmp / "coll").string(), 7);
  EXPECT_EQ(r, (RestructureResult{0, 0, 0, 0, 0, false, false, "", 3}));
  EXPECT_TRUE(real.manifest_roots.empty());
  EXPECT_TRUE(fs::exists(tmp / "coll/empty"));
  r = restructure_library_folders(real, (tmp / "missing").string(), -2);
  EXPECT_EQ(r, (RestructureResult{0, 0, 0, 0, 0, false, false, "", 0}));
  EXPECT_EQ(r.to_json().dump(),
            R"({"total":0,"moved":0,"unchanged":0,"errors":0,"pruned_dirs":0,"dry_run":false,"cancelled":false,)"
            R"("manifest":"","target_struct_idx":0})");
}

TEST(RestructureEngine, CancelBeforeTheFirstFileAndAfterSome) {
  EdgeCollection col;
  FakeRestructureHost host((col.tmp / "logs").string());
  int progress_calls = 0;
  RestructureResult r = restructure_library_folders(
      host, col.coll.string(), 0, false, "", [&](std::int64_t, std::int64_t, const std::string&) { ++progress_calls; },
      [] { return true; });
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.total, 7);
  EXPECT_EQ(r.moved + r.unchanged + r.errors + r.pruned_dirs, 0);
  EXPECT_EQ(progress_calls, 0);
  EXPECT_FALSE(r.manifest.empty());
  EXPECT_EQ(host.phase_manifests.at("restructure"), r.manifest);
  EXPECT_TRUE(host.lines.empty());
  EXPECT_TRUE(fs::exists(col.coll / "node_modules_empty_parent/node_modules"));

  int asked = 0;
  r = restructure_library_folders(host, col.coll.string(), 0, false, "", {}, [&] { return ++asked > 3; });
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.total, 7);
  EXPECT_EQ(r.moved, 5);  // IMG_0001 with its clip and sidecar, IMG_0002.HEIC with its sidecar
  EXPECT_EQ(r.pruned_dirs, 0);
  const auto rows = catalog_rows(col.db);
  EXPECT_EQ(rows[0].final_dst, col.c("2019/05/IMG_0001.HEIC"));
  EXPECT_EQ(rows[1].final_dst, col.c("2019/05/IMG_0002.HEIC"));
  EXPECT_EQ(rows[2].final_dst, col.coll.string() + "//2019/05/Paris/IMG_9.jpg");
}

TEST(RestructureEngine, ProgressCadence) {
  TempDir tmp;
  const fs::path coll = tmp / "coll";
  for (int i = 0; i < 10; ++i) make_file(coll / "in" / ("p" + std::to_string(i) + ".jpg"), std::to_string(i));
  FakeRestructureHost host((tmp / "logs").string());
  host.dates.clear();
  FakeClock clock;
  RestructureOptions options;
  options.clock = &clock;
  std::vector<std::pair<std::int64_t, std::string>> reports;
  // Each file takes 0.1 s: reports at 1, then once 0.25 s have passed, and the last.
  int n = 0;
  const RestructureResult r = restructure_library_folders(
      host, coll.string(), 0, true, "",
      [&](std::int64_t done, std::int64_t total, const std::string& text) {
        EXPECT_EQ(total, 10);
        reports.emplace_back(done, text);
      },
      [&] {
        if (n++ > 0) clock.t += 0.1;
        return false;
      },
      options);
  EXPECT_EQ(r.total, 10);
  std::vector<std::int64_t> done;
  for (const auto& rep : reports) done.push_back(rep.first);
  EXPECT_EQ(done, (std::vector<std::int64_t>{1, 4, 7, 10}));
  EXPECT_EQ(reports.front().second, "ETA: ...");
  EXPECT_EQ(reports.back().second, "11.1/s | ETA: ~0:00:00");  // 10 files in 0.9 s
  EXPECT_EQ(progress_text(12.5, "0:03:10"), "12.5/s | ETA: ~0:03:10");
  EXPECT_EQ(progress_text(0.0, "..."), "ETA: ...");

  // A run that took no time: the last report reads "ETA: ...".
  FakeClock still;
  options.clock = &still;
  reports.clear();
  restructure_library_folders(
      host, coll.string(), 0, true, "",
      [&](std::int64_t done_n, std::int64_t, const std::string& text) { reports.emplace_back(done_n, text); }, {},
      options);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports.back(), (std::pair<std::int64_t, std::string>{10, "ETA: ..."}));
}

TEST(RestructureEngine, FailedMovesCountErrorsAndKeepCompanions) {
  EdgeCollection col;
  FakeRestructureHost host((col.tmp / "logs").string());
  host.transfer_result = MoveResult{false, ""};
  FileSystemOps ops = real_file_system_ops();
  ops.rename_no_replace = [](const std::string& from, const std::string& to) {
    // The first photo cannot be moved; the clip of the second one neither.
    if (from.ends_with("IMG_0001.HEIC") || from.ends_with("IMG_0002.AAE")) return EACCES;
    return real_file_system_ops().rename_no_replace(from, to);
  };
  ScopedFileSystemOps scoped(ops);
  const RestructureResult r = restructure_library_folders(host, col.coll.string(), 0);
  EXPECT_EQ(r.errors, 2);
  EXPECT_EQ(r.moved, 6);
  EXPECT_TRUE(fs::exists(col.coll / "2019/05/Paris/IMG_0001.HEIC"));
  EXPECT_TRUE(fs::exists(col.coll / "2019/05/Paris/IMG_0001.MOV"));
  EXPECT_TRUE(fs::exists(col.coll / "2019/05/Paris/IMG_0001.AAE"));
  EXPECT_TRUE(fs::exists(col.coll / "2019/05/IMG_0002.HEIC"));
  EXPECT_TRUE(fs::exists(col.coll / "2019/05/Paris/IMG_0002.AAE"));
  EXPECT_EQ(host.transfers.size(), 2u);
  const auto rows = catalog_rows(col.db);
  EXPECT_EQ(rows[0].final_dst, col.c("2019/05/Paris/IMG_0001.HEIC"));
  EXPECT_EQ(rows[1].final_dst, col.c("2019/05/IMG_0002.HEIC"));
}

// The volume fills up or goes away from the n-th rename on, and the verified transfer fails too
// (renames in walk order: IMG_0001's clip and sidecar, IMG_0001, IMG_0002's sidecar, IMG_0002,
// its long clip, IMG_9's sidecar, IMG_9, the two a.jpg). Nothing is lost, every file is where it
// was or where a journal line says, every catalog row names its file, and the run made again
// once the volume is back finishes the layout.
TEST(RestructureEngine, AFullOrVanishedVolumeLosesNothingAndARunAgainFinishes) {
  struct Row {
    int error;
    int from_rename;
    std::int64_t moved, errors;  // a companion counts as moved once its file moved
  };
  for (const Row row : {Row{ENOSPC, 1, 0, 10}, Row{ENOSPC, 3, 0, 10}, Row{EIO, 5, 3, 7}, Row{ENOENT, 8, 6, 4},
                        Row{EIO, 10, 9, 1}}) {
    SCOPED_TRACE(std::to_string(row.error) + " from rename " + std::to_string(row.from_rename));
    EdgeCollection col;
    const auto before = content_multiset(col.coll);
    const std::set<std::string> original = file_paths(col.coll);
    FakeRestructureHost host((col.tmp / "logs").string());
    host.transfer_result = MoveResult{false, ""};
    int renames = 0;
    FileSystemOps ops = real_file_system_ops();
    ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
      if (++renames >= row.from_rename) return row.error;
      return real_file_system_ops().rename_no_replace(from, to);
    };
    RestructureResult r;
    {
      ScopedFileSystemOps scoped(ops);
      r = restructure_library_folders(host, col.coll.string(), 0);
    }
    EXPECT_EQ(r.moved, row.moved);
    EXPECT_EQ(r.errors, row.errors);
    if (row.moved == 0) {
      EXPECT_EQ(r.pruned_dirs, 0);
    }
    EXPECT_EQ(content_multiset(col.coll), before);
    std::set<std::string> journalled;
    for (const RecordedLine& l : host.lines) journalled.insert(l.final_dst);
    for (const std::string& rel : file_paths(col.coll)) {
      EXPECT_TRUE(original.contains(rel) || journalled.contains(col.c(rel))) << rel;
    }
    for (const CatalogRow& catalogued : catalog_rows(col.db)) {
      EXPECT_TRUE(fs::exists(catalogued.final_dst)) << catalogued.final_dst;
    }

    host.transfer_result.reset();
    const RestructureResult again = restructure_library_folders(host, col.coll.string(), 0);
    EXPECT_EQ(again.errors, 0);
    EXPECT_EQ(file_paths(col.coll), EdgeCollection::month_layout_files());
    EXPECT_EQ(content_multiset(col.coll), before);
    for (const CatalogRow& catalogued : catalog_rows(col.db)) {
      EXPECT_TRUE(fs::exists(catalogued.final_dst)) << catalogued.final_dst;
    }
  }
}

// Target folders that are links among the library's folders: one to another drive, one to
// another folder of the library. Each is refused with one line, its files stay where they are
// with their companions and rows, every other file moves, and the catalog names every file
// where it is.
TEST(RestructureEngine, ALinkAmongTheTargetFoldersIsRefusedAndTheOtherFoldersMove) {
  for (const bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    TempDir tmp;
    const fs::path root = tmp / "lib";
    const fs::path coll = root / "Kestrix media";
    const std::string db = (root / "Kestrix media_catalog.db").string();
    const fs::path elsewhere = tmp / "other drive" / "Roma";
    make_file(elsewhere / "kept.jpg", "not the library's");
    fs::create_directories(coll / "2019");
    fs::create_directory_symlink(elsewhere, coll / "2019/Roma");
    fs::create_directories(coll / "2018/Lisboa");
    fs::create_directory_symlink(coll / "2018/Lisboa", coll / "2019/Lisboa");
    {
      SQLiteCatalogEngine engine(db);
      for (const char* rel : {"2018/Lisboa/IMG_0.jpg", "2019/05/Roma/IMG_1.jpg", "2019/06/Roma/IMG_2.jpg",
                              "2019/05/Paris/IMG_3.jpg", "2019/07/Lisboa/IMG_4.jpg", "2019/07/Porto/IMG_5.jpg"}) {
        make_file(coll / rel, std::string("photo ") + rel);
        add_row(engine, (coll / rel).string(), std::string(rel).substr(0, 4) + "-05-01 10:00:00",
                fs::path(rel).parent_path().filename().string());
      }
      make_file(coll / "2019/05/Roma/IMG_1.xmp", "sidecar of IMG_1");
      engine.close();
    }
    const std::map<std::string, std::string> outside_before = tree_listing(tmp / "other drive");
    const auto contents = content_multiset(coll);
    FakeRestructureHost host((tmp / "logs").string());
    host.language = "Français";
    RestructureResult r;
    ASSERT_NO_THROW(r = restructure_library_folders(host, coll.string(), 2, dry));
    EXPECT_EQ(r.total, 6);
    EXPECT_EQ(r.unchanged, 1);
    EXPECT_EQ(r.errors, 3) << "the three photos bound for a link";
    EXPECT_EQ(r.moved, 2);
    ASSERT_EQ(host.logged.size(), 2u);
    EXPECT_EQ(host.logged[0], "\u2716 [LIBRARY LINK REFUSED] The library folder '" + (coll / "2019/Roma").string() +
                                  "' is a link that leads outside the library '" + root.string() +
                                  "': nothing is written through it, its files stay at their sources and the run "
                                  "ends with errors");
    EXPECT_EQ(host.logged[1], "\u2716 [LIBRARY LINK REFUSED] " +
                                  t_text("Français", "restruct_link_refused", {{"folder", (coll / "2019/Lisboa").string()}}));
    EXPECT_EQ(tree_listing(tmp / "other drive"), outside_before);
    EXPECT_EQ(file_paths(coll / "2018/Lisboa"), std::set<std::string>{"IMG_0.jpg"});
    EXPECT_EQ(content_multiset(coll), contents);
    const std::set<std::string> expected =
        dry ? std::set<std::string>{"2018/Lisboa/IMG_0.jpg", "2019/05/Roma/IMG_1.jpg", "2019/05/Roma/IMG_1.xmp", "2019/06/Roma/IMG_2.jpg",
                                    "2019/05/Paris/IMG_3.jpg", "2019/07/Lisboa/IMG_4.jpg", "2019/07/Porto/IMG_5.jpg"}
            : std::set<std::string>{"2018/Lisboa/IMG_0.jpg", "2019/05/Roma/IMG_1.jpg", "2019/05/Roma/IMG_1.xmp", "2019/06/Roma/IMG_2.jpg",
                                    "2019/Paris/IMG_3.jpg", "2019/07/Lisboa/IMG_4.jpg", "2019/Porto/IMG_5.jpg"};
    EXPECT_EQ(file_paths(coll), expected);
    // The catalog names exactly the library's photos, each where it is.
    std::set<std::string> named;
    for (const CatalogRow& row : catalog_rows(db)) named.insert(fs::relative(row.final_dst, coll).string());
    std::set<std::string> photos;
    for (const std::string& rel : expected) {
      if (rel.ends_with(".jpg")) photos.insert(rel);
    }
    EXPECT_EQ(named, photos);
  }
}

TEST(RestructureEngine, PlantedTargetStaysAndCompanionsFollowTheNextName) {
  TempDir tmp;
  const fs::path coll = tmp / "coll";
  make_file(coll / "in/IMG_5.jpg", "incoming");
  make_file(coll / "in/IMG_5.xmp", "its sidecar");
  FakeRestructureHost host((tmp / "logs").string());
  host.dates[(coll / "in/IMG_5.jpg").string()] = FakeRestructureHost::date_of(2021, 7, 1);
  FileSystemOps ops = real_file_system_ops();
  ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    if (to.ends_with("/2021/07/IMG_5.jpg")) make_file(to, "planted by another program");
    return real_file_system_ops().rename_no_replace(from, to);
  };
  ScopedFileSystemOps scoped(ops);
  const RestructureResult r = restructure_library_folders(host, coll.string(), 0);
  EXPECT_EQ(r.moved, 2);
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(read_file(coll / "2021/07/IMG_5.jpg"), "planted by another program");
  EXPECT_EQ(read_file(coll / "2021/07/IMG_5_r2.jpg"), "incoming");
  EXPECT_EQ(read_file(coll / "2021/07/IMG_5_r2.xmp"), "its sidecar");
  EXPECT_FALSE(fs::exists(coll / "2021/07/IMG_5.xmp"));
  EXPECT_FALSE(fs::exists(coll / "in"));
}

// Another writer takes a file's name between the file's "MOVE" line and its rename: the file takes
// the next name, and the line of the name it lost names the bytes of the file, not the other
// writer's. A revert of the run then puts the file back and leaves the other writer's file where it
// is (it refuses that line), in every layout the file moves in.
TEST(RestructureEngine, AFileThatTookAJournalledNameBeforeTheRenameStaysThroughARevert) {
  for (const int layout : {0, 1, 2, 3}) {
    SCOPED_TRACE(layout);
    TempDir tmp;
    const fs::path coll = tmp / "coll";
    make_file(coll / "in/a.jpg", "the collection's photo");
    FakeRestructureHost host((tmp / "logs").string());
    host.dates[(coll / "in/a.jpg").string()] = FakeRestructureHost::date_of(2021, 7, 1);
    host.places[(coll / "in/a.jpg").string()] = "Porto";
    const std::string photo_sha = calc_sha256((coll / "in/a.jpg").string());
    std::string planted;
    FileSystemOps ops = real_file_system_ops();
    ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
      if (planted.empty() && from.ends_with("/in/a.jpg")) {
        planted = to;
        make_file(to, "another writer's photo");
      }
      return real_file_system_ops().rename_no_replace(from, to);
    };
    RestructureResult r;
    {
      ScopedFileSystemOps scoped(ops);
      r = restructure_library_folders(host, coll.string(), layout);
    }
    ASSERT_FALSE(planted.empty());
    EXPECT_EQ(r.moved, 1);
    EXPECT_EQ(r.errors, 0);
    // Two lines: the lost name's and the next name's, both naming the photo's bytes.
    ASSERT_EQ(host.lines.size(), 2u);
    EXPECT_EQ(host.lines[0].final_dst, planted);
    for (const run_journal::PlacedBytes& b : host.line_bytes) EXPECT_EQ(b.sha256(), photo_sha);
    EXPECT_EQ(read_file(planted), "another writer's photo");
    EXPECT_EQ(read_file(host.lines[1].final_dst), "the collection's photo");

    CaptureStderr err;
    const undo::RevertOutcome undone = revert(host.current_manifest);
    err.text();
    EXPECT_EQ(undone.reverted, 1);
    EXPECT_EQ(undone.refused, 1);
    // The photo is back; the other writer's file is where it put it, and nothing else was made.
    EXPECT_EQ(read_file(coll / "in/a.jpg"), "the collection's photo");
    EXPECT_EQ(read_file(planted), "another writer's photo");
    EXPECT_EQ(file_paths(coll),
              (std::set<std::string>{"in/a.jpg", fs::relative(planted, coll).generic_string()}));
  }
}

// A file that cannot be read whole, or that changes after its line named its bytes, is not moved:
// it stays at its place with its bytes, the run counts an error, and no line names another file.
TEST(RestructureEngine, AFileUnreadableOrChangedBeforeItsRenameStaysWhereItIs) {
  struct Case {
    const char* name;
    bool unreadable;  // its open fails
    bool changed;     // written to right after its line
  };
  for (const Case c : {Case{"unreadable", true, false}, Case{"changed after its line", false, true}}) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path coll = tmp / "coll", photo = coll / "in/a.jpg";
    make_file(photo, "the collection's photo");
    FakeRestructureHost host((tmp / "logs").string());
    host.dates[photo.string()] = FakeRestructureHost::date_of(2021, 7, 1);
    std::string expected = "the collection's photo";
    if (c.changed) {
      host.after_line = [&](const RecordedLine& l) {
        if (l.original_src != photo.string()) return;
        std::ofstream(photo, std::ios::app) << " edited";
        expected = "the collection's photo edited";
      };
    }
    FileSystemOps ops = real_file_system_ops();
    if (c.unreadable) {
      ops.open = [&](const std::string& path, int flags, mode_t mode) {
        return path == photo.string() ? -EIO : real_file_system_ops().open(path, flags, mode);
      };
    }
    RestructureResult r;
    {
      ScopedFileSystemOps scoped(ops);
      r = restructure_library_folders(host, coll.string(), 0);
    }
    EXPECT_EQ(r.moved, 0);
    EXPECT_EQ(r.errors, 1);
    EXPECT_EQ(read_file(photo), expected);
    EXPECT_EQ(file_paths(coll), std::set<std::string>{"in/a.jpg"});
    EXPECT_EQ(host.lines.size(), c.changed ? 1u : 0u);
    bool said = false;
    for (const std::string& l : host.logged) said = said || l.find("'" + photo.string() + "' stays where it is") != std::string::npos;
    EXPECT_TRUE(said);
  }
}

TEST(RestructureEngine, AnErrorWhileMovingWritesTheCatalogAndPassesOn) {
  EdgeCollection col;
  FakeRestructureHost host((col.tmp / "logs").string());
  int asked = 0;
  EXPECT_THROW(restructure_library_folders(host, col.coll.string(), 0, false, "", {},
                                           [&]() -> bool {
                                             if (++asked == 3) throw std::runtime_error("cancel test failed");
                                             return false;
                                           }),
               std::runtime_error);
  const auto rows = catalog_rows(col.db);
  EXPECT_EQ(rows[0].final_dst, col.c("2019/05/IMG_0001.HEIC"));
  EXPECT_EQ(rows[1].final_dst, col.coll.string() + "/2019/05/./Paris/IMG_0002.HEIC");
  EXPECT_TRUE(fs::exists(col.coll / "2019/05/Paris"));  // nothing pruned
}

TEST(RestructureEngine, CatalogWrittenInBatchesDuringTheRun) {
  EdgeCollection col;
  FakeRestructureHost host((col.tmp / "logs").string());
  RestructureOptions options;
  options.catalog_batch_moves = 2;
  std::vector<std::string> seen_at_third;
  int asked = 0;
  restructure_library_folders(
      host, col.coll.string(), 0, false, "", {},
      [&] {
        if (++asked == 3) {
          for (const CatalogRow& row : catalog_rows(col.db)) seen_at_third.push_back(row.final_dst);
        }
        return false;
      },
      options);
  ASSERT_EQ(seen_at_third.size(), 5u);
  // After the second primary file (three moves) the first batch is on disk.
  EXPECT_EQ(seen_at_third[0], col.c("2019/05/IMG_0001.HEIC"));
}

TEST(RestructureEngine, CatalogLookupAndLoadWarning) {
  {
    // A fall-back catalog in the collection folder names another date; the locator's wins.
    EdgeCollection col;
    {
      SQLiteCatalogEngine other((col.coll / "kestrix_catalog.db").string());
      add_row(other, col.c("Photos/a.jpg"), "2001-02-03", "");
    }
    FakeRestructureHost host((col.tmp / "logs").string());
    restructure_library_folders(host, col.coll.string(), 0);
    EXPECT_TRUE(fs::exists(col.coll / "2020/01/a.jpg"));
    EXPECT_FALSE(fs::exists(col.coll / "2001"));
  }
  {
    // Without the collection's own catalog the fall-back is used.
    EdgeCollection col;
    fs::remove(col.db);
    {
      SQLiteCatalogEngine other((col.coll / "kestrix_catalog.db").string());
      add_row(other, col.c("Photos/a.jpg"), "2001-02-03", "");
    }
    FakeRestructureHost host((col.tmp / "logs").string());
    const RestructureResult r = restructure_library_folders(host, col.coll.string(), 0);
    EXPECT_TRUE(fs::exists(col.coll / "2001/02/a.jpg"));
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(catalog_rows((col.coll / "kestrix_catalog.db").string())[0].final_dst, col.c("2001/02/a.jpg"));
  }
  {
    // A catalog path that is no database: one warning, the run goes on without a catalog.
    EdgeCollection col;
    make_file(col.tmp / "junk.db", "this is not a database, not even close to one........");
    const std::string junk_before = read_file(col.tmp / "junk.db");
    FakeRestructureHost host((col.tmp / "logs").string());
    CaptureStderr err;
    const RestructureResult r =
        restructure_library_folders(host, col.coll.string(), 0, false, (col.tmp / "junk.db").string());
    const std::string text = err.text();
    EXPECT_NE(text.find("[RESTRUCTURE DB LOAD WARNING] "), std::string::npos) << text;
    EXPECT_EQ(r.errors, 0);
    EXPECT_GT(r.moved, 0);
    EXPECT_EQ(read_file(col.tmp / "junk.db"), junk_before);
    // Dates came from names and folders only: the photos without either took the host's date.
    EXPECT_TRUE(fs::exists(col.coll / "2000/01/a.jpg"));
    // The collection's catalog was not used, so its rows are unchanged.
    EXPECT_EQ(catalog_rows(col.db)[0].final_dst, col.c("2019/05/Paris/IMG_0001.HEIC"));
  }
}

}  // namespace
}  // namespace kestrix::restructure

namespace kestrix::restructure {
namespace {

// While another run (a process of its own) holds the library, a real restructuring is refused
// before the catalog or a file is touched, its line in the log; once that holder is killed, the
// lock is free and the same restructuring goes through.
TEST(RestructureEngine, RefusedWhileAnotherRunHoldsTheLibrary) {
  EdgeCollection col;
  const auto listing = tree_listing(col.coll);
  const std::string dump = sqlite_dump(col.db);
  LibraryHolder other(col.root.string());
  ASSERT_TRUE(other.held());
  FakeRestructureHost host((col.tmp / "logs").string());
  CaptureStderr err;
  EXPECT_THROW(restructure_library_folders(host, col.coll.string(), 0), run_journal::LibraryInUse);
  EXPECT_NE(err.text().find("Another run is filing into the library '" + col.root.string() + "' right now"),
            std::string::npos);
  EXPECT_TRUE(host.manifest_roots.empty());
  EXPECT_TRUE(host.lines.empty());
  EXPECT_EQ(tree_listing(col.coll), listing);
  EXPECT_EQ(sqlite_dump(col.db), dump);

  other.kill();
  const RestructureResult r = restructure_library_folders(host, col.coll.string(), 0);
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(file_paths(col.coll), EdgeCollection::month_layout_files());
}

}  // namespace
}  // namespace kestrix::restructure
