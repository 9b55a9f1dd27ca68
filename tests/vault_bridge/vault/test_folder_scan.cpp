#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "kestrix/vault_bridge/vault/folder_scan.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::vault;
namespace fs = std::filesystem;

namespace {

using Outcome = std::pair<std::string, std::string>;

// Sets PATH for the scope of a test and restores it after.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    // Copied into a string because the later setenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  // Empty means PATH was not set at all, which the destructor restores with unsetenv; a PATH set
  // to "" is a different case.
  std::optional<std::string> old_;
};

class FolderScan : public ::testing::Test {
 protected:
  FolderScan() : target_(dir_ / "02_decrypted_plain") {
    fs::create_directories(target_);
    fs::create_directories(dir_ / "bin");
  }
  // Must stay declared before target_, whose initialiser builds on it.
  test::TempDir dir_;
  fs::path target_;
};

TEST_F(FolderScan, ExitCodesMapToStatusAndSummary) {
  struct Case {
    test::FakeToolStep step;
    Outcome expected;
  };
  test::FakeToolStep threat;
  threat.out = "  \r\n";
  threat.err = "/x/eicar.com: Eicar-Signature FOUND\r\nsecond line\r";
  threat.exit_code = 1;
  test::FakeToolStep both;
  both.out = "ok \xff done\n";
  both.err = "warn\n";
  // Exit 0 is clean, 1 is a threat and other codes are passive_or_error. Each stream is trimmed, a
  // blank one is dropped and two are joined with " | ". With no output the text falls back to
  // "exit=N", and the error status puts its own "exit=N: " in front, hence "exit=5: exit=5".
  const std::vector<Case> cases{
      {test::FakeToolStep::exits(0), {"clean", "exit=0"}},
      {threat, {"threat", "/x/eicar.com: Eicar-Signature FOUND\nsecond line"}},
      {test::FakeToolStep::exits(5), {"passive_or_error", "exit=5: exit=5"}},
      {test::FakeToolStep::prints("scanner refused\n", 2), {"passive_or_error", "exit=2: scanner refused"}},
      {both, {"clean", "ok \xEF\xBF\xBD done | warn"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    test::FakeTool tool(dir_ / "bin", "scanner" + std::to_string(i));
    tool.then(cases[i].step);
    EXPECT_EQ(run_defender_folder_scan(target_.string(), 30, tool.str()), cases[i].expected) << "case " << i;
  }
}

TEST_F(FolderScan, SummaryIsCutAtFourHundredCharacters) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "\xC3\xA9";  // 1000 characters, 2000 bytes
  test::FakeTool tool(dir_ / "bin", "scanner");
  tool.then(test::FakeToolStep::prints(text, 0));
  const Outcome got = run_defender_folder_scan(target_.string(), 30, tool.str());
  EXPECT_EQ(got.first, "clean");
  // 400 characters of two bytes each; a limit counted in bytes would leave only 200 of them.
  EXPECT_EQ(got.second.size(), 800u);
  EXPECT_EQ(got.second, text.substr(0, 800));
}

TEST_F(FolderScan, ArgumentsAreFixedAndTheFolderIsOneArgument) {
  const fs::path odd = dir_ / "-rf x";
  fs::create_directories(odd);
  test::FakeTool tool(dir_ / "bin", "scanner");
  run_defender_folder_scan(odd.string() + "/./", 30, tool.str());
  ASSERT_EQ(tool.calls().size(), 1u);
  // The "--" ends option parsing, so a folder name cannot be read as a flag. The trailing "/./" is
  // normalised away, and the space does not split the path.
  EXPECT_EQ(tool.calls()[0], (std::vector<std::string>{tool.str(), "--recursive", "--infected", "--no-summary", "--",
                                                       odd.string()}));
}

TEST_F(FolderScan, SleeperIsKilledWithItsChildrenAtTheTimeOut) {
  test::FakeTool tool(dir_ / "bin", "scanner");
  tool.then(test::FakeToolStep::hangs(60));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_defender_folder_scan(target_.string(), 2, tool.str()), (Outcome{"passive_or_error", "timeout após 2s"}));
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows the scan waited for its limit, with 100 ms of slack; the upper one shows
  // it did not sit out the 60 second sleeper.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(10));
  for (pid_t pid : tool.pids()) EXPECT_TRUE(test::process_gone(pid)) << pid;
}

TEST_F(FolderScan, SignalEndIsPassiveOrError) {
  const fs::path script = dir_ / "bin" / "killer";
  // The shell sends SIGTERM to itself, so it has no exit code; the signal is reported as a
  // negative number, -15.
  test::write_file(script, "#!/bin/sh\nkill -TERM $$\n");
  fs::permissions(script, fs::perms::owner_all);
  EXPECT_EQ(run_defender_folder_scan(target_.string(), 30, script.string()),
            (Outcome{"passive_or_error", "exit=-15: exit=-15"}));
}

TEST_F(FolderScan, NoScannerIsUnavailableAndStartsNothing) {
  // The folder does not exist, so a clamscan installed on the machine cannot be found.
  ScopedPath path(dir_.str() + "/nothing_here");
  EXPECT_EQ(_resolve_defender_cli(), std::nullopt);
  EXPECT_EQ(run_defender_folder_scan(target_.string()), (Outcome{"unavailable", "clamscan não localizado."}));
  // The message names the leaf of the configured path, not the default scanner.
  EXPECT_EQ(run_defender_folder_scan(target_.string(), 30, "/opt/av/bin/avscan"),
            (Outcome{"unavailable", "avscan não localizado."}));
}

TEST_F(FolderScan, ConfiguredAbsolutePathWinsElseClamscanOnPath) {
  test::FakeTool configured(dir_ / "bin", "myscanner");
  fs::create_directories(dir_ / "path");
  test::FakeTool clamscan(dir_ / "path", "clamscan");
  ScopedPath path((dir_ / "path").string() + ":/usr/bin:/bin");
  EXPECT_EQ(_resolve_defender_cli(configured.str()), configured.str());
  EXPECT_EQ(_resolve_defender_cli("myscanner"), clamscan.str());  // not absolute: not taken
  // An absolute path that does not exist falls back to PATH instead of giving up.
  EXPECT_EQ(_resolve_defender_cli((dir_ / "bin" / "missing").string()), clamscan.str());
  EXPECT_EQ(_resolve_defender_cli(), clamscan.str());
  EXPECT_EQ(run_defender_folder_scan(target_.string()).first, "clean");
  // One call after four lookups and one scan: looking a scanner up does not start it.
  EXPECT_EQ(clamscan.calls().size(), 1u);
  EXPECT_TRUE(configured.calls().empty());
}

TEST(ScannerOutput, DecodesWithReplacementAndNormalisesLineEnds) {
  EXPECT_EQ(scanner_output_text("a\r\nb\rc\n"), "a\nb\nc\n");
  // A stray byte and a sequence cut short at the end each become one U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(scanner_output_text("\xff" "x\xC3"), "\xEF\xBF\xBD" "x\xEF\xBF\xBD");
  EXPECT_EQ(scanner_output_text(""), "");
}

}  // namespace
