/*
 * Checks two helpers: the one that turns an item index and an optional relative path into a flat
 * ".enc" file name, and the one that tries to mark a folder as hidden. Naming is a pure mapping,
 * so its tests compare exact strings. The hidden mark is judged by its side effects: the folder's
 * metadata must stay the same, and the captured log shows what was reported.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "kestrix/vault_bridge/vault/delivery_names.hpp"
#include "support/app_log_capture.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::vault;

namespace {

struct NameCase {
  long long idx;
  std::optional<std::string> rel;
  std::string expected;
};

class PackageNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PackageNames, FollowTheTable) {
  const NameCase& c = GetParam();
  EXPECT_EQ(_build_unambiguous_flat_enc_name(c.idx, c.rel), c.expected);
}

// The rows fix these rules: both slash kinds and a drive prefix end at the leaf, a run of other
// characters becomes one underscore, and dots and underscores are stripped from the ends. So
// "\xE6\x97\xA5\xE6\x9C\xAC.png" becomes "_.png" and then "png". An empty result becomes "item".
// The upper-case "00_KESTRIX_" prefix skips the index only when no folder precedes it. Six digits
// is a minimum width, not a limit.
INSTANTIATE_TEST_SUITE_P(
    Table, PackageNames,
    ::testing::Values(NameCase{1, "Fotos/2021/IMG_0001.JPG", "pkg_000001_IMG_0001.JPG.enc"},
                      NameCase{7, "Videos\\F\xC3\xA9rias de ver\xC3\xA3o (2).mp4", "pkg_000007_F_rias_de_ver_o_2_.mp4.enc"},
                      NameCase{14, "M\xC3\xBAsica/A\xC3\xA7\xC3\xA3o & Drama!!.flac", "pkg_000014_A_o_Drama_.flac.enc"},
                      NameCase{1234567, "a.txt", "pkg_1234567_a.txt.enc"},
                      NameCase{2, "00_KESTRIX_README.txt", "00_KESTRIX_README.txt.enc"},
                      NameCase{4, "//00_KESTRIX_X.json", "00_KESTRIX_X.json.enc"},
                      NameCase{3, "docs/00_KESTRIX_NOTE.txt", "pkg_000003_00_KESTRIX_NOTE.txt.enc"},
                      NameCase{13, "00_kestrix_x.json", "pkg_000013_00_kestrix_x.json.enc"},
                      NameCase{5, "", "pkg_000005_item.enc"},
                      NameCase{5, std::nullopt, "pkg_000005_item.enc"},
                      NameCase{8, "pasta/", "pkg_000008_item.enc"},
                      NameCase{9, "...", "pkg_000009_item.enc"},
                      NameCase{10, ".-.", "pkg_000010_-.enc"},
                      NameCase{16, ".hidden", "pkg_000016_hidden.enc"},
                      NameCase{17, "C:photo.jpg", "pkg_000017_photo.jpg.enc"},
                      NameCase{18, "\xE6\x97\xA5\xE6\x9C\xAC.png", "pkg_000018_png.enc"}));

TEST(PackageNames, LongLeavesAreCutAtEightyCharacters) {
  const std::string hundred(100, 'a');
  const std::string cut = _build_unambiguous_flat_enc_name(1, "x/" + hundred + ".jpg");
  // The cut takes the extension too: 11 characters of prefix, 80 of leaf and 4 of ".enc" make 95.
  EXPECT_EQ(cut, "pkg_000001_" + std::string(80, 'a') + ".enc");
  EXPECT_EQ(cut.size(), 95u);

  const std::string seventy_nine(79, 'b');
  // Stripping comes before the cut. The 80th character here is a dot, and it survives to give
  // "..enc".
  EXPECT_EQ(_build_unambiguous_flat_enc_name(2, seventy_nine + "._b.png"), "pkg_000002_" + seventy_nine + "..enc");
}

TEST(PackageNames, EqualLeavesDifferByIndex) {
  EXPECT_NE(_build_unambiguous_flat_enc_name(1, "a/x.jpg"), _build_unambiguous_flat_enc_name(2, "b/x.jpg"));
  // Both leaves clean up to "a_b.jpg", so only the index keeps the names apart.
  EXPECT_NE(_build_unambiguous_flat_enc_name(3, "a b.jpg"), _build_unambiguous_flat_enc_name(4, "a&b.jpg"));
}

TEST(HiddenMark, WritesOneDebugLineAndChangesNothing) {
  test::TempDir dir;
  const std::string folder = (dir / "staging").string();
  ASSERT_EQ(::mkdir(folder.c_str(), 0500), 0);
  struct stat before {};
  ASSERT_EQ(::stat(folder.c_str(), &before), 0);
  test::AppLogCapture log;
  _set_windows_hidden_attr(folder);
  struct stat after {};
  ASSERT_EQ(::stat(folder.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  // The change time moves on a chmod or attribute write even if the mode ends up equal.
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  ::chmod(folder.c_str(), 0700);
  const auto lines = log.starting_with("Windows hidden attribute fallback: ");
  ASSERT_EQ(lines.size(), 1u);
  // Counts the whole capture, so an extra line with another prefix fails too.
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_GT(lines[0].size(), std::string("Windows hidden attribute fallback: ").size());
}

TEST(HiddenMark, EmptyPathLogsNothing) {
  test::AppLogCapture log;
  _set_windows_hidden_attr("");
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
