/*
 * Pins down how a name splits into root and extension, and how a companion file is found when
 * letter case differs. The list version is checked on fixed names, the folder version on real
 * entries; both prefer the exact spelling and otherwise take the lowest name in byte order among
 * those that fold alike. The folder cases need a file system that tells upper and lower case
 * apart.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/io_atomic/files/file_name_rules.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

// Leading dots belong to the root, and only the last dot after them, within the last path
// component, starts an extension: "..x.jpg" gives "..x" and ".jpg", while the dot in "a.b/c" is in
// a folder name and does not count.
TEST(Splitext, TableOfNames) {
  struct Case {
    const char* path;
    const char* root;
    const char* ext;
  };
  const Case cases[] = {
      {"IMG_1.HEIC", "IMG_1", ".HEIC"},
      {"a/IMG_1.HEIC", "a/IMG_1", ".HEIC"},
      {"x.tar.gz", "x.tar", ".gz"},
      {"a.b/c", "a.b/c", ""},
      {".bashrc", ".bashrc", ""},
      {"..", "..", ""},
      {"..x.jpg", "..x", ".jpg"},
      {"name.", "name", "."},
      {"README", "README", ""},
      {"/d/photo_2024_03_05_000007_001.jpg", "/d/photo_2024_03_05_000007_001", ".jpg"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const SplitExt s = splitext(c.path);
    EXPECT_EQ(s.root, c.root) << c.path;
    EXPECT_EQ(s.ext, c.ext) << c.path;
    // Nothing may be lost or added: joining both parts gives back the input, even for "name." and
    // the empty path.
    EXPECT_EQ(s.root + s.ext, c.path);
  }
}

TEST(PickNameIgnoringCase, ExactFirstThenByteOrder) {
  const std::vector<std::string> names = {"img_1.aae", "IMG_1.AAE", "IMG_1.aAe", "other.aae"};
  EXPECT_EQ(pick_name_ignoring_case(names, "IMG_1.aAe"), "IMG_1.aAe");  // exact wins
  EXPECT_EQ(pick_name_ignoring_case(names, "Img_1.aae"), "IMG_1.AAE");  // "IMG_1.AAE" < "IMG_1.aAe" < "img_1.aae"
  EXPECT_EQ(pick_name_ignoring_case(names, "IMG_2.aae"), std::nullopt);
  // Valid UTF-8 folds beyond ASCII, so É matches é.
  EXPECT_EQ(pick_name_ignoring_case({"ÉTÉ.XMP"}, "été.xmp"), "ÉTÉ.XMP");
}

TEST(PickNameIgnoringCase, NamesThatAreNotUtf8KeepTheirOtherBytes) {
  // Latin-1 names: only ASCII letters fold, so "Caf\xe9" never takes the sidecar of "Caf\xe8".
  EXPECT_EQ(pick_name_ignoring_case({"Caf\xe8.xmp"}, "Caf\xe9.xmp"), std::nullopt);
  EXPECT_EQ(pick_name_ignoring_case({"Caf\xe8.xmp", "CAF\xe9.XMP"}, "caf\xe9.xmp"), "CAF\xe9.XMP");
  // The byte 0xFF occurs in no valid UTF-8, so this name takes the ASCII-only folding and keeps
  // that byte.
  EXPECT_EQ(name_case_fold("IMG\xff.JPG"), "img\xff.jpg");
  EXPECT_EQ(name_case_fold("ÉTÉ.JPG"), "été.jpg");
  test::TempDir dir;
  test::write_file(dir / "Caf\xe8.xmp", "not this one");
  EXPECT_EQ(find_companion_ignoring_case(dir.str(), "Caf\xe9.xmp"), std::nullopt);
  test::write_file(dir / "CAF\xe9.XMP", "this one");
  // The result carries the spelling found on disk, not the one asked for.
  EXPECT_EQ(find_companion_ignoring_case(dir.str(), "Caf\xe9.xmp"), dir.str() + "/CAF\xe9.XMP");
}

TEST(FindCompanionIgnoringCase, FindsTheSidecarOfAPhoneInAnyCase) {
  test::TempDir dir;
  test::write_file(dir / "IMG_1.HEIC", "h");
  test::write_file(dir / "IMG_1.AAE", "a");
  test::write_file(dir / "IMG_2.xmp", "x");
  test::write_file(dir / "IMG_2.XMP", "X");
  fs::create_directory(dir / "img_3.mov");  // a folder is never taken as a companion by case
  const std::string d = dir.str();
  EXPECT_EQ(find_companion_ignoring_case(d, "IMG_1.aae"), d + "/IMG_1.AAE");
  EXPECT_EQ(find_companion_ignoring_case(d, "IMG_2.xmp"), d + "/IMG_2.xmp");
  // No exact match exists, so byte order decides: 'X' (0x58) sorts before 'x' (0x78).
  EXPECT_EQ(find_companion_ignoring_case(d, "img_2.xmp"), d + "/IMG_2.XMP");
  EXPECT_EQ(find_companion_ignoring_case(d, "IMG_3.mov"), std::nullopt);
  EXPECT_EQ(find_companion_ignoring_case(d, "IMG_1.mov"), std::nullopt);
  // An unreadable folder is an ordinary "nothing found", not an exception.
  EXPECT_EQ(find_companion_ignoring_case(d + "/missing", "IMG_1.aae"), std::nullopt);
  EXPECT_EQ(find_companion_ignoring_case(d, ""), std::nullopt);
}
