/*
 * Checks the texts that the result views build, with no window open. Group rows come from a small
 * builder, and the set of kept hashes goes to both the row builder and the toggle, so both work on
 * the same state. The rollback helpers are tried on a temporary folder, because the start folder
 * they offer depends on what exists on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kestrix/dedup_tool/dedup_window/dedup_result_views.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::dedup {
namespace {

namespace fs = std::filesystem;

DedupPreviewGroup group(const std::string& sha, std::int64_t copies, std::int64_t saved) {
  DedupPreviewGroup g;
  g.sha256 = sha;
  g.name = "IMG_" + sha + ".jpg";
  g.dup_count = copies;
  g.saved_bytes = saved;
  g.master_path = "/m/IMG_" + sha + ".jpg";
  return g;
}

TEST(DedupResultViews, PreviewRowsAreCappedKeyedAndTakeTheirStateFromTheSet) {
  std::vector<DedupPreviewGroup> groups;
  // One group past the cap of 500: h0 to h499 get a row, h500 gets none. The first has 0 % 3 + 1 =
  // 1 copy, and 1536 / 1024 gives its 1.50 KB.
  for (int i = 0; i < 501; ++i) groups.push_back(group("h" + std::to_string(i), i % 3 + 1, 1536));
  std::set<std::string> kept = {"h1", "not-listed"};
  const auto rows = dedup_preview_rows(groups, kept);
  ASSERT_EQ(rows.size(), 500u);
  EXPECT_EQ(rows[0].item_id, "h0");
  EXPECT_EQ(rows[0].values, (std::vector<std::string>{"\u2714 Mover", "IMG_h0.jpg", "1 c\u00f3pia(s)", "1.50 KB",
                                                      "/m/IMG_h0.jpg"}));
  EXPECT_EQ(rows[1].values[0], "\u2716 Manter Ambos");
  EXPECT_EQ(rows.back().item_id, "h499");

  EXPECT_EQ(dedup_toggle_group(kept, "h0"), "\u2716 Manter Ambos");
  EXPECT_TRUE(kept.contains("h0"));
  EXPECT_EQ(dedup_toggle_group(kept, "h0"), "\u2714 Mover");
  EXPECT_FALSE(kept.contains("h0"));
  EXPECT_TRUE(dedup_preview_rows({}, kept).empty());
}

TEST(DedupResultViews, FolderRowsRoundAndPromoteAtNinetyNinePointNine) {
  std::vector<DedupFolderOverlap> folders;
  // 99.89 prints as 99.9% yet is not promoted, because the limit of 99.9 is compared with the
  // unrounded value. 80.0 ahead of 85.0 shows that rows keep the input order.
  for (double pct : {100.0, 99.9, 99.89, 80.0, 85.0}) folders.push_back({"/c", "/m", 45, 50, 5, pct, 2048});
  const auto rows = dedup_folder_rows(folders);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].values[0], "\U0001F3C6 100% IGUAL");
  EXPECT_EQ(rows[1].values[0], "\U0001F3C6 100% IGUAL");
  EXPECT_EQ(rows[2].values[0], "99.9%");
  EXPECT_EQ(rows[3].values[0], "80.0%");
  EXPECT_EQ(rows[4].values, (std::vector<std::string>{"85.0%", "/c", "/m", "45/50", "2.00 KB"}));
  EXPECT_EQ(dedup_folder_rows(std::vector<DedupFolderOverlap>(301, folders[0])).size(), 300u);
}

TEST(DedupResultViews, RollbackStartFolderQuestionAndSummary) {
  test::TempDir dir;
  EXPECT_EQ(dedup_rollback_start_folder("   "), std::nullopt);
  // The log folder is offered once it exists, so the same destination gives nothing here and a
  // path below.
  EXPECT_EQ(dedup_rollback_start_folder((dir / "dst").string()), std::nullopt);
  fs::create_directories(dir / "dst/_Kestrix_Dedup_Logs");
  EXPECT_EQ(dedup_rollback_start_folder("  " + (dir / "dst").string() + " "), (dir / "dst/_Kestrix_Dedup_Logs").string());
  EXPECT_EQ(dedup_rollback_question("/d/_Kestrix_Dedup_Logs/manifest_dedup_20240131_235959.jsonl"),
            "Restaurar todos os arquivos e pastas do manifesto:\nmanifest_dedup_20240131_235959.jsonl?");
  // The restored count gets a thousands separator, the error count does not.
  EXPECT_EQ(dedup_rollback_summary({1234, 5, 1002}), "Arquivos restaurados: 1,234\nPastas recriadas: 5\nErros: 1002");
}

}  // namespace
}  // namespace kestrix::dedup
