// The first view of the curator window and the size rule, as plain functions.

#include <gtest/gtest.h>

#include "kestrix/curator/curator_views/curator_first_view.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/curator_geometry.hpp"

using namespace kestrix;

namespace {

// The two manifests are appended after the fifteen fixed views, so they sit at indexes 15 and 16.
// The source table below counts on those positions, and a new fixed view would shift both.
CuratorSessions with_manifests() {
  CuratorSessions s = curator_fixed_views("English");
  s.emplace_back("Session: a", "/home/u/.kestrix/logs/manifest_20260101.jsonl");
  s.emplace_back("Session: b", "/lib/Kestrix History/manifest_20260202.jsonl");
  return s;
}

}  // namespace

// Order is part of the contract: curator_first_view_index answers with a position in this list, so
// a reordered key would open another view. The three labels spot-check that each text stays paired
// with its key.
TEST(CuratorFirstView, FixedViewsInSelectorOrder) {
  const CuratorSessions s = curator_fixed_views("English");
  ASSERT_EQ(s.size(), 15u);
  const std::vector<std::string> keys{"both",    "messengers", "catalog_all", "quarantine", "hygiene_faces",
                                      "hygiene_junk", "corrupted", "hygiene", "dups", "similars",
                                      "audio_msg", "album_dups", "low_res", "event_low_res", "docs"};
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(s[i].second, keys[i]) << i;
  EXPECT_EQ(s[0].first, "All Folders (Quarantine + Documents)");
  EXPECT_EQ(s[4].first, "Low Quality: Messenger & Low-Res Photos with Faces");
  EXPECT_EQ(s[7].first, "Phase 1 Hygiene (Junk, Corrupted, <300px, <3s Videos)");
}

// "lixo" lands on the same index as "hygiene", while an unknown or empty source falls back to
// index 0, "both".
TEST(CuratorFirstView, TableOfSources) {
  const CuratorSessions s = with_manifests();
  struct Case {
    const char* source;
    const char* cwd;
    std::size_t index;
  };
  // Manifest paths are joined to cwd and normalised before they are compared. For instance
  // "../logs/./manifest_20260101.jsonl" from /home/u/.kestrix/logs goes up to .kestrix, back into
  // logs, and matches entry 15.
  const Case cases[] = {
      {"lixo", "/", 7},
      {"hygiene", "/", 7},
      {"catalog_all", "/", 2},
      {"both", "/", 0},
      {"no_such_view", "/", 0},
      {"", "/", 0},
      {"/home/u/.kestrix/logs/manifest_20260101.jsonl", "/", 15},
      {"manifest_20260101.jsonl", "/home/u/.kestrix/logs", 15},
      {"./manifest_20260101.jsonl", "/home/u/.kestrix/logs", 15},
      {"../logs/./manifest_20260101.jsonl", "/home/u/.kestrix/logs", 15},
      {"//home//u/.kestrix/logs/manifest_20260101.jsonl", "/", 15},
      {"/lib/Kestrix History/manifest_20260202.jsonl", "/tmp", 16},
      // POSIX paths keep their letter case; a listed manifest is never guessed.
      {"/HOME/u/.kestrix/logs/manifest_20260101.jsonl", "/", 0},
      {"/home/u/.kestrix/logs/manifest_20260101.JSONL", "/", 0},
      {"/home/u/.kestrix/logs/manifest_29990101.jsonl", "/", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(curator_first_view_index(s, c.source, c.cwd), c.index) << c.source;
}

// The Windows rule is a plain function on strings. A relative path takes its folder from cwd, and
// the two leading backslashes of a share survive the folding of separators.
TEST(CuratorFirstView, WindowsFormFoldsCaseAndSeparators) {
  struct Case {
    const char* path;
    const char* cwd;
    const char* normal;
  };
  const Case cases[] = {
      {"C:\\Users\\Ana\\Logs\\manifest_1.jsonl", "C:\\", "c:\\users\\ana\\logs\\manifest_1.jsonl"},
      {"c:/users/ana/logs/manifest_1.jsonl", "C:\\", "c:\\users\\ana\\logs\\manifest_1.jsonl"},
      {"manifest_1.jsonl", "C:\\Users\\Ana\\Logs", "c:\\users\\ana\\logs\\manifest_1.jsonl"},
      {".\\manifest_1.jsonl", "C:\\Users\\Ana\\Logs", "c:\\users\\ana\\logs\\manifest_1.jsonl"},
      {"..\\Logs\\.\\manifest_1.jsonl", "C:\\Users\\Ana\\Logs", "c:\\users\\ana\\logs\\manifest_1.jsonl"},
      {"\\\\NAS\\Share\\manifest_1.jsonl", "C:\\", "\\\\nas\\share\\manifest_1.jsonl"},
  };
  for (const Case& c : cases) EXPECT_EQ(curator_windows_norm_path(c.path, c.cwd), c.normal) << c.path;
}

TEST(CuratorFirstView, PosixFormIsLexical) {
  // Joined to /x this reads /x/a/./b/../c.jsonl; "b" and ".." cancel by name alone, which leaves
  // /x/a/c.jsonl.
  EXPECT_EQ(curator_posix_norm_path("a/./b/../c.jsonl", "/x"), "/x/a/c.jsonl");
  // A ".." at the root has nothing to remove and is dropped.
  EXPECT_EQ(curator_posix_norm_path("/../a", "/x"), "/a");
  EXPECT_EQ(curator_posix_norm_path("/A/B", "/x"), "/A/B");
}

TEST(CuratorGeometry, SizeTable) {
  struct Case {
    int work_w, work_h;
    CuratorSize asked, effective;
  };
  // The asked sizes fit 90% of the width and the height less 60, held between 720x500 and
  // 1120x700: 1024x728 gives 921x668. The effective size then has a floor of 880x520, so the two
  // smallest work areas end up larger than asked.
  const Case cases[] = {
      {1920, 1040, {1120, 700}, {1120, 700}}, {1366, 728, {1120, 668}, {1120, 668}},
      {1280, 680, {1120, 620}, {1120, 620}},  {1024, 728, {921, 668}, {921, 668}},
      {800, 560, {720, 500}, {880, 520}},     {640, 480, {720, 500}, {880, 520}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(curator_size_for_work_area(c.work_w, c.work_h), c.asked) << c.work_w << "x" << c.work_h;
    EXPECT_EQ(curator_effective_size(curator_size_for_work_area(c.work_w, c.work_h)), c.effective);
  }
}

// An unknown screen of 0x0 gets the full default size. The extra parentheses around CuratorSize
// are needed because the macro would otherwise split its arguments at the comma inside the braces.
TEST(CuratorGeometry, FallbackFromTheScreen) {
  EXPECT_EQ(curator_fallback_size(0, 0), (CuratorSize{1120, 700}));
  EXPECT_EQ(curator_fallback_size(1280, 800), (CuratorSize{1120, 700}));
  EXPECT_EQ(curator_fallback_size(800, 600), (CuratorSize{864, 580}));
}
