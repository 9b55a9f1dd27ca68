// The software-folder rule (name rules, then one listing walked in code point order up to the third
// match) and the screenshot-folder rule (text only).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/vision_hygiene/hygiene_routing/folder_rules.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::test;
namespace fs = std::filesystem;

namespace {

// A folder `name` inside `root` holding empty files (and, for names ending in '/', subfolders).
fs::path make_folder(const TempDir& root, const std::string& name, const std::vector<std::string>& entries) {
  // The folder's own name goes through the name rules before its entries count, so a test about
  // entries has to pass a name that no rule knows, such as "Downloads" or "Mixed".
  const fs::path dir = root / name;
  // Made before the loop so that an empty entry list still leaves a real folder: the `{}` case
  // must be listed without a warning, not fail as missing.
  fs::create_directories(dir);
  for (const std::string& entry : entries) {
    // The empty check comes first because back() on an empty string is undefined. The slash is
    // only a marker and is cut off again, so "tools.exe/" becomes a folder called "tools.exe".
    if (!entry.empty() && entry.back() == '/') {
      fs::create_directories(dir / entry.substr(0, entry.size() - 1));
    } else {
      write_file(dir / entry, "");
    }
  }
  return dir;
}

}  // namespace

// None of these folders is expected to exist, so each answer has to come from the last path
// segment alone. Trailing slashes and a closing "/." are skipped, and case is ignored:
// "/nowhere/x/../Bin/." gives "bin". An exact name wins over the suffix rule: "manual_files" and
// "_files" answer folder_name, while "Holiday Page_files" is left to folder_suffix.
TEST(SoftwareFolderRuleTest, NameRulesDecideWithoutListing) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"D:/Games/Icons", "folder_name:icons"},
      {"D:/Games/Icons/", "folder_name:icons"},
      {"/nowhere/at/all/ICONS//", "folder_name:icons"},
      {"/nowhere/manual_files", "folder_name:manual_files"},
      {"/nowhere/_files", "folder_name:_files"},
      {"/nowhere/Holiday Page_files", "folder_suffix:_files"},
      {"/nowhere/Site-Packages", "folder_name:site-packages"},
      {"/nowhere/x/../Bin/.", "folder_name:bin"},
  };
  for (const auto& c : cases) {
    CaptureStderr err;
    EXPECT_EQ(find_software_or_executable_trigger(c.path), c.expected) << c.path;
    EXPECT_EQ(err.text(), "") << c.path;  // never listed, so no warning for the missing folder
    EXPECT_TRUE(_is_software_or_executable_subdir(c.path)) << c.path;
  }
}

// In code point order capitals come before small letters: Setup.EXE, Zeta.dll, autorun.inf,
// data1.cab, readme.txt, zz.exe. autorun.inf is passed over as no match, data1.cab is the third
// match and ends the walk, so zz.exe goes unreported.
TEST(SoftwareFolderRuleTest, EntriesSortedByCodePointCutAfterTheThird) {
  TempDir root;
  const fs::path dir =
      make_folder(root, "Downloads", {"readme.txt", "Setup.EXE", "autorun.inf", "data1.cab", "Zeta.dll", "zz.exe"});
  EXPECT_EQ(find_software_or_executable_trigger(dir.string()), "Setup.EXE, Zeta.dll, data1.cab");
  EXPECT_TRUE(_is_software_or_executable_subdir(dir.string()));
}

// Manifest names match whole and without regard to case, so "go.mod.bak" fails. For extensions
// only the last one counts ("app.jar.txt" fails), and a name of nothing but dots and "exe" has
// none. A subfolder called "tools.exe" matches like a file. In the row of four manifests,
// pyproject.toml sorts last and falls to the limit of three.
TEST(SoftwareFolderRuleTest, ManifestsExtensionsAndHiddenEntries) {
  const struct {
    std::vector<std::string> entries;
    const char* expected;
  } cases[] = {
      {{"Package.JSON"}, "Package.JSON"},
      {{"go.mod.bak"}, ""},
      {{"go.mod", "Cargo.toml", "pyproject.toml", "bower.json"}, "Cargo.toml, bower.json, go.mod"},
      {{".exe"}, ""},
      {{"..exe"}, ""},
      {{"tools.exe/"}, "tools.exe"},
      {{".hidden.dll"}, ".hidden.dll"},
      {{"a.jpg", "b.png", "c.mp4"}, ""},
      {{}, ""},
      {{"game.WAD", "app.jar.txt", "run.Bat"}, "game.WAD, run.Bat"},
  };
  int n = 0;
  for (const auto& c : cases) {
    TempDir root;
    // "case0", "case1" and so on match no name rule, so the result rests on the entries alone.
    const fs::path dir = make_folder(root, "case" + std::to_string(n++), c.entries);
    CaptureStderr err;
    EXPECT_EQ(find_software_or_executable_trigger(dir.string()), c.expected) << dir;
    // An unlistable folder also answers "", so the silent stderr is what proves that the folder
    // was really read and held no match.
    EXPECT_EQ(err.text(), "");
  }
}

TEST(SoftwareFolderRuleTest, RawByteNamesKeepTheirBytes) {
  TempDir root;
  // A name that is not valid UTF-8 sorts by its bytes (0xE9 after 'z') and comes back unchanged.
  const std::string latin1 = "\xe9t\xe9.exe";
  // Needs a file system that takes names which are not UTF-8, as the usual Linux ones do.
  const fs::path dir = make_folder(root, "Mixed", {latin1, "zeta.exe", "\xc3\xa9t\xc3\xa9.dll"});
  // The bytes must compare as unsigned: 'z' is 0x7A, below 0xC3 and 0xE9. As signed chars both
  // accented names would be negative and sort ahead of "zeta.exe".
  EXPECT_EQ(find_software_or_executable_trigger(dir.string()), "zeta.exe, \xc3\xa9t\xc3\xa9.dll, " + latin1);
  // 0xC3 (the lead byte of "é") comes before 0xE9.
}

// The names are handed over out of order, with zz.exe first. Cutting at three matches before
// sorting would report zz.exe and lose data1.cab.
TEST(SoftwareFolderRuleTest, ListingOverloadRunsNameRulesFirstAndSortsItself) {
  EXPECT_EQ(find_software_or_executable_trigger("/x/Plugins", {"a.exe"}), "folder_name:plugins");
  EXPECT_EQ(find_software_or_executable_trigger("/x/Page_files", {"a.exe"}), "folder_suffix:_files");
  EXPECT_EQ(find_software_or_executable_trigger("/does/not/exist",
                                                {"zz.exe", "readme.txt", "Zeta.dll", "data1.cab", "Setup.EXE"}),
            "Setup.EXE, Zeta.dll, data1.cab");
  // The path does not exist, yet an empty listing brings no warning: the caller's entries stand in
  // for reading the disk.
  CaptureStderr err;
  EXPECT_EQ(find_software_or_executable_trigger("/does/not/exist", {}), "");
  EXPECT_EQ(err.text(), "");
}

// The name rules look at the judged folder, not at its entries: "bin" is a trigger as a folder's
// own name but not as a child of the root.
TEST(SoftwareFolderRuleTest, RootIsJudgedByItsEntriesAlone) {
  // The root's own name is empty and matches no name rule; its entries hold no executables.
  EXPECT_EQ(find_software_or_executable_trigger("/", {"bin", "home", "usr"}), "");
  EXPECT_EQ(find_software_or_executable_trigger("/", {"boot.sys"}), "boot.sys");
}

TEST(SoftwareFolderRuleTest, UnreadableFolderGivesOneWarningAndNoTrigger) {
  TempDir root;
  // The closing slash is added on purpose, since the warning has to quote the path exactly as the
  // caller gave it.
  const std::string missing = (root / "Gone").string() + "/";
  {
    CaptureStderr err;
    EXPECT_EQ(find_software_or_executable_trigger(missing), "");
    const std::string text = err.text();
    // rfind with position 0 can match only at the start, so this is a starts-with test; the
    // system's reason follows the prefix.
    EXPECT_EQ(text.rfind("[SUBDIR SCAN WARNING] Cannot list '" + missing + "': ", 0), 0u) << text;
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  // An existing path that is no folder fails in the same way as a missing one: one warning line
  // and the answer false.
  const fs::path file = root / "plain.txt";
  write_file(file, "x");
  CaptureStderr err;
  EXPECT_FALSE(_is_software_or_executable_subdir(file.string()));
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("[SUBDIR SCAN WARNING] Cannot list '" + file.string() + "': ", 0), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// Whole folder segments are compared, and the last segment counts as a file name unless a slash
// follows: "screenshots/" is true, "Screenshots" false. A Kestrix library folder before or after
// the match turns the answer to false. The literals are split before "cran" because 'c' is a hex
// digit and would be read into the escape.
TEST(ScreenshotFolderRuleTest, Table) {
  const struct {
    const char* path;
    bool expected;
  } cases[] = {
      {"E:/Pictures/Screenshots/2021/img.png", true},
      {"E:\\Pictures\\Screenshots\\2021\\img.png", true},
      {"\\\\?\\D:\\Fotos\\Capturas de Ecr\xc3\xa3\\x.jpg", true},
      {"\\\\?\\UNC\\server\\share\\Print Screen\\x.jpg", true},
      {"D:/Photos/Screenshots.png", false},
      {"D:/Screenshots 2020/a.png", false},
      {"D:/Library/Kestrix Quarantine/Screenshots/a.png", false},
      {"D:/Screenshots/Kestrix Documents/a.png", false},
      {"/home/a/KESTRIX MESSENGERS/x/Screenshot/a.png", false},
      {"D:/Captures d\xe2\x80\x99\xc3\xa9" "cran/a.png", false},  // typographic apostrophe
      {"D:/Captures d'\xc3\xa9" "cran/a.png", true},
      {"D:/Captures d\xc3\x89" "cran/a.png", true},
      {"D:/  Prints  /a.png", true},
      {"D:/Ekran G\xc3\xb6r\xc3\xbcnt\xc3\xbcleri/a.png", true},
      {"/srv/SCREMSHOTS/a.png", true},
      {"/srv/My Screenshots/a.png", false},
      {"screenshots/", true},
      {"Screenshots", false},
      {"img.png", false},
      {"", false},
      {"Screenshot:/a.png", false},  // a segment ending with a colon is a drive
      {"/a/ /b/a.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_screenshot_folder_path(c.path), c.expected) << c.path;
}

TEST(ScreenshotFolderRuleTest, TablesHoldTheirNames) {
  EXPECT_EQ(LEGACY_SOFTWARE_DIR_NAMES().size(), 42u);
  EXPECT_EQ(SCREENSHOT_FOLDER_NAMES().size(), 22u);
  // Outer blanks go, capitals become small and the accent is dropped, while the blanks between
  // words stay.
  EXPECT_EQ(fold_screenshot_segment("  Capturas de Ecr\xc3\xa3 "), "capturas de ecra");
}
