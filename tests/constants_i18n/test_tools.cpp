/*
 * These tests check two things: how process creation flags are completed, and where the helper
 * tools ffmpeg, ffprobe and fpcalc are looked for. The search tests build a throwaway folder tree
 * and pass its paths in a ToolSearchContext, so they leave the real environment alone. Captured
 * stderr is part of the contract: a bundled or missing tool is silent, a fallback to PATH prints
 * one line. The start-up test does change process-wide state, PATH and the resolved paths, and so
 * runs under a guard that puts both back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "kestrix/constants_i18n/tools.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using kestrix::test::TempDir;
namespace fs = std::filesystem;

namespace {
void make_tool(const fs::path& path) {
  fs::create_directories(path.parent_path());
  test::write_file(path, "#!/bin/sh\nexit 0\n");
  ::chmod(path.c_str(), 0755);
}
}  // namespace

TEST(CreationFlags, RuleAddsQuietBelowNormalStartUnlessDetached) {
  EXPECT_EQ(SUBPROCESS_FLAGS, 0x08004000);
  EXPECT_EQ(BELOW_NORMAL_PRIORITY_CLASS, 16384);
  // Each row follows one rule: without the 0x8 bit the default bits are ORed in, so 0x200 becomes
  // 0x08004200; with it the value passes unchanged, so 0x208 stays 0x208. No value and 0 both give
  // the plain default.
  struct Case {
    std::optional<std::int64_t> given;
    std::int64_t expected;
    bool detached;
  } cases[] = {
      {std::nullopt, 0x08004000, false},
      {CREATE_NO_WINDOW, 0x08004000, false},
      {0, 0x08004000, false},
      {0x200, 0x08004200, false},
      {0x8, 0x8, true},
      {0x8 | 0x200, 0x208, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(silent_creation_flags(c.given), c.expected);
    EXPECT_EQ(spawn_options_for_flags(c.given).detached, c.detached);
    // The rule applied to its own result changes nothing: it never stacks.
    EXPECT_EQ(silent_creation_flags(silent_creation_flags(c.given)), c.expected);
  }
}

class ToolPathTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path program = tmp / "opt" / "kestrix";
  fs::path system_bin = tmp / "usr bin";
  ToolSearchContext ctx() const {
    ToolSearchContext c;
    c.executable_path = (program / "kestrix").string();
    c.start_path = (program / "kestrix").string();
    c.cwd = (tmp / "work").string();
    // The first entry is padded with blanks and has one inside its name, so trimming may touch
    // only its ends. The entries "." and "relative/bin" are there to show that relative folders
    // yield no tool.
    c.path_env = " " + system_bin.string() + " :.:relative/bin";
    return c;
  }
};

TEST_F(ToolPathTest, BundledToolIsTakenSilently) {
  make_tool(program / "ffmpeg");
  make_tool(system_bin / "ffmpeg");
  test::CaptureStderr err;
  EXPECT_EQ(_resolve_tool_bin("ffmpeg", "ffmpeg", ctx()), (program / "ffmpeg").string());
  EXPECT_EQ(err.text(), "");
}

TEST_F(ToolPathTest, ToolOnlyOnPathIsTakenWithOneWarningLine) {
  make_tool(system_bin / "ffprobe");
  test::CaptureStderr err;
  EXPECT_EQ(_resolve_tool_bin("ffprobe", "ffprobe", ctx()), (system_bin / "ffprobe").string());
  EXPECT_EQ(err.text(), "[TOOL PATH WARNING] Bundled 'ffprobe' missing; falling back to PATH '" +
                            (system_bin / "ffprobe").string() + "'.\n");
}

TEST_F(ToolPathTest, MissingToolNamesTheBundledPathWithoutAMessage) {
  test::CaptureStderr err;
  EXPECT_EQ(_resolve_tool_bin("fpcalc", "fpcalc", ctx()), (program / "fpcalc").string());
  EXPECT_EQ(err.text(), "");
}

TEST_F(ToolPathTest, ToolInTheCurrentFolderOnlyIsNotFound) {
  make_tool(tmp / "work" / "fpcalc");
  ToolSearchContext c = ctx();
  c.start_path = "kestrix";  // started by name through PATH: no folder of its own
  // The tool lies in the working folder, which "." in PATH also names, yet neither route may find
  // it; the only candidate left is the program's own folder.
  EXPECT_EQ(tool_candidate_folders(c), std::vector<std::string>{program.string()});
  test::CaptureStderr err;
  EXPECT_EQ(_resolve_tool_bin("fpcalc", "fpcalc", c), (program / "fpcalc").string());
  EXPECT_EQ(err.text(), "");
}

TEST_F(ToolPathTest, FolderOfTheStartPathIsTheSecondCandidate) {
  ToolSearchContext c = ctx();
  c.start_path = "../launcher/run-kestrix";  // relative to the working folder
  make_tool(tmp / "launcher" / "ffmpeg");
  // From tmp/work, "../launcher/run-kestrix" leads to tmp/launcher. The folder tmp/work is not
  // created in this test, so the result must not depend on its existence.
  EXPECT_EQ(tool_candidate_folders(c), (std::vector<std::string>{program.string(), (tmp / "launcher").string()}));
  EXPECT_EQ(_resolve_bundled_bin("ffmpeg", c), (tmp / "launcher" / "ffmpeg").string());
  make_tool(program / "ffmpeg");
  EXPECT_EQ(_resolve_bundled_bin("ffmpeg", c), (program / "ffmpeg").string());

  ToolSearchContext unknown;  // nothing known about the program: the bare name
  EXPECT_EQ(_resolve_bundled_bin("ffmpeg", unknown), "ffmpeg");
}

namespace {
// Keeps PATH and the process's tool paths as this test found them: the start-up resolution runs
// anew inside the test and again, from the restored PATH, for the tests after it.
struct FreshToolResolution {
  // Empty optional means PATH was unset, which the destructor restores as unset rather than as an
  // empty string.
  std::optional<std::string> path;
  FreshToolResolution() {
    if (const char* p = std::getenv("PATH")) path = p;
    _reset_tool_paths();
  }
  ~FreshToolResolution() {
    if (path) {
      ::setenv("PATH", path->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    // The reset comes after PATH is back; the other way round, a resolution in between could still
    // see the test's folders.
    _reset_tool_paths();
  }
};
}  // namespace

TEST_F(ToolPathTest, StartUpResolvesTheThreeToolsInOrder) {
  FreshToolResolution fresh;
  for (const char* name : {"ffmpeg", "ffprobe", "fpcalc"}) make_tool(system_bin / name);
  ::setenv("PATH", system_bin.c_str(), 1);
  test::CaptureStderr err;
  initialize_tool_paths("kestrix");
  std::string text = err.text();
  EXPECT_EQ(FFMPEG_BIN(), (system_bin / "ffmpeg").string());
  EXPECT_EQ(FFPROBE_BIN(), (system_bin / "ffprobe").string());
  EXPECT_EQ(FPCALC_BIN(), (system_bin / "fpcalc").string());
  auto a = text.find("'ffmpeg'"), b = text.find("'ffprobe'"), c = text.find("'fpcalc'");
  ASSERT_NE(c, std::string::npos) << text;
  // npos is the largest size_t, so this chain also fails if either of the first two names is
  // absent from the text.
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // Resolved once: a tool that appears elsewhere later is not seen.
  make_tool(tmp / "later" / "ffmpeg");
  ::setenv("PATH", (tmp / "later").c_str(), 1);
  initialize_tool_paths("kestrix");
  EXPECT_EQ(FFMPEG_BIN(), (system_bin / "ffmpeg").string());
}

TEST(ToolPaths, ResolvedPathsAreNeverEmptyAndAbsolute) {
  for (const std::string* p : {&FFMPEG_BIN(), &FFPROBE_BIN(), &FPCALC_BIN()}) {
    ASSERT_FALSE(p->empty());
    EXPECT_EQ((*p)[0], '/') << *p;
  }
}
