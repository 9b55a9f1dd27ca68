// Two photo runs into one library at once, each a driver process of its own (as two users' runs,
// or one user's from two log folders): while the first holds the library, the second refuses at
// its start with one line and changes nothing of its sources or of the library; once the first is
// killed, the system has freed its lock and the second files its photos.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver_process.hpp"
#include "kestrix/io_atomic/files/library_lock.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::photo_ingest {
namespace {

using namespace driver_process;
using namespace std::chrono_literals;

std::map<std::string, std::string> hashes_by_path(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const fs::path& p : regular_files(dir)) out[p.string()] = calc_sha256(p.string());
  return out;
}

TEST(OneRunPerLibrary, ASecondRunWhileTheFirstHoldsTheLibraryRefusesAndChangesNothing) {
  test::TempDir tmp;
  const fs::path src1 = tmp / "src1", src2 = tmp / "src2", dst = tmp / "dst";
  const fs::path logs1 = tmp / "logs1", logs2 = tmp / "logs2";
  fs::create_directories(logs1);
  fs::create_directories(logs2);
  ASSERT_TRUE(run({driver(), "generate", "--dir", src1.string(), "--count", "12", "--size", "320x240"}, tmp / "g1"));
  ASSERT_TRUE(run({driver(), "generate", "--dir", src2.string(), "--count", "6", "--size", "352x288"}, tmp / "g2"));
  const std::map<std::string, std::string> sources2 = hashes_by_path(src2);
  std::set<std::string> bytes2;
  for (const auto& [path, hash] : sources2) bytes2.insert(hash);

  // The first run files a few photos in moving mode and then stays in the middle of a commit.
  const fs::path m1 = logs1 / "manifest_20260101_000001.jsonl";
  const pid_t first = start({driver(), "run", "--src", src1.string(), "--dst", dst.string(), "--manifest",
                             m1.string(), "--mirror", "--workers", "2", "--hold-at", "staged", "--hold-after", "2"},
                            tmp / "run1.out");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(wait_for_file(m1.string() + ".held", 120s)) << test::read_file(tmp / "run1.out.err");

  // The second, in moving mode too, from another log folder: refused before it touches anything.
  const fs::path m2 = logs2 / "manifest_20260101_000002.jsonl";
  const std::vector<std::string> second = {driver(), "run", "--src", src2.string(), "--dst", dst.string(),
                                           "--manifest", m2.string(), "--mirror"};
  const pid_t refused = start(second, tmp / "run2.out");
  ASSERT_GT(refused, 0);
  const int status = wait_exit(refused);
  const std::string err = test::read_file(tmp / "run2.out.err");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << err;
  EXPECT_NE(err.find("Another run is filing into the library '" + dst.string() + "' right now"), std::string::npos)
      << err;
  EXPECT_NE(err.find("this run changes no file"), std::string::npos) << err;

  EXPECT_EQ(hashes_by_path(src2), sources2) << "a source of the refused run changed";
  EXPECT_FALSE(fs::exists(m2));
  EXPECT_TRUE(fs::is_empty(logs2)) << "the refused run made its key or record";
  EXPECT_FALSE(fs::exists(dst / "Kestrix History" / m2.filename()));
  for (const fs::path& p : regular_files(dst)) {
    if (is_staging(p)) continue;
    EXPECT_FALSE(bytes2.contains(calc_sha256(p.string()))) << p << " holds a refused run's photo";
  }
  for (const auto& [final_dst, row] : catalog_rows(dst)) {
    EXPECT_NE(row.file_path.rfind(src2.string(), 0), 0u) << "a row of the refused run: " << row.file_path;
  }

  // A killed holder frees the library: the same second run now files its photos.
  kill(first, SIGKILL);
  wait_exit(first);
  ASSERT_TRUE(run(second, tmp / "run3.out")) << test::read_file(tmp / "run3.out.err");
  const std::multiset<std::string> filed = hashes_under(dst);
  for (const auto& [path, hash] : sources2) {
    EXPECT_FALSE(fs::exists(path)) << path << " was not moved";
    EXPECT_TRUE(filed.contains(hash)) << path << " is not in the library";
  }
}

// The lock itself: held by a process, refused to another, freed when the holder is killed; shared
// by every take inside the holding process; never taken through a link in the lock file's place.
TEST(OneRunPerLibrary, TheLibraryLockIsOnePerLibraryAcrossProcesses) {
  test::TempDir tmp;
  const fs::path lib = tmp / "lib";
  fs::create_directories(lib);
  fs::create_directories(tmp / "none");
  {
    LibraryLock a = LibraryLock::take(lib.string());
    ASSERT_TRUE(a.held()) << a.refusal();
    EXPECT_TRUE(fs::is_regular_file(lib / "Kestrix History" / LIBRARY_LOCK_FILE_NAME));
    LibraryLock b = LibraryLock::take(lib.string() + "/");
    EXPECT_TRUE(b.held()) << "a second take inside the holding process shares the lock";
    EXPECT_EQ(enclosing_library((lib / "Kestrix Photos" / "2024").string()), lib.string());
    EXPECT_EQ(enclosing_library(tmp.path().string()), "");

    // Another process (a run of the driver into it) does not get it while this one holds it.
    const pid_t other = start({driver(), "run", "--src", (tmp / "none").string(), "--dst", lib.string()}, tmp / "o1");
    ASSERT_GT(other, 0);
    const int status = wait_exit(other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << test::read_file(tmp / "o1.err");
    EXPECT_NE(test::read_file(tmp / "o1.err").find("Another run is filing into the library"), std::string::npos);
  }
  // Released with the last handle: another process takes it.
  EXPECT_TRUE(run({driver(), "run", "--src", (tmp / "none").string(), "--dst", lib.string()}, tmp / "o2"))
      << test::read_file(tmp / "o2.err");

  // A link in the lock file's place is never opened: the run is refused, the link's target untouched.
  const fs::path other = tmp / "other" / "lib";
  fs::create_directories(other / "Kestrix History");
  fs::create_symlink(tmp / "elsewhere.lock", other / "Kestrix History" / LIBRARY_LOCK_FILE_NAME);
  const LibraryLock linked = LibraryLock::take(other.string());
  EXPECT_FALSE(linked.held());
  EXPECT_NE(linked.refusal().find("it is a link, not a lock file"), std::string::npos) << linked.refusal();
  EXPECT_FALSE(fs::exists(tmp / "elsewhere.lock"));
}

}  // namespace
}  // namespace kestrix::photo_ingest
