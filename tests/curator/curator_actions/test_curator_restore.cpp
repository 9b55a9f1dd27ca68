// The smart restore worker over a generated output tree, with a host whose transfer renames files
// and whose destination is a fixed library month folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>

#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/curator/curator_actions/curator_restore.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// A host for the restore worker that answers the same for a given path on each call.
// media_destination builds the target from the source stem, so a test can name in advance where a
// file must arrive, and transfer records the renames it made.
class LibraryHost : public CuratorActionHost {
 public:
  fs::path library_month;
  std::string fail_destination_for;  // a path whose destination throws (an escaped error)
  std::vector<std::pair<std::string, std::string>> moves;
  std::pair<bool, std::string> transfer(const std::string& src, const std::string& dst, bool dry_run) override {
    if (dry_run) return {true, dst};
    fs::create_directories(fs::path(dst).parent_path());
    // On POSIX a rename replaces an existing target without a word, so tests using this host need
    // stems and extensions that give different destinations.
    fs::rename(src, dst);
    moves.emplace_back(src, dst);
    return {true, dst};
  }
  local_time<microseconds> capture_date(const std::string&) override {
    // The same moment as the text in set_aside_row, 2021-07-04 09:05:00, so a restored row shows
    // that date whichever of the two it came from.
    return local_time<microseconds>(local_days{2021y / July / 4} + hours(9) + minutes(5));
  }
  std::string next_chrono_name(const std::string&, local_time<microseconds>, const std::string&,
                               const std::string&) override {
    return {};
  }
  std::string media_destination(const std::string& path, const std::string&, const std::string&, int,
                                const std::string&, bool) override {
    // The full path is compared, and the throw comes before anything has been moved for that file.
    // With the default empty text no file matches.
    if (path == fail_destination_for) throw std::runtime_error("destination lookup broke");
    const fs::path p(path);
    std::string ext = p.extension().string();
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Stem kept, extension lower-cased: IMG_0001.JPG becomes photo_2021_07_04_IMG_0001.jpg in the
    // library month.
    return (library_month / ("photo_2021_07_04_" + p.stem().string() + ext)).string();
  }
  void log_warning(const std::string&) override {}
};

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Makes a file of a given size without writing its content: one byte is written, then truncate
// extends the file, and the added range reads as zeros. The stream has to be closed before that,
// hence its own block. A failed ASSERT returns from this helper alone, not from the test that
// called it.
void sparse(const fs::path& p, std::int64_t size) {
  fs::create_directories(p.parent_path());
  { std::ofstream(p, std::ios::binary) << "x"; }
  ASSERT_EQ(::truncate(p.c_str(), size), 0);
}

// Filled by position in rows, with size last although the query reads it second. A field added or
// moved here must be matched there.
struct Row {
  std::string file_path, sha256, media_type, capture_date, location, final_dst, status;
  std::int64_t size = 0;
};

// Reads the whole catalog sorted by file_path, so tests can address rows by index; the comparison
// is by bytes, with upper case before lower case. The connection closes on return and does not
// hold the database open.
std::vector<Row> rows(const std::string& db) {
  SQLite::Database d(db);
  SQLite::Statement q(d,
                      "SELECT file_path, file_size, sha256, media_type, capture_date, location, final_dst, status "
                      "FROM catalog ORDER BY file_path");
  std::vector<Row> out;
  while (q.executeStep()) {
    out.push_back({q.getColumn(0).getString(), q.getColumn(2).getString(), q.getColumn(3).getString(),
                   q.getColumn(4).getString(), q.getColumn(5).getString(), q.getColumn(6).getString(),
                   q.getColumn(7).getString(), q.getColumn(1).getInt64()});
  }
  return out;
}

// The members are initialised in the order they are declared, and each path is built from those
// above it, so that order must stay: tmp, dst, quarantine, then bucket.
struct Tree {
  test::TempDir tmp;
  fs::path dst = tmp / "dst";
  fs::path quarantine = dst / "Kestrix Quarantine";
  fs::path bucket = quarantine / "Phase1_Hygiene" / "Photos_And_Videos";
  fs::path library = dst / "Kestrix media" / "2021" / "07";
  std::string db = (dst / "Kestrix media_catalog.db").string();
  LibraryHost host;

  Tree() { host.library_month = library; }

  // The quarantine is a protected root while the bucket folders below it are not, which lets the
  // worker remove an emptied bucket and keeps the quarantine folder.
  CuratorRestoreSnapshot snapshot(std::vector<std::string> files) const {
    CuratorRestoreSnapshot s;
    s.files_to_restore = std::move(files);
    s.dst_root_snap = dst.string();
    s.db_p_snap = db;
    s.protected_roots = {quarantine.string(), (dst / "Kestrix Documents").string(),
                         (dst / "Kestrix Messengers").string(), (dst / "Kestrix History").string(), dst.string()};
    return s;
  }
  // Registers a file as one set aside earlier. The digest "old" can never equal a computed
  // SHA-256, so a row still carrying it was not rewritten by the worker.
  void set_aside_row(const fs::path& at) {
    SQLiteCatalogEngine e(db);
    e.register_processed("/src/" + at.filename().string(), 4, "old", "", ".jpg", "2021-07-04 09:05:00", "",
                         at.string(), "HYGIENE");
    e.close();
  }
};

}  // namespace

// Companions follow a photo but not a document: the .AAE and the .mov go along with IMG_0001.JPG,
// while NOTES.xmp stays when NOTES.pdf is restored.
TEST(CuratorRestore, PhotoTakesItsCompanionsAndGetsLibraryRows) {
  Tree t;
  put(t.bucket / "IMG_0001.JPG", "jpeg bytes");
  put(t.bucket / "IMG_0001.AAE", "aae");
  put(t.bucket / "IMG_0001.mov", "live clip");
  put(t.bucket / "NOTES.pdf", "pdf");
  put(t.bucket / "NOTES.xmp", "xmp of a document");
  t.set_aside_row(t.bucket / "IMG_0001.JPG");

  // The clip is selected in its own right as well as being a companion of the photo. It must come
  // out once, in the photo's group, and not fail when its turn comes and the file is gone.
  const auto s = t.snapshot({(t.bucket / "IMG_0001.JPG").string(), (t.bucket / "IMG_0001.mov").string(),
                             (t.bucket / "NOTES.pdf").string()});
  const CuratorRestoreResult r = curator_restore_worker(s, t.host);

  ASSERT_FALSE(r.error);
  // The clip went along with the photo, so its own turn is skipped; the document takes no sidecar.
  EXPECT_EQ(r.restored_paths,
            (std::vector<std::string>{(t.bucket / "IMG_0001.JPG").string(), (t.bucket / "IMG_0001.AAE").string(),
                                      (t.bucket / "IMG_0001.mov").string(), (t.bucket / "NOTES.pdf").string()}));
  EXPECT_TRUE(fs::exists(t.library / "photo_2021_07_04_IMG_0001.jpg"));
  EXPECT_TRUE(fs::exists(t.library / "photo_2021_07_04_IMG_0001.aae"));
  EXPECT_TRUE(fs::exists(t.library / "photo_2021_07_04_IMG_0001.mov"));
  EXPECT_TRUE(fs::exists(t.bucket / "NOTES.xmp"));  // the bucket still holds a file: it stays
  EXPECT_TRUE(fs::exists(t.quarantine));

  const auto all = rows(t.db);
  ASSERT_EQ(all.size(), 4u);  // the set-aside row is gone; four library rows
  for (const Row& row : all) {
    EXPECT_EQ(row.status, "COMPLETED");
    EXPECT_EQ(row.location, "Restored");
    EXPECT_EQ(row.capture_date, "2021-07-04 09:05:00");
    EXPECT_EQ(row.sha256, calc_sha256(row.final_dst));
    EXPECT_EQ(row.size, static_cast<std::int64_t>(fs::file_size(row.final_dst)));
    // rfind with start 0 can match at the beginning alone, so this reads as "starts with the
    // bucket path". The new rows carry the place the file was restored from as file_path, not the
    // old /src path.
    EXPECT_EQ(row.file_path.rfind(t.bucket.string(), 0), 0u) << row.file_path;
  }
  EXPECT_EQ(all[0].media_type, ".aae");  // IMG_0001.AAE sorts first
}

// One restore empties two levels, Photos_And_Videos and then Phase1_Hygiene, and the removal
// climbs until it reaches the protected quarantine.
TEST(CuratorRestore, EmptiedBucketFoldersGoButTheQuarantineStays) {
  Tree t;
  put(t.bucket / "IMG_0002.jpg", "jpeg");
  const CuratorRestoreResult r = curator_restore_worker(t.snapshot({(t.bucket / "IMG_0002.jpg").string()}), t.host);
  ASSERT_EQ(r.restored_paths.size(), 1u);
  EXPECT_FALSE(fs::exists(t.bucket));
  EXPECT_FALSE(fs::exists(t.quarantine / "Phase1_Hygiene"));
  EXPECT_TRUE(fs::exists(t.quarantine));
}

// 47185920 bytes is 45 x 1024 x 1024 and still goes along with the photo; one byte more stays.
// That makes three restored files: A.jpg, A.mov and B.jpg.
TEST(CuratorRestore, LiveClipSizeLimitOnSparseFiles) {
  Tree t;
  put(t.bucket / "A.jpg", "a");
  sparse(t.bucket / "A.mov", 47185920);
  put(t.bucket / "B.jpg", "b");
  sparse(t.bucket / "B.mov", 47185921);
  const auto s = t.snapshot({(t.bucket / "A.jpg").string(), (t.bucket / "B.jpg").string()});
  const CuratorRestoreResult r = curator_restore_worker(s, t.host);
  EXPECT_EQ(r.restored_paths.size(), 3u);
  EXPECT_TRUE(fs::exists(t.library / "photo_2021_07_04_A.mov"));
  EXPECT_TRUE(fs::exists(t.bucket / "B.mov"));  // one byte too large: it stays
  EXPECT_FALSE(fs::exists(t.library / "photo_2021_07_04_B.mov"));
}

// Up to 157286400 bytes (150 x 1024 x 1024) the row gets the SHA-256 of the whole file, and from
// one byte more the head and tail hash. Since small.mp4 had a row before and large.mp4 had none,
// two rows at the end also show that the old one was replaced.
TEST(CuratorRestore, DigestRuleAtTheFullHashLimitOnSparseFiles) {
  Tree t;
  sparse(t.bucket / "small.mp4", 157286400);
  sparse(t.bucket / "large.mp4", 157286401);
  t.set_aside_row(t.bucket / "small.mp4");
  const auto s = t.snapshot({(t.bucket / "large.mp4").string(), (t.bucket / "small.mp4").string()});
  const CuratorRestoreResult r = curator_restore_worker(s, t.host);
  ASSERT_EQ(r.restored_paths.size(), 2u);
  const auto all = rows(t.db);
  ASSERT_EQ(all.size(), 2u);
  const Row& large = all[0];
  const Row& small = all[1];
  EXPECT_EQ(large.size, 157286401);
  EXPECT_EQ(large.sha256, calc_head_tail_hash_16mb(large.final_dst));
  // Without this check the line above would prove little: it shows that the two hashes differ for
  // this very file.
  EXPECT_NE(large.sha256, calc_sha256(large.final_dst));
  EXPECT_EQ(small.size, 157286400);
  EXPECT_EQ(small.sha256, calc_sha256(small.final_dst));
}

// The old row may go only once its replacement is in. When registering fails, the row stays
// exactly as it was, still pointing into the bucket although the file is already in the library.
TEST(CuratorRestore, RegisterFailureKeepsTheOldRow) {
  Tree t;
  put(t.bucket / "IMG_0003.jpg", "jpeg");
  t.set_aside_row(t.bucket / "IMG_0003.jpg");
  // The opener is passed to the worker in place of its default, and the catalog it opens carries a
  // hook that throws; the rest of the run uses the real database file.
  const CuratorRestoreCatalogOpener opener = [](const std::string& db) {
    return open_curator_restore_catalog(db, [] { throw SQLite::Exception("injected register failure", 1); });
  };
  test::CaptureStderr err;
  const CuratorRestoreResult r =
      curator_restore_worker(t.snapshot({(t.bucket / "IMG_0003.jpg").string()}), t.host, opener);
  EXPECT_EQ(r.restored_paths.size(), 1u);  // the file stays restored and counted
  EXPECT_TRUE(fs::exists(t.library / "photo_2021_07_04_IMG_0003.jpg"));
  const auto all = rows(t.db);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, "HYGIENE");
  EXPECT_EQ(all[0].final_dst, (t.bucket / "IMG_0003.jpg").string());
  EXPECT_NE(err.text().find("[CURATOR RESTORE LOGIC WARNING] Catalog update failed for "
                            "'photo_2021_07_04_IMG_0003.jpg': injected register failure"),
            std::string::npos)
      << err.text();
}

// The result lists the photo and its .aae as a real run would, but the library month is not even
// created and the row keeps its status.
TEST(CuratorRestore, DryRunChangesNothing) {
  Tree t;
  put(t.bucket / "IMG_0004.jpg", "jpeg");
  put(t.bucket / "IMG_0004.aae", "aae");
  t.set_aside_row(t.bucket / "IMG_0004.jpg");
  auto s = t.snapshot({(t.bucket / "IMG_0004.jpg").string()});
  s.dry_run_snap = true;
  const CuratorRestoreResult r = curator_restore_worker(s, t.host);
  EXPECT_TRUE(r.dry_run);
  EXPECT_EQ(r.restored_paths.size(), 2u);  // what would have been restored
  EXPECT_TRUE(fs::exists(t.bucket / "IMG_0004.jpg"));
  EXPECT_TRUE(fs::exists(t.bucket / "IMG_0004.aae"));
  EXPECT_FALSE(fs::exists(t.library));
  EXPECT_EQ(rows(t.db)[0].status, "HYGIENE");
}

TEST(CuratorRestore, EscapedErrorIsReturnedAfterTheMovesMadeSoFar) {
  Tree t;
  put(t.bucket / "A.jpg", "a");
  put(t.bucket / "B.jpg", "b");
  t.set_aside_row(t.bucket / "A.jpg");
  // A is listed first and is finished by the time the lookup for B throws, so the result must hold
  // A alone beside the error.
  t.host.fail_destination_for = (t.bucket / "B.jpg").string();
  test::CaptureStderr err;
  const CuratorRestoreResult r =
      curator_restore_worker(t.snapshot({(t.bucket / "A.jpg").string(), (t.bucket / "B.jpg").string()}), t.host);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "destination lookup broke");
  EXPECT_TRUE(r.error_ptr);
  EXPECT_EQ(r.restored_paths, std::vector<std::string>{(t.bucket / "A.jpg").string()});
  EXPECT_TRUE(fs::exists(t.bucket / "B.jpg"));
  // The catalog was closed: another writer gets it at once.
  SQLite::Database d(t.db, SQLite::OPEN_READWRITE);
  // BEGIN IMMEDIATE asks for the write lock at once. If the worker had left a write transaction
  // open after the error, this would throw as busy instead of waiting.
  EXPECT_NO_THROW(d.exec("BEGIN IMMEDIATE; COMMIT;"));
}

// The fraction is left out when it is zero and otherwise padded to six digits, so 42 microseconds
// become .000042 and not .42.
TEST(CuratorRestore, CaptureDateText) {
  const auto base = local_days{2021y / May / 31} + hours(22) + minutes(30);
  EXPECT_EQ(curator_capture_date_text(local_time<microseconds>(base)), "2021-05-31 22:30:00");
  EXPECT_EQ(curator_capture_date_text(local_time<microseconds>(base + microseconds(42))),
            "2021-05-31 22:30:00.000042");
}
