/*
 * Pins the name tables of the duplicate finder and the small functions that judge files by them.
 * Most checks work on bare names and touch no disk; the software and link checks build a small
 * tree in a temporary folder first. Where a rule has a boundary, names just inside and just
 * outside it are listed together, so a loosened match fails as surely as a tightened one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unordered_map>

#include "kestrix/dedup_tool/engine/dedup_tables.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::dedup {
namespace {

// The counts are exact, so adding or dropping a table entry means changing the number here too.
TEST(DedupTables, TableSizes) {
  EXPECT_EQ(SYSTEM_PROTECTED_DIRS.size(), 23u);
  EXPECT_EQ(SOFTWARE_TRIGGER_EXTS.size(), 13u);
  EXPECT_EQ(OS_JUNK_FILENAMES.size(), 5u);
  EXPECT_EQ(TEMP_JUNK_EXTS.size(), 4u);
  ASSERT_EQ(CATEGORY_EXTS.size(), 4u);
  // The first category holds no set at all, which is not the same as an empty set.
  // category_exts_for gives the same missing value for an unknown label.
  EXPECT_FALSE(CATEGORY_EXTS[0].second.has_value());
  EXPECT_EQ(CATEGORY_EXTS[1].second->size(), 17u);
  EXPECT_EQ(CATEGORY_EXTS[2].second->size(), 12u);
  EXPECT_EQ(CATEGORY_EXTS[3].second->size(), 33u);
  ASSERT_EQ(MIN_SIZE_OPTIONS.size(), 6u);
  EXPECT_EQ(MIN_SIZE_OPTIONS[0].second, 1);
  EXPECT_EQ(MIN_SIZE_OPTIONS[5].second, 104857600);
  // An unknown label falls back to 1 byte, the value of the first option, and does not fail.
  EXPECT_EQ(min_size_for("nope"), 1);
  EXPECT_EQ(min_size_for(">= 1 MB"), 1048576);
  EXPECT_FALSE(category_exts_for("nope").has_value());
  EXPECT_TRUE(category_exts_for("M\u00eddias (Fotos / V\u00eddeos / \u00c1udio)")->contains(".m4b"));
}

// Case is ignored, and a name that starts with "._" counts even with nothing after it.
TEST(DedupTables, OsJunkNames) {
  for (const char* yes : {"Thumbs.db", "THUMBS.DB", "Desktop.ini", "ehthumbs_vista.db", ".DS_Store", "._IMG_0001.JPG",
                          "._"}) {
    EXPECT_TRUE(is_os_junk_filename(yes)) << yes;
  }
  // The whole bare name has to match: a longer name or a path that ends in a junk name does not.
  for (const char* no : {"thumbs.db.old", "/x/thumbs.db", "", "photo.jpg"}) EXPECT_FALSE(is_os_junk_filename(no)) << no;
}

// Either the "~$" start or the last extension decides. ".a.tmp" counts because "a" stands before
// its last dot.
TEST(DedupTables, TempJunkNames) {
  for (const char* yes : {"~$Budget.xlsx", "~$", "REPORT.TMP", "archive.tar.bak", ".a.tmp", "crash.DMP"}) {
    EXPECT_TRUE(is_temp_junk_filename(yes)) << yes;
  }
  // With nothing but dots before it, "tmp" is not taken as an extension; in "notes.tmp.txt" the
  // last extension is "txt".
  for (const char* no : {".tmp", "..tmp", "notes.tmp.txt", ""}) EXPECT_FALSE(is_temp_junk_filename(no)) << no;
}

// Pairs of a stem and the base left once its copy ending is cut, or nullopt when there is none.
// One ending goes per call, so "photo (1) (2)" gives "photo (1)", but a copy word with a number
// after it is one ending: "Relatorio-copy(3)" gives "Relatorio". "(001)" is accepted and "(1234)"
// is not. "(1)" alone would leave an empty base and gives nullopt.
TEST(DedupTables, CopyVariantBaseStem) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"IMG_0001 (1)", "IMG_0001"},
      {"IMG_0001(12)", "IMG_0001"},
      {"photo (001)", "photo"},
      {"Relatorio - C\u00f3pia", "Relatorio"},
      {"Relatorio - C\u00d3PIA (2)", "Relatorio"},
      {"Relatorio-copy(3)", "Relatorio"},
      {"notes_copy", "notes"},
      {"photo _copy", "photo"},
      {"notes Copia (2)", "notes"},
      {"x_COPY(99)", "x"},
      {"photo (1) (2)", "photo (1)"},
      {"file - copy - copy", "file - copy"},
      {"photo (1234)", std::nullopt},
      {"photo ( 1 )", std::nullopt},
      {"photo (1)x", std::nullopt},
      {"photocopy", std::nullopt},
      {"Copy of photo", std::nullopt},
      {"(1)", std::nullopt},
      {"  IMG (1)  ", "IMG"},
      {"IMG\u3000(1)", "IMG"},        // ideographic space is white space
      {"IMG (\u0661\u0662)", "IMG"},  // Arabic-Indic digits are digits
      {"", std::nullopt},
      // Endings the suffixes share, in any case, and names that only end like them.
      {"notes_copY", "notes"},
      {"Relatorio - C\u00d3PIa", "Relatorio"},
      {"foto_c\u00f3pia", "foto"},
      {"Lisboa", std::nullopt},
      {"holiday", std::nullopt},
      {"IMG (1)\u00a0", "IMG"},  // no-break space is white space
      {"photo (1)\u00e9", std::nullopt},
      {"IMG_0001 (1).", std::nullopt},
  };
  for (const auto& [stem, expected] : cases) EXPECT_EQ(extract_copy_variant_base_stem(stem), expected) << stem;
}

TEST(DedupTables, SoftwareTrigger) {
  EXPECT_EQ(software_trigger_in({"setup.EXE", "Bin.dll"}), "Bin.dll");
  // A name that is only an extension triggers nothing, and an empty answer means no trigger.
  EXPECT_EQ(software_trigger_in({".exe", "a.txt"}), "");
  EXPECT_EQ(software_trigger_in({}), "");
  test::TempDir dir;
  // maps.pak is made as a folder on purpose: the name alone triggers, whatever kind of entry bears
  // it.
  std::filesystem::create_directories(dir / "game" / "maps.pak");
  std::filesystem::create_directories(dir / "deep" / "sub");
  test::write_file(dir / "deep" / "sub" / "x.exe", "x");
  EXPECT_EQ(has_software_executables((dir / "game").string()), "maps.pak");
  // Only the folder's direct entries are looked at, so x.exe one level further down is not found.
  EXPECT_EQ(has_software_executables((dir / "deep").string()), "");
  EXPECT_EQ(has_software_executables((dir / "missing").string()), "");
}

TEST(DedupTables, ReparseAncestor) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "root" / "real" / "a" / "b");
  std::filesystem::create_directory_symlink(dir / "root" / "real", dir / "root" / "link");
  const std::string root = (dir / "root").string();
  // A trailing slash still names the stop folder itself.
  EXPECT_FALSE(_has_reparse_ancestor(root + "/", root));
  EXPECT_FALSE(_has_reparse_ancestor(root + "/real/a/b", root));
  EXPECT_TRUE(_has_reparse_ancestor(root + "/link/a/b", root));
  EXPECT_TRUE(_has_reparse_ancestor(root + "/link", root));
  // The link is the stop folder here, and the stop folder is not examined, so the answer is false.
  EXPECT_FALSE(_has_reparse_ancestor(root + "/link", root + "/link"));

  // With a memo each folder is asked once and the answers stay the same.
  std::unordered_map<std::string, bool> memo;
  // The first round fills the memo and the second has to answer the same from it.
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(_has_reparse_ancestor(root + "/real/a/b", root, &memo));
    EXPECT_FALSE(_has_reparse_ancestor(root + "/real/a", root, &memo));
    EXPECT_TRUE(_has_reparse_ancestor(root + "/link/a/b", root, &memo));
    EXPECT_TRUE(_has_reparse_ancestor(root + "/link", root, &memo));
  }
  EXPECT_EQ(memo.count(root), 0u);  // the stop folder itself is never asked
  // at() throws for a folder without an entry, so these two lines also prove that the folders were
  // stored.
  EXPECT_TRUE(memo.at(root + "/link"));
  EXPECT_FALSE(memo.at(root + "/real/a"));
}

}  // namespace
}  // namespace kestrix::dedup
