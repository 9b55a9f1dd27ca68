/*
 * Checks the file digests: full SHA-256, the head and tail digest for large files, the MD5 of the
 * first 8 KiB, and the SHA-256 that comes with its descriptor's status. Content comes from
 * pattern(), so the expected values can be fixed texts. Failures show as an empty result, plus,
 * for some of them, one exact line on standard error. Changes during a read are staged by
 * replacing one call in a copy of the real FileSystemOps and installing that copy with
 * ScopedFileSystemOps.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// Size of the head and of the tail; a file of up to twice this, 33554432 bytes, is hashed whole.
constexpr std::size_t MiB16 = 16777216;

// Deterministic content; the expected digests below were computed with sha256sum and md5sum
// over files holding the same bytes.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // i * 7 alone repeats every 256 bytes, so swapped or repeated blocks would go unnoticed. The
  // second term shifts the values every 2048 bytes: byte 0 is 0, byte 2048 is 13. It comes round
  // after 256 steps, at 512 KiB, which is where i >> 19 adds one. Changing this formula
  // invalidates the fixed digests of non-empty patterns below.
  for (std::uint64_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + (i >> 11) * 13 + (i >> 19)) & 0xFF);
  return s;
}

// An empty file has a real digest; it must stay distinct from the empty text that reports a
// failure.
const char* const kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const char* const kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

}  // namespace

TEST(Hashes, WholeFileDigestsEqualSha256sum) {
  test::TempDir dir;
  struct Case {
    std::size_t size;
    const char* sha256;
  };
  // The sizes cover no data, less than one MiB, a length that is no multiple of a usual block, and
  // both sides of the 32 MiB limit, where the full digest must not change its method.
  const Case cases[] = {
      {0, kEmptySha256},
      {5000, "a6c30353e0c71120e33313dddfe18b4e51f6033b791147fc4705537c08f66cee"},
      {3 * 1048576 + 17, "c34b3ed4587a824c83bed601c04ae70e66daf2174bc1c29142be04eb212ac708"},
      {2 * MiB16, "55b21ba9d563c50afe22a17313065c3e599bbd9d6d854b576ff66f1be75af36c"},
      {2 * MiB16 + 1, "d0b410efc83f43ff8229cc94f213883cee4ceb9c553d3c2afd8bec14d30fac4e"},
  };
  for (const Case& c : cases) {
    fs::path f = dir / ("p" + std::to_string(c.size));
    test::write_file(f, pattern(c.size));
    EXPECT_EQ(calc_sha256(f.string()), c.sha256) << c.size;
    EXPECT_EQ(calc_sha256(f.string(), 4096), c.sha256) << c.size;
    // The block size must not affect the digest. One byte per read is kept to the small files, as
    // the largest would need over 33 million reads; 65537 divides none of the larger sizes, so
    // their last block is always short.
    EXPECT_EQ(calc_sha256(f.string(), c.size <= 5000 ? 1 : 65537), c.sha256) << c.size;
  }
  test::write_file(dir / "abc", "abc");
  EXPECT_EQ(calc_sha256((dir / "abc").string()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hashes, HeadAndTailAtTheThirtyTwoMebibyteBoundary) {
  test::TempDir dir;
  // Up to and including 32 MiB the whole file is hashed.
  fs::path whole = dir / "whole.mp4";
  test::write_file(whole, pattern(2 * MiB16));
  EXPECT_EQ(calc_head_tail_hash_16mb(whole.string()), calc_sha256(whole.string()));

  // One byte more: the first and the last 16 MiB, the byte at offset 16 MiB left out.
  std::string big = pattern(2 * MiB16 + 1);
  fs::path large = dir / "large.mp4";
  test::write_file(large, big);
  fs::path reference = dir / "head_tail.bin";
  // The head covers offsets 0 to 16777215, and the tail starts at 33554433 - 16777216 = 16777217,
  // so just offset 16777216 is missing. Hashing this joined file in full gives the expected value
  // by a separate route.
  test::write_file(reference, big.substr(0, MiB16) + big.substr(big.size() - MiB16));
  const std::string expected = "960620531fba8845904c7529ddd9e94118b80fcd5b5ad02de132cb0950780eb0";
  EXPECT_EQ(calc_sha256(reference.string()), expected);
  EXPECT_EQ(calc_head_tail_hash_16mb(large.string()), expected);
  EXPECT_NE(calc_head_tail_hash_16mb(large.string()), calc_sha256(large.string()));

  // Flipping the one byte left out must not change the digest, which shows that the gap lies
  // exactly there.
  big[MiB16] = static_cast<char>(big[MiB16] ^ 0xFF);
  test::write_file(large, big);
  EXPECT_EQ(calc_head_tail_hash_16mb(large.string()), expected);

  EXPECT_EQ(calc_head_tail_hash_16mb((dir / "empty").string()), "");  // missing yet
  test::write_file(dir / "empty", "");
  // The same path gave empty text while the file was missing; now that it exists with no content,
  // the digest of empty input is due.
  EXPECT_EQ(calc_head_tail_hash_16mb((dir / "empty").string()), kEmptySha256);
}

TEST(Hashes, FilesDifferingOnlyInTheMiddleShareTheHeadAndTailDigest) {
  test::TempDir dir;
  std::string a = pattern(40 * 1048576);
  std::string b = a;
  // In a 40 MiB file the uncovered middle runs from 16 MiB to 24 MiB; one byte in every 4096 is
  // inverted there, 2048 bytes in all.
  for (std::size_t i = MiB16; i < a.size() - MiB16; i += 4096) b[i] = static_cast<char>(~b[i]);
  test::write_file(dir / "a.mkv", a);
  test::write_file(dir / "b.mkv", b);
  EXPECT_EQ(calc_head_tail_hash_16mb((dir / "a.mkv").string()), calc_head_tail_hash_16mb((dir / "b.mkv").string()));
  EXPECT_NE(calc_sha256((dir / "a.mkv").string()), calc_sha256((dir / "b.mkv").string()));
  // The last byte lies in the tail, so this change has to show. Equal head and tail digests
  // therefore do not prove equal files, but different ones prove a difference.
  b[a.size() - 1] = static_cast<char>(~b[a.size() - 1]);
  test::write_file(dir / "b.mkv", b);
  EXPECT_NE(calc_head_tail_hash_16mb((dir / "a.mkv").string()), calc_head_tail_hash_16mb((dir / "b.mkv").string()));
}

TEST(Hashes, FileThatChangesSizeWhileReadGivesEmptyWithoutALine) {
  test::TempDir dir;
  struct Case {
    std::size_t initial;
    std::size_t after;  // size set right after the size query
  };
  const Case cases[] = {
      {1000, 1001},              // grows below the threshold
      {1000, 999},               // shrinks below the threshold
      {40 * 1048576, 20 * 1048576},  // the tail read comes up short
  };
  for (const Case& c : cases) {
    fs::path f = dir / "moving.mov";
    // Written afresh for each case, since the previous one left the file at another size.
    test::write_file(f, pattern(c.initial));
    FileSystemOps ops = real_file_system_ops();
    // The real stat runs first and the resize follows, so the code under test works with a size
    // that is already out of date. In the last case a tail starting at 40 - 16 = 24 MiB lies
    // beyond the new end at 20 MiB.
    ops.stat = [&](const std::string& path, struct stat* st) {
      int err = real_file_system_ops().stat(path, st);
      fs::resize_file(f, c.after);
      return err;
    };
    ScopedFileSystemOps scoped(ops);
    test::CaptureStderr err;
    EXPECT_EQ(calc_head_tail_hash_16mb(f.string()), "") << c.initial << "->" << c.after;
    // A file still being written is no I/O error: the empty result alone tells the caller, and
    // nothing is printed.
    EXPECT_EQ(err.text(), "");
  }
}

TEST(Hashes, Prehash) {
  test::TempDir dir;
  struct Case {
    std::size_t size;
    const char* md5;
  };
  // pattern(9000) begins with the very bytes of pattern(8192), as each byte depends on its offset
  // alone; hence the equal digests.
  const Case cases[] = {
      {0, kEmptyMd5},
      {5000, "364ad1f3ea656302d56efcb28961eaa4"},
      {8192, "d218cfa13380ec61cba37930b9d3f781"},
      {9000, "d218cfa13380ec61cba37930b9d3f781"},  // only the first 8192 bytes count
  };
  for (const Case& c : cases) {
    fs::path f = dir / ("p" + std::to_string(c.size));
    test::write_file(f, pattern(c.size));
    EXPECT_EQ(calc_prehash_8kb(f.string()), c.md5) << c.size;
  }
}

TEST(Hashes, FailuresGiveOneLineWithTheBaseNameAndEmptyText) {
  test::TempDir dir;
  fs::create_directory(dir / "folder.jpg");
  const std::string missing = (dir / "missing.jpg").string();
  const std::string folder = (dir / "folder.jpg").string();
  struct Case {
    std::string (*fn)(std::string_view);
    std::string path;
    std::string line;
  };
  // calc_sha256 also takes a block size, so its address does not fit the one-argument pointer in
  // Case. A lambda without captures converts to that pointer and lets the default apply.
  auto sha = [](std::string_view p) { return calc_sha256(p); };
  const Case cases[] = {
      {sha, missing, "[SHA256 I/O ERROR] Failed computing SHA-256 for 'missing.jpg': No such file or directory\n"},
      {sha, folder, "[SHA256 I/O ERROR] Failed computing SHA-256 for 'folder.jpg': Is a directory\n"},
      {calc_head_tail_hash_16mb, missing,
       "[HEAD-TAIL I/O ERROR] Failed computing 16MB hash for 'missing.jpg': No such file or directory\n"},
      {calc_head_tail_hash_16mb, folder, "[HEAD-TAIL I/O ERROR] Failed computing 16MB hash for 'folder.jpg': Is a directory\n"},
      {calc_prehash_8kb, missing, "[PREHASH I/O ERROR] Failed reading 8KB prehash for 'missing.jpg': No such file or directory\n"},
      {calc_prehash_8kb, folder, "[PREHASH I/O ERROR] Failed reading 8KB prehash for 'folder.jpg': Is a directory\n"},
  };
  for (const Case& c : cases) {
    // One capture per case, so that the comparison of the whole text also proves that no second
    // line was printed.
    test::CaptureStderr err;
    EXPECT_EQ(c.fn(c.path), "");
    EXPECT_EQ(err.text(), c.line);
  }
  test::write_file(dir / "x.bin", "x");
  test::CaptureStderr err;
  // The file is readable, so the zero block size is the only cause; it is reported under the LOGIC
  // prefix rather than the I/O one.
  EXPECT_EQ(calc_sha256((dir / "x.bin").string(), 0), "");
  EXPECT_EQ(err.text(), "[SHA256 LOGIC ERROR] Unexpected failure on 'x.bin': block size must be positive\n");
}

// Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never ends, so
// the file type has to be checked without waiting on the content.
TEST(Hashes, FifoOrDeviceNamedLikeMediaGivesTheLineAndEmptyTextAtOnce) {
  test::TempDir dir;
  const fs::path fifo = dir / "clip.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string (*fn)(std::string_view);
    std::string path;
    std::string line;
  };
  auto sha = [](std::string_view p) { return calc_sha256(p); };
  const Case cases[] = {
      {sha, fifo.string(), "[SHA256 I/O ERROR] Failed computing SHA-256 for 'clip.mp4': not a regular file\n"},
      {calc_head_tail_hash_16mb, fifo.string(),
       "[HEAD-TAIL I/O ERROR] Failed computing 16MB hash for 'clip.mp4': not a regular file\n"},
      {calc_prehash_8kb, fifo.string(), "[PREHASH I/O ERROR] Failed reading 8KB prehash for 'clip.mp4': not a regular file\n"},
      {sha, "/dev/zero", "[SHA256 I/O ERROR] Failed computing SHA-256 for 'zero': not a regular file\n"},
      {calc_prehash_8kb, "/dev/null", "[PREHASH I/O ERROR] Failed reading 8KB prehash for 'null': not a regular file\n"},
  };
  for (const Case& c : cases) {
    test::CaptureStderr err;
    // Runs on its own thread so that a blocked hash becomes a failed test after ten seconds
    // instead of a hung run.
    auto result = std::async(std::launch::async, [&] { return c.fn(c.path); });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Unblock a reader stuck on the FIFO so that the test can end, then fail.
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      // Opening and closing the write end gives a waiting reader its end of file. With O_NONBLOCK
      // the open fails when nobody reads, which is why w is checked.
      if (w >= 0) ::close(w);
      result.wait();
      FAIL() << c.path << " blocked the hash";
    }
    EXPECT_EQ(result.get(), "") << c.path;
    EXPECT_EQ(err.text(), c.line);
  }
}

TEST(Hashes, DeepPathsAndRelativePaths) {
  test::TempDir dir;
  fs::path deep = dir.path();
  // Six folder names of 60 characters plus separators add 366 characters, while each name alone
  // stays within usual limits.
  for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  fs::create_directories(deep);
  fs::path f = deep / "clip.mp4";
  test::write_file(f, "abc");
  ASSERT_GT(f.string().size(), 260u);
  EXPECT_EQ(calc_sha256(f.string()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  fs::path old = fs::current_path();
  fs::current_path(deep);
  // There is no sub folder, and Linux would refuse this path as it stands; it works only if the
  // path is normalised before the file is opened.
  EXPECT_EQ(calc_sha256("./sub/../clip.mp4"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  fs::current_path(old);
}

// The digest read through one descriptor: the bytes of a regular file under its own name, with
// the status of what was read; a link, a FIFO or a folder is never read, and a file written while
// it is read is told as such.
TEST(Hashes, TheDigestOfARegularFileComesWithTheStatusOfTheDescriptorItWasReadThrough) {
  test::TempDir dir;
  const fs::path f = dir / "photo.jpg";
  test::write_file(f, pattern(3 * 1048576 + 17));
  const std::optional<OpenedFileDigest> read = sha256_of_regular_file(f.string());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->sha256, "c34b3ed4587a824c83bed601c04ae70e66daf2174bc1c29142be04eb212ac708");
  EXPECT_TRUE(read->one_version);
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // Inode and size must agree with a separate stat by name, which ties the digest to the file now
  // under that name.
  EXPECT_EQ(read->state.st_ino, st.st_ino);
  EXPECT_EQ(read->state.st_size, st.st_size);

  fs::create_symlink(f, dir / "link.jpg");
  ASSERT_EQ(::mkfifo((dir / "clip.mp4").c_str(), 0600), 0);
  test::CaptureStderr err;
  for (const fs::path& p : {dir / "link.jpg", dir / "clip.mp4", dir.path(), dir / "missing.jpg"}) {
    EXPECT_FALSE(sha256_of_regular_file(p.string()).has_value()) << p;
  }
  // Unlike the calc_ functions, this one refuses without printing; the missing value is the whole
  // report.
  EXPECT_EQ(err.text(), "");

  // Saved again while it is read: the first read returns, then the file gets new bytes.
  FileSystemOps ops = real_file_system_ops();
  bool written = false;
  // real copies the original function before the assignment replaces it; going through ops.read
  // inside the lambda would make it call itself.
  ops.read = [&, real = ops.read](int fd, void* buf, std::size_t n) {
    const ssize_t got = real(fd, buf, n);
    // Only the first read triggers the edit. The flag also proves, further down, that the digest
    // was really read through the replaced call.
    if (!written) {
      written = true;
      test::write_file(f, "an edit saved in place");
    }
    return got;
  };
  ScopedFileSystemOps scoped(ops);
  const std::optional<OpenedFileDigest> during = sha256_of_regular_file(f.string());
  ASSERT_TRUE(written);
  ASSERT_TRUE(during.has_value());
  // A digest is still returned, so a caller has to look at one_version before treating it as that
  // of a single state of the file.
  EXPECT_FALSE(during->one_version);
}
