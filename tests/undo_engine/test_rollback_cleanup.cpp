// Clean-up after a batch revert: empty folders (symbolic links stand in for junctions) and the
// reports of emptied collection folders.

#include <gtest/gtest.h>

#include <cerrno>

#include "kestrix/undo_engine/rollback_cleanup.hpp"
#include "support/capture_stderr.hpp"
#include "undo_test_util.hpp"

namespace kestrix::undo {
namespace {

using test::exists_entry;
using test::put_file;
using test::TempDir;
namespace fs = std::filesystem;

// A start that does not exist is a normal case: the call returns without a line on stderr.
TEST(CleanupEmptyDirs, MissingStartDoesNothingQuietly) {
  TempDir tmp;
  test::CaptureStderr err;
  _cleanup_empty_dirs_recursive((tmp / "none").string());
  _cleanup_empty_dirs_recursive("");
  EXPECT_EQ(err.text(), "");
}

// Folders have to go from the deepest upwards, since rmdir refuses a folder that still holds
// another: c, b, a, and start last. The folder above is empty afterwards too and still stays, so
// the cleaning ends at the start.
TEST(CleanupEmptyDirs, NestedEmptyFoldersGoInOneCallStartIncluded) {
  TempDir tmp;
  fs::create_directories(tmp / "start" / "a" / "b" / "c");
  fs::create_directories(tmp / "start" / "x");
  _cleanup_empty_dirs_recursive((tmp / "start").string());
  EXPECT_FALSE(exists_entry(tmp / "start"));
  EXPECT_TRUE(exists_entry(tmp.path()));
}

// desktop.ini counts as content, so b stays, and with it a and start. The folder named empty
// beside b goes all the same: one kept branch does not end the work in the others.
TEST(CleanupEmptyDirs, AHiddenFileKeepsItsFolderAndEveryFolderAbove) {
  TempDir tmp;
  put_file(tmp / "start" / "a" / "b" / "desktop.ini", "");
  fs::create_directories(tmp / "start" / "a" / "empty");
  _cleanup_empty_dirs_recursive((tmp / "start").string());
  EXPECT_TRUE(exists_entry(tmp / "start" / "a" / "b" / "desktop.ini"));
  EXPECT_FALSE(exists_entry(tmp / "start" / "a" / "empty"));
}

// A link counts as content of the folder it lies in, so start and sub stay as well. Whether its
// target is empty plays no part.
TEST(CleanupEmptyDirs, LinksAreNeverEnteredOrRemoved) {
  TempDir tmp;
  fs::create_directories(tmp / "outside" / "empty1" / "empty2");
  fs::create_directories(tmp / "outside_empty");
  fs::create_directories(tmp / "start" / "sub");
  // The target holds nothing but empty folders, so a walk that followed this link would delete
  // empty2 and empty1 outside the start.
  fs::create_directory_symlink(tmp / "outside", tmp / "start" / "sub" / "link_full");
  fs::create_directory_symlink(tmp / "outside_empty", tmp / "start" / "link_empty");
  _cleanup_empty_dirs_recursive((tmp / "start").string());
  EXPECT_TRUE(exists_entry(tmp / "start" / "sub" / "link_full"));
  EXPECT_TRUE(exists_entry(tmp / "start" / "link_empty"));
  EXPECT_TRUE(exists_entry(tmp / "outside" / "empty1" / "empty2"));
  EXPECT_TRUE(exists_entry(tmp / "outside_empty"));
}

// The test for a link has to come before the folder is listed, or e2 and e1 would be removed
// through it.
TEST(CleanupEmptyDirs, AStartThatIsALinkIsLeftAlone) {
  TempDir tmp;
  fs::create_directories(tmp / "real" / "e1" / "e2");
  fs::create_directory_symlink(tmp / "real", tmp / "start");
  _cleanup_empty_dirs_recursive((tmp / "start").string());
  EXPECT_TRUE(exists_entry(tmp / "real" / "e1" / "e2"));
  EXPECT_TRUE(exists_entry(tmp / "start"));
}

TEST(CleanupEmptyDirs, ASubfolderThatCannotBeRemovedStaysQuietlyAndKeepsTheStart) {
  TempDir tmp;
  fs::create_directories(tmp / "start" / "busy");
  fs::create_directories(tmp / "start" / "free");
  test::SeamOps seam;
  // The replaced function answers with an errno value. Only busy is refused; other paths reach the
  // real rmdir, so free is really deleted.
  seam.ops.rmdir = [&](const std::string& path) {
    if (path == (tmp / "start" / "busy").string()) return EBUSY;
    return real_file_system_ops().rmdir(path);
  };
  test::CaptureStderr err;
  {
    ScopedFileSystemOps scoped(seam.ops);
    _cleanup_empty_dirs_recursive((tmp / "start").string());
  }
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(exists_entry(tmp / "start" / "busy"));
  EXPECT_FALSE(exists_entry(tmp / "start" / "free"));
}

TEST(CleanupEmptyDirs, AStartThatCannotBeRemovedGivesOneWarningNamingItAsPassed) {
  TempDir tmp;
  fs::create_directories(tmp / "start" / "e");
  // The replaced rmdir compares against the path without the trailing slash, so the refusal takes
  // effect only if the slash is dropped before the removal, while the warning must repeat the text
  // exactly as the caller gave it.
  const std::string passed = (tmp / "start").string() + "/";
  test::SeamOps seam;
  seam.ops.rmdir = [&](const std::string& path) {
    if (path == (tmp / "start").string()) return EACCES;
    return real_file_system_ops().rmdir(path);
  };
  test::CaptureStderr err;
  {
    ScopedFileSystemOps scoped(seam.ops);
    _cleanup_empty_dirs_recursive(passed);
  }
  EXPECT_EQ(err.text(), "[ROLLBACK RMDIR WARNING] Could not clean '" + passed + "': Permission denied\n");
  EXPECT_FALSE(exists_entry(tmp / "start" / "e"));
}

// tmp is declared before coll because members are initialised in order of declaration and coll is
// built from tmp. Nothing is created under dest here; the tests put in the files they need.
struct Library {
  TempDir tmp;
  fs::path coll = tmp / "dest" / "Kestrix media";
  std::set<std::string> candidates(std::initializer_list<fs::path> dirs) const {
    std::set<std::string> out;
    for (const fs::path& d : dirs) out.insert(d.string());
    return out;
  }
};

TEST(PurgeCollectionReports, ReportsOnlyAreDeletedAndTheFolderGoes) {
  Library lib;
  put_file(lib.coll / "Collection_General_Report.html", "r");
  put_file(lib.coll / "Kestrix_Audit_Trail.csv", "a");
  put_file(lib.coll / "KESTRIX_SKIPPED_REPORT.CSV", "s");  // letter case does not matter
  // The candidate lies two levels below the collection and was never created, so the purge has to
  // climb from 05 through 2019 by the path alone.
  _purge_empty_collection_reports(lib.candidates({lib.coll / "2019" / "05"}));
  EXPECT_FALSE(exists_entry(lib.coll));
  EXPECT_TRUE(exists_entry(lib.tmp / "dest"));
}

// Each extra file leaves the collection with content, and then the report has to stay. The bit-rot
// audit belongs here although it is a csv with the same name prefix: it counts as content, not as
// a report that can be dropped.
TEST(PurgeCollectionReports, ContentCasesKeepTheReports) {
  struct Case {
    const char* name;
    const char* extra;  // relative to the collection folder
  } cases[] = {
      {"bit-rot audit", "Kestrix_BitRot_Audit.csv"},
      {"a photo deep down", "2019/05/a.jpg"},
      {"a hidden file", ".nomedia"},
  };
  for (const Case& c : cases) {
    Library lib;
    put_file(lib.coll / "Collection_General_Report.html", "r");
    put_file(lib.coll / c.extra, "x");
    _purge_empty_collection_reports(lib.candidates({lib.coll}));
    EXPECT_TRUE(exists_entry(lib.coll / "Collection_General_Report.html")) << c.name;
  }
}

// A staging leftover does not count as content, so the report beside it is deleted, but it is not
// deleted itself and so the collection folder stays.
TEST(PurgeCollectionReports, StagingLeftoversAndReportsInSubfolders) {
  Library lib;
  put_file(lib.coll / "Collection_General_Report.html", "r");
  put_file(lib.coll / "Collection_General_Report.html.staging_12_34.tmp", "half");
  _purge_empty_collection_reports(lib.candidates({lib.coll}));
  EXPECT_FALSE(exists_entry(lib.coll / "Collection_General_Report.html"));
  EXPECT_TRUE(exists_entry(lib.coll / "Collection_General_Report.html.staging_12_34.tmp"));

  // A report in a subfolder does not protect the one at the top either, yet only the top one is
  // deleted.
  Library sub;
  put_file(sub.coll / "Kestrix_Audit_Trail.csv", "a");
  put_file(sub.coll / "old" / "Kestrix_Audit_Trail.csv", "a");
  _purge_empty_collection_reports(sub.candidates({sub.coll}));
  EXPECT_FALSE(exists_entry(sub.coll / "Kestrix_Audit_Trail.csv"));
  EXPECT_TRUE(exists_entry(sub.coll / "old" / "Kestrix_Audit_Trail.csv"));
}

// The candidate lies inside the folder under test, so the climb reaches it and the name alone
// rules it out. The output roots are matched without regard to letter case, and Kestrixmedia lacks
// the blank that follows the prefix in a collection name.
TEST(PurgeCollectionReports, OutputRootsAndNamesWithoutTheBlankAreNoCollections) {
  for (const char* name : {"Kestrix Quarantine", "kestrix DOCUMENTS", "Kestrix Messengers", "Kestrix History",
                           "Kestrixmedia"}) {
    Library lib;
    const fs::path folder = lib.tmp / "dest" / name;
    put_file(folder / "Collection_General_Report.html", "r");
    _purge_empty_collection_reports(lib.candidates({folder / "Phase1_Hygiene"}));
    EXPECT_TRUE(exists_entry(folder / "Collection_General_Report.html")) << name;
  }
}

TEST(PurgeCollectionReports, ClimbOfSixFolders) {
  Library lib;
  put_file(lib.coll / "Collection_General_Report.html", "r");
  const fs::path five_below = lib.coll / "1" / "2" / "3" / "4" / "5";
  const fs::path six_below = five_below / "6";
  // The start counts as the first folder looked at. From 6 the climb sees 6, 5, 4, 3, 2 and 1 and
  // ends one short of the collection; from 5 the collection is the sixth. The longer path comes
  // first because the second call removes the folder.
  _purge_empty_collection_reports(lib.candidates({six_below}));
  EXPECT_TRUE(exists_entry(lib.coll / "Collection_General_Report.html"));
  _purge_empty_collection_reports(lib.candidates({five_below}));
  EXPECT_FALSE(exists_entry(lib.coll));
}

// With no usable candidate there is no path to climb from, so the report stays although its folder
// holds nothing else.
TEST(PurgeCollectionReports, EmptyCandidatesDoNothing) {
  Library lib;
  put_file(lib.coll / "Collection_General_Report.html", "r");
  test::CaptureStderr err;
  _purge_empty_collection_reports({});
  _purge_empty_collection_reports({""});
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(exists_entry(lib.coll / "Collection_General_Report.html"));
}

TEST(PurgeCollectionReports, EachCollectionOnceAndAFailedDeletionWarns) {
  Library lib;
  const fs::path other = lib.tmp / "dest" / "Kestrix family";
  put_file(lib.coll / "Collection_General_Report.html", "r");
  put_file(lib.coll / "Kestrix_Audit_Trail.csv", "a");
  put_file(other / "Kestrix_Audit_Trail.csv", "a");
  test::SeamOps seam;
  int report_unlinks = 0;
  seam.ops.unlink = [&](const std::string& path) {
    // The match on the collection name catches each of its reports, so the counter would reach 2
    // if the second report were tried after the refusal, or if 2019 and 2020 each led to an
    // examination.
    if (path.find("Kestrix media") != std::string::npos) {
      ++report_unlinks;
      return EACCES;
    }
    return real_file_system_ops().unlink(path);
  };
  test::CaptureStderr err;
  {
    ScopedFileSystemOps scoped(seam.ops);
    _purge_empty_collection_reports(lib.candidates({lib.coll / "2019", lib.coll / "2020", other / "2019"}));
  }
  // Examined once: one failed deletion, one line, the reports after it stay.
  EXPECT_EQ(report_unlinks, 1);
  EXPECT_EQ(err.text(), "[ROLLBACK REPORT CLEANUP WARNING] '" + lib.coll.string() + "': Permission denied\n");
  EXPECT_TRUE(exists_entry(lib.coll / "Collection_General_Report.html"));
  EXPECT_TRUE(exists_entry(lib.coll / "Kestrix_Audit_Trail.csv"));
  EXPECT_FALSE(exists_entry(other));  // the other collection is still handled
}

// With every batch of the destination reverted (its history folder empty), the history folder, the
// output roots and the collection's dated folders its runs made go when nothing but empty folders
// is left in them; a batch still in the history keeps every one of them, and a file keeps its
// folders.
TEST(RemoveEmptiedOutputRoots, GoOnlyWhenNoBatchIsLeftAndNothingButEmptyFolders) {
  struct Case {
    const char* name;
    bool other_batch;   // another batch's manifest stays in the history folder
    bool kept_file;     // a file stays in the quarantine
  };
  for (const Case& c : {Case{"every batch reverted", false, false}, Case{"another batch left", true, false},
                        Case{"a file in the quarantine", false, true}}) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path root = tmp / "dest";
    const fs::path history = root / "Kestrix History";
    fs::create_directories(history);
    fs::create_directories(root / "Kestrix Documents");
    fs::create_directories(root / "Kestrix Quarantine" / "Similarity_Discards" / "Photos_And_Videos");
    fs::create_directories(root / "Kestrix Messengers" / "WhatsApp");
    fs::create_directories(root / "Kestrix media" / "2024" / "03");
    put_file(root / "Kestrix media" / "2023" / "01" / "a.jpg", "a");
    if (c.other_batch) put_file(history / "manifest_20230101_101010.jsonl", "{}\r\n");
    if (c.kept_file) put_file(root / "Kestrix Quarantine" / "Phase1_Hygiene" / "x.jpg", "x");
    remove_emptied_output_roots(root.string());
    EXPECT_EQ(exists_entry(history), c.other_batch);
    EXPECT_EQ(exists_entry(root / "Kestrix Documents"), c.other_batch);
    EXPECT_EQ(exists_entry(root / "Kestrix Messengers"), c.other_batch);
    // Either reason keeps the quarantine. In the third case the kept file lies in Phase1_Hygiene,
    // so the root stays for it while Similarity_Discards, which holds only an empty folder, is
    // still removed.
    EXPECT_EQ(exists_entry(root / "Kestrix Quarantine"), c.other_batch || c.kept_file);
    EXPECT_EQ(exists_entry(root / "Kestrix Quarantine" / "Similarity_Discards"), c.other_batch);
    EXPECT_EQ(exists_entry(root / "Kestrix media" / "2024"), c.other_batch);
    EXPECT_TRUE(exists_entry(root / "Kestrix media" / "2023" / "01" / "a.jpg"));
    EXPECT_TRUE(exists_entry(root));
  }
}

}  // namespace
}  // namespace kestrix::undo
