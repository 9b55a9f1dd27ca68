// Both reverts of a run whose curation passes moved files on after they were filed: photos moved
// and copied into the dated tree, then a document taken to "Kestrix Documents", a screenshot to
// the hygiene bucket and two near-copies to the similarity discards, each row where its pass left
// it. After the rollback window's revert and after the session revert the catalog equals the
// library in both directions: every row names a file that is there, every media file of the
// library has its row. The same with the library at the root of a mounted volume (a tmpfs here,
// as an external drive is), whose catalog the reverts must find like any other.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "session_revert_util.hpp"
#include "support/kill_sweep.hpp"
#include "support/recording_revert_sink.hpp"

namespace kestrix {
namespace {

using test::put_file;
using test::read_file;
namespace fs = std::filesystem;

// A tmpfs mounted at `at` for as long as the object lives; `mounted` is false where the test
// may not mount.
struct ScopedTmpfs {
  explicit ScopedTmpfs(const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    mounted = ::mount("kestrix-test-library", at_.c_str(), "tmpfs", 0, "size=16m") == 0;
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  ~ScopedTmpfs() {
    if (mounted) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted = false;

 private:
  fs::path at_;
};

enum class Place { folder, mount_root };

// The library as a Phases 1-3 run leaves it, with the run's one manifest (its private copy in the
// log folder and the mirror in the history folder).
struct CuratedLibrary {
  test::TempDir tmp;
  fs::path root = tmp / "dest";
  fs::path src = tmp / "src";
  fs::path coll = root / "Kestrix media";
  fs::path manifest = tmp / "logs" / "manifest_20240101_101010.jsonl";
  std::unique_ptr<ScopedTmpfs> volume;
  std::string db;
  std::vector<std::string> sources;
  fs::path mirror = fs::path(get_history_dir(root.string())) / manifest.filename();

  // `named_bytes`: every line names the size and SHA-256 of the file it put in place, as the run
  // journals them.
  explicit CuratedLibrary(Place place, bool named_bytes = false) {
    if (place == Place::mount_root) {
      volume = std::make_unique<ScopedTmpfs>(root);
      if (!volume->mounted) return;
    }
    fs::create_directories(root);
    db = CatalogLocator::get_catalog_db_path(root.string(), "Kestrix media");
    const fs::path month = coll / "2021" / "06";
    const fs::path quarantine = root / QUARANTINE_ROOT_NAME;
    struct Photo {
      const char* name;
      const char* action;      // Phase 1
      fs::path moved_to;       // Phases 2 and 3 ("" when the file stayed in the dated tree)
      const char* status;
    };
    const std::vector<Photo> photos = {
        {"IMG_0.jpg", "moved_atomic", {}, "COMPLETED"},
        {"IMG_1.jpg", "copied", {}, "COMPLETED"},
        {"SCAN_2.jpg", "moved_atomic", root / "Kestrix Documents" / "Scans" / "SCAN_2.jpg", "DOCUMENT"},
        {"SCREEN_3.png", "copied", quarantine / "Phase1_Hygiene" / "Photos_And_Videos" / "SCREEN_3.png", "HYGIENE"},
        {"IMG_4.jpg", "moved_atomic", quarantine / "Similarity_Discards" / "Photos_And_Videos" / "IMG_4.jpg",
         "SIMILARITY_DISCARD"},
        {"IMG_5.jpg", "copied", quarantine / "Similarity_Discards" / "Photos_And_Videos" / "IMG_5.jpg",
         "SIMILARITY_DISCARD"},
    };
    std::vector<test::JournalLine> phase1, later;
    SQLiteCatalogEngine engine(db);
    for (const Photo& p : photos) {
      const fs::path source = src / "DCIM" / p.name;
      const fs::path filed = month / p.name;
      const std::string bytes = std::string("bytes of ") + p.name;
      if (std::string(p.action) == "copied") put_file(source, bytes);
      const fs::path now = p.moved_to.empty() ? filed : p.moved_to;
      put_file(now, bytes);
      phase1.push_back({source.string(), filed.string(), p.action});
      if (!p.moved_to.empty()) later.push_back({filed.string(), now.string(), "moved_atomic"});
      if (named_bytes) {
        for (test::JournalLine* l : {&phase1.back(), p.moved_to.empty() ? nullptr : &later.back()}) {
          if (l == nullptr) continue;
          l->size = static_cast<std::int64_t>(bytes.size());
          l->sha256 = test::sha_of(now);
        }
      }
      engine.register_processed(source.string(), static_cast<std::int64_t>(bytes.size()), "h", "p", "photo",
                                "2021-06-01", "General", now.string(), p.status);
      sources.push_back(source.string());
    }
    // A photo of an earlier batch: untouched by the reverts, its row stays.
    const fs::path earlier = coll / "2020" / "01" / "OLD_9.jpg";
    put_file(earlier, "an earlier batch");
    engine.register_processed("/elsewhere/OLD_9.jpg", 16, "h", "p", "photo", "2020-01-01", "General",
                              earlier.string());
    engine.close();
    phase1.insert(phase1.end(), later.begin(), later.end());
    test::journal(manifest, phase1);
    fs::create_directories(mirror.parent_path());
    fs::copy_file(manifest, mirror);
    put_file(coll / "Collection_General_Report.html", "<html>report</html>");
  }

  bool ready() const { return !volume || volume->mounted; }

  std::set<std::string> rows() const {
    SQLite::Database conn(db);
    SQLite::Statement q(conn, "SELECT final_dst FROM catalog;");
    std::set<std::string> out;
    while (q.executeStep()) out.insert(q.getColumn(0).getString());
    return out;
  }

  // The media files of the library: everything but catalogs, reports and the history.
  std::set<std::string> media_files() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      const std::string path = e.path().string();
      const std::string name = e.path().filename().string();
      if (path.find("/Kestrix History/") != std::string::npos || name.find("_catalog.db") != std::string::npos ||
          e.path().extension() == ".html") {
        continue;
      }
      out.insert(path);
    }
    return out;
  }

  // Rows and files agree in both directions.
  void expect_catalog_equals_library() const {
    const std::set<std::string> row_paths = rows();
    const std::set<std::string> files = media_files();
    for (const std::string& r : row_paths) EXPECT_TRUE(files.count(r) != 0) << "a row names a file that is gone: " << r;
    for (const std::string& f : files) EXPECT_TRUE(row_paths.count(f) != 0) << "a library file has no row: " << f;
    EXPECT_EQ(row_paths.size(), 1u);  // the earlier batch's photo alone
  }

  void expect_every_source_back() const {
    for (const std::string& s : sources) {
      EXPECT_EQ(read_file(s), "bytes of " + fs::path(s).filename().string()) << s;
    }
  }
};

struct Case {
  const char* name;
  Place place;
  bool session_revert;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RevertsAfterCuration : public ::testing::TestWithParam<Case> {};

TEST_P(RevertsAfterCuration, EveryRowNamesAFileThatIsThereAndEveryFileHasItsRow) {
  const Case& c = GetParam();
  CuratedLibrary lib(c.place);
  if (!lib.ready()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  ASSERT_EQ(lib.rows().size(), 7u);
  ASSERT_EQ(lib.media_files().size(), 7u);

  int errors = -1;
  if (c.session_revert) {
    test::RecordingRevertHost host;
    session_revert::SessionRevertRequest r;
    r.manifest_path = lib.manifest.string();
    r.dst_root = lib.root.string();
    r.coll_suffix = "media";
    r.log_dir = lib.manifest.parent_path().string();
    errors = session_revert::run_session_revert(r, host).errors;
  } else {
    undo::RevertContext context;
    context.manifest_path = lib.manifest.string();
    context.all_paths = std::vector<std::string>{lib.manifest.string(), lib.mirror.string()};
    context.dst_root_key = lib.root.string();
    context.private_log_dir = lib.manifest.parent_path().string();
    auto sink = test::run_worker(context);
    ASSERT_EQ(sink->finished.size(), 1u);
    EXPECT_EQ(sink->finished[0].reverted, 10);
    errors = sink->finished[0].errors;
  }
  EXPECT_EQ(errors, 0);
  lib.expect_every_source_back();
  lib.expect_catalog_equals_library();
  // No batch is left: the history and the output roots the run made, emptied, go too.
  EXPECT_FALSE(fs::exists(lib.root / "Kestrix History"));
  EXPECT_FALSE(fs::exists(lib.root / "Kestrix Documents"));
  EXPECT_FALSE(fs::exists(lib.root / QUARANTINE_ROOT_NAME));
}

// Reverts the batch of `lib` by the rollback window's worker or by the session revert; the
// errors it counts. The window reads the copy its list shows, the larger one that is left; the
// session revert, offered again for the checkpoint's manifest, needs the run's own copy (without
// it the program offers the rollback window). No copy left: the batch is no longer listed, 0.
int revert_batch(const CuratedLibrary& lib, bool session_revert) {
  const bool own = fs::exists(lib.manifest), mirrored = fs::exists(lib.mirror);
  if (!own && !mirrored) return 0;
  if (session_revert && own) {
    test::RecordingRevertHost host;
    session_revert::SessionRevertRequest r;
    r.manifest_path = lib.manifest.string();
    r.dst_root = lib.root.string();
    r.coll_suffix = "media";
    r.log_dir = lib.manifest.parent_path().string();
    return session_revert::run_session_revert(r, host).errors;
  }
  undo::RevertContext context;
  context.manifest_path = (own && (!mirrored || fs::file_size(lib.manifest) >= fs::file_size(lib.mirror)) ? lib.manifest
                                                                                                           : lib.mirror)
                              .string();
  context.all_paths = std::vector<std::string>{};
  if (mirrored) context.all_paths->push_back(lib.mirror.string());
  if (own) context.all_paths->push_back(lib.manifest.string());
  context.dst_root_key = lib.root.string();
  context.private_log_dir = lib.manifest.parent_path().string();
  const auto sink = test::run_worker(context);
  return sink->finished.size() == 1 ? sink->finished[0].errors : -1;
}

// A revert of the batch killed with SIGKILL right after each change it makes to the disk, then
// run again in full, as a user restarting the program and pressing Revert again does: every
// source is back with its bytes, every row names a file that is there and every library file has
// its row, and the batch clears (no error, both copies of its manifest gone). The tallies of
// every point are printed and must all be 0.
class RevertOfCuratedBatchKilled : public ::testing::TestWithParam<bool> {};

TEST_P(RevertOfCuratedBatchKilled, AfterEveryDiskChangeARetryFinishesTheBatchAndClearsIt) {
  const bool session = GetParam();
  int sources_wrong = 0, rows_of_gone_files = 0, files_without_rows = 0, batches_kept = 0;
  const int points = test::kill_sweep::sweep([&](int n) {
    SCOPED_TRACE("killed after change " + std::to_string(n));
    CuratedLibrary lib(Place::folder, /*named_bytes=*/true);
    const bool killed = test::kill_sweep::killed_in_child([&] {
      ScopedFileSystemOps scoped(test::kill_sweep::kill_after_change(real_file_system_ops(), n));
      revert_batch(lib, session);
    });
    const int errors = revert_batch(lib, session);
    for (const std::string& src : lib.sources) {
      if (!fs::exists(src) || read_file(src) != "bytes of " + fs::path(src).filename().string()) ++sources_wrong;
    }
    const std::set<std::string> row_paths = lib.rows();
    const std::set<std::string> files = lib.media_files();
    for (const std::string& r : row_paths) rows_of_gone_files += files.count(r) == 0 ? 1 : 0;
    for (const std::string& f : files) files_without_rows += row_paths.count(f) == 0 ? 1 : 0;
    if (errors != 0 || fs::exists(lib.manifest) || fs::exists(lib.mirror)) ++batches_kept;
    return killed;
  });
  std::printf("[revert kill sweep%s] %d point(s): %d source(s) not back byte-exact, %d row(s) naming gone files, "
              "%d file(s) without rows, %d batch(es) that did not clear\n",
              session ? ", session revert" : "", points, sources_wrong, rows_of_gone_files, files_without_rows,
              batches_kept);
  EXPECT_GT(points, 10);
  EXPECT_EQ(sources_wrong, 0);
  EXPECT_EQ(rows_of_gone_files, 0);
  EXPECT_EQ(files_without_rows, 0);
  EXPECT_EQ(batches_kept, 0);
}

INSTANTIATE_TEST_SUITE_P(RollbackAndSessionRevert, RevertOfCuratedBatchKilled, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "SessionRevert" : "Rollback");
                         });

INSTANTIATE_TEST_SUITE_P(BothRevertsInAFolderAndAtAVolumesRoot, RevertsAfterCuration,
                         ::testing::Values(Case{"RollbackInAFolder", Place::folder, false},
                                           Case{"SessionRevertInAFolder", Place::folder, true},
                                           Case{"RollbackAtAMountRoot", Place::mount_root, false},
                                           Case{"SessionRevertAtAMountRoot", Place::mount_root, true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrix
