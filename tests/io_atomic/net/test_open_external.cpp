/*
 * Checks which paths open_external_media hands to the desktop and which it refuses, and what it
 * prints in each case. Most tests pass a FakeOpener, which records paths instead of launching,
 * next to a stderr capture, so a refusal shows as one exact line and an empty record. The last two
 * go through make_xdg_opener and swap PATH, which is state of the whole process, so each puts the
 * old value back before its final checks.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/net/open_external.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

class FakeOpener : public ExternalOpener {
 public:
  // Picks which of the two failure branches the caller takes: os raises an OSError, other an
  // exception that is no operating system error.
  enum class Fail { none, os, other };
  explicit FakeOpener(Fail fail = Fail::none) : fail_(fail) {}
  void open(const std::string& absolute_path) override {
    // Recorded before any throw, so a failed launch still counts as an attempt.
    opened.push_back(absolute_path);
    if (fail_ == Fail::os) throw OSError(ENOENT, "cannot start xdg-open");
    if (fail_ == Fail::other) throw std::runtime_error("desktop said no");
  }
  std::vector<std::string> opened;

 private:
  Fail fail_;
};

// The mode is set after writing, so the umask has no say in it. The default 0644 leaves the
// execute bits off, which matters because they can decide a refusal.
fs::path make_file(const fs::path& p, fs::perms mode = fs::perms(0644)) {
  test::write_file(p, "data");
  fs::permissions(p, mode);
  return p;
}

}  // namespace

TEST(OpenExternal, RefusesLaunchableKinds) {
  test::TempDir tmp;
  struct Case {
    const char* name;
    const char* type;
  };
  // The expected type is lower-cased and ignores trailing full stops and spaces: "trick.exe." and
  // "trick.exe " both count as ".exe". A bare ".lnk" counts as an extension although nothing
  // precedes it.
  const Case cases[] = {
      {"Setup.EXE", ".exe"},     {"trick.exe.", ".exe"},   {"trick.exe ", ".exe"},
      {".lnk", ".lnk"},          {"Collection_General_Report.html", ".html"},
      {"logo.svg", ".svg"},      {"macro.XLSM", ".xlsm"},  {"disk.iso", ".iso"},
      {"app.desktop", ".desktop"}, {"install.sh", ".sh"},  {"Tool-x86_64.AppImage", ".appimage"},
      {"driver.run", ".run"},    {"pkg.deb", ".deb"},      {"script.py", ".py"},
  };
  for (const Case& c : cases) {
    const fs::path p = make_file(tmp / c.name);
    FakeOpener opener;
    test::CaptureStderr err;
    open_external_media(p.string(), opener);
    // The type is printed in its folded form but the name as it stands on disk, so "Setup.EXE"
    // appears next to '.exe'.
    EXPECT_EQ(err.text(), std::string("[OPEN MEDIA BLOCKED] Refused shell-launch of executable/shortcut type '") +
                              c.type + "': " + c.name + "\n");
    EXPECT_TRUE(opener.opened.empty()) << c.name;
  }
}

TEST(OpenExternal, RefusesExecutableFilesThatAreNotMedia) {
  test::TempDir tmp;
  for (const char* name : {"runme", "notes.txt", "report.pdf", "archive.zip"}) {
    // Here the execute bits alone cause the refusal: notes.txt with mode 0644 is opened in the
    // next test.
    const fs::path p = make_file(tmp / name, fs::perms(0755));
    FakeOpener opener;
    test::CaptureStderr err;
    open_external_media(p.string(), opener);
    EXPECT_EQ(err.text(),
              std::string("[OPEN MEDIA BLOCKED] Refused shell-launch of executable/shortcut type 'executable': ") +
                  name + "\n");
    EXPECT_TRUE(opener.opened.empty()) << name;
  }
}

TEST(OpenExternal, OpensPhotosMediaAndFoldersWithTheirAbsolutePath) {
  test::TempDir tmp;
  // Only the last extension counts, so "clip.exe.mp4" passes. Photos, music and video open even
  // with execute bits set, unlike the documents above.
  std::vector<fs::path> targets = {
      make_file(tmp / "IMG_0001.JPG"),
      make_file(tmp / "clip.exe.mp4"),
      make_file(tmp / "-i"),                                   // a name that looks like an option
      make_file(tmp / "ntfs photo.jpg", fs::perms(0777)),      // every file executable on NTFS/exFAT
      make_file(tmp / "song.MP3", fs::perms(0755)),
      make_file(tmp / "movie.mkv", fs::perms(0711)),
      make_file(tmp / "notes.txt"),
  };
  // A folder whose name ends in ".exe" is still opened, so the extension rule must not be applied
  // to directories.
  fs::create_directory(tmp / "Games.exe");
  targets.push_back(tmp / "Games.exe");
  for (const fs::path& p : targets) {
    FakeOpener opener;
    test::CaptureStderr err;
    open_external_media(p.string(), opener);
    EXPECT_EQ(err.text(), "") << p;
    // ASSERT rather than EXPECT, because the next line indexes the first element.
    ASSERT_EQ(opener.opened.size(), 1u) << p;
    EXPECT_EQ(opener.opened[0], p.string());
  }
}

TEST(OpenExternal, RelativeAndUnnormalisedPathsReachTheOpenerAbsolute) {
  test::TempDir tmp;
  fs::create_directory(tmp / "sub");
  make_file(tmp / "photo.webp");
  const fs::path old_cwd = fs::current_path();
  // From inside "sub", the path "../sub/./../photo.webp" climbs to the temporary folder, enters
  // "sub" and climbs out again, ending at photo.webp.
  fs::current_path(tmp / "sub");
  FakeOpener opener;
  open_external_media("../sub/./../photo.webp", opener);
  // The current folder belongs to the whole process, so it is restored before the ASSERT, which
  // returns from the test when it fails.
  fs::current_path(old_cwd);
  ASSERT_EQ(opener.opened.size(), 1u);
  // The expected folder is made canonical because the system reports the current folder with
  // symbolic links resolved, and the temporary path may contain some.
  EXPECT_EQ(opener.opened[0], (fs::canonical(tmp.path()) / "photo.webp").string());
}

TEST(OpenExternal, MissingPathDoesNothingQuietly) {
  test::TempDir tmp;
  FakeOpener opener;
  test::CaptureStderr err;
  open_external_media((tmp / "gone.jpg").string(), opener);
  // An empty path gets the same silence as a missing file; it must not resolve to the current
  // folder and open that.
  open_external_media("", opener);
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(opener.opened.empty());
}

TEST(OpenExternal, OpenerFailuresAreOneLine) {
  test::TempDir tmp;
  const fs::path p = make_file(tmp / "photo.jpg");
  {
    FakeOpener opener(FakeOpener::Fail::os);
    test::CaptureStderr err;
    open_external_media(p.string(), opener);
    // rfind with position 0 is a prefix test. Only the start is compared, since OSError adds the
    // system's text for the error number to its message.
    EXPECT_EQ(err.text().rfind("[OPEN MEDIA I/O ERROR] Cannot launch 'photo.jpg': cannot start xdg-open", 0), 0u)
        << err.text();
  }
  {
    FakeOpener opener(FakeOpener::Fail::other);
    test::CaptureStderr err;
    open_external_media(p.string(), opener);
    // A plain exception's message is printed unchanged, so the whole line can be compared, and the
    // tag differs from the I/O one.
    EXPECT_EQ(err.text(), "[OPEN MEDIA ERROR] Unexpected failure launching 'photo.jpg': desktop said no\n");
  }
}

TEST(OpenExternal, InstalledOpenerServesTheOneArgumentForm) {
  test::TempDir tmp;
  const fs::path p = make_file(tmp / "photo.png");
  FakeOpener opener;
  {
    // The one-argument call finds its opener through this scope. The fake is declared outside it
    // so that its record can be read after the scope ends.
    ScopedExternalOpener scoped(opener);
    open_external_media(p.string());
  }
  EXPECT_EQ(opener.opened, std::vector<std::string>{p.string()});
}

TEST(OpenExternal, ExtensionRule) {
  // Trailing full stops and spaces go first, leaving "a.B.Exe"; the part from the last full stop
  // is then lower-cased to ".exe".
  EXPECT_EQ(shell_launch_extension("a.B.Exe. . "), ".exe");
  EXPECT_EQ(shell_launch_extension(".lnk"), ".lnk");
  EXPECT_EQ(shell_launch_extension("README"), "");
  // Nothing remains once the trailing full stops are stripped, so there is no extension.
  EXPECT_EQ(shell_launch_extension("..."), "");
}

TEST(OpenExternal, DesktopOpenerStartsXdgOpenWithThePathAsOneArgument) {
  test::TempDir tmp;
  fs::create_directory(tmp / "bin");
  // The script writes to a ".tmp" name and renames it, so this file never exists half-written. It
  // calls /bin/mv by full path because PATH then holds only the "bin" folder.
  const fs::path record = tmp / "argv.txt";
  // A stand-in for xdg-open that records the arguments it was given, one per line.
  test::write_file(tmp / "bin" / "xdg-open",
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record.string() + ".tmp\"\n"
                   "/bin/mv \"" + record.string() + ".tmp\" \"" + record.string() + "\"\n");
  fs::permissions(tmp / "bin" / "xdg-open", fs::perms(0755));
  // A shell would split or expand this name at the quote, the "$(a)", the ";" and the spaces; it
  // arrives intact only if no shell parses it.
  const fs::path photo = make_file(tmp / "it's $(a) photo; rm -rf x.jpg");
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (tmp / "bin").c_str(), 1);
  {
    auto opener = make_xdg_opener();
    test::CaptureStderr err;
    open_external_media(photo.string(), *opener);
    EXPECT_EQ(err.text(), "");
  }
  ::setenv("PATH", old_path.c_str(), 1);
  // The launched program may still be running when the call returns, so the record is polled for,
  // up to 1000 times 10 ms, about ten seconds.
  for (int i = 0; i < 1000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // One recorded line means exactly one argument.
  EXPECT_EQ(test::read_file(record), photo.string() + "\n");
}

TEST(OpenExternal, MissingDesktopOpenerIsAnIoErrorLine) {
  test::TempDir tmp;
  const fs::path photo = make_file(tmp / "photo.jpg");
  const std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", tmp.path().c_str(), 1);
  // PATH now names a folder without xdg-open, so the launch itself has to fail and be reported.
  auto opener = make_xdg_opener();
  test::CaptureStderr err;
  open_external_media(photo.string(), *opener);
  ::setenv("PATH", old_path.c_str(), 1);
  // The reason after the colon is left open; only the tag, the action and the file name are fixed.
  EXPECT_EQ(err.text().rfind("[OPEN MEDIA I/O ERROR] Cannot launch 'photo.jpg': ", 0), 0u) << err.text();
}
