// The source list and destination rules: adding a folder with the cap and the de-duplication,
// the chooser's first folder, and the check of sources against the destination, in both path
// styles (POSIX at run time; the Windows rules as the Windows build applies them).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/app_main_mixins/ui_layout/controllers/source_folders.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;

namespace {

// Fixed current directories keep the results for relative paths independent of where the tests are
// started.
const CurrentDirs kPosixCwd{"/home/u", {}};
const CurrentDirs kWinCwd{"C:\\Users\\u", {}};

using Skips = std::vector<std::pair<std::string, std::string>>;

}  // namespace

// The chosen folder is made absolute and tidied before it is compared, and the comparison goes by
// whole path components. "/p2" is therefore no child of "/p", although the texts share a prefix,
// while "/p/2020" is.
TEST(SourceFolders, AddingFollowsTheListRules) {
  struct Case {
    const char* name;
    PathStyle style;
    std::vector<std::string> listed;
    std::string chosen;
    std::vector<std::string> kept;
    // Pairs of path and reason. The path may be the new folder or one that was already listed and
    // had to give way to its parent.
    Skips skipped;
  };
  // Adding "/p" to {"/p/2020", "/p/2021", "/x"} removes the two children, leaves "/x" where it was
  // and appends "/p", giving {"/x", "/p"}. For a duplicate the listed spelling stays: "D:\\Photos"
  // is kept, and the skipped entry shows the new text with its slashes tidied but its letter case
  // untouched.
  const std::vector<Case> cases = {
      {"distinct folder appended", PathStyle::posix, {"/a"}, "/b", {"/a", "/b"}, {}},
      {"relative choice made absolute", PathStyle::posix, {}, "pics/../photos/", {"/home/u/photos"}, {}},
      {"same folder again", PathStyle::posix, {"/a/b"}, "/a//b/", {"/a/b"}, {{"/a/b", "duplicate"}}},
      {"letter case makes another folder here", PathStyle::posix, {"/a/Photos"}, "/a/photos",
       {"/a/Photos", "/a/photos"}, {}},
      {"child of a listed folder", PathStyle::posix, {"/p"}, "/p/2020", {"/p"}, {{"/p/2020", "subfolder"}}},
      {"name sharing a prefix is no child", PathStyle::posix, {"/p"}, "/p2", {"/p", "/p2"}, {}},
      {"parent of two listed folders", PathStyle::posix, {"/p/2020", "/p/2021", "/x"}, "/p", {"/x", "/p"},
       {{"/p/2020", "subfolder"}, {"/p/2021", "subfolder"}}},
      {"root swallows everything", PathStyle::posix, {"/a", "/b"}, "/", {"/"},
       {{"/a", "subfolder"}, {"/b", "subfolder"}}},
      {"windows: case, slashes and trailing separator are one folder", PathStyle::windows, {"D:\\Photos"},
       "d:/photos/", {"D:\\Photos"}, {{"d:\\photos", "duplicate"}}},
      {"windows: child by whole components", PathStyle::windows, {"D:\\Photos"}, "D:\\Photos\\2020",
       {"D:\\Photos"}, {{"D:\\Photos\\2020", "subfolder"}}},
      {"windows: prefix of a name is no parent", PathStyle::windows, {"D:\\Photos"}, "D:\\Photos2",
       {"D:\\Photos", "D:\\Photos2"}, {}},
      {"windows: other drive never nests", PathStyle::windows, {"D:\\"}, "E:\\Photos", {"D:\\", "E:\\Photos"}, {}},
  };
  for (const Case& c : cases) {
    // The directory has to match the path style, since a relative choice is joined to it.
    const CurrentDirs& cwd = c.style == PathStyle::posix ? kPosixCwd : kWinCwd;
    const SourceDedupResult r = add_source_folder_to_list(c.listed, c.chosen, c.style, cwd);
    EXPECT_EQ(r.kept, c.kept) << c.name;
    EXPECT_EQ(r.skipped, c.skipped) << c.name;
  }
}

TEST(SourceFolders, NinthAndTenthFoldersFitTheEleventhIsLeftOut) {
  std::vector<std::string> dirs;
  // Nine folders, /src/0 to /src/8, so that the next one is the tenth and still fits.
  for (int i = 0; i < 9; ++i) dirs.push_back("/src/" + std::to_string(i));
  SourceDedupResult r = add_source_folder_to_list(dirs, "/src/9", PathStyle::posix, kPosixCwd);
  ASSERT_EQ(r.kept.size(), 10u);
  EXPECT_TRUE(r.skipped.empty());
  // "/src/10" begins with the text of the listed "/src/1", yet the expected reason below is
  // "limit" and not "subfolder".
  r = add_source_folder_to_list(r.kept, "/src/10", PathStyle::posix, kPosixCwd);
  EXPECT_EQ(r.kept.size(), 10u);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(r.skipped, (Skips{{"/src/10", "limit"}}));
}

TEST(SourceFolders, LogLines) {
  // The reason code from the skipped list goes into the line unchanged.
  EXPECT_EQ(source_skipped_log_line("/p/2020", "subfolder"), "ℹ️ Source skipped (subfolder): /p/2020");
  EXPECT_EQ(source_removed_log_line("/p"), "ℹ️ Removed source folder: /p");
}

// The chooser opens in the parent of the last listed folder, so {"/a/b", "/c/d/e"} gives "/c/d";
// with an empty list it opens in the fallback folder. A root is its own parent, which holds for a
// drive and for a network share as well.
TEST(SourceFolders, ChooserStartsBesideTheLastFolder) {
  EXPECT_EQ(source_chooser_initial_dir({}, "/home/u"), "/home/u");
  EXPECT_EQ(source_chooser_initial_dir({"/a/b", "/c/d/e"}, "/home/u"), "/c/d");
  EXPECT_EQ(source_chooser_initial_dir({"/a"}, "/home/u"), "/");
  EXPECT_EQ(source_chooser_initial_dir({"/"}, "/home/u"), "/");
  EXPECT_EQ(parent_folder("D:\\Photos", PathStyle::windows), "D:\\");
  // The trailing backslash matters: "D:" alone means the current folder of that drive, not its
  // root.
  EXPECT_EQ(parent_folder("D:\\", PathStyle::windows), "D:\\");
  EXPECT_EQ(parent_folder("D:\\Photos\\2020", PathStyle::windows), "D:\\Photos");
  EXPECT_EQ(parent_folder("\\\\srv\\share\\x", PathStyle::windows), "\\\\srv\\share\\");
}

// The checks run in a fixed order: a missing source is reported first, then a blank destination,
// and after that the paths are compared. That is why no source together with an empty destination
// yields MSG_SELECT_SRC, unless no source is required.
TEST(SourceFolders, CheckBeforeARun) {
  struct Case {
    const char* name;
    PathStyle style;
    std::vector<std::string> sources;  // the existing ones
    std::string dst;
    bool require_src;
    std::string_view expected;
  };
  // The rule is one-sided: a destination inside a source is refused, but a source inside the
  // destination passes. "pics/out" is joined to /home/u and so lands inside the source
  // /home/u/pics.
  const std::vector<Case> cases = {
      {"all well", PathStyle::posix, {"/src"}, "/lib", true, ""},
      {"no source", PathStyle::posix, {}, "/lib", true, MSG_SELECT_SRC},
      {"no source needed", PathStyle::posix, {}, "/lib", false, ""},
      {"blank destination", PathStyle::posix, {"/src"}, "   ", true, MSG_SELECT_DST},
      {"no source is told first", PathStyle::posix, {}, "", true, MSG_SELECT_SRC},
      {"empty destination without sources", PathStyle::posix, {}, "", false, MSG_SELECT_DST},
      {"same folder", PathStyle::posix, {"/src"}, " /src/ ", true, MSG_SAME_DIR},
      {"destination inside a source", PathStyle::posix, {"/a", "/src"}, "/src/library", true, MSG_DEST_IN_SRC},
      {"source inside the destination passes", PathStyle::posix, {"/lib/in"}, "/lib", true, ""},
      {"sibling with a shared prefix passes", PathStyle::posix, {"/src"}, "/src2", true, ""},
      {"root as source refuses every destination", PathStyle::posix, {"/"}, "/lib", true, MSG_DEST_IN_SRC},
      {"relative destination resolved", PathStyle::posix, {"/home/u/pics"}, "pics/out", true, MSG_DEST_IN_SRC},
      {"case differs: other folder here", PathStyle::posix, {"/Src"}, "/src", true, ""},
      {"windows: same folder in another case", PathStyle::windows, {"D:\\Photos"}, "d:\\photos\\", true,
       MSG_SAME_DIR},
      {"windows: inside", PathStyle::windows, {"D:\\Photos"}, "D:\\Photos\\Lib", true, MSG_DEST_IN_SRC},
      {"windows: drive root source", PathStyle::windows, {"D:\\"}, "D:\\Lib", true, MSG_DEST_IN_SRC},
      {"windows: other drive", PathStyle::windows, {"D:\\"}, "E:\\Lib", true, ""},
  };
  for (const Case& c : cases) {
    const CurrentDirs& cwd = c.style == PathStyle::posix ? kPosixCwd : kWinCwd;
    // This form takes the style and the directory as arguments and judges the texts alone, so the
    // Windows rules can be tested on any system and none of the folders has to exist.
    EXPECT_EQ(check_sources_and_destination(c.sources, c.dst, c.require_src, c.style, cwd), c.expected) << c.name;
  }
}

TEST(SourceFolders, DestinationReachedThroughALinkIsJudgedByTheFolderItReaches) {
  namespace fs = std::filesystem;
  test::TempDir tmp;
  const fs::path root = tmp.path();
  fs::create_directories(root / "src" / "a" / "b");
  fs::create_directories(root / "lib" / "in");
  fs::create_directories(root / "other");
  fs::create_directory_symlink(root / "src", root / "to_src");
  // This link enters the source two levels down, so a check that only looked for links to the
  // source itself would miss it.
  fs::create_directory_symlink(root / "src" / "a" / "b", root / "to_deep");
  fs::create_directory_symlink(root / "other", root / "to_other");
  fs::create_directory_symlink(root / "lib", root / "to_lib");
  const auto at = [&](const char* rel) { return (root / rel).string(); };
  struct Case {
    const char* name;
    std::vector<std::string> sources;
    std::string dst;
    std::string plain;  // the same destination without links, when there is one
    std::string_view expected;
  };
  // Several destinations, such as to_src/library and to_deep/c/d, do not exist yet. The link part
  // has to be followed and the missing rest appended: to_deep/c/d becomes src/a/b/c/d, which lies
  // inside src.
  const std::vector<Case> cases = {
      {"new folder through a link into the source", {at("src")}, at("to_src/library"), at("src/library"),
       MSG_DEST_IN_SRC},
      {"existing folder through a link into the source", {at("src")}, at("to_src/a"), at("src/a"), MSG_DEST_IN_SRC},
      {"link to a folder deep inside", {at("src")}, at("to_deep/c/d"), at("src/a/b/c/d"), MSG_DEST_IN_SRC},
      {"the link is the source itself", {at("src")}, at("to_src"), at("src"), MSG_SAME_DIR},
      {"source named through a link", {at("to_src")}, at("src/out"), "", MSG_DEST_IN_SRC},
      {"a link to a sibling passes", {at("src")}, at("to_other/library"), at("other/library"), ""},
      {"a source inside the linked destination passes", {at("lib/in")}, at("to_lib"), at("lib"), ""},
      {"blanks around the destination", {at("src")}, "  " + at("to_src/x") + " ", at("src/x"), MSG_DEST_IN_SRC},
  };
  for (const Case& c : cases) {
    // The form without style and directory follows links on the disk, which is what makes these
    // cases differ from the table above.
    EXPECT_EQ(check_sources_and_destination(c.sources, c.dst, true), c.expected) << c.name;
    if (!c.plain.empty()) {
      // The path written without links must get the same verdict, so that the answer depends on
      // the folder and not on the way it was spelled.
      EXPECT_EQ(check_sources_and_destination(c.sources, c.plain, true), c.expected) << c.name << " (plain path)";
    }
  }
  // The text-only form still sees only the texts.
  EXPECT_EQ(check_sources_and_destination({at("src")}, at("to_src/library"), true, PathStyle::posix, kPosixCwd), "");
}
