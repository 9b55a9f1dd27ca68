/*
 * Runs file transfers on real files in temporary folders, through the one-call transfer and
 * through staging followed by a commit, then compares the disk and the recording host (manifest,
 * logs, skipped rows, stop reasons) with what is expected. A test that needs a fault or a change
 * at an exact moment replaces single functions in a set of file system calls and installs that set
 * with a scoped object before it starts the transfer. Faults of the journal come in through a hook
 * of the host instead. The functions put in place refer to local variables of the test, so those
 * have to exist for as long as the set is installed. Kills are tried on a helper process, and the
 * parent examines the files that process left behind.
 */
#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/io_atomic/transfer/staged_transfer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/io_atomic/transfer/staged_transfer.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/platform/spawn.hpp"
#include "recording_file_host.hpp"
#include "support/capture_stderr.hpp"
#include "support/rewrite_in_place.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using test::CaptureStderr;
using test::ManifestLine;
using test::read_file;
using RecordingHost = test::RecordingFileHost;
using test::TempDir;
using transfer::safe_transfer_file;

// Writes a file, making its folder first.
void write_file(const fs::path& p, const std::string& bytes) {
  // A folder that exists already is no error here, so several files can go into one folder without
  // a check.
  fs::create_directories(p.parent_path());
  test::write_file(p, bytes);
}

// The generator's sequence is fixed by the standard, so a seed gives the same bytes on each run.
// Tests use two seeds with one length to get two versions of a file that differ in content and not
// in size.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// Looks for the marker anywhere in the path, so it takes full paths in the replaced calls as well
// as bare names from a folder listing.
bool is_staging(const std::string& p) { return p.find(".staging_") != std::string::npos; }

// Iteration order of a folder is unspecified, so the names are sorted before they are compared
// with a literal list. The iterator throws when the folder is missing: an empty result therefore
// also shows that the folder exists. Subfolders are listed by name but not entered.
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The real calls, with waits recorded instead of slept.
struct Seam {
  // Starts as the full set of real calls, so that a test replaces just the ones it needs and the
  // rest go on working on the disk.
  FileSystemOps ops = real_file_system_ops();
  std::vector<double> sleeps;
  Seam() {
    // The function holds this object's address, so a Seam has to stay where it was constructed:
    // the sleep of a copy would still append to the first one's vector. The waits are kept in
    // seconds, in the order they were asked for.
    ops.sleep = [this](std::chrono::duration<double> s) { sleeps.push_back(s.count()); };
  }
};

// Moves `src` to `dst` with the one-call transfer or, when `staged`, staged and then committed
// under that name.
::testing::AssertionResult move_file(bool staged, RecordingHost& host, const std::string& src,
                                     const std::string& dst) {
  if (!staged) {
    if (safe_transfer_file(host, src, dst).first) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not moved";
  }
  // Staging and commit are separate steps: nothing carries the final name until the commit below
  // has run, and a failed copy comes back as an empty optional.
  std::optional<transfer::StagedFile> file = transfer::stage_verified_copy(host, src, dst, false, "", "photos");
  if (!file) return ::testing::AssertionFailure() << "not staged";
  const std::string committed = transfer::commit_staged_name(host, *file);
  // The commit returns the name it really took. Comparing it with dst demands that the name was
  // free, so callers have to pass a destination that is not taken.
  if (committed != dst) return ::testing::AssertionFailure() << "committed as '" << committed << "'";
  return ::testing::AssertionSuccess();
}

TEST(SafeTransfer, CopyCommitsAVerifiedFileWithTheSourceTimesAndJournalsIt) {
  TempDir dir;
  // The 17 bytes over 3 MiB keep the length off any page or block boundary, so a copy that handled
  // whole blocks alone would lose the end.
  const std::string content = random_bytes(3 * 1048576 + 17, 1);
  write_file(dir / "in/a.jpg", content);
  const std::string src = (dir / "in/a.jpg").string();
  // Entry 0 is the access time and entry 1 the modification time. They lie far apart, so times set
  // in the wrong order would show, and the nanoseconds would show a copy that kept whole seconds
  // only.
  struct timespec times[2] = {{1500000000, 123456789}, {1600000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  const std::string dst = (dir / "lib/2020/05/a.jpg").string();
  RecordingHost host;

  auto [ok, committed] = safe_transfer_file(host, src, dst, true);

  EXPECT_TRUE(ok);
  EXPECT_EQ(committed, dst);
  struct stat st {};
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);  // before reading it changes the access time
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(st.st_atim.tv_sec, 1500000000);
  EXPECT_EQ(read_file(dst), content);
  EXPECT_EQ(read_file(src), content);
  ASSERT_EQ(host.manifest.size(), 1u);
  // The action text tells the two kinds of transfer apart: "copied" when the source is to stay,
  // "moved_atomic" when it is to go.
  EXPECT_EQ(host.manifest[0], (ManifestLine{src, dst, "copied", false}));
  EXPECT_TRUE(host.logs.empty());
  EXPECT_TRUE(host.skipped.empty());
  // An exact listing, so a staging file left beside the result would fail the test too.
  EXPECT_EQ(folder_names(dir / "lib/2020/05"), std::vector<std::string>{"a.jpg"});
}

TEST(SafeTransfer, MoveRemovesTheSourceAfterTheCommit) {
  TempDir dir;
  write_file(dir / "a.jpg", "");  // empty content verifies too
  RecordingHost host;
  // With the fourth argument left out the call is a move, unlike the copy above, which passes
  // true.
  auto [ok, committed] = safe_transfer_file(host, (dir / "a.jpg").string(), (dir / "out/b.jpg").string());
  EXPECT_TRUE(ok);
  EXPECT_FALSE(fs::exists(dir / "a.jpg"));
  EXPECT_EQ(read_file(dir / "out/b.jpg"), "");
  ASSERT_EQ(host.manifest.size(), 1u);
  EXPECT_EQ(host.manifest[0].action, "moved_atomic");
}

TEST(SafeTransfer, DryRunTouchesNothing) {
  TempDir dir;
  write_file(dir / "a.jpg", "x");
  write_file(dir / "taken.jpg", "y");
  RecordingHost host;
  host.dry_run = true;  // the setting, used when the call leaves dry_run out
  auto r = safe_transfer_file(host, (dir / "a.jpg").string(), (dir / "taken.jpg").string());
  // The dry run answers with the name that was asked for although it is taken: it gives taken.jpg,
  // where a real transfer would commit taken_001.jpg.
  EXPECT_EQ(r, (TransferResult{true, (dir / "taken.jpg").string()}));
  r = safe_transfer_file(host, (dir / "a.jpg").string(), (dir / "new/x.jpg").string());
  EXPECT_TRUE(r.first);
  // The destination's folder must not appear either, since a folder made on the way would be a
  // change to the disk.
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_EQ(read_file(dir / "taken.jpg"), "y");
  EXPECT_TRUE(fs::exists(dir / "a.jpg"));
  EXPECT_TRUE(host.manifest.empty());
  // An explicit value wins over the setting.
  r = safe_transfer_file(host, (dir / "a.jpg").string(), (dir / "new/x.jpg").string(), true, "", false);
  EXPECT_TRUE(r.first);
  EXPECT_TRUE(fs::exists(dir / "new/x.jpg"));
}

TEST(SafeTransfer, AHardLinkIsOneFileButNamesDifferingInCaseAreTwo) {
  TempDir dir;
  write_file(dir / "A.jpg", "upper");
  fs::create_hard_link(dir / "A.jpg", dir / "link.jpg");
  RecordingHost host;

  auto r = safe_transfer_file(host, (dir / "A.jpg").string(), (dir / "link.jpg").string());
  // Source and destination are two names of one inode. Handled as an ordinary collision, the move
  // would have made link_001.jpg and removed A.jpg; instead it reports success under the requested
  // name and changes nothing.
  EXPECT_EQ(r, (TransferResult{true, (dir / "link.jpg").string()}));
  EXPECT_TRUE(fs::exists(dir / "A.jpg"));
  EXPECT_EQ(fs::hard_link_count(dir / "A.jpg"), 2u);
  // Nothing was moved, so no line may be written: a line would describe a transfer that did not
  // take place.
  EXPECT_TRUE(host.manifest.empty());
  // The same path is one file as well.
  r = safe_transfer_file(host, (dir / "A.jpg").string(), (dir / "./A.jpg").string());
  EXPECT_TRUE(r.first);
  EXPECT_TRUE(fs::exists(dir / "A.jpg"));

  // Needs a file system that tells upper from lower case, where a.jpg is a free name. A comparison
  // of the paths without regard to case would take this for the same file and copy nothing.
  r = safe_transfer_file(host, (dir / "A.jpg").string(), (dir / "a.jpg").string(), true);
  EXPECT_EQ(r, (TransferResult{true, (dir / "a.jpg").string()}));
  EXPECT_EQ(read_file(dir / "a.jpg"), "upper");
  // A count of 1 shows a new inode. Had the copy been made as another link to A.jpg, the count
  // would be 3, as that file already has two names.
  EXPECT_EQ(fs::hard_link_count(dir / "a.jpg"), 1u);
  // One line in all: the two calls before this one, on a link and on the same path, added none.
  ASSERT_EQ(host.manifest.size(), 1u);
  EXPECT_EQ(host.manifest[0].action, "copied");
}

// One naming rule as an example. The names are relative to the test's out folder and may contain a
// subfolder, and the requested name has to be among the taken ones, because the test reads it back
// as "old".
struct CollisionCase {
  const char* taken;      // names present before the call ('|' separated)
  const char* requested;
  const char* committed;
};

class SafeTransferCollisions : public ::testing::TestWithParam<CollisionCase> {};

TEST_P(SafeTransferCollisions, TakenNamesGetTheNextSuffix) {
  TempDir dir;
  // The folder has a dot in its name and the file in it has none. A search for the extension over
  // the whole path would give Vol_001.2/README where Vol.2/README_001 is expected.
  fs::create_directories(dir / "out/Vol.2");
  std::string taken = GetParam().taken;
  // Splits the list at the bars. For "a.jpg|a_001.jpg" (15 characters) the first bar is at 5,
  // giving a.jpg, and the next part starts at 6; no further bar is found, so the end is set to 15,
  // giving a_001.jpg, and the start of 16 ends the loop.
  for (std::size_t at = 0; at < taken.size();) {
    std::size_t bar = taken.find('|', at);
    if (bar == std::string::npos) bar = taken.size();
    write_file(dir / "out" / taken.substr(at, bar - at), "old");
    at = bar + 1;
  }
  write_file(dir / "src.bin", "new");
  RecordingHost host;
  auto r = safe_transfer_file(host, (dir / "src.bin").string(), (dir / "out" / GetParam().requested).string(), true);
  // The result has to name the file that was really written, because a caller cannot derive the
  // suffix from the name it asked for.
  EXPECT_EQ(r, (TransferResult{true, (dir / "out" / GetParam().committed).string()}));
  EXPECT_EQ(read_file(dir / "out" / GetParam().committed), "new");
  // The file that held the name first keeps its bytes: a collision is settled by another name and
  // not by replacing.
  EXPECT_EQ(read_file(dir / "out" / GetParam().requested), "old");
}

// The number goes before the last dot of the file name, so archive.tar.gz becomes
// archive.tar_001.gz. A name without a dot gets it at the end, and so does .nomedia, whose leading
// dot does not start an extension.
INSTANTIATE_TEST_SUITE_P(
    Names, SafeTransferCollisions,
    ::testing::Values(CollisionCase{"a.jpg", "a.jpg", "a_001.jpg"}, CollisionCase{"a.jpg|a_001.jpg", "a.jpg", "a_002.jpg"},
                      CollisionCase{"archive.tar.gz", "archive.tar.gz", "archive.tar_001.gz"},
                      CollisionCase{"README", "README", "README_001"},
                      CollisionCase{"Vol.2/README", "Vol.2/README", "Vol.2/README_001"},
                      CollisionCase{".nomedia", ".nomedia", ".nomedia_001"}));

TEST(SafeTransfer, SuffixAfter999HasFourDigits) {
  TempDir dir;
  write_file(dir / "src.bin", "n");
  write_file(dir / "p.jpg", "o");
  // Takes p_001.jpg to p_999.jpg, which together with p.jpg uses up all the three-digit names.
  // Three digits are a least width and not a limit, so 1000 must come out whole as p_1000.jpg.
  for (int i = 1; i <= 999; ++i) write_file(dir / fmt::format("p_{:03d}.jpg", i), "o");
  RecordingHost host;
  auto r = safe_transfer_file(host, (dir / "src.bin").string(), (dir / "p.jpg").string(), true);
  EXPECT_EQ(r.second, (dir / "p_1000.jpg").string());
}

TEST(SafeTransfer, CollisionAndStagingNamesStayWithin255Bytes) {
  TempDir dir;
  // 126 two-byte characters: 252 bytes, with ".jpg" 256 would not fit; use 125 (250 + 4 = 254).
  std::string stem;
  // Each character takes two bytes in UTF-8, so the stem is 250 bytes. Adding "_001" and ".jpg"
  // leaves room for 247 bytes of stem; a cut at exactly 247 would split a character, so a valid
  // name keeps 246 or fewer.
  for (int i = 0; i < 125; ++i) stem += "é";
  const std::string name = stem + ".jpg";
  ASSERT_EQ(name.size(), 254u);
  write_file(dir / name, "old");
  write_file(dir / "src.bin", "new");
  Seam seam;
  std::vector<std::string> created;
  auto real_open = seam.ops.open;
  seam.ops.open = [&](const std::string& p, int flags, mode_t mode) {
    // Records just the opens that may create a file. The single entry checked later is then the
    // staging file, since the final name is meant to appear by a rename and not by an open.
    if (flags & O_CREAT) created.push_back(p);
    return real_open(p, flags, mode);
  };
  // Declared after the seam and after the variables its functions refer to, so it is destroyed
  // before them. It is installed once the input files exist, so that writing them is not recorded.
  ScopedFileSystemOps scoped(seam.ops);
  RecordingHost host;
  auto [ok, committed] = safe_transfer_file(host, (dir / "src.bin").string(), (dir / name).string(), true);
  ASSERT_TRUE(ok);
  const std::string committed_name = fs::path(committed).filename().string();
  EXPECT_LE(committed_name.size(), 255u);
  EXPECT_TRUE(committed_name.ends_with("_001.jpg"));
  // The checker gives npos for text that is valid throughout, so this line fails when shortening
  // has cut a character in half.
  EXPECT_EQ(utf8_invalid_offset(committed_name), std::string::npos);
  EXPECT_EQ(read_file(committed), "new");
  ASSERT_EQ(created.size(), 1u);
  const std::string staging_name = fs::path(created[0]).filename().string();
  EXPECT_LE(staging_name.size(), 255u);
  // The staging name carries the process id and the thread id, so transfers running at the same
  // time in other threads or processes use other names. This ending too has to fit into the 255
  // bytes.
  EXPECT_NE(staging_name.find(".staging_" + std::to_string(::getpid()) + "_" + std::to_string(::gettid()) + ".tmp"),
            std::string::npos);
  EXPECT_EQ(utf8_invalid_offset(staging_name), std::string::npos);
}

// Bytes read through the seam, by whether the file read is a staging file.
struct ReadCounter {
  Seam seam;
  // Keyed by descriptor and set again at each open, because the kernel hands out a closed number
  // again: the source's number may belong to a staging file later.
  std::map<int, bool> staging_fd;
  std::int64_t source_bytes = 0;
  std::int64_t staging_bytes = 0;
  ReadCounter() {
    // The real calls are copied into the functions by value: these two locals are gone when the
    // constructor returns, while the functions run later.
    auto real_open = seam.ops.open;
    auto real_read = seam.ops.read;
    seam.ops.open = [this, real_open](const std::string& p, int flags, mode_t mode) {
      int fd = real_open(p, flags, mode);
      if (fd >= 0) staging_fd[fd] = is_staging(p);
      return fd;
    };
    seam.ops.read = [this, real_read](int fd, void* buf, std::size_t n) {
      ssize_t got = real_read(fd, buf, n);
      // End of file (0) and errors (negative) are not counted. The condition picks which counter
      // is added to; a descriptor that was not seen at an open counts as the source, since the map
      // gives false for it.
      if (got > 0) (staging_fd[fd] ? staging_bytes : source_bytes) += got;
      return got;
    };
  }
};

TEST(SafeTransfer, CopiesOver150MiBAreVerifiedByHeadAndTailMovesByTheWholeDigest) {
  TempDir dir;
  // Just over the limit, so the rule for large files applies. The odd 4097 makes the file end one
  // byte into a page, which puts the start of its tail off a page boundary as well.
  const std::int64_t size = transfer::FULL_HASH_MAX_BYTES + 4097;
  {
    std::string block = random_bytes(1048576, 11);
    // The stream lives in this inner block so that it is flushed and closed before the file is
    // transferred.
    std::ofstream out(dir / "big.bin", std::ios::binary);
    // Writes the same 1 MiB block over and over, the last time only as much as is left. The count
    // is signed because that last step takes it below zero, which ends the loop.
    for (std::int64_t left = size; left > 0; left -= static_cast<std::int64_t>(block.size())) {
      out.write(block.data(), std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size())));
    }
  }
  const std::string src = (dir / "big.bin").string();
  RecordingHost host;
  {
    ReadCounter count;
    ScopedFileSystemOps scoped(count.seam.ops);
    auto r = safe_transfer_file(host, src, (dir / "copy.bin").string(), true);
    ASSERT_TRUE(r.first);
    EXPECT_EQ(count.source_bytes, size);  // the copy; the head-and-tail digest reads on its own
    // Both ends (a direct read starts the tail on the page below it).
    EXPECT_GE(count.staging_bytes, 2 * VERIFIED_HEAD_TAIL_BYTES);
    // The margin is less than one page: the tail may begin up to 4095 bytes early. A read-back of
    // the whole copy would go far beyond it.
    EXPECT_LT(count.staging_bytes, 2 * VERIFIED_HEAD_TAIL_BYTES + 4096);
  }
  EXPECT_EQ(calc_sha256((dir / "copy.bin").string()), calc_sha256(src));
  {
    ReadCounter count;
    ScopedFileSystemOps scoped(count.seam.ops);
    // The same file as a move: now the whole copy is expected to be read back, and the source
    // still no more than once.
    auto r = safe_transfer_file(host, src, (dir / "moved.bin").string());
    ASSERT_TRUE(r.first);
    EXPECT_EQ(count.source_bytes, size);  // read once, hashed while copied
    EXPECT_EQ(count.staging_bytes, size);
  }
  EXPECT_FALSE(fs::exists(src));
  // The source is gone by now, so the moved file is compared with the copy that was shown equal to
  // the source further up.
  EXPECT_EQ(calc_sha256((dir / "moved.bin").string()), calc_sha256((dir / "copy.bin").string()));
}

// ---- The failure table: each row on real files, the fault injected through the seam. ----

enum class Fault { enospc_write, eio_fsync, size_mismatch, digest_mismatch, einval_open, einval_read, eacces_open_dst };

// One fault together with all that the transfer must show for it. The rows are of two kinds: those
// tried three times with waits between, and those given up after the first copy. The name becomes
// part of the test's name, so it may hold only letters, digits and underscores.
struct FaultRow {
  const char* name;
  Fault fault;
  bool copy_only;
  const char* log_line;        // the one log line, "{src}" for the source's display form
  const char* reason_code;     // "" when no row
  const char* trigger_detail;  // of the row
  int attempts;                // copies started
};

class SafeTransferFailures : public ::testing::TestWithParam<FaultRow> {};

// The row's fault injected into one transfer, through the single-file transfer or through the
// staged copy (which shares its copy, retries and verification, and so each failure's texts).
void expect_fault_row_outcome(const FaultRow& row, bool staged) {
  TempDir dir;
  const std::string content = random_bytes(2048, 9);
  write_file(dir / "in/a.jpg", content);
  const std::string src = (dir / "in/a.jpg").string();
  const std::string dst = (dir / "out/a.jpg").string();
  // Taken before the replaced calls are installed, so it neither counts as a copy nor meets the
  // fault.
  const std::string digest_before = calc_sha256(src);

  Seam seam;
  int copies = 0;
  // The descriptor the source has at present, or -1. The read faults use it to tell reading the
  // source from reading the staging file back.
  int src_fd = -1;
  auto real_open = seam.ops.open;
  auto real_read = seam.ops.read;
  auto real_stat = seam.ops.stat;
  auto real_write = seam.ops.write_all;
  auto real_fsync = seam.ops.fsync;
  seam.ops.open = [&](const std::string& p, int flags, mode_t mode) -> int {
    // O_RDONLY is zero and cannot be tested as a bit, so the access mode is masked out and
    // compared. Other flags given to the same open do not matter then.
    if (p == src && (flags & O_ACCMODE) == O_RDONLY) {
      // Counted before the fault is returned, so that the einval_open row still shows its one
      // attempt.
      ++copies;
      if (row.fault == Fault::einval_open) return -EINVAL;
    }
    // The staging file is the one opened with O_CREAT, so opening the source goes on working and
    // the failure falls into the open_dst step.
    if (row.fault == Fault::eacces_open_dst && (flags & O_CREAT)) return -EACCES;
    int fd = real_open(p, flags, mode);
    if (p == src) {
      src_fd = fd;
    } else if (fd == src_fd) {
      src_fd = -1;
    }
    return fd;
  };
  seam.ops.read = [&](int fd, void* buf, std::size_t n) -> ssize_t {
    // Open and read report an error as the negated errno, whereas write_all and fsync below give
    // the positive errno. A fault has to follow the convention of the call it stands in for.
    if (row.fault == Fault::einval_read && fd == src_fd) return -EINVAL;
    ssize_t got = real_read(fd, buf, n);
    // Flips one bit in the buffer when anything but the source is read. The bytes on the disk are
    // right; it is the read-back that disagrees, which gives a digest mismatch while the size
    // still matches.
    if (row.fault == Fault::digest_mismatch && fd != src_fd && got > 0) static_cast<char*>(buf)[7] ^= 0x10;
    return got;
  };
  seam.ops.write_all = [&](int fd, std::string_view d) {
    return row.fault == Fault::enospc_write ? ENOSPC : real_write(fd, d);
  };
  seam.ops.fsync = [&](int fd) { return row.fault == Fault::eio_fsync ? EIO : real_fsync(fd); };
  seam.ops.stat = [&](const std::string& p, struct stat* st) {
    int r = real_stat(p, st);
    // Halves the size reported for the staging file: 2048 bytes were written and 1024 are
    // reported, which are the two numbers in the expected message. The file itself is whole.
    if (row.fault == Fault::size_mismatch && r == 0 && is_staging(p)) st->st_size = 1024;
    return r;
  };
  ScopedFileSystemOps scoped(seam.ops);
  RecordingHost host;
  host.profile = "music";

  if (staged) {
    // The last argument is empty, and the skipped row is still expected with the profile "music",
    // which is the one set on the host.
    EXPECT_FALSE(transfer::stage_verified_copy(host, src, dst, row.copy_only, "", "").has_value());
  } else {
    EXPECT_EQ(safe_transfer_file(host, src, dst, row.copy_only), (TransferResult{false, ""}));
  }
  EXPECT_EQ(calc_sha256(src), digest_before);
  EXPECT_EQ(folder_names(dir / "out"), std::vector<std::string>{});  // no final name, no staging file
  EXPECT_TRUE(host.manifest.empty());
  std::string expected_log = row.log_line;
  // Puts the real path into the row's text, since the temporary folder is known only at run time.
  // The 5 is the length of the placeholder, which each row has to contain; without it the replace
  // would throw.
  expected_log.replace(expected_log.find("{src}"), 5, src);
  EXPECT_EQ(host.logs, std::vector<std::string>{expected_log});
  EXPECT_EQ(copies, row.attempts);
  // A digest mismatch is the row without a reason code: it is logged but adds nothing to the
  // skipped files.
  if (*row.reason_code == '\0') {
    EXPECT_TRUE(host.skipped.empty());
  } else {
    ASSERT_EQ(host.skipped.size(), 1u);
    EXPECT_EQ(host.skipped[0].item_type, "FILE");
    EXPECT_EQ(host.skipped[0].profile, "music");
    EXPECT_EQ(host.skipped[0].reason_code, row.reason_code);
    EXPECT_EQ(host.skipped[0].path, src);
    EXPECT_EQ(host.skipped[0].trigger_detail, row.trigger_detail);
    EXPECT_EQ(host.skipped[0].dry_run, std::optional<bool>(false));
  }
  if (row.attempts == 3) {
    // Two waits for three attempts: half a second after the first, a full one after the second and
    // none after the last. The seam records them, so the test does not take that time.
    EXPECT_EQ(seam.sleeps, (std::vector<double>{0.5, 1.0}));
  }
}

TEST_P(SafeTransferFailures, SourceIntactFinalNameAbsentNothingLeft) { expect_fault_row_outcome(GetParam(), false); }

TEST_P(SafeTransferFailures, TheStagedCopyFailsAlikeAndStagesNothing) { expect_fault_row_outcome(GetParam(), true); }

// The bracketed word is the step that failed, and it comes back at the start of the detail in the
// skipped row. The numbers and texts are those Linux gives for these errors. EINVAL from opening
// or reading the source is taken for a file that cannot be read here and is not retried; the
// failures on the destination side are, apart from the digest mismatch.
INSTANTIATE_TEST_SUITE_P(
    Rows, SafeTransferFailures,
    ::testing::Values(
        FaultRow{"enospc_write", Fault::enospc_write, false,
                 "✖ [I/O ERROR] Transfer failed after 3 attempts [write_dst] on '{src}': [Errno 28] No space left on device",
                 "io_transfer_error", "write_dst: [Errno 28] No space left on device", 3},
        FaultRow{"eio_fsync", Fault::eio_fsync, true,
                 "✖ [I/O ERROR] Transfer failed after 3 attempts [fsync_dst] on '{src}': [Errno 5] Input/output error",
                 "io_transfer_error", "fsync_dst: [Errno 5] Input/output error", 3},
        FaultRow{"size_mismatch", Fault::size_mismatch, false,
                 "✖ [I/O ERROR] Transfer failed after 3 attempts [verify_size] on '{src}': Byte count mismatch: "
                 "expected 2048b, found 1024b on disk",
                 "io_transfer_error", "verify_size: Byte count mismatch: expected 2048b, found 1024b on disk", 3},
        FaultRow{"eacces_open_dst", Fault::eacces_open_dst, true,
                 "✖ [I/O ERROR] Transfer failed after 3 attempts [open_dst] on '{src}': [Errno 13] Permission denied",
                 "io_transfer_error", "open_dst: [Errno 13] Permission denied", 3},
        FaultRow{"digest_mismatch", Fault::digest_mismatch, false,
                 "✖ [CORRUPTION DETECTED] Hash mismatch on '{src}'. Staging aborted.", "", "", 1},
        FaultRow{"einval_open", Fault::einval_open, false,
                 "☁️ [CLOUD/UNREADABLE SOURCE] Skipped '{src}' [open_src]: [Errno 22] Invalid argument",
                 "cloud_or_unreadable_source", "open_src: [Errno 22] Invalid argument", 1},
        FaultRow{"einval_read", Fault::einval_read, true,
                 "☁️ [CLOUD/UNREADABLE SOURCE] Skipped '{src}' [read_src]: [Errno 22] Invalid argument",
                 "cloud_or_unreadable_source", "read_src: [Errno 22] Invalid argument", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SafeTransfer, NameTakenAtCommitByAnOutsideWriterGetsOurNextSuffix) {
  TempDir dir;
  write_file(dir / "out/a.jpg", "first");  // a_001.jpg is chosen before copying
  write_file(dir / "src.jpg", "ours");
  const std::string src = (dir / "src.jpg").string();
  const std::string digest_before = calc_sha256(src);
  Seam seam;
  auto real_rename = seam.ops.rename_no_replace;
  bool planted = false;
  seam.ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    // Only the first rename meets a planted file. If each one did, no name would ever be free and
    // the transfer could not end.
    if (!planted) {
      planted = true;
      write_file(to, "outside");  // another program takes the name between the test and the rename
    }
    return real_rename(from, to);
  };
  ScopedFileSystemOps scoped(seam.ops);
  RecordingHost host;
  auto r = safe_transfer_file(host, src, (dir / "out/a.jpg").string(), true);
  // The new number is added to the name already chosen, not counted on from the original: a.jpg
  // was taken, which gave a_001.jpg, and losing that one gives a_001_001.jpg and not a_002.jpg.
  EXPECT_EQ(r, (TransferResult{true, (dir / "out/a_001_001.jpg").string()}));
  EXPECT_EQ(read_file(dir / "out/a.jpg"), "first");
  EXPECT_EQ(read_file(dir / "out/a_001.jpg"), "outside");
  EXPECT_EQ(read_file(dir / "out/a_001_001.jpg"), "ours");
  EXPECT_EQ(calc_sha256(src), digest_before);
  // Each name the copy was about to take had its line first; the last line names the copy.
  ASSERT_EQ(host.manifest.size(), 2u);
  EXPECT_EQ(host.manifest[0].final_dst, (dir / "out/a_001.jpg").string());
  EXPECT_EQ(host.manifest[1].final_dst, (dir / "out/a_001_001.jpg").string());
  // The three files that were read above and nothing else, so the staging file is gone after the
  // second rename.
  EXPECT_EQ(folder_names(dir / "out").size(), 3u);
}

TEST(SafeTransfer, SourceThatRefusesRemovalStaysBesideItsJournalledCopy) {
  TempDir dir;
  write_file(dir / "in/locked.jpg", "keep me");
  const std::string src = (dir / "in/locked.jpg").string();
  const std::string dst = (dir / "out/locked.jpg").string();
  ::chmod(src.c_str(), 0444);
  Seam seam;
  auto real_unlink = seam.ops.unlink;
  std::vector<mode_t> chmods;
  // Refuses the source alone. Other removals, such as that of a staging file, must go on working
  // or the test would show a different failure.
  seam.ops.unlink = [&](const std::string& p) { return p == src ? EACCES : real_unlink(p); };
  // Records the mode and leaves the file alone, so it stays at 0444 and each round works out the
  // same value: 0444 with the owner's write bit 0200 is 0644.
  seam.ops.chmod = [&](const std::string&, mode_t m) {
    chmods.push_back(m);
    return 0;
  };
  ScopedFileSystemOps scoped(seam.ops);
  RecordingHost host;
  // In place before the transfer starts, because the message about the lock goes to the error
  // stream as well as to the host's log.
  CaptureStderr err;
  auto r = safe_transfer_file(host, src, dst);
  const std::string errors = err.text();
  // Success, although the source is still there: the copy is verified, committed and in the
  // manifest, so what failed is only the tidying up.
  EXPECT_EQ(r, (TransferResult{true, dst}));
  EXPECT_EQ(read_file(src), "keep me");
  EXPECT_EQ(read_file(dst), "keep me");
  // The owner-write bit only, never 0666.
  EXPECT_EQ(chmods, (std::vector<mode_t>{0644, 0644, 0644}));
  // Written as products on purpose. The values are compared exactly, and 0.3 * 3 in floating point
  // is slightly less than the literal 0.9.
  EXPECT_EQ(seam.sleeps, (std::vector<double>{0.3 * 1, 0.3 * 2, 0.3 * 3}));
  ASSERT_EQ(host.manifest.size(), 1u);
  // The line is written before the removal is tried: the source that stays is identical to its
  // copy, which the undo recognises.
  EXPECT_EQ(host.manifest[0], (ManifestLine{src, dst, "moved_atomic", false}));
  EXPECT_EQ(host.logs, std::vector<std::string>{"⚠️ [SOURCE LOCKED] Copied safely, could not remove locked source "
                                                "'locked.jpg': [Errno 13] Permission denied"});
  EXPECT_NE(errors.find("[SOURCE DELETE LOCK] Locked source 'locked.jpg': [Errno 13] Permission denied\n"),
            std::string::npos);
  EXPECT_TRUE(host.skipped.empty());
}

TEST(SafeTransfer, ReadOnlySourceOfAMoveIsRemovedAfterGainingOwnerWrite) {
  TempDir dir;
  write_file(dir / "ro.jpg", "ro");
  const std::string src = (dir / "ro.jpg").string();
  ::chmod(src.c_str(), 0400);
  Seam seam;
  auto real_unlink = seam.ops.unlink;
  auto real_chmod = seam.ops.chmod;
  bool writable = false;
  std::vector<mode_t> chmods;
  // Removal is refused until the owner-write bit is set.
  seam.ops.unlink = [&](const std::string& p) { return (p == src && !writable) ? EPERM : real_unlink(p); };
  seam.ops.chmod = [&](const std::string& p, mode_t m) {
    chmods.push_back(m);
    // Follows the mode just set, so the next removal goes through only if the change really gave
    // the owner the right to write.
    writable = (m & S_IWUSR) != 0;
    return real_chmod(p, m);
  };
  ScopedFileSystemOps scoped(seam.ops);
  RecordingHost host;
  auto r = safe_transfer_file(host, src, (dir / "out/ro.jpg").string());
  EXPECT_TRUE(r.first);
  EXPECT_FALSE(fs::exists(src));
  // One change was enough: 0400 with the owner's write bit is 0600, and the other bits stay as
  // they were.
  EXPECT_EQ(chmods, (std::vector<mode_t>{0600}));
  ASSERT_EQ(host.manifest.size(), 1u);
  EXPECT_EQ(host.manifest[0].action, "moved_atomic");
}

TEST(SafeTransfer, MissingSourceFailsBeforeCopyingWithoutAReportRow) {
  TempDir dir;
  RecordingHost host;
  const std::string src = (dir / "gone.jpg").string();
  auto r = safe_transfer_file(host, src, (dir / "out/gone.jpg").string());
  // The failure comes from asking for the source's metadata, so there was no copy attempt to
  // retry, and the committed name is empty as in other failures.
  EXPECT_EQ(r, (TransferResult{false, ""}));
  EXPECT_EQ(host.logs, std::vector<std::string>{"✖ [I/O ERROR] Failed to access metadata for '" + src +
                                                "': [Errno 2] No such file or directory"});
  EXPECT_TRUE(host.skipped.empty());
}

TEST(SafeTransfer, DestinationFolderThatCannotBeMade) {
  TempDir dir;
  write_file(dir / "a.jpg", "x");
  write_file(dir / "file", "not a folder");
  RecordingHost host;
  // A regular file stands where a parent folder is needed, so making file/sub fails with ENOTDIR
  // (20). The message names the folder that could not be made and not the file being moved.
  auto r = safe_transfer_file(host, (dir / "a.jpg").string(), (dir / "file/sub/a.jpg").string());
  EXPECT_EQ(r, (TransferResult{false, ""}));
  ASSERT_EQ(host.logs.size(), 1u);
  EXPECT_EQ(host.logs[0], "✖ [I/O ERROR] Could not create destination directory '" + (dir / "file/sub").string() +
                              "': [Errno 20] Not a directory");
}

TEST(SafeTransfer, KnownDigestIsComparedAsExactText) {
  TempDir dir;
  write_file(dir / "a.jpg", "abc");
  const std::string digest = calc_sha256((dir / "a.jpg").string());
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  RecordingHost host;
  // The upper-case text stands for the same digest, yet the transfer has to refuse it. Callers
  // must therefore pass the digest in the form that calc_sha256 returns.
  auto r = safe_transfer_file(host, (dir / "a.jpg").string(), (dir / "u.jpg").string(), true, upper);
  EXPECT_FALSE(r.first);
  EXPECT_FALSE(fs::exists(dir / "u.jpg"));
  // The same file with the digest as it was calculated goes through, which shows that the letter
  // case alone caused the refusal.
  r = safe_transfer_file(host, (dir / "a.jpg").string(), (dir / "l.jpg").string(), true, digest);
  EXPECT_TRUE(r.first);
}

TEST(SafeTransfer, LeftoverStagingFileOfThisThreadIsRemovedFirst) {
  TempDir dir;
  write_file(dir / "a.jpg", "fresh");
  const std::string dst = (dir / "out/b.jpg").string();
  // The name depends on the process and thread that ask, so this has to run on the thread that
  // does the transfer. Worked out on another thread it would be another name, and the leftover
  // would never be met.
  const std::string staging = staging_path_for(dst);
  write_file(staging, "stale leftover");
  RecordingHost host;
  auto r = safe_transfer_file(host, (dir / "a.jpg").string(), dst, true);
  EXPECT_TRUE(r.first);
  // Fresh content alone: nothing of the longer leftover may remain behind the shorter new bytes.
  EXPECT_EQ(read_file(dst), "fresh");
  EXPECT_FALSE(fs::exists(staging));
}

TEST(SafeTransfer, UnexpectedFaultIsALogicErrorWithoutRetry) {
  TempDir dir;
  write_file(dir / "a.jpg", "x");
  Seam seam;
  int opens = 0;
  // The return type is spelled out because the body only throws: it would be deduced as void,
  // which does not fit a call that returns an int.
  seam.ops.open = [&](const std::string&, int, mode_t) -> int {
    ++opens;
    throw std::logic_error("broken invariant");
  };
  ScopedFileSystemOps scoped(seam.ops);
  RecordingHost host;
  auto r = safe_transfer_file(host, (dir / "a.jpg").string(), (dir / "b.jpg").string());
  EXPECT_FALSE(r.first);
  // A single open shows that an exception is not treated like an input or output error, which
  // would have been tried three times.
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(host.logs, std::vector<std::string>{"✖ [LOGIC ERROR] Unexpected failure transferring '" +
                                                (dir / "a.jpg").string() + "': broken invariant"});
  EXPECT_TRUE(host.skipped.empty());
}

TEST(SafeTransfer, TwoThreadsAndAnOutsideWriterRacingForOneName) {
  TempDir dir;
  write_file(dir / "one.jpg", "thread one");
  write_file(dir / "two.jpg", "thread two");
  const std::string dst = (dir / "out/x.jpg").string();
  fs::create_directories(dir / "out");
  Seam seam;
  auto real_rename = seam.ops.rename_no_replace;
  std::atomic<bool> planted{false};
  // Holds each thread at the stat of its staging file until the other has got there too. The
  // barrier starts afresh after each pair, so both threads must make this call equally often: one
  // that failed earlier would leave the other waiting.
  std::barrier both(2);
  auto real_stat = seam.ops.stat;
  seam.ops.stat = [&](const std::string& p, struct stat* st) {
    // Both threads finish their copy before either commits: each chose x.jpg without the lock.
    if (is_staging(p)) both.arrive_and_wait();
    return real_stat(p, st);
  };
  seam.ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    // The exchange returns the old value, so exactly one of the two threads sees false and plants
    // the file, even if both arrive together.
    if (!planted.exchange(true)) write_file(to, "outside writer");
    return real_rename(from, to);
  };
  // Installed once, and both threads started below go through the replaced calls.
  ScopedFileSystemOps scoped(seam.ops);
  RecordingHost host;
  // Each thread writes a result of its own, and they are read only after both joins, so they need
  // no lock.
  TransferResult r1, r2;
  std::thread t1([&] { r1 = safe_transfer_file(host, (dir / "one.jpg").string(), dst, true); });
  std::thread t2([&] { r2 = safe_transfer_file(host, (dir / "two.jpg").string(), dst, true); });
  t1.join();
  t2.join();
  EXPECT_TRUE(r1.first);
  EXPECT_TRUE(r2.first);
  EXPECT_NE(r1.second, r2.second);
  EXPECT_EQ(folder_names(dir / "out").size(), 3u);
  // Which thread gets which suffix depends on timing, so the contents are compared without regard
  // to names. The results then tie each name to its thread.
  std::multiset<std::string> contents;
  for (const auto& name : folder_names(dir / "out")) contents.insert(read_file(dir / "out" / name));
  EXPECT_EQ(contents, (std::multiset<std::string>{"outside writer", "thread one", "thread two"}));
  EXPECT_EQ(read_file(r1.second), "thread one");
  EXPECT_EQ(read_file(r2.second), "thread two");
  EXPECT_EQ(read_file(dst), "outside writer");
}

// ---- A source that changes after its copy was read: a move keeps it, with its new bytes. ----

// Puts a new file with `bytes` in place of `path` by a rename, as a sync tool does.
void replace_by_rename(const std::string& path, const std::string& bytes) {
  // The temporary file is in the same folder and so on the same file system, which a rename
  // requires. Afterwards the path names a different inode, while a descriptor opened earlier still
  // reads the old file.
  test::write_file(path + ".sync", bytes);
  ASSERT_EQ(::rename((path + ".sync").c_str(), path.c_str()), 0);
}

// Three ways a file can become a different version: written over with a newer date, written over
// with its old times restored, and exchanged for another inode. A check that looked at the
// modification time alone would miss the second.
enum class Change { dated_later, times_put_back, by_rename };

void change_file(const std::string& path, const std::string& bytes, Change how) {
  if (how == Change::by_rename) {
    replace_by_rename(path, bytes);
  } else {
    // Keeps the inode and changes the bytes in it. Restoring the times covers access and
    // modification time; the change time is set by the kernel and cannot be put back that way.
    test::rewrite_in_place(path, bytes, how == Change::times_put_back);
  }
}

struct ChangeRow {
  const char* name;
  Change how;
};

class SafeTransferChangedSource : public ::testing::TestWithParam<ChangeRow> {};

// The change comes after the line is written and before the source goes: the verified copy of
// the bytes read stays, the source stays with its new bytes.
TEST_P(SafeTransferChangedSource, StaysWithItsNewBytesBesideTheVerifiedCopyOfTheBytesRead) {
  const ChangeRow row = GetParam();
  TempDir dir;
  const std::string old_bytes = random_bytes(300000, 21);
  // As long as the old version, so the size gives no hint that the file has changed.
  const std::string new_bytes = random_bytes(300000, 22);
  write_file(dir / "in/song.mp3", old_bytes);
  const std::string src = (dir / "in/song.mp3").string();
  const std::string dst = (dir / "out/song.mp3").string();
  bool changed = false;
  RecordingHost host;
  // Used here for its timing, not for a fault: it runs when the line is written, changes the
  // source the first time and returns false so that the line is accepted.
  host.journal_fault = [&] {
    if (!changed) {
      changed = true;
      change_file(src, new_bytes, row.how);
    }
    return false;
  };
  const auto r = safe_transfer_file(host, src, dst);
  EXPECT_TRUE(changed);
  // The copy is in the library, yet the call reports failure, because a move that keeps its source
  // has not done what was asked.
  EXPECT_EQ(r, (TransferResult{false, ""})) << "a kept source is not a success";
  EXPECT_EQ(read_file(src), new_bytes);
  EXPECT_EQ(read_file(dst), old_bytes);
  // The move's line stays: its undo puts the copy back beside the changed source.
  ASSERT_EQ(host.manifest.size(), 1u);
  EXPECT_EQ(host.manifest[0], (ManifestLine{src, dst, "moved_atomic", false}));
  ASSERT_EQ(host.logs.size(), 1u);
  EXPECT_TRUE(host.logs[0].starts_with("✖ [SOURCE CHANGED] '" + src + "' changed while it was moved")) << host.logs[0];
  EXPECT_EQ(folder_names(dir / "out"), std::vector<std::string>{"song.mp3"});
  // Counted once for the run's total, beside the log line, as this file was not moved in its
  // present version.
  EXPECT_EQ(host.not_transferred, 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, SafeTransferChangedSource,
                         ::testing::Values(ChangeRow{"rewritten_in_place", Change::dated_later},
                                           ChangeRow{"rewritten_with_its_times_put_back", Change::times_put_back},
                                           ChangeRow{"replaced_by_a_rename", Change::by_rename}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A source saved while it is copied: never a mixture of two versions. ----

// The reads of the source through the seam: `on_read(k)` runs after the source's k-th read
// (counted from 1 over every copy attempt) returned bytes.
struct SourceReads {
  Seam seam;
  std::string src;
  // Follows the source's descriptor, as in the failure table, so that reading the staging file
  // back is not counted as reading the source.
  int fd = -1;
  int reads = 0;
  int opens = 0;
  std::function<void(int)> on_read;
  explicit SourceReads(std::string path) : src(std::move(path)) {
    auto real_open = seam.ops.open;
    auto real_read = seam.ops.read;
    seam.ops.open = [this, real_open](const std::string& p, int flags, mode_t mode) {
      const int got = real_open(p, flags, mode);
      if (p == src && (flags & O_ACCMODE) == O_RDONLY) {
        fd = got;
        // One open for reading per copy attempt, so this number tells how often the copy was
        // started.
        ++opens;
      } else if (got == fd) {
        // The number now belongs to another file; reads on it must no longer run the callback.
        fd = -1;
      }
      return got;
    };
    seam.ops.read = [this, real_read](int f, void* buf, std::size_t size) {
      const ssize_t n = real_read(f, buf, size);
      // Runs after the bytes are in the caller's buffer, so a change made here affects the next
      // read and not this one. Reads are counted only while a callback is set, and the read that
      // finds the end of the file is left out.
      if (f == fd && n > 0 && on_read) on_read(++reads);
      return n;
    };
  }
};

struct DuringRow {
  const char* name;
  Change how;
  bool copy_only;
};

class SafeTransferRewrittenDuringTheCopy : public ::testing::TestWithParam<DuringRow> {};

// A 20 MiB file is read in three reads; it is saved over (the same size) after the first. The
// copy that read part old, part new bytes is discarded; the copy taken again holds the new
// version whole.
TEST_P(SafeTransferRewrittenDuringTheCopy, TheLibraryGetsOneWholeVersionAndTheLogSaysSo) {
  const DuringRow row = GetParam();
  TempDir dir;
  const std::string old_bytes = random_bytes(20 * 1048576, 31);
  const std::string new_bytes = random_bytes(20 * 1048576, 32);
  write_file(dir / "in/scan.pdf", old_bytes);
  const std::string src = (dir / "in/scan.pdf").string();
  const std::string dst = (dir / "lib/scan.pdf").string();
  SourceReads reads(src);
  reads.on_read = [&](int k) {
    // The count runs on over all attempts, so only the first copy is disturbed and the second
    // reads a file at rest. With by_rename the open descriptor goes on giving the old bytes, but
    // the path no longer names that file, so this copy has to be discarded as well.
    if (k == 1) change_file(src, new_bytes, row.how);
  };
  ScopedFileSystemOps scoped(reads.seam.ops);
  RecordingHost host;

  const auto r = safe_transfer_file(host, src, dst, row.copy_only);

  EXPECT_EQ(r, (TransferResult{true, dst}));
  EXPECT_EQ(reads.opens, 2) << "copied again once";
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 20 MiB each.
  EXPECT_TRUE(read_file(dst) == new_bytes) << "the library holds the new version whole";
  if (row.copy_only) {
    EXPECT_TRUE(read_file(src) == new_bytes);
  } else {
    EXPECT_FALSE(fs::exists(src));
  }
  // The discarded copy left no line behind: journalling comes after a copy has been accepted.
  ASSERT_EQ(host.manifest.size(), 1u);
  EXPECT_EQ(host.manifest[0], (ManifestLine{src, dst, row.copy_only ? "copied" : "moved_atomic", false}));
  EXPECT_EQ(host.logs, std::vector<std::string>{"⚠️ [SOURCE CHANGED] '" + src +
                                                "' changed while it was copied: that copy is discarded and the "
                                                "file is copied again"});
  // The wait before a second copy is the same half second as after an input or output error.
  EXPECT_EQ(reads.seam.sleeps, std::vector<double>{0.5});
  EXPECT_EQ(folder_names(dir / "lib"), std::vector<std::string>{"scan.pdf"});
  EXPECT_EQ(host.not_transferred, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SafeTransferRewrittenDuringTheCopy,
    ::testing::Values(DuringRow{"moved_rewritten_in_place", Change::dated_later, false},
                      DuringRow{"moved_rewritten_with_its_times_put_back", Change::times_put_back, false},
                      DuringRow{"moved_replaced_by_a_rename", Change::by_rename, false},
                      DuringRow{"copied_rewritten_in_place", Change::dated_later, true},
                      DuringRow{"copied_rewritten_with_its_times_put_back", Change::times_put_back, true},
                      DuringRow{"copied_replaced_by_a_rename", Change::by_rename, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A file saved over during every copy: after three copies the file is given up, untouched, and
// counted as not copied; nothing of it is in the library.
TEST(SafeTransfer, ASourceThatKeepsChangingIsNotCopiedAndStays) {
  // Neither a move nor a copy may put a mixture into the library, so both go through the same
  // steps.
  for (const bool copy_only : {false, true}) {
    TempDir dir;
    write_file(dir / "in/a.doc", random_bytes(20 * 1048576, 41));
    const std::string src = (dir / "in/a.doc").string();
    SourceReads reads(src);
    std::string last;
    unsigned seed = 50;
    reads.on_read = [&](int) {
      // The count already includes this read. With three reads to a copy the change comes at reads
      // 1, 4 and 7, whose remainder by 3 is 1, so each of the three attempts is spoilt.
      if (reads.reads % 3 != 1) return;  // after the first read of each copy
      // A new seed each time, so the three versions differ from each other and from the first
      // content; the last one is kept to compare with the source.
      last = random_bytes(20 * 1048576, ++seed);
      test::rewrite_in_place(src, last, true);
    };
    ScopedFileSystemOps scoped(reads.seam.ops);
    RecordingHost host;
    host.profile = "photos";
    const auto r = safe_transfer_file(host, src, (dir / "lib/a.doc").string(), copy_only);
    EXPECT_EQ(r, (TransferResult{false, ""}));
    EXPECT_EQ(reads.opens, 3);
    EXPECT_TRUE(read_file(src) == last) << "the source keeps its newest bytes";
    EXPECT_TRUE(folder_names(dir / "lib").empty()) << "no copy and no staging file";
    EXPECT_TRUE(host.manifest.empty());
    // Two lines saying that the file is copied again, then the one that gives it up.
    ASSERT_EQ(host.logs.size(), 3u);
    EXPECT_EQ(host.logs[2], "✖ [SOURCE CHANGED] '" + src +
                                "' changed while it was copied: it kept changing (3 tries); it is not copied and "
                                "stays where it is, with its new content");
    ASSERT_EQ(host.skipped.size(), 1u);
    EXPECT_EQ(host.skipped[0].reason_code, "io_transfer_error");
    EXPECT_EQ(host.skipped[0].trigger_detail, "read_src: the file changed while it was read");
    EXPECT_EQ(reads.seam.sleeps, (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(host.not_transferred, 1);
  }
}

// A caller's digest describes the version it examined: once that is gone the file is given up at
// once, never copied in its new version under the old digest.
TEST(SafeTransfer, ASourceChangedAfterTheCallerHashedItIsGivenUpAtOnce) {
  TempDir dir;
  const std::string old_bytes = random_bytes(20 * 1048576, 61);
  write_file(dir / "in/p.jpg", old_bytes);
  const std::string src = (dir / "in/p.jpg").string();
  // Calculated before the counting calls are installed, so it adds nothing to the opens and reads
  // checked below.
  const std::string known = calc_sha256(src);
  const std::string new_bytes = random_bytes(20 * 1048576, 62);
  SourceReads reads(src);
  reads.on_read = [&](int k) {
    if (k == 1) test::rewrite_in_place(src, new_bytes, false);
  };
  ScopedFileSystemOps scoped(reads.seam.ops);
  RecordingHost host;
  const auto r = safe_transfer_file(host, src, (dir / "lib/p.jpg").string(), false, known);
  EXPECT_EQ(r, (TransferResult{false, ""}));
  // One open where the same change without a digest leads to two: a second copy could only hold
  // bytes the given digest does not describe.
  EXPECT_EQ(reads.opens, 1);
  EXPECT_TRUE(read_file(src) == new_bytes);
  EXPECT_TRUE(folder_names(dir / "lib").empty());
  ASSERT_EQ(host.logs.size(), 1u);
  EXPECT_TRUE(host.logs[0].starts_with("✖ [SOURCE CHANGED] '" + src +
                                       "' changed while it was copied: it is no longer the file that was examined"))
      << host.logs[0];
  EXPECT_EQ(host.skipped.size(), 1u);
}

// The staged steps the photo ingest uses see the change the same way.
TEST(StagedTransfer, ACopyThatReadTwoVersionsIsNeverStaged) {
  TempDir dir;
  const std::string old_bytes = random_bytes(20 * 1048576, 71);
  const std::string new_bytes = random_bytes(20 * 1048576, 72);
  write_file(dir / "in/v.mov", old_bytes);
  const std::string src = (dir / "in/v.mov").string();
  SourceReads reads(src);
  reads.on_read = [&](int k) {
    if (k == 1) test::rewrite_in_place(src, new_bytes, true);
  };
  ScopedFileSystemOps scoped(reads.seam.ops);
  RecordingHost host;
  std::optional<transfer::StagedFile> staged =
      transfer::stage_verified_copy(host, src, (dir / "lib/v.mov").string(), false, "", "photos");
  ASSERT_TRUE(staged.has_value());
  EXPECT_EQ(reads.opens, 2);
  EXPECT_TRUE(read_file(staged->staging_path) == new_bytes);
  // The digest handed on belongs to the second copy. One kept from the discarded attempt would
  // describe bytes that are not in the staging file.
  EXPECT_EQ(staged->sha, calc_sha256(src));
  // The staged file belongs to the test until it is committed or discarded; here it is discarded,
  // so nothing gets a library name.
  transfer::discard_staged(*staged);
  ASSERT_EQ(host.logs.size(), 1u);
  EXPECT_TRUE(host.logs[0].starts_with("⚠️ [SOURCE CHANGED] '" + src + "' changed while it was copied")) << host.logs[0];
}

// Two copies staged on one thread for one destination would share a staging name, so that the
// later one replaced the earlier one's file (whose commit would then put the later bytes under
// the earlier line). The later copy takes the next name instead, as if the first were committed.
TEST(StagedTransfer, ACopyStagedForADestinationWhoseStagingFileIsHeldTakesTheNextName) {
  TempDir dir;
  write_file(dir / "in/a/IMG_0001.JPG", "the first photo");
  write_file(dir / "in/b/IMG_0001.JPG", "the second photo");
  write_file(dir / "in/c/IMG_0001.JPG", "the third photo");
  const std::string a = (dir / "in/a/IMG_0001.JPG").string();
  const std::string b = (dir / "in/b/IMG_0001.JPG").string();
  const std::string c = (dir / "in/c/IMG_0001.JPG").string();
  const std::string dst = (dir / "lib/IMG_0001.JPG").string();
  RecordingHost host;
  std::optional<transfer::StagedFile> first = transfer::stage_verified_copy(host, a, dst, false, "", "photos");
  // Staged while the first is neither committed nor discarded, so its staging name is still held
  // although dst does not exist yet.
  std::optional<transfer::StagedFile> second = transfer::stage_verified_copy(host, b, dst, false, "", "photos");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->staging_path, second->staging_path);
  // The next name is settled at staging time and not at the commit, so the caller can see it
  // before anything is renamed.
  EXPECT_EQ(second->dst, (dir / "lib/IMG_0001_001.JPG").string());
  EXPECT_EQ(transfer::commit_staged_name(host, *first), dst);
  EXPECT_EQ(transfer::commit_staged_name(host, *second), (dir / "lib/IMG_0001_001.JPG").string());
  EXPECT_EQ(read_file(dst), "the first photo");
  EXPECT_EQ(read_file(dir / "lib/IMG_0001_001.JPG"), "the second photo");
  EXPECT_TRUE(host.logs.empty());
  // A discarded copy gives its staging name back, as a committed one does.
  std::optional<transfer::StagedFile> third =
      transfer::stage_verified_copy(host, c, (dir / "lib/IMG_0002.JPG").string(), false, "", "photos");
  ASSERT_TRUE(third);
  transfer::discard_staged(*third);
  std::optional<transfer::StagedFile> again =
      transfer::stage_verified_copy(host, c, (dir / "lib/IMG_0002.JPG").string(), false, "", "photos");
  ASSERT_TRUE(again);
  // Same thread and same destination, so the same staging name comes out again, which it could not
  // do if the discarded copy still held it.
  EXPECT_EQ(again->staging_path, third->staging_path);
  transfer::discard_staged(*again);
  EXPECT_EQ(folder_names(dir / "lib"), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0001_001.JPG"}));
}

TEST(StagedTransfer, ANameIsKnownInItsNumberedForms) {
  // With ".jpg" this makes 255 bytes, the longest name allowed, so adding "_007" forces the stem
  // to be cut. Merely taking the number off again would not give the wanted name back.
  const std::string long_stem(251, 'x');
  // The question has a direction: is name the wanted one, or that one with a single number added?
  // IMG_0001_001_001.JPG is therefore a form of IMG_0001_001.JPG but not of IMG_0001.JPG, and the
  // bare name is no form of a numbered one. The twenty nines exceed what 64 bits can hold and must
  // be refused, not wrapped round to some other number.
  const struct {
    std::string name, wanted;
    bool is_it;
  } cases[] = {
      {"IMG_0001.JPG", "IMG_0001.JPG", true},
      {"IMG_0001_001.JPG", "IMG_0001.JPG", true},
      {"IMG_0001_1234.JPG", "IMG_0001.JPG", true},
      {"IMG_0001_01.JPG", "IMG_0001.JPG", false},   // collision numbers have three digits at least
      {"IMG_0001_000.JPG", "IMG_0001.JPG", false},  // and start at 1
      {"IMG_0001_001.jpg", "IMG_0001.JPG", false},
      {"IMG_0002_001.JPG", "IMG_0001.JPG", false},
      {"IMG_0001_001_001.JPG", "IMG_0001.JPG", false},
      {"IMG_0001_001_001.JPG", "IMG_0001_001.JPG", true},
      {"IMG_0001.JPG", "IMG_0001_001.JPG", false},
      {"notes_002", "notes", true},
      {"IMG_0001_99999999999999999999.JPG", "IMG_0001.JPG", false},
      // A long stem is shortened to make room for the number.
      {transfer::collision_candidate(long_stem + ".jpg", 7), long_stem + ".jpg", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transfer::is_name_or_collision_of(c.name, c.wanted), c.is_it) << c.name << " of " << c.wanted;
  }
}

// ---- A journal that takes no line: the source stays, the copy goes again, the run stops. ----

TEST(SafeTransfer, AJournalThatTakesNoLineKeepsTheSourceRemovesTheCopyAndStopsTheRun) {
  for (const bool copy_only : {false, true}) {
    TempDir dir;
    write_file(dir / "in/a.flac", "the only copy");
    const std::string src = (dir / "in/a.flac").string();
    RecordingHost host;
    // Returning true makes the host refuse each line, unlike the hook further up that returns
    // false and only uses the moment.
    host.journal_fault = [] { return true; };
    const auto r = safe_transfer_file(host, src, (dir / "out/a.flac").string(), copy_only);
    EXPECT_EQ(r, (TransferResult{false, ""}));
    EXPECT_EQ(read_file(src), "the only copy");
    EXPECT_TRUE(folder_names(dir / "out").empty()) << "no unjournalled file in the library";
    // One stop for the whole run and not just a skipped file, since the next transfer would find
    // the same journal.
    ASSERT_EQ(host.stop_reasons.size(), 1u);
    EXPECT_NE(host.stop_reasons[0].find("The run manifest cannot be written (no space left for the journal)"),
              std::string::npos);
    ASSERT_EQ(host.logs.size(), 1u);
    EXPECT_TRUE(host.logs[0].starts_with("✖ [MANIFEST ERROR] Could not journal '" + src + "'; the source stays."));
  }
}

// ---- A library root that is gone is never made again. ----

TEST(SafeTransfer, ALibraryRootThatIsGoneIsNotMadeAgainAndStopsTheRun) {
  TempDir dir;
  write_file(dir / "in/a.jpg", "keep");
  const std::string src = (dir / "in/a.jpg").string();
  fs::create_directories(dir / "lib");
  RecordingHost host;
  // The root is recorded while the folder exists; later transfers are checked against this record.
  // The host has none unless a test sets it.
  host.root = transfer::library_root_now((dir / "lib").string());
  ASSERT_TRUE(host.root.has_value());
  // Inside the root, while it is there: folders are made as usual.
  EXPECT_TRUE(safe_transfer_file(host, src, (dir / "lib/Kestrix media/2020/a.jpg").string(), true).first);
  // Outside the root nothing changes.
  EXPECT_TRUE(safe_transfer_file(host, src, (dir / "elsewhere/new/a.jpg").string(), true).first);
  EXPECT_TRUE(host.stop_reasons.empty());

  fs::remove_all(dir / "lib");
  // A move this time, where the calls above were copies that left the source in place. It is
  // refused, so the source has to outlive a call that would normally remove it.
  const auto r = safe_transfer_file(host, src, (dir / "lib/Kestrix media/2021/a.jpg").string());
  EXPECT_EQ(r, (TransferResult{false, ""}));
  // Making the destination's parents in the usual way would have created lib again, and the file
  // would have gone into a folder that is not the library.
  EXPECT_FALSE(fs::exists(dir / "lib"));
  EXPECT_EQ(read_file(src), "keep");
  ASSERT_EQ(host.stop_reasons.size(), 1u);
  EXPECT_NE(host.stop_reasons[0].find("'" + (dir / "lib").string() + "' is gone"), std::string::npos);
  EXPECT_EQ(host.logs.back(), "✖ [LIBRARY GONE] " + host.stop_reasons[0]);
}

TEST(SafeTransfer, TheLibraryCopyKeepsTheSourcesPermissionBitsInBothTransfers) {
  // Modes with and without the owner's write bit and the execute bits. A copy that simply took its
  // mode from the process's mask could not match all four.
  for (const mode_t mode : {mode_t{0600}, mode_t{0444}, mode_t{0755}, mode_t{0640}}) {
    for (const bool staged : {false, true}) {
      SCOPED_TRACE(fmt::format("{:o} {}", mode, staged ? "staged" : "one call"));
      TempDir dir;
      write_file(dir / "in/a.jpg", "bytes");
      const std::string src = (dir / "in/a.jpg").string();
      ASSERT_EQ(::chmod(src.c_str(), mode), 0);
      const std::string dst = (dir / "lib/2020/05/a.jpg").string();
      RecordingHost host;
      ASSERT_TRUE(move_file(staged, host, src, dst));
      struct stat st {};
      ASSERT_EQ(::stat(dst.c_str(), &st), 0);
      // The mask keeps the permission bits with the set-id and sticky bits and drops the file
      // type, which st_mode holds as well.
      EXPECT_EQ(st.st_mode & 07777, mode);
      EXPECT_EQ(read_file(dst), "bytes");
    }
  }
}

// The staging file already holds the source's access and modification times and its permission
// bits when it is renamed to its library name (after the read-back that verified it), so that a
// process killed right after the commit leaves a file with the source's times.
TEST(SafeTransfer, AFileGetsItsLibraryNameWithTheSourcesTimesAlreadyOnIt) {
  for (const bool staged : {false, true}) {
    SCOPED_TRACE(staged ? "staged" : "one call");
    TempDir dir;
    write_file(dir / "in/a.jpg", random_bytes(200000, 7));
    const std::string src = (dir / "in/a.jpg").string();
    ASSERT_EQ(::chmod(src.c_str(), 0640), 0);
    // The access time is an hour later than the modification time, so exchanged entries would
    // show.
    const struct timespec times[2] = {{1500003600, 987654321}, {1500000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
    const std::string dst = (dir / "lib/2017/07/a.jpg").string();
    std::vector<struct stat> at_commit;
    Seam seam;
    seam.ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
      struct stat st {};
      // Looks at the staging file in the last moment before it gets its name, when all that a
      // finished library file needs must already be on it. Looking after the transfer could not
      // tell whether the times came before or after the rename.
      if (is_staging(from) && ::stat(from.c_str(), &st) == 0) at_commit.push_back(st);

      return real_file_system_ops().rename_no_replace(from, to);
    };
    ScopedFileSystemOps scoped(seam.ops);
    RecordingHost host;
    ASSERT_TRUE(move_file(staged, host, src, dst));
    ASSERT_EQ(at_commit.size(), 1u);
    const struct stat& st = at_commit[0];
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
    // Reading the copy back can move its access time, so the times have to be set after the
    // verification and before the rename; in the other order this comparison could fail.
    EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec) << "the access time the read-back gave the copy";
    EXPECT_EQ(st.st_atim.tv_nsec, times[0].tv_nsec);
    EXPECT_TRUE(host.logs.empty());
  }
}

TEST(SafeTransfer, ALibraryFolderThatLinksOutIsNeverWrittenThrough) {
  TempDir dir;
  write_file(dir / "in/a.jpg", "keep a");
  write_file(dir / "in/b.jpg", "keep b");
  fs::create_directories(dir / "lib/Kestrix media");
  fs::create_directories(dir / "other/2021");
  // A folder within the library that is really a link to one outside it, so a path that begins
  // with the root can still lead elsewhere.
  fs::create_directory_symlink(dir / "other/2021", dir / "lib/Kestrix media/2021");
  RecordingHost host;
  host.root = transfer::library_root_now((dir / "lib").string());
  const std::string folder = (dir / "lib/Kestrix media/2021").string();
  // The first destination lies directly in the linked folder, the second in folders below it that
  // do not exist. In the second case making the folders would already write through the link.
  for (const char* to : {"lib/Kestrix media/2021/a.jpg", "lib/Kestrix media/2021/05/new/a.jpg"}) {
    SCOPED_TRACE(to);
    const auto r = safe_transfer_file(host, (dir / "in/a.jpg").string(), (dir / to).string());
    EXPECT_EQ(r, (TransferResult{false, ""}));
  }
  // Covers the subfolders as well as the file, since neither 05 nor new may have been made there.
  EXPECT_TRUE(fs::is_empty(dir / "other/2021"));
  EXPECT_EQ(read_file(dir / "in/a.jpg"), "keep a");
  EXPECT_TRUE(host.manifest.empty());
  ASSERT_EQ(host.skipped.size(), 2u);
  EXPECT_EQ(host.skipped[0].reason_code, "library_folder_link_out");
  EXPECT_EQ(host.skipped[0].path, (dir / "in/a.jpg").string());
  ASSERT_FALSE(host.logs.empty());
  // A search backwards from position 0 can match only at the very start, so this tests a prefix
  // without looking through the rest of the line.
  EXPECT_EQ(host.logs[0].rfind("\u2716 [LIBRARY LINK REFUSED] The library folder '" + folder + "' is a link", 0), 0u)
      << host.logs[0];
  EXPECT_TRUE(host.stop_reasons.empty()) << "the run goes on with the other files";
  // A folder of the library that is a real folder still takes files.
  EXPECT_TRUE(safe_transfer_file(host, (dir / "in/b.jpg").string(), (dir / "lib/Kestrix media/2020/b.jpg").string()).first);
}

TEST(SafeTransfer, ALibraryDriveTakenOffItsMountPointIsNotWrittenIntoTheEmptyMountPoint) {
  TempDir dir;
  write_file(dir / "in/a.jpg", "keep");
  const std::string src = (dir / "in/a.jpg").string();
  const fs::path lib = dir / "mnt";
  fs::create_directories(lib);
  // A small file system in memory plays the part of the library drive. A process that may not
  // mount skips the test at this point.
  if (::mount("kestrix-lib", lib.c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "mounting needs root";
  RecordingHost host;
  // Recorded while the drive is mounted. After the unmount the same path still exists, so asking
  // only whether the folder is there would not notice that the library is gone.
  host.root = transfer::library_root_now(lib.string());
  ASSERT_TRUE(host.root.has_value());
  EXPECT_TRUE(safe_transfer_file(host, src, (lib / "Kestrix media/2020/a.jpg").string(), true).first);
  // MNT_DETACH takes the mount out of the folder tree at once, even if something still has a file
  // open on it.
  ASSERT_EQ(::umount2(lib.c_str(), MNT_DETACH), 0);
  // The mount point is an empty folder of the system disk now: nothing goes in.
  const auto r = safe_transfer_file(host, src, (lib / "Kestrix media/2020/a.jpg").string());
  EXPECT_EQ(r, (TransferResult{false, ""}));
  EXPECT_TRUE(folder_names(lib).empty());
  EXPECT_EQ(read_file(src), "keep");
  // An absent drive concerns all files to come, so the run is stopped, while a linked folder only
  // skips the files meant for it.
  EXPECT_EQ(host.stop_reasons.size(), 1u);
}

// ---- A process killed mid-transfer: no file is lost; a line is written before the copy takes its
// name, so a library file always has its line. ----

struct KillRow {
  const char* stage;
  bool source_left;
  bool final_present;
  bool staging_left;
  bool journalled;
};

class SafeTransferKilled : public ::testing::TestWithParam<KillRow> {};

TEST_P(SafeTransferKilled, StateAfterTheKill) {
  TempDir dir;
  const std::string content = random_bytes(5 * 1048576 + 3, 4);
  write_file(dir / "in/k.jpg", content);
  const std::string src = (dir / "in/k.jpg").string();
  const std::string dst = (dir / "out/k.jpg").string();
  // The line has to outlast the killed process, so the helper writes it to a file; what a
  // recording host keeps in memory would be gone with it.
  const std::string journal = (dir / "journal.txt").string();
  const std::string digest = calc_sha256(src);

  platform::RunOptions options;
  options.timeout = std::chrono::milliseconds(60000);
  // The helper is told the stage and ends by SIGKILL there. That signal cannot be caught, so no
  // destructor or other tidying runs, and the folder shows the state at that moment.
  platform::RunResult run = platform::run({KESTRIX_TRANSFER_KILL_HELPER, src, dst, GetParam().stage, journal}, options);
  ASSERT_TRUE(run.status.has_value());
  EXPECT_TRUE(run.status->signaled);
  EXPECT_EQ(run.status->signal, SIGKILL);

  EXPECT_EQ(fs::exists(src), GetParam().source_left);
  if (GetParam().source_left) {
    // Whatever is present must be whole as well: both names are checked by digest, so a truncated
    // file would not pass for a kept one.
    EXPECT_EQ(calc_sha256(src), digest);
  }
  EXPECT_EQ(fs::exists(dst), GetParam().final_present);
  if (GetParam().final_present) {
    EXPECT_EQ(calc_sha256(dst), digest);
  }
  std::vector<std::string> left = folder_names(dir / "out");
  std::size_t staging = std::count_if(left.begin(), left.end(), is_staging);
  EXPECT_EQ(staging, GetParam().staging_left ? 1u : 0u);
  EXPECT_EQ(fs::exists(journal), GetParam().journalled);
  if (GetParam().journalled) {
    EXPECT_EQ(read_file(journal), "moved_atomic\t" + src + "\t" + dst + "\n");
  }
}

// A line alone does not prove that the file arrived: before_commit and after_journal have the line
// and a staging file but no final name, and the source is still there. At while_copied_again the
// first copy is discarded already, so only the source is left and nothing is journalled.
INSTANTIATE_TEST_SUITE_P(Stages, SafeTransferKilled,
                         ::testing::Values(KillRow{"before_commit", true, false, true, true},
                                           KillRow{"after_commit", true, true, false, true},
                                           KillRow{"after_journal", true, false, true, true},
                                           KillRow{"after_source_removal", false, true, false, true},
                                           KillRow{"while_copied_again", true, false, false, false}),
                         [](const auto& info) { return std::string(info.param.stage); });

}  // namespace
}  // namespace kestrix

namespace kestrix::transfer {
namespace {

// A commit's line cannot be written without the whole digest of what it puts in place: without one
// nothing is journalled, the run is stopped and the caller renames nothing.
TEST(JournalBeforeCommit, ALineWithoutAWholeDigestIsNotWrittenAndNothingIsCommitted) {
  // Three ways to be incomplete: no digest, one of 16 characters where a SHA-256 in hex has 64,
  // and a whole digest with a negative size.
  for (const CopiedBytes& bytes : {CopiedBytes{10, ""}, CopiedBytes{10, std::string(16, 'a')}, CopiedBytes{-1, std::string(64, 'a')}}) {
    // Labels the failing case by the length of its digest: 0, 16 or 64.
    SCOPED_TRACE(bytes.sha256.size());
    test::RecordingFileHost host;
    // The false result is what tells the caller not to rename. These paths need not exist, as the
    // refusal rests on the size and digest handed in.
    EXPECT_FALSE(journal_before_commit(host, "/card/a.jpg", "/lib/a.jpg", "moved_atomic", false, bytes));
    EXPECT_TRUE(host.entries_written.empty());
    EXPECT_EQ(host.stop_reasons.size(), 1u);
    ASSERT_EQ(host.logs.size(), 1u);
    EXPECT_NE(host.logs[0].find("[MANIFEST ERROR]"), std::string::npos) << host.logs[0];
  }
  // A fresh host and complete values with the other arguments unchanged, so the refusals above can
  // only come from the size or the digest.
  test::RecordingFileHost host;
  EXPECT_TRUE(journal_before_commit(host, "/card/a.jpg", "/lib/a.jpg", "moved_atomic", false,
                                    CopiedBytes{10, std::string(64, 'a')}));
  ASSERT_EQ(host.entries_written.size(), 1u);
  EXPECT_EQ(host.entries_written[0].bytes.size(), 10);
  EXPECT_EQ(host.entries_written[0].bytes.sha256(), std::string(64, 'a'));
}

}  // namespace
}  // namespace kestrix::transfer
