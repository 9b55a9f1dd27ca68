/*
 * Checks the rules for finding the home folder, the creation of a private folder, the rename that
 * refuses to replace, and the file lock. The home rules are fed from a map instead of the real
 * environment, while the other tests act on real files in a temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "kestrix/platform/file_lock.hpp"
#include "kestrix/platform/file_ops.hpp"
#include "kestrix/platform/home.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using kestrix::test::TempDir;

namespace {
// The map is captured by copy, so the lookup stays usable after this function returns. An unset
// variable gives nullopt, which differs from one set to "".
platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const std::string& k) -> std::optional<std::string> {
    auto it = vars.find(k);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}
}  // namespace

TEST(Home, WindowsRulePrefersUserProfileThenDrivePlusPath) {
  EXPECT_EQ(platform::windows_home_from_env(env_of({{"USERPROFILE", "C:\\Users\\ana"}, {"HOMEPATH", "\\x"}})),
            "C:\\Users\\ana");
  EXPECT_EQ(platform::windows_home_from_env(env_of({{"HOMEDRIVE", "D:"}, {"HOMEPATH", "\\Users\\bo"}})),
            "D:\\Users\\bo");
  // With no variable to build from, the answer is nullopt and not an empty path.
  EXPECT_EQ(platform::windows_home_from_env(env_of({})), std::nullopt);
}

TEST(Home, PosixRuleNeverGivesARelativeOrTildeFolder) {
  EXPECT_EQ(platform::posix_home_folder(env_of({{"HOME", "/home/ana"}})), "/home/ana");
  // Unset, empty, "~" and relative values must all be passed over in favour of some absolute
  // folder; which one depends on the machine, so only the leading slash is checked.
  for (const auto& env : {env_of({}), env_of({{"HOME", ""}}), env_of({{"HOME", "~"}}), env_of({{"HOME", "rel/dir"}})}) {
    std::string home = platform::posix_home_folder(env);
    ASSERT_FALSE(home.empty());
    EXPECT_EQ(home[0], '/') << home;
  }
}

TEST(Home, PrivateDirIsCreatedOwnerOnly) {
  TempDir tmp;
  std::string dir = (tmp / "a" / "b" / ".kestrix_logs").string();
  ASSERT_TRUE(platform::ensure_private_dir(dir));
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(platform::ensure_private_dir(dir));  // existing folder is fine
  test::write_file(tmp / "file", "x");
  std::string err;
  // A regular file already has this name, so no folder can be made there and the reason is written
  // to err.
  EXPECT_FALSE(platform::ensure_private_dir((tmp / "file").string(), &err));
  EXPECT_FALSE(err.empty());
}

TEST(RenameNoReplace, MovesAndNeverReplaces) {
  TempDir tmp;
  test::write_file(tmp / "a", "AAA");
  test::write_file(tmp / "b", "BBB");
  auto ec = platform::rename_no_replace((tmp / "a").string(), (tmp / "b").string());
  // The refusal has to leave both files as they were, which the next two checks confirm.
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_EQ(test::read_file(tmp / "a"), "AAA");
  EXPECT_EQ(test::read_file(tmp / "b"), "BBB");

  EXPECT_FALSE(platform::rename_no_replace((tmp / "a").string(), (tmp / "c").string()));
  EXPECT_FALSE(std::filesystem::exists(tmp / "a"));
  EXPECT_EQ(test::read_file(tmp / "c"), "AAA");

  EXPECT_EQ(platform::rename_no_replace((tmp / "missing").string(), (tmp / "d").string()),
            std::errc::no_such_file_or_directory);
}

TEST(FileLock, SecondHolderIsRefusedUntilRelease) {
  TempDir tmp;
  std::string path = (tmp / "x.lock").string();
  // Both holders live in one process, so the lock must also exclude a second FileLock object
  // there, not just other processes.
  platform::FileLock first, second;
  ASSERT_TRUE(first.try_acquire(path));
  EXPECT_FALSE(second.try_acquire(path));
  EXPECT_TRUE(second.error().empty());  // refused because held, not because of an error
  first.release();
  EXPECT_TRUE(second.try_acquire(path));
}
