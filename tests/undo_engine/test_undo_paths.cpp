/*
 * Pins the path arithmetic of the undo on plain strings, under Windows and POSIX rules alike. The
 * path style and the current folders are passed in as arguments, so the expected results do not
 * depend on the platform or the folder the tests run in. The tables for the destination root come
 * first, then the smaller helpers for containment, folder names, restore names and volumes.
 */
#include <gtest/gtest.h>

#include "kestrix/undo_engine/undo_paths.hpp"

namespace kestrix::undo {
namespace {

// Relative inputs resolve against these: `relative\Kestrix media\a.jpg` gives `c:\work\relative`.
const CurrentDirs kWinCwd{"C:\\work", {}};
const CurrentDirs kPosixCwd{"/work", {}};

// The expected roots are folded keys: lower case, backslashes, no `\\?\` prefix. With no matching
// folder in the path, the file's own folder is the root, as for `D:\Photos\a.jpg`. An empty path
// stays empty instead of becoming the current folder.
TEST(InferManifestDestRoot, WindowsFormsCutBeforeTheFirstKestrixFolder) {
  struct Case {
    const char* final_dst;
    const char* root;
  } cases[] = {
      {"D:\\Media\\Kestrix media\\2019\\05\\a.jpg", "d:\\media"},
      {"D:/Media/KESTRIX Quarantine/Phase1_Hygiene/a.jpg", "d:\\media"},
      {"D:\\Kestrix media\\2019\\a.jpg", "d:\\"},
      {"\\\\?\\D:\\Lib\\Kestrix Documents\\x.pdf", "d:\\lib"},
      {"D:\\Media\\Kestrix media\\Kestrix Inner\\a.jpg", "d:\\media"},
      {"D:\\Media\\Kestrixmedia\\a.jpg", "d:\\media\\kestrixmedia"},  // no blank: no collection
      {"D:\\Photos\\a.jpg", "d:\\photos"},
      {"relative\\Kestrix media\\a.jpg", "c:\\work\\relative"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_infer_manifest_dest_root(c.final_dst, PathStyle::windows, kWinCwd), c.root) << c.final_dst;
  }
}

// Case is kept in the result but ignored in the match, so `kestrix history` is still cut off.
// Doubled slashes and `.` parts vanish.
TEST(InferManifestDestRoot, PosixKeepsCaseAndGivesTheRootItsSlash) {
  struct Case {
    const char* final_dst;
    const char* root;
  } cases[] = {
      {"/home/u/Dest/Kestrix media/2019/05/a.jpg", "/home/u/Dest"},
      {"/Kestrix Quarantine/x/a.jpg", "/"},
      {"/home/u/Dest/kestrix history/m.jsonl", "/home/u/Dest"},
      {"/home/u/Photos/a.jpg", "/home/u/Photos"},
      {"/home/u//Dest/./Kestrix media/a.jpg", "/home/u/Dest"},
      {"rel/Kestrix media/a.jpg", "/work/rel"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_infer_manifest_dest_root(c.final_dst, PathStyle::posix, kPosixCwd), c.root) << c.final_dst;
  }
}

// `/a/bc/d` shares the characters of `/a/b` but not its last component, so a bare prefix
// comparison would fail here. An empty root contains nothing.
TEST(UndoPaths, StrictlyInsideByWholeComponents) {
  EXPECT_TRUE(is_strictly_inside("/a/b/c", "/a/b", PathStyle::posix));
  EXPECT_FALSE(is_strictly_inside("/a/b", "/a/b", PathStyle::posix));
  EXPECT_FALSE(is_strictly_inside("/a/bc/d", "/a/b", PathStyle::posix));
  EXPECT_FALSE(is_strictly_inside("/a", "/a/b", PathStyle::posix));
  EXPECT_FALSE(is_strictly_inside("/a/b/c", "", PathStyle::posix));
  // A root that already ends in its separator must not be given a second one before comparing.
  EXPECT_TRUE(is_strictly_inside("/x", "/", PathStyle::posix));
  EXPECT_FALSE(is_strictly_inside("/", "/", PathStyle::posix));
  EXPECT_TRUE(is_strictly_inside("d:\\media\\kestrix media", "d:\\media", PathStyle::windows));
  EXPECT_TRUE(is_strictly_inside("d:\\x", "d:\\", PathStyle::windows));
  EXPECT_EQ(first_component_below("/d/Kestrix media/2019/a.jpg", "/d", PathStyle::posix), "Kestrix media");
  EXPECT_EQ(first_component_below("/d/Kestrix media", "/", PathStyle::posix), "d");
}

// Quarantine, documents, messengers and history carry the prefix but are not collections.
TEST(UndoPaths, CollectionAndKestrixFolderNames) {
  EXPECT_TRUE(is_collection_folder_name("Kestrix media"));
  EXPECT_TRUE(is_collection_folder_name("KESTRIX Family"));
  EXPECT_FALSE(is_collection_folder_name("Kestrix Quarantine"));
  EXPECT_FALSE(is_collection_folder_name("kestrix documents"));
  EXPECT_FALSE(is_collection_folder_name("Kestrix Messengers"));
  EXPECT_FALSE(is_collection_folder_name("Kestrix History"));
  EXPECT_FALSE(is_collection_folder_name("Kestrixmedia"));
  EXPECT_TRUE(is_kestrix_folder_name("Kestrix Quarantine"));
  EXPECT_FALSE(is_kestrix_folder_name("Kestrix"));
}

// The number is padded to at least three digits, and 1000 simply takes four. It goes before the
// last extension only; a leading dot, or a dot in a folder name, starts no extension.
TEST(UndoPaths, RestoreNames) {
  EXPECT_EQ(restore_name("/s/photo.jpg", 1), "/s/photo_restored_001.jpg");
  EXPECT_EQ(restore_name("/s/photo.jpg", 2), "/s/photo_restored_002.jpg");
  EXPECT_EQ(restore_name("/s/photo.jpg", 1000), "/s/photo_restored_1000.jpg");
  EXPECT_EQ(restore_name("/s/archive.tar.gz", 1), "/s/archive.tar_restored_001.gz");
  EXPECT_EQ(restore_name("/s/.hidden", 1), "/s/.hidden_restored_001");
  EXPECT_EQ(restore_name("/s.d/noext", 1), "/s.d/noext_restored_001");
  EXPECT_EQ(restore_name("D:\\s.d\\photo.JPG", 3, PathStyle::windows), "D:\\s.d\\photo_restored_003.JPG");
}

// Windows compares the drive or the server and share, ignoring case. POSIX paths have no drive
// part, so two of them always match here.
TEST(UndoPaths, SameVolumeByDrivePart) {
  EXPECT_TRUE(same_volume("D:\\a\\x.jpg", "d:\\b\\x.jpg", PathStyle::windows, kWinCwd));
  EXPECT_FALSE(same_volume("D:\\a\\x.jpg", "E:\\b\\x.jpg", PathStyle::windows, kWinCwd));
  EXPECT_TRUE(same_volume("\\\\srv\\share\\a", "\\\\SRV\\Share\\b", PathStyle::windows, kWinCwd));
  EXPECT_FALSE(same_volume("\\\\srv\\share\\a", "\\\\srv\\other\\b", PathStyle::windows, kWinCwd));
  EXPECT_TRUE(same_volume("/mnt/usb/a", "/home/u/a", PathStyle::posix, kPosixCwd));
}

}  // namespace
}  // namespace kestrix::undo
