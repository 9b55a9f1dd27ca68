// The document pass on real files: the detector, dates and the gate are injected; transfers,
// pruning and the catalog are real.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog_test_util.hpp"
#include "curation_fake_host.hpp"
#include "kestrix/curation/document_pass/collection_walk.hpp"
#include "kestrix/curation/document_pass/document_pass.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "support/capture_stderr.hpp"
#include "support/rewrite_in_place.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using curation::run_documents_pass;
namespace fs = std::filesystem;

namespace {

// Every path below derives from tmp, so tmp has to stay the first member: members are initialised
// in declaration order. The catalog's file name is the collection's name plus "_catalog.db",
// directly under dst, where the pass and row() both meet it.
class DocumentPassTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  const fs::path dst = tmp.path();
  const fs::path coll = dst / "Kestrix media";
  const fs::path docs = dst / "Kestrix Documents";
  const std::string db = (dst / "Kestrix media_catalog.db").string();
  test::FakeCurationHost host;
  curation::CurationPassSettings settings;

  // The default of 2000 bytes is also the size that the worked example expects in the "docs" tile;
  // change both together.
  void file(const fs::path& p, std::size_t size = 2000) {
    fs::create_directories(p.parent_path());
    test::write_file(p, std::string(size, 'x'));
  }
  // A missing folder gives an empty list, as an empty one does. The sort is needed because
  // directory_iterator promises no order.
  std::vector<std::string> names_in(const fs::path& d) {
    std::vector<std::string> out;
    if (!fs::exists(d)) return out;
    for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The worked example's tree: a receipt with its clip and (upper-case) sidecar, a landscape
  // beside it, a screenshot with a library name alone in its month.
  void worked_example_tree() {
    // Number 6 is the highest in the documents folder, so the next new document gets 7. The _001
    // on the second file is a collision suffix and does not count as a number.
    file(docs / "photo_2023_11_02_000006.jpg");
    file(docs / "photo_2023_11_02_000006_001.png");
    file(coll / "2024/03/IMG_0042.HEIC");
    file(coll / "2024/03/IMG_0042.AAE", 300);
    file(coll / "2024/03/IMG_0042.mov", 3 * 1024 * 1024);
    file(coll / "2024/03/IMG_0043.JPG");
    file(coll / "2024/04/photo_2024_04_01_000012.jpg");
    // The clip and the sidecar are not listed: they move because they share the stem of
    // IMG_0042.HEIC, not because the detector accepts them.
    host.documents = {"IMG_0042.HEIC", "photo_2024_04_01_000012.jpg"};
  }
  // Looks the row up by its source path, which a move leaves alone, and returns for example
  // "DOCUMENT|/path/photo.heic", so one comparison covers both the status and the new place.
  std::string row(const std::string& src) {
    return test::sqlite3_tool(db, "SELECT status || '|' || final_dst FROM catalog WHERE file_path = '" + src + "';");
  }
};

}  // namespace

TEST(DocumentSequence, NumbersFoundInTheDocumentsFolder) {
  using curation::max_document_sequence;
  EXPECT_EQ(max_document_sequence({"scan_000041.pdf"}), 41);
  // The number is the six-digit group before the three-digit collision suffix, so this gives 40
  // and not 2.
  EXPECT_EQ(max_document_sequence({"photo_2021_03_04_000040_002.jpg"}), 40);
  // Any six-digit group in that position counts, even the tail of a camera name, so numbering
  // after this file would go on from 123457.
  EXPECT_EQ(max_document_sequence({"IMG_20240101_123456.jpg"}), 123456);
  // Groups of five or seven digits do not match, nor does a name without digits. Zero means
  // nothing was found, and the first document then gets number 1.
  EXPECT_EQ(max_document_sequence({"x_12345.jpg", "notes.txt", "a_1234567.jpg"}), 0);
  EXPECT_EQ(max_document_sequence({"a_000003.jpg", "b_000009.png", "c_000004.tar.gz"}), 9);
  EXPECT_EQ(max_document_sequence({}), 0);
}

TEST_F(DocumentPassTest, WorkedExampleMovesRenamesPrunesAndMarksTheCatalog) {
  worked_example_tree();
  // The collection as the pipeline might spell it ("/./" inside): the recorded old paths carry
  // it, the long form does not. Rows stored in either form must be found.
  const std::string coll_as_given = dst.string() + "/./Kestrix media";
  const std::string heic_recorded = coll_as_given + "/2024/03/IMG_0042.HEIC";
  {
    // The engine is closed before the pass starts, so the rows are on disk and the pass opens the
    // catalog for itself.
    SQLiteCatalogEngine engine(db);
    test::register_row(engine, "/src/IMG_0042.HEIC", heic_recorded);                                  // recorded
    test::register_row(engine, "/src/IMG_0042.mov", (coll / "2024/03/IMG_0042.mov").string());        // long form
    test::register_row(engine, "/src/shot.jpg", (coll / "2024/04/photo_2024_04_01_000012.jpg").string());
    test::register_row(engine, "/src/IMG_0043.JPG", (coll / "2024/03/IMG_0043.JPG").string());
    engine.close();
  }

  const auto r = run_documents_pass(host, coll_as_given, dst.string(), settings);
  EXPECT_EQ(r.count, 2);
  EXPECT_FALSE(r.cancelled);
  // The date in the new names is the fake host's default, 2024-03-05. The HEIC takes number 7 and
  // its companions share that stem with lower-case extensions, while the screenshot already has a
  // library name and keeps it with its number 12.
  EXPECT_EQ(names_in(docs), (std::vector<std::string>{
                                "photo_2023_11_02_000006.jpg", "photo_2023_11_02_000006_001.png",
                                "photo_2024_03_05_000007.aae", "photo_2024_03_05_000007.heic",
                                "photo_2024_03_05_000007.mov", "photo_2024_04_01_000012.jpg"}));
  EXPECT_EQ(names_in(coll / "2024/03"), (std::vector<std::string>{"IMG_0043.JPG"}));
  // Moving the screenshot emptied its month, so that folder is pruned; 2024/03 still holds a
  // landscape, and the collection's root stays.
  EXPECT_FALSE(fs::exists(coll / "2024/04"));
  EXPECT_TRUE(fs::exists(coll));

  const std::string d = dst.string() + "/Kestrix Documents/";
  EXPECT_EQ(row("/src/IMG_0042.HEIC"), "DOCUMENT|" + d + "photo_2024_03_05_000007.heic");
  EXPECT_EQ(row("/src/IMG_0042.mov"), "DOCUMENT|" + d + "photo_2024_03_05_000007.mov");
  EXPECT_EQ(row("/src/shot.jpg"), "DOCUMENT|" + d + "photo_2024_04_01_000012.jpg");
  EXPECT_EQ(row("/src/IMG_0043.JPG"), "COMPLETED|" + (coll / "2024/03/IMG_0043.JPG").string());

  // Each document counted once in the "docs" tile with its size, not in the total.
  ASSERT_EQ(host.live_diags.size(), 2u);
  EXPECT_EQ(host.live_diags[0].category, "docs");
  EXPECT_EQ(host.live_diags[0].bytes, 2000);
  EXPECT_FALSE(host.live_diags[0].also_total);
  // Three photos: progress on the first and the last.
  EXPECT_EQ(host.etas, (std::vector<test::EtaCall>{{1, 3, "Phase 2 (Documents)"},
                                                             {3, 3, "Phase 2 (Documents)"}}));
  // Every move journalled.
  EXPECT_EQ(host.transfer_host.manifest.size(), 4u);

  // A second run on the same documents folder starts at 13.
  file(coll / "2024/05/scan.PNG");
  host.documents = {"scan.PNG"};
  host.dates["scan.PNG"] = test::local_date(2024, 5, 9);
  // The highest number in the folder is now 12, from the screenshot's kept name, hence 13 for the
  // new scan.
  EXPECT_EQ(run_documents_pass(host, coll.string(), dst.string(), settings).count, 1);
  EXPECT_TRUE(fs::exists(docs / "photo_2024_05_09_000013.png"));
}

TEST_F(DocumentPassTest, DryRunCreatesNothingAndCountsAsARealRun) {
  worked_example_tree();
  // Without the documents folder there is no earlier number to continue from, so the expected
  // names start at 000001.
  fs::remove_all(docs);
  settings.dry_run = true;
  const auto r = run_documents_pass(host, coll.string(), dst.string(), settings);
  EXPECT_EQ(r.count, 2);
  EXPECT_FALSE(fs::exists(docs));
  EXPECT_TRUE(fs::exists(coll / "2024/03/IMG_0042.HEIC"));
  EXPECT_TRUE(fs::exists(coll / "2024/04/photo_2024_04_01_000012.jpg"));
  EXPECT_TRUE(host.transfer_host.manifest.empty());
  // The companions were tested and reported as moved by the dry-run transfer.
  std::vector<std::string> targets;
  for (const auto& [src, target] : host.transfer_calls)
    targets.push_back(std::string(path_file_name(path_without_trailing_slashes(target))));
  // The photo goes first and its companions follow, sidecar before clip. The order matters because
  // the companions take their stem from the photo's final name.
  EXPECT_EQ(targets, (std::vector<std::string>{"photo_2024_03_05_000001.heic", "photo_2024_03_05_000001.aae",
                                               "photo_2024_03_05_000001.mov", "photo_2024_04_01_000012.jpg"}));
  EXPECT_EQ(host.live_diags.size(), 2u);
}

TEST_F(DocumentPassTest, MissingCollectionGivesZeroButMakesTheDocumentsFolder) {
  const auto r = run_documents_pass(host, (dst / "nowhere").string(), dst.string(), settings);
  EXPECT_EQ(r.count, 0);
  EXPECT_TRUE(host.etas.empty());
  EXPECT_TRUE(fs::is_directory(docs));
}

TEST_F(DocumentPassTest, ProgressOnTheFirstEveryTenthAndTheLast) {
  for (int i = 0; i < 25; ++i) file(coll / ("p" + std::to_string(100 + i) + ".jpg"));
  run_documents_pass(host, coll.string(), dst.string(), settings);
  std::vector<std::int64_t> done;
  for (const auto& p : host.etas) done.push_back(p.processed);
  // Progress comes at items 1, 11 and 21, one past each ten, and at the last. No file here is a
  // document, so the progress counts photos tested, not photos moved.
  EXPECT_EQ(done, (std::vector<std::int64_t>{1, 11, 21, 25}));
}

TEST_F(DocumentPassTest, TheWalkSkipsOutputFoldersAndLinksAndListsInByteOrder) {
  file(coll / "b.jpg");
  file(coll / "a.jpg");
  file(coll / "notes.txt");
  file(coll / "KESTRIX quarantine/q.jpg");
  file(coll / "Kestrix History/h.jpg");
  file(dst / "outside/o.jpg");
  // The linked folder lies outside the collection, so o.jpg could turn up in the calls only if the
  // walk followed the link.
  fs::create_directory_symlink(dst / "outside", coll / "link");
  file(coll / "B/c.jpg");
  run_documents_pass(host, coll.string(), dst.string(), settings);
  // "B" sorts before "a" in byte order, yet c.jpg comes last: a folder's own files are listed
  // before its subfolders. The quarantine folder is skipped whatever the case of its name, and
  // notes.txt is no photo.
  EXPECT_EQ(host.detector_calls, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}

TEST_F(DocumentPassTest, TestsOnThePoolMovesInTheWalksOrder) {
  // Four threads test; the numbers still follow the walk (byte order), one per document.
  host.detector_workers = 4;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    // Starting at 100 keeps all the names equally long, so byte order and numeric order agree and
    // the numbers expected below can be counted in a simple loop.
    const std::string name = "p" + std::to_string(100 + i) + ".jpg";
    file(coll / "2024" / name);
    names.push_back(name);
    if (i % 3 == 0) host.documents.insert(name);
  }
  const auto r = run_documents_pass(host, coll.string(), dst.string(), settings);
  // Multiples of three from 0 to 39 make 14 documents.
  EXPECT_EQ(r.count, 14);
  // Four threads finish in no fixed order, so the calls are sorted before the comparison; names is
  // already in order.
  std::vector<std::string> tested = host.detector_calls;
  std::sort(tested.begin(), tested.end());
  EXPECT_EQ(tested, names);  // each file once
  for (int i = 0, seq = 1; i < 40; ++i) {
    const std::string name = "p" + std::to_string(100 + i) + ".jpg";
    if (i % 3 != 0) {
      EXPECT_TRUE(fs::exists(coll / "2024" / name)) << name;
      continue;
    }
    // Pads the number to six digits: p100 gets 000001, p103 gets 000002 and p139, the fourteenth,
    // gets 000014.
    EXPECT_TRUE(fs::exists(docs / ("photo_2024_03_05_" + std::string(6 - std::to_string(seq).size(), '0') +
                                   std::to_string(seq) + ".jpg")))
        << name;
    ++seq;
  }
}

TEST_F(DocumentPassTest, CollisionsCompanionSizesAndNameCase) {
  file(docs / "photo_2024_04_01_000012.jpg");  // the kept name is taken: the transfer adds _001
  file(coll / "x/photo_2024_04_01_000012.jpg");
  file(coll / "x/photo_2024_04_01_000012.aae", 10);
  fs::create_directories(coll / "y");
  file(coll / "y/IMG_7.JPG");
  file(coll / "y/IMG_7.mov", 1);
  // 47185920 is 45 * 1024 * 1024, the largest clip that still moves with its photo. Growing a
  // one-byte file reaches that size without writing 45 MiB.
  fs::resize_file(coll / "y/IMG_7.mov", 47185920);  // sparse
  file(coll / "y/IMG_8.jpg");
  file(coll / "y/IMG_8.mov", 1);
  fs::resize_file(coll / "y/IMG_8.mov", 47185921);
  host.documents = {"photo_2024_04_01_000012.jpg", "IMG_7.JPG", "IMG_8.jpg"};
  host.dates["IMG_7.JPG"] = test::local_date(2022, 6, 1);
  host.dates["IMG_8.jpg"] = test::local_date(2022, 6, 2);
  // The next number is 13; the kept name uses it.
  const auto r = run_documents_pass(host, coll.string(), dst.string(), settings);
  EXPECT_EQ(r.count, 3);
  EXPECT_TRUE(fs::exists(docs / "photo_2024_04_01_000012_001.jpg"));
  // The sidecar follows the name the photo really received, suffix included; built from the
  // intended name, it would no longer pair with its photo.
  EXPECT_TRUE(fs::exists(docs / "photo_2024_04_01_000012_001.aae"));
  EXPECT_TRUE(fs::exists(docs / "photo_2022_06_01_000014.jpg"));  // lower-case extension
  EXPECT_EQ(fs::file_size(docs / "photo_2022_06_01_000014.mov"), 47185920u);
  EXPECT_TRUE(fs::exists(docs / "photo_2022_06_02_000015.jpg"));
  EXPECT_TRUE(fs::exists(coll / "y/IMG_8.mov"));  // one byte above the limit: stays
  EXPECT_FALSE(fs::exists(docs / "photo_2022_06_02_000015.mov"));
  // The clip that was too large keeps folder y from being empty, so y survives the pruning while x
  // goes.
  EXPECT_TRUE(fs::exists(coll / "y"));
  EXPECT_FALSE(fs::exists(coll / "x"));
}

TEST_F(DocumentPassTest, AHeldCatalogWarnsTwiceChangesNoRowAndKeepsTheMoves) {
  worked_example_tree();
  {
    SQLiteCatalogEngine engine(db);
    test::register_row(engine, "/src/IMG_0042.HEIC", (coll / "2024/03/IMG_0042.HEIC").string());
    engine.close();
  }
  SQLite::Database other(db, SQLite::OPEN_READWRITE);
  // BEGIN IMMEDIATE takes SQLite's write lock at once and holds it through the whole pass, so the
  // catalog update cannot get it.
  other.exec("BEGIN IMMEDIATE;");
  // A short wait for the lock keeps the test quick.
  host.sync_options.busy_timeout_ms = 200;
  test::CaptureStderr err;
  const auto r = run_documents_pass(host, coll.string(), dst.string(), settings);
  const std::string stderr_text = err.text();
  other.exec("ROLLBACK;");
  EXPECT_EQ(r.count, 2);
  EXPECT_TRUE(fs::exists(docs / "photo_2024_03_05_000007.heic"));
  EXPECT_NE(stderr_text.find("[DOCS CATALOG SYNC WARNING] "), std::string::npos) << stderr_text;
  // The two warnings are one on stderr and one in the host's log, not two in either place.
  ASSERT_EQ(host.logs.size(), 1u);
  EXPECT_EQ(host.logs[0].rfind("\u26A0\uFE0F [DOCS CATALOG SYNC WARNING] ", 0), 0u) << host.logs[0];
  EXPECT_EQ(test::committed_rows(db, "status = 'COMPLETED'"), 1);
}

TEST_F(DocumentPassTest, AFailedTransferLeavesTheFileAndItsNumber) {
  file(coll / "a/IMG_1.jpg");
  file(coll / "a/IMG_2.jpg");
  host.documents = {"IMG_1.jpg", "IMG_2.jpg"};
  // IMG_1 cannot be read: its transfer fails.
  FileSystemOps ops = real_file_system_ops();
  // The original function is copied out first, since the replacement calls it; calling ops.open
  // from inside its own replacement would recurse.
  const auto real_open = ops.open;
  const std::string bad = (coll / "a/IMG_1.jpg").string();
  // Failures in this table are returned as a negative errno value. Only the open of IMG_1 fails;
  // other paths reach the real call.
  ops.open = [real_open, bad](const std::string& p, int flags, mode_t mode) {
    return p == bad ? -EIO : real_open(p, flags, mode);
  };
  ops.sleep = [](std::chrono::duration<double>) {};
  int count = 0;
  {
    ScopedFileSystemOps seam(ops);
    count = run_documents_pass(host, coll.string(), dst.string(), settings).count;
  }
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(fs::exists(coll / "a/IMG_1.jpg"));
  EXPECT_FALSE(fs::exists(coll / "a/IMG_2.jpg"));
  // IMG_1 would have been number 1. A number is used up only by a successful move, so IMG_2 gets
  // it and the sequence has no gap.
  EXPECT_TRUE(fs::exists(docs / "photo_2024_03_05_000001.jpg"));  // IMG_2 took the free number
  // One name in the folder also means that the failed transfer left no partial file behind.
  EXPECT_EQ(names_in(docs).size(), 1u);
}

// A document saved over (the same size, its times put back) while the pass moves it: the copy
// that read both versions is thrown away and the new version moved whole; one that keeps
// changing stays where it is and keeps its number free.
TEST_F(DocumentPassTest, APhotoSavedOverWhileItIsMovedIsNeverAMixture) {
  // Both rounds share one host and one folder tree, so whatever the first leaves behind must be
  // cleared before the second.
  for (const bool keeps_changing : {false, true}) {
    SCOPED_TRACE(keeps_changing);
    const fs::path photo = coll / "a/IMG_7.jpg";
    std::string newest(20 * 1048576, 'o');
    fs::create_directories(photo.parent_path());
    test::write_file(photo, newest);
    host.documents = {"IMG_7.jpg"};
    host.transfer_host.logs.clear();
    host.transfer_host.manifest.clear();
    FileSystemOps ops = real_file_system_ops();
    const auto real_open = ops.open;
    const auto real_read = ops.read;
    int fd = -1;
    int reads = 0;
    char fill = 'a';
    ops.open = [&](const std::string& p, int flags, mode_t mode) {
      const int got = real_open(p, flags, mode);
      // O_ACCMODE masks out extra flags, so any read-only open of the photo matches. Each such
      // open starts the read count anew, which lets the hook below act once per attempt.
      if (p == photo.string() && (flags & O_ACCMODE) == O_RDONLY) {
        fd = got;
        reads = 0;
      }
      return got;
    };
    ops.read = [&](int f, void* buf, std::size_t size) {
      const ssize_t n = real_read(f, buf, size);
      // The rewrite comes after the first chunk is already in the buffer, so that chunk is old and
      // later reads see new bytes. In the first round fill moves on from 'a' after one rewrite and
      // the second attempt runs undisturbed; in the other round each attempt is spoiled again.
      if (f == fd && n > 0 && ++reads == 1 && (keeps_changing || fill == 'a')) {
        newest.assign(newest.size(), fill++);
        test::rewrite_in_place(photo.string(), newest, true);
      }
      return n;
    };
    ops.sleep = [](std::chrono::duration<double>) {};
    curation::DocumentPassResult r;
    {
      ScopedFileSystemOps seam(ops);
      r = run_documents_pass(host, coll.string(), dst.string(), settings);
    }
    const fs::path filed = docs / "photo_2024_03_05_000001.jpg";
    ASSERT_FALSE(host.transfer_host.logs.empty());
    EXPECT_TRUE(host.transfer_host.logs[0].starts_with("⚠️ [SOURCE CHANGED] '" + photo.string() +
                                                       "' changed while it was copied"))
        << host.transfer_host.logs[0];
    if (keeps_changing) {
      EXPECT_EQ(r.count, 0);
      // newest holds the bytes of the last rewrite. Comparing inside EXPECT_TRUE avoids printing
      // 20 MiB on a failure.
      EXPECT_TRUE(test::read_file(photo) == newest) << "the photo stays with its newest bytes";
      EXPECT_FALSE(fs::exists(filed));
      EXPECT_TRUE(host.transfer_host.manifest.empty());
      // This counter is not cleared between the rounds, so 1 also shows that the first round,
      // which ended in a move, added nothing.
      EXPECT_EQ(host.transfer_host.not_transferred, 1);
    } else {
      EXPECT_EQ(r.count, 1);
      EXPECT_FALSE(fs::exists(photo));
      EXPECT_TRUE(test::read_file(filed) == newest) << "the new version, whole";
      ASSERT_EQ(host.transfer_host.manifest.size(), 1u);
      EXPECT_EQ(host.transfer_host.manifest[0].action, "moved_atomic");
      // Frees number 1 again; otherwise the second round would aim at 000002 and the check on the
      // filed path would prove nothing.
      fs::remove(filed);
    }
  }
}

TEST_F(DocumentPassTest, ACancelReturnsTheCountSoFarAndStillPrunesAndSyncs) {
  file(coll / "2024/01/a.jpg");
  file(coll / "2024/02/b.jpg");
  file(coll / "2024/03/c.jpg");
  host.documents = {"a.jpg", "b.jpg", "c.jpg"};
  {
    SQLiteCatalogEngine engine(db);
    test::register_row(engine, "/src/a.jpg", (coll / "2024/01/a.jpg").string());
    test::register_row(engine, "/src/c.jpg", (coll / "2024/03/c.jpg").string());
    engine.close();
  }
  // The gate lets two files through and stops the third, so a.jpg and b.jpg are moved and c.jpg is
  // untouched.
  host.cancel_after_checks = 2;
  const auto r = run_documents_pass(host, coll.string(), dst.string(), settings);
  EXPECT_EQ(r.count, 2);
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(fs::exists(coll / "2024/01"));
  EXPECT_FALSE(fs::exists(coll / "2024/02"));
  EXPECT_TRUE(fs::exists(coll / "2024/03/c.jpg"));
  // The catalog update runs after the cancel too; without it this row would still point to the
  // place the photo has left.
  EXPECT_EQ(row("/src/a.jpg"), "DOCUMENT|" + (docs / "photo_2024_03_05_000001.jpg").string());
  EXPECT_EQ(row("/src/c.jpg"), "COMPLETED|" + (coll / "2024/03/c.jpg").string());
  // With three files, progress is due on the first and the third; b.jpg is neither, and the third
  // is the one cancelled.
  EXPECT_EQ(host.etas.size(), 1u);  // the cancelled file gets no progress call
}

TEST_F(DocumentPassTest, AnErrorInsideTheGuardIsLoggedAndTheNextFileFollows) {
  file(coll / "a.jpg");
  file(coll / "b.jpg");
  host.documents = {"a.jpg", "b.jpg"};
  // The date is asked for before the move, so the throw leaves a.jpg in place and its number
  // unused: b.jpg becomes 000001.
  struct ThrowingDates : test::FakeCurationHost {
    MediaDateTime extract_date_robust(const std::string& p) override {
      if (path_file_name(path_without_trailing_slashes(p)) == "a.jpg") throw std::runtime_error("bad date");
      return test::local_date(2020, 1, 2);
    }
  } h;
  h.documents = host.documents;
  EXPECT_EQ(run_documents_pass(h, coll.string(), dst.string(), settings).count, 1);
  ASSERT_EQ(h.logs.size(), 1u);
  EXPECT_EQ(h.logs[0], "\u26A0\uFE0F [DOCS LOGIC ERROR] 'a.jpg': bad date");
  // Both files report progress, so a file that fails inside the guard still counts as processed.
  EXPECT_EQ(h.etas.size(), 2u);
  EXPECT_TRUE(fs::exists(docs / "photo_2020_01_02_000001.jpg"));
}
