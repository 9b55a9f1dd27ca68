/*
 * Pins how paths become comparison keys and how source folders get their labels. win_key sends a
 * path through dedup_path_key in Windows style with one fixed current folder, so the results do
 * not depend on where the test runs. key_is_at_or_under is then given finished keys, not raw
 * paths, and the label tests cover cleaning, drive names and clashes.
 */
#include <gtest/gtest.h>

#include "kestrix/dedup_tool/engine/dedup_paths.hpp"

namespace kestrix::dedup {
namespace {

const CurrentDirs kWinCwd{"C:\\Users\\Ana", {}};

std::string win_key(const std::string& p) { return dedup_path_key(p, PathStyle::windows, kWinCwd); }

TEST(DedupPaths, WindowsKeysFoldCaseAndSeparators) {
  EXPECT_EQ(win_key("E:/Dedup/Sub/../X.JPG"), "e:\\dedup\\x.jpg");
  EXPECT_EQ(win_key("\\\\?\\E:\\Dedup\\"), "e:\\dedup");
  EXPECT_EQ(win_key("Fotos"), "c:\\users\\ana\\fotos");
}

TEST(DedupPaths, PosixKeysKeepCase) {
  const CurrentDirs cwd{"/home/ana", {}};
  EXPECT_EQ(dedup_path_key("/x/A.jpg", PathStyle::posix, cwd), "/x/A.jpg");
  EXPECT_NE(dedup_path_key("/x/A.jpg", PathStyle::posix, cwd), dedup_path_key("/x/a.jpg", PathStyle::posix, cwd));
  EXPECT_EQ(dedup_path_key("fotos/./b/../c", PathStyle::posix, cwd), "/home/ana/fotos/c");
}

TEST(DedupPaths, UnderDestinationTable) {
  const std::string d = win_key("E:\\Dedup");
  struct Case {
    const char* path;
    bool under;
  };
  // E:\Dedup2 begins with the same text as the key e:\dedup, but the next character is 2 and not a
  // separator, so it lies outside.
  for (const Case& c : {Case{"E:\\Dedup", true}, Case{"e:/dedup/sub/x.jpg", true}, Case{"E:\\Dedup2\\x.jpg", false},
                        Case{"E:\\", false}}) {
    EXPECT_EQ(key_is_at_or_under(win_key(c.path), d, PathStyle::windows), c.under) << c.path;
  }
  // A destination at a drive root holds every folder of that drive.
  EXPECT_TRUE(key_is_at_or_under(win_key("E:\\Fotos\\a.jpg"), win_key("E:\\"), PathStyle::windows));
  // POSIX: the root holds everything, a sibling with a longer name is not inside.
  EXPECT_TRUE(key_is_at_or_under("/srv/x", "/"));
  EXPECT_TRUE(key_is_at_or_under("/srv/dedup", "/srv/dedup"));
  EXPECT_FALSE(key_is_at_or_under("/srv/dedup2/x", "/srv/dedup"));
  EXPECT_FALSE(key_is_at_or_under("/srv/Dedup/x", "/srv/dedup"));
}

TEST(DedupPaths, SanitizeFolderLabel) {
  // Dots and spaces go from both ends in a mixed run; a label with nothing left takes the
  // fallback, which is Backup unless one is passed.
  EXPECT_EQ(sanitize_folder_label("  .Fotos. . "), "Fotos");
  EXPECT_EQ(sanitize_folder_label("a<b>c"), "a_b_c");
  EXPECT_EQ(sanitize_folder_label("...", "Def"), "Def");
  EXPECT_EQ(sanitize_folder_label(""), "Backup");
  EXPECT_EQ(sanitize_folder_label("a\tb|c?d*e\"f"), "a_b_c_d_e_f");
  EXPECT_EQ(sanitize_folder_label("F\u00f3tos \u5199\u771f"), "F\u00f3tos \u5199\u771f");
}

TEST(DedupPaths, WindowsSourceLabels) {
  EXPECT_EQ(make_source_labels({"D:\\", "\\\\nas\\fotos\\", "C:\\Users\\Ana\\Fotos"}, PathStyle::windows),
            (std::vector<std::string>{"Drive_D", "Drive___nas_fotos", "Fotos"}));
  EXPECT_EQ(make_source_labels({"D:\\Fotos", "E:\\fotos", "F:\\FOTOS", "G:\\Fotos_2"}, PathStyle::windows),
            (std::vector<std::string>{"Fotos", "fotos_2", "FOTOS_3", "Fotos_2"}));
  EXPECT_EQ(path_drive_part("\\\\nas\\fotos\\x", PathStyle::windows), "\\\\nas\\fotos");
  EXPECT_EQ(path_drive_part("D:\\x", PathStyle::windows), "D:");
}

TEST(DedupPaths, PosixSourceLabels) {
  // Two kinds of number: Drive_1 and Origem_4 carry the one-based place in the list, while fotos,
  // third in the list, gets _2 as the second use of that name. Case is ignored for the clash even
  // on POSIX.
  EXPECT_EQ(make_source_labels({"/", "/media/Fotos", "/srv/fotos", "/srv/..."}),
            (std::vector<std::string>{"Drive_1", "Fotos", "fotos_2", "Origem_4"}));
  EXPECT_EQ(path_drive_part("/media/x", PathStyle::posix), "");
}

}  // namespace
}  // namespace kestrix::dedup
