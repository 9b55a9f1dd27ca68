#include <gtest/gtest.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

using namespace kestrix;

namespace {

const CurrentDirs kWinCwd{"D:\\work", {{'C', "C:\\Users\\ann"}}};

std::string win_ext(std::string_view p) { return win_extended_path(p, PathStyle::windows, kWinCwd); }
std::string win_clean(std::string_view p) { return clean_display_path(p, PathStyle::windows); }

struct Case {
  const char* input;
  const char* expected;
};

}  // namespace

TEST(WindowsPaths, LongPathForm) {
  const Case cases[] = {
      {"", ""},
      {R"(C:\Photos\a.jpg)", R"(\\?\C:\Photos\a.jpg)"},
      {"C:/Photos/./2021/../a.jpg", R"(\\?\C:\Photos\a.jpg)"},
      {R"(C:\Photos\)", R"(\\?\C:\Photos)"},
      {R"(C:\)", R"(\\?\C:\)"},
      {R"(\\server\share\Photos)", R"(\\?\UNC\server\share\Photos)"},
      {"//server/share/Photos", R"(\\?\UNC\server\share\Photos)"},
      {R"(\\?\C:\Photos)", R"(\\?\C:\Photos)"},
      {R"(\\?\UNC\server\share\Photos)", R"(\\?\UNC\server\share\Photos)"},
      {R"(sub\a.jpg)", R"(\\?\D:\work\sub\a.jpg)"},
      // Beyond the basic examples: separators, "..", roots, drive-relative and rooted paths.
      {R"(C:\\Photos\\\2021\)", R"(\\?\C:\Photos\2021)"},
      {R"(C:\Photos\..\..\..\a.jpg)", R"(\\?\C:\a.jpg)"},
      {R"(\\server\share\..\..\x)", R"(\\?\UNC\server\share\x)"},
      {R"(\\server\share\)", R"(\\?\UNC\server\share\)"},
      {R"(\\\server\\share\Photos\)", R"(\\?\UNC\server\share\Photos)"},
      {"C:name.jpg", R"(\\?\C:\Users\ann\name.jpg)"},
      {"D:name.jpg", R"(\\?\D:\work\name.jpg)"},
      {"E:name.jpg", R"(\\?\E:\name.jpg)"},
      {R"(\Photos\a.jpg)", R"(\\?\D:\Photos\a.jpg)"},
      {R"(..\..\..\x)", R"(\\?\D:\x)"},
      {R"(c:\MiXeD\Case.JPG)", R"(\\?\c:\MiXeD\Case.JPG)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win_ext(c.input), c.expected) << c.input;
    // Idempotent for drive and UNC paths alike.
    EXPECT_EQ(win_ext(win_ext(c.input)), win_ext(c.input)) << c.input;
  }
}

TEST(WindowsPaths, RelativePathsResolveOnAShareCurrentFolder) {
  CurrentDirs unc_cwd{R"(\\nas\media\in)", {}};
  EXPECT_EQ(win_extended_path(R"(a\b)", PathStyle::windows, unc_cwd), R"(\\?\UNC\nas\media\in\a\b)");
  EXPECT_EQ(win_extended_path(R"(\top)", PathStyle::windows, unc_cwd), R"(\\?\UNC\nas\media\top)");
  EXPECT_THROW(win_extended_path("rel", PathStyle::windows, CurrentDirs{"not-absolute", {}}), InvalidArgumentError);
}

TEST(WindowsPaths, DisplayForm) {
  const Case cases[] = {
      {"", ""},
      {R"(\\?\UNC\server\share\Photos)", R"(\\server\share\Photos)"},
      {R"(\\?\C:\Photos)", R"(C:\Photos)"},
      {R"(C:\Photos)", R"(C:\Photos)"},
      {"Photos", "Photos"},
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(\\?\c:\a\..\b)", R"(c:\a\..\b)"},  // no normalisation
  };
  for (const Case& c : cases) EXPECT_EQ(win_clean(c.input), c.expected) << c.input;

  for (const char* plain : {R"(C:\Photos\a.jpg)", R"(\\server\share\Photos)", R"(C:\)"}) {
    EXPECT_EQ(win_clean(win_ext(plain)), plain);
  }
}

TEST(WindowsPaths, ComparisonKeyFoldsCaseAndSeparators) {
  EXPECT_EQ(path_comparison_key("C:/Photos/Ärger", PathStyle::windows), "c:\\photos\\ärger");
}

TEST(PosixPaths, LexicalNormalisation) {
  const CurrentDirs cwd{"/home/ann", {}};
  const Case cases[] = {
      {"/a/./b/../c/", "/a/c"},
      {"//a///b", "/a/b"},
      {"/..", "/"},
      {"/", "/"},
      {"/x/../../y", "/y"},
      {"rel/./f.jpg", "/home/ann/rel/f.jpg"},
      {"../f", "/home/f"},
      {"/Mixed/Case", "/Mixed/Case"},
      // Backslashes and a "\\?\" lookalike are ordinary name characters on POSIX.
      {R"(/a\b)", R"(/a\b)"},
      {R"(/m/\\?\C:)", R"(/m/\\?\C:)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win_extended_path(c.input, PathStyle::posix, cwd), c.expected) << c.input;
  }
  EXPECT_EQ(win_extended_path("", PathStyle::posix, cwd), "");
  EXPECT_EQ(clean_display_path(R"(\\?\C:\x)", PathStyle::posix), R"(\\?\C:\x)");
  EXPECT_EQ(path_comparison_key("/Photos", PathStyle::posix), "/Photos");
  EXPECT_NE(path_comparison_key("/Photos", PathStyle::posix), path_comparison_key("/photos", PathStyle::posix));
}

TEST(PosixPaths, RunTimeFormUsesTheProcessCurrentFolder) {
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  std::string cwd = buf;
  EXPECT_EQ(win_extended_path("sub/./a.jpg"), (cwd == "/" ? "" : cwd) + "/sub/a.jpg");
  EXPECT_EQ(win_extended_path("/already/normal"), "/already/normal");
  EXPECT_EQ(win_extended_path("/not//normal/"), "/not/normal");
  EXPECT_EQ(win_extended_path(""), "");
  EXPECT_EQ(clean_display_path("/x/y"), "/x/y");
}

TEST(Paths, JoinRule) {
  EXPECT_EQ(join_path(R"(D:\Lib)", "x", PathStyle::windows), R"(D:\Lib\x)");
  EXPECT_EQ(join_path(R"(D:\Lib\)", "x", PathStyle::windows), R"(D:\Lib\x)");
  EXPECT_EQ(join_path("D:/Lib/", "x", PathStyle::windows), "D:/Lib/x");
  EXPECT_EQ(join_path("D:", "x", PathStyle::windows), "D:x");
  EXPECT_EQ(join_path("", "x", PathStyle::windows), "x");
  EXPECT_EQ(join_path("/lib", "x", PathStyle::posix), "/lib/x");
  EXPECT_EQ(join_path("/lib/", "x", PathStyle::posix), "/lib/x");
  EXPECT_EQ(join_path("/", "x", PathStyle::posix), "/x");
  EXPECT_EQ(join_path(R"(/lib\)", "x", PathStyle::posix), R"(/lib\/x)");
}

namespace {

// A path, the second argument of the function under test, and what it gives.
struct PathTextCase {
  std::string_view path;
  std::string_view arg;
  std::string_view expected;
};

}  // namespace

TEST(PathText, FileNameTable) {
  // The second argument: the separators.
  const PathTextCase cases[] = {
      {"/a/b/c.jpg", "/", "c.jpg"},
      {"c.jpg", "/", "c.jpg"},
      {"", "/", ""},
      {"/", "/", ""},
      {"/a/", "/", ""},       // a trailing separator is not skipped
      {"a//b", "/", "b"},
      {"/c.jpg", "/", "c.jpg"},
      {"a\\b.jpg", "/", "a\\b.jpg"},  // a backslash is a name character on POSIX
      {"a\\b.jpg", "/\\", "b.jpg"},
      {"x/a\\b.jpg", "/\\", "b.jpg"},
      {"x\\a/b.jpg", "/\\", "b.jpg"},
  };
  for (const PathTextCase& c : cases) {
    EXPECT_EQ(path_file_name(c.path, c.arg), c.expected) << "'" << c.path << "' by '" << c.arg << "'";
  }
}

TEST(PathText, ParentTable) {
  // The second argument: what a path without '/' gives.
  const PathTextCase cases[] = {
      {"/a/b/c.jpg", "", "/a/b"},
      {"/a", "", "/"},
      {"/", "", "/"},
      {"//", "", "//"},
      {"//a", "", "//"},       // a root of separators only is kept whole
      {"a/b", "", "a"},
      {"a//b", "", "a"},       // the separators before the last component are dropped
      {"/a//b", "", "/a"},
      {"a/", "", "a"},         // a trailing separator ends the folder part
      {"/a/b/", "", "/a/b"},
      {"a", "", ""},
      {"", "", ""},
      {"a", ".", "."},         // what a bare name gives is the caller's
      {"", ".", "."},
      {"/a", ".", "/"},
      {"a\\b", "", ""},        // a backslash is a name character
  };
  for (const PathTextCase& c : cases) {
    EXPECT_EQ(path_parent(c.path, c.arg), c.expected) << "'" << c.path << "' bare '" << c.arg << "'";
  }
  // A bare name can give itself.
  const std::string name = "media";
  EXPECT_EQ(path_parent(name, name), "media");
}

TEST(PathText, TrailingSlashesAndTheParentOfAFolder) {
  const std::pair<std::string_view, std::string_view> trimmed[] = {
      {"/a/b/", "/a/b"}, {"/a/b//", "/a/b"}, {"/a/b", "/a/b"}, {"/", "/"}, {"//", "/"}, {"", ""}, {"a/", "a"},
  };
  for (const auto& [path, expected] : trimmed) EXPECT_EQ(path_without_trailing_slashes(path), expected) << path;
  // The folder that holds a folder written with or without its trailing '/'.
  EXPECT_EQ(path_parent(path_without_trailing_slashes("/lib/Artist/Album/")), "/lib/Artist");
  EXPECT_EQ(path_parent(path_without_trailing_slashes("/lib/Artist/Album")), "/lib/Artist");
  EXPECT_EQ(path_parent(path_without_trailing_slashes("/lib/")), "/");
  EXPECT_EQ(path_parent(path_without_trailing_slashes("Album/")), "");
}

TEST(PathText, NameOfAFolderWrittenWithTrailingSlashes) {
  // The name of a folder that may end with '/': the slashes go first, then the last component.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/lib/Album/", "Album"},
      {"/lib/Album//", "Album"},
      {"/lib/Album", "Album"},
      {"Album/", "Album"},
      {"Album", "Album"},
      {"/", ""},
      {"//", ""},
      {"", ""},
      {"/a\\b/", "a\\b"},  // a backslash is a name character on POSIX
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(path_file_name(path_without_trailing_slashes(path)), expected) << path;
  }
}

TEST(PathText, ExtensionAndStemOfAFileName) {
  const PathTextCase cases[] = {
      // path, stem, extension
      {"/a/IMG_1.JPG", "/a/IMG_1", ".jpg"},
      {"x.tar.gz", "x.tar", ".gz"},
      {".hidden", ".hidden", ""},  // full stops at the start begin no extension
      {"..jpg", "..jpg", ""},
      {"name.", "name", "."},
      {"/a/b.c/photo", "/a/b.c/photo", ""},  // a full stop of a folder is no extension
      {"noext", "noext", ""},
      {"/a/Ж.ÄБC", "/a/Ж", ".äбc"},  // lower-cased beyond ASCII
      {"/a/x.\u212A", "/a/x", ".k"},  // KELVIN SIGN: three bytes, its lower case one
      {"/a/x.\u0130", "/a/x", ".i\u0307"},  // I WITH DOT ABOVE: two bytes, its lower case three
      {"", "", ""},
  };
  for (const PathTextCase& c : cases) {
    EXPECT_EQ(file_extension(c.path), c.expected) << c.path;
    EXPECT_EQ(file_stem(c.path), c.arg) << c.path;
  }
}
