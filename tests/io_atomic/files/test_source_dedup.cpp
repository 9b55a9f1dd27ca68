/*
 * Runs lists of folder names through deduplicate_source_paths and compares both results: the
 * folders kept and the folders skipped, each with its reason. The Windows cases go through win(),
 * which fixes the path style and a made-up current folder, so they give the same result on any
 * machine. The POSIX cases pass their own current folder, and the last test leaves the style and
 * folder to the defaults. The order of both lists is part of what is checked.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrix/io_atomic/files/source_dedup.hpp"

using namespace kestrix;

namespace {

using Skipped = std::vector<std::pair<std::string, std::string>>;
using Kept = std::vector<std::string>;

SourceDedupResult win(const std::vector<std::string>& paths, int max_paths = 10) {
  // Relative input is joined to this folder after its outer blanks are trimmed: "  rel\dir  "
  // becomes E:\cur\rel\dir.
  return deduplicate_source_paths(paths, max_paths, PathStyle::windows, CurrentDirs{R"(E:\cur)", {}});
}

}  // namespace

TEST(SourceDedupWindows, Table) {
  struct Case {
    std::vector<std::string> input;
    int max_paths;
    Kept kept;
    Skipped skipped;
  };
  // Skipped entries carry the normalised path with the letter case of the input, so "c:/photos/"
  // is reported as c:\photos. The sub-folder check runs before the cap: with a cap of 1, D:\B\sub
  // is a "subfolder" of D:\B even though D:\B itself then falls to the "limit".
  const Case cases[] = {
      {{}, 10, {}, {}},
      {{"", "   ", "\t"}, 10, {}, {}},
      {{R"(C:\Photos)", "c:/photos/"}, 10, {R"(C:\Photos)"}, {{R"(c:\photos)", "duplicate"}}},
      {{R"(C:\Photos\2021)", R"(C:\Photos)"}, 10, {R"(C:\Photos)"}, {{R"(C:\Photos\2021)", "subfolder"}}},
      {{R"(C:\Photos)", R"(C:\Photos2)"}, 10, {R"(C:\Photos)", R"(C:\Photos2)"}, {}},
      {{R"(D:\Media\x)", R"(D:\)", R"(D:\y)"}, 10, {R"(D:\)"}, {{R"(D:\y)", "subfolder"}, {R"(D:\Media\x)", "subfolder"}}},
      {{R"(C:\Photos)", R"(D:\Photos)"}, 10, {R"(C:\Photos)", R"(D:\Photos)"}, {}},
      {{R"(\\server\share\Photos)", R"(C:\Photos)"}, 10, {R"(\\server\share\Photos)", R"(C:\Photos)"}, {}},
      {{R"(\\server\a\x)", R"(\\server\b\x\y)"}, 10, {R"(\\server\a\x)", R"(\\server\b\x\y)"}, {}},
      {{R"(\\?\C:\Photos)", R"(C:\Photos)"}, 10, {R"(C:\Photos)"}, {{R"(C:\Photos)", "duplicate"}}},
      {{R"(  rel\dir  )"}, 10, {R"(E:\cur\rel\dir)"}, {}},
      {{R"(C:\A)", R"(D:\B)", R"(D:\B\sub)"}, 1, {R"(C:\A)"}, {{R"(D:\B\sub)", "subfolder"}, {R"(D:\B)", "limit"}}},
      {{R"(C:\A)", R"(D:\B)"}, 0, {}, {{R"(C:\A)", "limit"}, {R"(D:\B)", "limit"}}},
      // Duplicates first, then sub-folders shallowest first, then the cap.
      {{R"(C:\p\a\b)", R"(C:\p\a)", R"(c:\P\A)", R"(C:\p)", R"(F:\z)"}, 1, {R"(C:\p)"},
       {{R"(c:\P\A)", "duplicate"}, {R"(C:\p\a)", "subfolder"}, {R"(C:\p\a\b)", "subfolder"}, {R"(F:\z)", "limit"}}},
  };
  for (const Case& c : cases) {
    SourceDedupResult r = win(c.input, c.max_paths);
    EXPECT_EQ(r.kept, c.kept);
    EXPECT_EQ(r.skipped, c.skipped);
  }
}

TEST(SourceDedupWindows, TwelveUnrelatedFoldersKeepTheFirstTen) {
  std::vector<std::string> input;
  // The numbers go past 9 so that a sorted result would show: by text, f10 comes before f2, yet
  // f10 and f11 must be the ones cut.
  for (int i = 0; i < 12; ++i) input.push_back("C:\\f" + std::to_string(i));
  SourceDedupResult r = win(input);
  ASSERT_EQ(r.kept.size(), 10u);
  EXPECT_EQ(r.kept.front(), "C:\\f0");
  EXPECT_EQ(r.kept.back(), "C:\\f9");
  EXPECT_EQ(r.skipped, (Skipped{{"C:\\f10", "limit"}, {"C:\\f11", "limit"}}));
}

TEST(SourceDedupPosix, CaseSensitiveNestedAndNormalised) {
  const CurrentDirs cwd{"/home/ann", {}};
  auto run = [&](const std::vector<std::string>& in, int max_paths = 10) {
    return deduplicate_source_paths(in, max_paths, PathStyle::posix, cwd);
  };
  // Distinct folders that differ only in case are both scanned.
  SourceDedupResult r = run({"/media/Photos", "/media/photos"});
  EXPECT_EQ(r.kept, (Kept{"/media/Photos", "/media/photos"}));
  EXPECT_TRUE(r.skipped.empty());

  // The root swallows the rest. Sub-folders are listed by depth, with ties in input order:
  // /media/p and /media/p2 have two parts, /media/p/2021 and /home/ann/pics have three.
  r = run({"/media/p/2021/", "/media//p", "/media/p/./", "/media/p2", "pics", "/"}, 10);
  EXPECT_EQ(r.kept, (Kept{"/"}));
  EXPECT_EQ(r.skipped, (Skipped{{"/media/p", "duplicate"},
                                {"/media/p", "subfolder"},
                                {"/media/p2", "subfolder"},
                                {"/media/p/2021", "subfolder"},
                                {"/home/ann/pics", "subfolder"}}));

  // Nesting goes by whole path parts, so /a/bc is not inside /a/b although the text starts the
  // same.
  r = run({"/a/b", "/a/bc", "/a/b/c"});
  EXPECT_EQ(r.kept, (Kept{"/a/b", "/a/bc"}));
  EXPECT_EQ(r.skipped, (Skipped{{"/a/b/c", "subfolder"}}));
}

TEST(SourceDedupPosix, RunTimeFormResolvesAgainstTheCurrentFolder) {
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  SourceDedupResult r = deduplicate_source_paths({"x", std::string(buf) + "/x"});
  EXPECT_EQ(r.kept, (Kept{std::string(buf) + "/x"}));
  // Must stop here on a wrong size, as the next line indexes the first entry.
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_EQ(r.skipped[0].second, "duplicate");
}
