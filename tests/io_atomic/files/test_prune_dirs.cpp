/*
 * The tests build real folder trees and check both the returned number of removed folders and what
 * is left on disk. From each start the climb removes a folder if it is empty and moves on to its
 * parent. It ends at a stop folder, at a folder that cannot be removed, or after six removals.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/prune_dirs.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

TEST(PruneEmptiedDirs, DeeperFirstThenParentsUntilTheCollection) {
  test::TempDir tmp;
  const fs::path coll = tmp / "Kestrix media";
  fs::create_directories(coll / "2024/03/scans");
  fs::create_directories(coll / "2024/04");
  test::write_file(coll / "2024/04/keep.jpg", "k");
  // The folder 03 is both a start and the parent of scans, yet it adds only one to the count.
  const std::size_t removed =
      prune_emptied_dirs({(coll / "2024/03").string(), (coll / "2024/03/scans").string(), (coll / "2024/04").string()},
                         {coll.string()});
  EXPECT_EQ(removed, 2u);  // scans, 03; then 2024 still holds 04
  EXPECT_FALSE(fs::exists(coll / "2024/03"));
  EXPECT_TRUE(fs::exists(coll / "2024/04/keep.jpg"));
  EXPECT_TRUE(fs::exists(coll));
}

TEST(PruneEmptiedDirs, NeverTheStopFolderInAnyWrittenForm) {
  test::TempDir tmp;
  const fs::path coll = tmp / "coll";
  fs::create_directories(coll / "a");
  // The stop key is the normal form: "coll/./" and "coll" stop alike; an empty stop is ignored.
  EXPECT_EQ(prune_emptied_dirs({(coll / "a").string()}, {tmp.str() + "/coll/./", ""}), 1u);
  EXPECT_TRUE(fs::exists(coll));
  // The collection is empty by now, so only the stop key protects it. A start that is itself a
  // stop folder is not removed either.
  EXPECT_EQ(prune_emptied_dirs({coll.string()}, {coll.string()}), 0u);
  EXPECT_TRUE(fs::exists(coll));
}

TEST(PruneEmptiedDirs, StopKeysAreCaseSensitive) {
  test::TempDir tmp;
  fs::create_directories(tmp / "Coll/x");
  // This sibling keeps the temporary folder from becoming empty. Since the stop key never matches,
  // the climb would otherwise go on and remove the temporary folder too.
  fs::create_directories(tmp / "keep");
  test::write_file(tmp / "keep/f", "f");
  // "coll" is another folder on Linux: the climb passes "Coll" and stops at the non-empty tmp.
  EXPECT_EQ(prune_emptied_dirs({(tmp / "Coll/x").string()}, {(tmp / "coll").string()}), 2u);
  EXPECT_FALSE(fs::exists(tmp / "Coll"));
}

TEST(PruneEmptiedDirs, AtMostSixFoldersPerStart) {
  test::TempDir tmp;
  const fs::path coll = tmp / "coll";
  const fs::path deep = coll / "1/2/3/4/5/6/7";
  fs::create_directories(deep);
  // Folders 7 down to 2 are the six removed. Folder 1 is empty by then but stays, because the
  // limit is reached before the stop folder is.
  EXPECT_EQ(prune_emptied_dirs({deep.string()}, {coll.string()}), 6u);
  EXPECT_TRUE(fs::exists(coll / "1"));
  EXPECT_FALSE(fs::exists(coll / "1/2"));
}

TEST(PruneEmptiedDirs, MissingOrHeldOrRefusedEndsTheClimb) {
  test::TempDir tmp;
  const fs::path coll = tmp / "coll";
  fs::create_directories(coll / "a/b");
  fs::create_directories(coll / "c/d");
  test::write_file(coll / "a/b/.hidden", "");
  EXPECT_EQ(prune_emptied_dirs({(coll / "a/b").string(), (coll / "gone").string()}, {coll.string()}), 0u);
  EXPECT_TRUE(fs::exists(coll / "a/b/.hidden"));

  FileSystemOps ops = real_file_system_ops();
  // The replacement returns an error number, or 0 for success, and deletes nothing. Had the climb
  // gone on from d to c, the faked success would have made the count 1, so a count of 0 shows that
  // EBUSY ended it.
  ops.rmdir = [](const std::string& p) { return p.size() >= 2 && p.substr(p.size() - 2) == "/d" ? EBUSY : 0; };
  {
    ScopedFileSystemOps seam(ops);
    EXPECT_EQ(prune_emptied_dirs({(coll / "c/d").string()}, {coll.string()}), 0u);
  }
  EXPECT_TRUE(fs::exists(coll / "c/d"));
}
