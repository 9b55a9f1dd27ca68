/*
 * Copies files inside temporary folders and checks the bytes, the digests, the file modes and what
 * is left behind after a failure. Several tests take the real table of file system calls, wrap
 * some entries to watch or break them, and install the table with ScopedFileSystemOps for the
 * length of a scope. The wrappers tell the source from the new file by its path at open and by its
 * descriptor at read. The later tests compare file status before and after a change, which is how
 * a write during a copy is noticed.
 */
#include "kestrix/io_atomic/files/verified_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "support/rewrite_in_place.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// The same seed gives the same bytes on every run, because the standard fixes the output of
// mt19937; different seeds give the tests different content of equal size.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// The method is used for the copy and again for the digests that the test reads back. The sizes 0
// and 1 are the edges; 20 MiB + 4097 ends one byte past a 4096-byte page, so the last piece is
// neither a full buffer nor a whole number of pages.
struct SizeCase {
  std::size_t size;
  ReadBack method;
};

class VerifiedCopySizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(VerifiedCopySizes, CopiesEveryByteAndReportsTheSourceDigest) {
  TempDir dir;
  const std::string content = random_bytes(GetParam().size, 7);
  write_file(dir / "src.bin", content);
  const std::string src = (dir / "src.bin").string();
  const std::string dst = (dir / "dst.bin").string();

  VerifiedCopyResult r = verified_copy(src, dst, 1048576, GetParam().method);

  EXPECT_EQ(r.bytes, static_cast<std::int64_t>(content.size()));
  // The digest reported by the copy is compared with one computed separately from the source, and
  // further down with one read back from the new file, so the three must agree.
  EXPECT_EQ(r.sha256, calc_sha256(src));
  EXPECT_EQ(read_file(dst), content);
  EXPECT_EQ(read_file(src), content);
  EXPECT_EQ(device_sha256(dst, GetParam().method), r.sha256);
  EXPECT_EQ(device_head_tail_sha256(dst, GetParam().method), calc_head_tail_hash_16mb(dst));
}

// Empty, one byte, several buffers with a short last one, and over 32 MiB (head-and-tail form
// with a tail that starts off a page boundary).
INSTANTIATE_TEST_SUITE_P(Sizes, VerifiedCopySizes,
                         ::testing::Values(SizeCase{0, ReadBack::drop_cache}, SizeCase{1, ReadBack::direct},
                                           SizeCase{20 * 1048576 + 4097, ReadBack::drop_cache},
                                           SizeCase{20 * 1048576 + 4097, ReadBack::direct},
                                           SizeCase{33554432 + 12345, ReadBack::drop_cache},
                                           SizeCase{33554432 + 12345, ReadBack::direct}));

TEST(VerifiedCopy, NeverOpensAnExistingEntryOrFollowsALink) {
  TempDir dir;
  write_file(dir / "src.bin", "new bytes");
  write_file(dir / "taken.bin", "someone else's file");
  write_file(dir / "target.bin", "link target");
  fs::create_symlink(dir / "target.bin", dir / "link.bin");

  // Both names already exist, one as a file and one as a link to a file. The copy must fail while
  // opening the destination, before a byte is written, and the checks after the loop show that the
  // file, the link and the link's target are unchanged.
  for (const char* name : {"taken.bin", "link.bin"}) {
    try {
      verified_copy((dir / "src.bin").string(), (dir / name).string());
      ADD_FAILURE() << name << " was written";
    } catch (const CopyStepError& e) {
      EXPECT_EQ(e.stage(), CopyStage::open_dst);
      EXPECT_EQ(e.error_number(), EEXIST);
    }
  }
  EXPECT_EQ(read_file(dir / "taken.bin"), "someone else's file");
  EXPECT_EQ(read_file(dir / "target.bin"), "link target");
  EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
}

TEST(VerifiedCopy, NewFileGetsTheRequestedModeLessTheUmask) {
  TempDir dir;
  write_file(dir / "src.bin", "x");
  // The umask belongs to the whole process, so it is fixed for the two copies and put back before
  // the first assertion that could leave the test.
  mode_t old = ::umask(022);
  verified_copy((dir / "src.bin").string(), (dir / "a.bin").string());
  verified_copy((dir / "src.bin").string(), (dir / "b.bin").string(), 1048576, ReadBack::drop_cache, 0600);
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a.bin").c_str(), &st), 0);
  // The mask 07777 drops the file type bits and keeps the permission bits. A umask of 022 takes
  // nothing from 0600, so the second file keeps exactly the mode it asked for.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat((dir / "b.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(VerifiedCopy, ReadsTheSourceOnceInLargeBuffers) {
  TempDir dir;
  // Three smallest buffers and five bytes more, so the size is not a multiple of that buffer.
  const std::string content = random_bytes(3 * VERIFIED_COPY_MIN_BUFFER + 5, 3);
  write_file(dir / "src.bin", content);
  const std::string src = (dir / "src.bin").string();
  FileSystemOps ops = real_file_system_ops();
  int src_fd = -1;
  std::int64_t src_bytes = 0;
  std::set<std::size_t> sizes;
  // The real functions are copied out before the entries are replaced; a wrapper that called
  // through ops would call itself.
  auto real_open = ops.open;
  auto real_read = ops.read;
  ops.open = [&](const std::string& p, int flags, mode_t mode) {
    int fd = real_open(p, flags, mode);
    if (p == src) {
      src_fd = fd;
    } else if (fd == src_fd) {
      src_fd = -1;  // the source was closed and its number reused
    }
    return fd;
  };
  ops.read = [&](int fd, void* buf, std::size_t n) {
    ssize_t got = real_read(fd, buf, n);
    if (fd == src_fd) {
      src_bytes += got;
      // Records the size asked for, not the size received, so the short last read and the
      // end-of-file read must also ask for the full buffer to keep the set at one value.
      sizes.insert(n);
      // The buffer has to start on a 4096-byte boundary.
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buf) % 4096, 0u);
    }
    return got;
  };
  // Declared after the locals that the wrappers capture by reference, so it is destroyed first,
  // while those locals still exist.
  ScopedFileSystemOps scoped(ops);
  verified_copy(src, (dir / "dst.bin").string());
  // A second pass over the source would double this count.
  EXPECT_EQ(src_bytes, static_cast<std::int64_t>(content.size()));
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_GE(*sizes.begin(), VERIFIED_COPY_MIN_BUFFER);
}

// A row names the step that breaks and the errno it breaks with. An err of 0 marks the two verify
// steps, where the calls succeed but the result does not match.
struct FaultCase {
  const char* name;
  CopyStage stage;
  int err;
};

class VerifiedCopyFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(VerifiedCopyFaults, FailureRemovesTheNewFileAndLeavesTheSource) {
  TempDir dir;
  const std::string content = random_bytes(100000, 5);
  write_file(dir / "src.bin", content);
  const std::string src = (dir / "src.bin").string();
  const std::string dst = (dir / "dst.bin").string();
  const FaultCase fc = GetParam();
  FileSystemOps ops = real_file_system_ops();
  auto real_read = ops.read;
  auto real_open = ops.open;
  auto real_stat = ops.stat;
  int src_fd = -1;
  // The error conventions differ between entries: open and read return the errno negated, since
  // their normal results are not negative, while write_all and fsync return the errno itself.
  ops.open = [&](const std::string& p, int flags, mode_t mode) {
    if (fc.stage == CopyStage::open_src && p == src) return -fc.err;
    int fd = real_open(p, flags, mode);
    if (p == src) {
      src_fd = fd;
    } else if (fd == src_fd) {
      src_fd = -1;  // the source was closed and its number reused
    }
    return fd;
  };
  ops.read = [&](int fd, void* buf, std::size_t n) -> ssize_t {
    if (fc.stage == CopyStage::read_src && fd == src_fd) return -fc.err;
    ssize_t got = real_read(fd, buf, n);
    // The read-back sees one flipped bit.
    if (fc.stage == CopyStage::verify_hash && fd != src_fd && got > 0) static_cast<char*>(buf)[0] ^= 1;
    return got;
  };
  ops.write_all = [&](int fd, std::string_view data) {
    if (fc.stage == CopyStage::write_dst) return fc.err;
    return real_file_system_ops().write_all(fd, data);
  };
  ops.fsync = [&](int fd) { return fc.stage == CopyStage::fsync_dst ? fc.err : real_file_system_ops().fsync(fd); };
  // Only the size reported for the new file is made one byte short, which is enough to fail the
  // size check while the data on disk is right.
  ops.stat = [&](const std::string& p, struct stat* st) {
    int r = real_stat(p, st);
    if (fc.stage == CopyStage::verify_size && p == dst) st->st_size -= 1;
    return r;
  };
  ScopedFileSystemOps scoped(ops);
  try {
    verified_copy(src, dst);
    ADD_FAILURE() << "no failure";
  } catch (const CopyStepError& e) {
    // The stage must be the one that was broken, so a fault noticed only by a later step fails the
    // test.
    EXPECT_EQ(e.stage(), fc.stage) << e.what();
    if (fc.err != 0) {
      EXPECT_EQ(e.error_number(), fc.err);
    }
  }
  // Holds for every row: when the source cannot be opened no new file may appear, and in the other
  // rows the partly or fully written one must be gone.
  EXPECT_FALSE(fs::exists(dst));
  EXPECT_EQ(read_file(src), content);
}

INSTANTIATE_TEST_SUITE_P(Steps, VerifiedCopyFaults,
                         ::testing::Values(FaultCase{"open_src", CopyStage::open_src, EINVAL},
                                           FaultCase{"read_src", CopyStage::read_src, EIO},
                                           FaultCase{"write_dst", CopyStage::write_dst, ENOSPC},
                                           FaultCase{"fsync_dst", CopyStage::fsync_dst, EIO},
                                           FaultCase{"verify_size", CopyStage::verify_size, 0},
                                           FaultCase{"verify_hash", CopyStage::verify_hash, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VerifiedCopy, VolumeThatCannotForceWritesIsTolerated) {
  TempDir dir;
  write_file(dir / "src.bin", "abc");
  FileSystemOps ops = real_file_system_ops();
  // EINVAL from fsync means that the file does not support syncing, and the copy goes on. EIO from
  // the same call is a real failure, as the fsync_dst row above shows.
  ops.fsync = [](int) { return EINVAL; };
  ScopedFileSystemOps scoped(ops);
  VerifiedCopyResult r = verified_copy((dir / "src.bin").string(), (dir / "dst.bin").string());
  EXPECT_EQ(r.bytes, 3);
  EXPECT_EQ(read_file(dir / "dst.bin"), "abc");
}

// The states a file is in after the changes that programs make to it: only an untouched file is
// the file that was read. A same-size rewrite whose times are put back leaves only its
// status-change time moved.
TEST(SameFileState, OnlyTheUntouchedFileIsTheFileThatWasRead) {
  TempDir dir;
  const std::string path = (dir / "song.flac").string();
  const std::string bytes = random_bytes(4096, 3);
  auto status = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st;
  };
  // Reading must count as no change, so the access time cannot be part of the comparison. In the
  // rename row the bytes and size are equal, but both files exist until the rename, so the new one
  // has another inode number.
  const struct {
    const char* name;
    std::function<void()> change;
    bool same;
  } rows[] = {
      {"untouched", [] {}, true},
      {"read", [&] { static_cast<void>(read_file(path)); }, true},
      {"rewritten_dated_later", [&] { test::rewrite_in_place(path, random_bytes(4096, 4), false); }, false},
      {"rewritten_with_its_times_put_back", [&] { test::rewrite_in_place(path, random_bytes(4096, 5), true); }, false},
      {"grown", [&] { write_file(path, bytes + "x"); }, false},
      {"replaced_by_a_rename",
       [&] {
         write_file(path + ".new", bytes);
         fs::rename(path + ".new", path);
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from the same content, and the first status is taken after this write, so
    // the write itself is not seen as a change.
    write_file(path, bytes);
    const struct stat before = status();
    row.change();
    EXPECT_EQ(same_file_state(before, status()), row.same);
  }
}

TEST(VerifiedCopy, TheDescriptorsStatusAfterTheLastReadShowsAWriteDuringTheCopy) {
  TempDir dir;
  const std::string src = (dir / "a.bin").string();
  write_file(src, random_bytes(20 * 1048576, 6));
  FileSystemOps ops = real_file_system_ops();
  const auto real_read = ops.read;
  bool written = false;
  ops.read = [&](int fd, void* buf, std::size_t size) {
    const ssize_t n = real_read(fd, buf, size);
    // The rewrite happens once, right after the first read that returns data, while the copy is
    // still under way. It keeps the size and puts the times back, so neither of them gives it
    // away.
    if (n > 0 && !written) {
      written = true;
      test::rewrite_in_place(src, random_bytes(20 * 1048576, 7), true);
    }
    return n;
  };
  // Declared outside the block so that the real calls are back in place before the result is
  // examined.
  CopyToNewResult copied;
  {
    ScopedFileSystemOps scoped(ops);
    copied = copy_to_new_file(src, (dir / "b.bin").string(), CopyToNewOptions{});
  }
  EXPECT_TRUE(written);
  // The two statuses held in the result already differ, and copy_read_one_version must come to the
  // same answer.
  EXPECT_FALSE(same_file_state(copied.source_stat, copied.source_stat_after));
  EXPECT_FALSE(copy_read_one_version(src, copied));
  // Untouched, the copy read one version.
  const CopyToNewResult calm = copy_to_new_file(src, (dir / "c.bin").string(), CopyToNewOptions{});
  EXPECT_TRUE(copy_read_one_version(src, calm));
}

TEST(VerifiedCopy, StageNames) {
  EXPECT_EQ(copy_stage_name(CopyStage::open_src), "open_src");
  EXPECT_EQ(copy_stage_name(CopyStage::fsync_dst), "fsync_dst");
  EXPECT_EQ(copy_stage_name(CopyStage::verify_hash), "verify_hash");
}

}  // namespace
}  // namespace kestrix
