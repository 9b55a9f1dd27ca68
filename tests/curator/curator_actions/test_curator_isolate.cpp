// The isolation worker over a generated library, with a host whose transfer renames files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <SQLiteCpp/SQLiteCpp.h>

#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/curator/curator_actions/curator_isolate.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// The parts of the host that the isolation worker calls, with plain renames and a fixed date so
// that the resulting names can be written into the tests. It also counts calls and collects
// warnings, and it can be told to throw in the middle of a run.
class RenameHost : public CuratorActionHost {
 public:
  std::vector<std::string> warnings;
  int transfers = 0;
  int names = 0;
  int fail_at_name = 0;  // the call of next_chrono_name that throws; 0: none
  std::pair<bool, std::string> transfer(const std::string& src, const std::string& dst, bool dry_run) override {
    ++transfers;
    // A dry run answers with the wanted path before any folder is made; the dry-run check that
    // dest_dir does not exist depends on this order.
    if (dry_run) return {true, dst};
    fs::create_directories(fs::path(dst).parent_path());
    fs::path target = dst;
    // A taken name gets a suffix built from dst, not from the last attempt, so suffixes do not
    // pile up: a.jpg, then a_001.jpg, then a_002.jpg.
    for (int n = 1; fs::exists(target); ++n) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "_%03d", n);
      target = fs::path(dst).parent_path() / (fs::path(dst).stem().string() + suffix + fs::path(dst).extension().string());
    }
    fs::rename(src, target);
    return {true, target.string()};
  }
  local_time<microseconds> capture_date(const std::string&) override {
    return local_time<microseconds>(local_days{2021y / July / 4} + hours(9));
  }
  std::string next_chrono_name(const std::string&, local_time<microseconds> dt, const std::string& ext,
                               const std::string& prefix) override {
    // The counter goes up before the comparison, so a value of 2 lets the first name through and
    // throws on the second call. 0 can never match, since the first call already compares 1.
    if (++names == fail_at_name) throw std::runtime_error("name service broke");
    const year_month_day d{floor<days>(dt)};
    char buf[64];
    // The running number is fixed at 1: a photo of 4 July 2021 becomes
    // photo_2021_07_04_000001.jpg. Two files of the same day, prefix and extension would get one
    // name, and transfer then keeps them apart.
    std::snprintf(buf, sizeof buf, "%s_%04d_%02u_%02u_%06d%s", prefix.c_str(), int(d.year()), unsigned(d.month()),
                  unsigned(d.day()), 1, ext.c_str());
    return buf;
  }
  void log_warning(const std::string& text) override { warnings.push_back(text); }
};

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // bytes can be read as soon as the helper returns.
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

TEST(CuratorIsolate, PhotoWithThreeCompanionsToDocuments) {
  test::TempDir tmp;
  const fs::path dst = tmp / "dst";
  const fs::path coll = dst / "Kestrix media";
  const fs::path month = coll / "2021" / "07";
  put(month / "IMG_0001.JPG", "jpeg");
  put(month / "IMG_0001.mov", "live");
  put(month / "IMG_0001.AAE", "aae");
  put(month / "IMG_0001.xmp", "xmp");
  const std::string db = (dst / "Kestrix media_catalog.db").string();
  {
    // The engine lives in its own block and is closed before the worker runs, so the worker does
    // not meet a second open connection. The last argument of each row is the path on disk, which
    // is what ties a row to the file being moved.
    SQLiteCatalogEngine e(db);
    for (const char* n : {"IMG_0001.JPG", "IMG_0001.mov", "IMG_0001.AAE", "IMG_0001.xmp"}) {
      e.register_processed(std::string("/src/") + n, 4, std::string("h") + n, "p", ".jpg", "2021-07-04 09:00:00", "",
                           (month / n).string());
    }
    e.close();
  }
  CuratorIsolateSnapshot s;
  s.files_to_move = {(month / "IMG_0001.JPG").string()};
  s.target_kind = "docs";
  s.dest_dir = (dst / "Kestrix Documents").string();
  s.library_root = (tmp / "dst").string();
  s.dest_label = "Documents";
  s.db_status = "DOCUMENT";
  s.db_p_snap = db;
  s.term_photo = "photo";
  s.term_video = "video";
  // The collection is listed as protected, so the clean-up may remove the emptied 07 and 2021
  // below it but has to stop at the collection folder itself. The two checks on coll further down
  // show both halves of that.
  s.protected_roots = {coll.string(), (dst / "Kestrix Quarantine").string(), s.dest_dir,
                       (dst / "Kestrix Messengers").string(), (dst / "Kestrix History").string(), dst.string()};
  RenameHost host;
  const CuratorIsolateResult r = curator_isolate_worker(s, host);
  ASSERT_EQ(r.moved_pairs.size(), 4u);
  const fs::path docs = dst / "Kestrix Documents";
  for (const char* n : {"photo_2021_07_04_000001.jpg", "photo_2021_07_04_000001.aae", "photo_2021_07_04_000001.xmp",
                        "photo_2021_07_04_000001.mov"}) {
    EXPECT_TRUE(fs::exists(docs / n)) << n;
  }
  // The content is compared too, so a companion that arrived under another one's name would be
  // noticed.
  EXPECT_EQ(test::read_file(docs / "photo_2021_07_04_000001.aae"), "aae");
  EXPECT_FALSE(fs::exists(coll / "2021"));
  EXPECT_TRUE(fs::exists(coll));
  SQLite::Database conn(db);
  SQLite::Statement q(conn, "SELECT status, final_dst FROM catalog ORDER BY final_dst");
  int rows = 0;
  while (q.executeStep()) {
    ++rows;
    EXPECT_EQ(q.getColumn(0).getString(), "DOCUMENT");
    EXPECT_EQ(fs::path(q.getColumn(1).getString()).parent_path(), docs);
  }
  EXPECT_EQ(rows, 4);
  EXPECT_TRUE(host.warnings.empty());
}

// Two reasons for leaving a .mov behind are covered: IMG_2.mov is too large to count as the live
// clip of its photo, and clip.mov is small but shares its stem with a video, and a video takes no
// .mov along.
TEST(CuratorIsolate, LargeMovStaysVideoTakesNoMovAndDryRunTouchesNothing) {
  test::TempDir tmp;
  const fs::path lib = tmp / "dst" / "Kestrix media" / "2020";
  put(lib / "IMG_2.jpg", "j");
  {
    std::ofstream big(lib / "IMG_2.mov", std::ios::binary);
    // Seeking to offset N and writing one byte gives a file of N + 1 bytes without writing the N
    // bytes before it.
    big.seekp(CURATOR_LIVE_MOV_MAX_BYTES);  // one byte over the limit
    big.put('x');
  }
  put(lib / "clip.mp4", "v");
  put(lib / "clip.mov", "m");
  CuratorIsolateSnapshot s;
  s.files_to_move = {(lib / "IMG_2.jpg").string(), (lib / "clip.mp4").string()};
  s.target_kind = "low_res";
  s.dest_dir = (tmp / "dst" / "Kestrix Quarantine" / "Low_Resolution_Or_No_EXIF").string();
  s.library_root = (tmp / "dst").string();
  s.db_status = "HYGIENE";
  RenameHost host;
  s.dry_run_snap = true;
  // The dry run goes first and on the same snapshot, so the real run below starts from an
  // untouched tree. It still reports the two pairs it would have moved.
  EXPECT_EQ(curator_isolate_worker(s, host).moved_pairs.size(), 2u);
  EXPECT_TRUE(fs::exists(lib / "IMG_2.jpg"));
  EXPECT_FALSE(fs::exists(s.dest_dir));
  s.dry_run_snap = false;
  const CuratorIsolateResult r = curator_isolate_worker(s, host);
  ASSERT_EQ(r.moved_pairs.size(), 2u);
  EXPECT_TRUE(fs::exists(fs::path(s.dest_dir) / "IMG_2.jpg"));  // a quarantine target keeps the name
  EXPECT_TRUE(fs::exists(lib / "IMG_2.mov"));
  EXPECT_TRUE(fs::exists(lib / "clip.mov"));
}

// The first item is moved before the second one throws. The worker must not let the exception out:
// it returns the error together with the finished move, updates the row of that move and removes
// the folder it emptied.
TEST(CuratorIsolate, AnEscapedErrorKeepsTheMovesMadeTheirRowsAndTheCleanUp) {
  test::TempDir tmp;
  const fs::path dst = tmp / "dst";
  const fs::path coll = dst / "Kestrix media";
  put(coll / "2020" / "01" / "A.jpg", "a");
  put(coll / "2021" / "02" / "B.jpg", "b");
  const std::string db = (dst / "Kestrix media_catalog.db").string();
  {
    SQLiteCatalogEngine e(db);
    // No status is passed here, so the rows start as COMPLETED; the untouched row of B is checked
    // against that value at the end.
    e.register_processed("/src/A.jpg", 1, "ha", "", ".jpg", "2020-01-01 00:00:00", "", (coll / "2020" / "01" / "A.jpg").string());
    e.register_processed("/src/B.jpg", 1, "hb", "", ".jpg", "2021-02-01 00:00:00", "", (coll / "2021" / "02" / "B.jpg").string());
    e.close();
  }
  CuratorIsolateSnapshot s;
  s.files_to_move = {(coll / "2020" / "01" / "A.jpg").string(), (coll / "2021" / "02" / "B.jpg").string()};
  s.target_kind = "docs";
  s.dest_dir = (dst / "Kestrix Documents").string();
  s.library_root = (tmp / "dst").string();
  s.db_status = "DOCUMENT";
  s.db_p_snap = db;
  s.term_photo = "photo";
  s.protected_roots = {coll.string(), s.dest_dir, dst.string()};
  RenameHost host;
  // Each selected item asks for one name, so the second call belongs to B: A is already in the
  // documents folder and B has not been touched.
  host.fail_at_name = 2;
  test::CaptureStderr err;
  const CuratorIsolateResult r = curator_isolate_worker(s, host);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "name service broke");
  EXPECT_TRUE(r.error_ptr);
  ASSERT_EQ(r.moved_pairs.size(), 1u);
  EXPECT_TRUE(fs::exists(r.moved_pairs[0].second));
  EXPECT_FALSE(fs::exists(coll / "2020"));  // emptied by the move that was made
  EXPECT_TRUE(fs::exists(coll / "2021" / "02" / "B.jpg"));
  SQLite::Database conn(db);
  // Ordering by file_path puts /src/A.jpg first, so the first row read is the moved item and the
  // second the failed one.
  SQLite::Statement q(conn, "SELECT status, final_dst FROM catalog ORDER BY file_path");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), "DOCUMENT");
  EXPECT_EQ(q.getColumn(1).getString(), r.moved_pairs[0].second);
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), "COMPLETED");
  EXPECT_NE(err.text().find("[CURATOR ISOLATE ERROR] name service broke"), std::string::npos) << err.text();
}

// A failed catalog update is reported apart from an escaped error: catalog_error is set, error
// stays empty, and the files are not moved back. The host gets the warning and so does stderr.
TEST(CuratorIsolate, ACatalogThatCannotBeUpdatedWarnsInTheLogPaneAndTheMovesStand) {
  test::TempDir tmp;
  const fs::path dst = tmp / "dst";
  const fs::path month = dst / "Kestrix media" / "2021" / "07";
  put(month / "IMG_5.jpg", "jpeg");
  const std::string db = (dst / "Kestrix media_catalog.db").string();
  // The file has to hold bytes: SQLite takes an empty file for a new, empty database, while 4096
  // bytes without its header are refused.
  put(db, std::string(4096, 'x'));  // not a database
  CuratorIsolateSnapshot s;
  s.files_to_move = {(month / "IMG_5.jpg").string()};
  s.target_kind = "hygiene";
  s.dest_dir = (dst / "Kestrix Quarantine" / "Phase1_Hygiene").string();
  s.library_root = (tmp / "dst").string();
  s.db_status = "HYGIENE";
  s.db_p_snap = db;
  s.protected_roots = {(dst / "Kestrix media").string(), dst.string()};
  RenameHost host;
  test::CaptureStderr err;
  const CuratorIsolateResult r = curator_isolate_worker(s, host);
  ASSERT_EQ(r.moved_pairs.size(), 1u);
  EXPECT_FALSE(r.error);
  ASSERT_TRUE(r.catalog_error);
  EXPECT_TRUE(fs::exists(fs::path(s.dest_dir) / "IMG_5.jpg"));
  ASSERT_EQ(host.warnings.size(), 1u);
  // Position 0 means that the warning starts with this text, not merely that it contains it.
  EXPECT_EQ(host.warnings[0].find("⚠️ [CURATOR ISOLATE DB WARNING] "), 0u) << host.warnings[0];
  EXPECT_NE(err.text().find("[CURATOR ISOLATE DB WARNING] "), std::string::npos);
  EXPECT_EQ(test::read_file(db), std::string(4096, 'x'));  // the file is left as it was
}

TEST(CuratorIsolate, AQuarantineFolderLinkedOutOfTheLibraryTakesNothing) {
  // The library's quarantine folder is a link to another tree: the worker ends with the cause
  // before its first move, and nothing is made or moved there.
  test::TempDir tmp;
  // A second temporary folder, so that the link's target cannot lie below the library root.
  test::TempDir outside;
  const fs::path dst = tmp / "dst";
  const fs::path month = dst / "Kestrix media" / "2021" / "07";
  put(month / "IMG_7.jpg", "jpeg");
  // The target must exist before the run. A dangling link would be another case, and is_empty at
  // the end needs a folder to look into.
  fs::create_directories(outside / "elsewhere");
  fs::create_symlink(outside / "elsewhere", dst / "Kestrix Quarantine");
  CuratorIsolateSnapshot s;
  s.files_to_move = {(month / "IMG_7.jpg").string()};
  s.target_kind = "hygiene";
  // As text this path lies below the library root; it is found to lead outside only once the link
  // is resolved. A comparison of path prefixes would let it through.
  s.dest_dir = (dst / "Kestrix Quarantine" / "Phase1_Hygiene").string();
  s.library_root = dst.string();
  s.db_status = "HYGIENE";
  s.protected_roots = {(dst / "Kestrix media").string(), dst.string()};
  RenameHost host;
  test::CaptureStderr err;
  const CuratorIsolateResult r = curator_isolate_worker(s, host);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("a link among the library's folders leads outside the library"), std::string::npos)
      << *r.error;
  EXPECT_TRUE(r.moved_pairs.empty());
  EXPECT_TRUE(fs::is_empty(outside / "elsewhere"));
  EXPECT_TRUE(fs::exists(month / "IMG_7.jpg"));
}
