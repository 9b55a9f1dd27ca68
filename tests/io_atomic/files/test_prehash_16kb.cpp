/*
 * The pre-hash is a SHA-256 over the whole file up to 16384 bytes, and over the first and last
 * 8192 bytes of anything larger. The tests build those bytes in memory, hash them separately and
 * compare. Paths that are not regular files must raise OSError without delay, and the full hash
 * must obey a stop flag.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>

#include "kestrix/io_atomic/crypto/digest.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;

namespace {

// The multiplier alone would repeat every 256 bytes, so the shifted term adds one for each
// 512-byte block: offset 0 holds 0 and offset 512 holds 1. A window read from the wrong block
// therefore changes the hash.
std::string bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + (i >> 9)) & 0xFF);
  return s;
}

std::string sha256_of(const std::string& data) {
  crypto::Digest d(crypto::DigestKind::Sha256);
  d.update(data.data(), data.size());
  return d.hex();
}

TEST(Prehash16kb, HeadAndTailTable) {
  test::TempDir dir;
  struct Case {
    std::size_t size;
    std::string expected_input;  // the bytes the pre-hash covers
  };
  // This is the smallest size with a gap. The tail starts at 16385 - 8192 = 8193, so the byte at
  // offset 8192 is the only one left out.
  const std::string b16385 = bytes(16385);
  const std::string b40000 = bytes(40000);
  const std::vector<Case> cases = {
      {0, ""},
      {1, bytes(1)},
      {16384, bytes(16384)},
      {16385, b16385.substr(0, 8192) + b16385.substr(8193)},
      {40000, b40000.substr(0, 8192) + b40000.substr(40000 - 8192)},
  };
  for (const Case& c : cases) {
    const auto path = dir / ("f" + std::to_string(c.size));
    test::write_file(path, bytes(c.size));
    EXPECT_EQ(calc_prehash_16kb(path.string()), sha256_of(c.expected_input)) << c.size;
  }
}

TEST(Prehash16kb, MiddleBytesAreNeverRead) {
  test::TempDir dir;
  // 16385 bytes differing only at offset 8192; 20000 bytes differing only at offset 10000.
  for (std::size_t size_and_offset : {16385u * 100000u + 8192u, 20000u * 100000u + 10000u}) {
    // Size and offset travel packed in one number: 1638508192 divided by 100000 gives 16385, and
    // the remainder is 8192. Both packed values fit in 32 unsigned bits.
    const std::size_t size = size_and_offset / 100000u;
    const std::size_t offset = size_and_offset % 100000u;
    std::string a = bytes(size);
    std::string b = a;
    // XOR with a non-zero value is sure to change the byte, so the full hashes must differ while
    // the pre-hashes agree.
    b[offset] = static_cast<char>(b[offset] ^ 0x5A);
    test::write_file(dir / "a", a);
    test::write_file(dir / "b", b);
    EXPECT_EQ(calc_prehash_16kb((dir / "a").string()), calc_prehash_16kb((dir / "b").string())) << size;
    EXPECT_NE(calc_sha256((dir / "a").string()), calc_sha256((dir / "b").string())) << size;
  }
}

TEST(Prehash16kb, RefusesLinksFifosAndMissingFilesWithOsError) {
  test::TempDir dir;
  test::write_file(dir / "real.jpg", "x");
  // The link points to a readable regular file, so the error can only be about the link itself.
  std::filesystem::create_symlink(dir / "real.jpg", dir / "link.jpg");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // That is why the call runs on another thread with a time limit.
  ASSERT_EQ(::mkfifo((dir / "x.jpg").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.jpg");
  for (const char* name : {"link.jpg", "x.jpg", "missing.jpg", "folder.jpg"}) {
    // A FIFO must be refused at once, never waited on.
    auto done = std::async(std::launch::async, [&] {
      try {
        calc_prehash_16kb((dir / name).string());
        return false;
      } catch (const OSError&) {
        return true;
      }
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << name;
    EXPECT_TRUE(done.get()) << name;
  }
}

TEST(Sha256Stop, AStopRequestEndsTheReadWithoutALine) {
  test::TempDir dir;
  test::write_file(dir / "f", bytes(100000));
  std::atomic<bool> stop{true};
  test::CaptureStderr err;
  EXPECT_EQ(calc_sha256((dir / "f").string(), 4096, &stop), "");
  EXPECT_EQ(err.text(), "");
  // The same call on the same file now gives the full digest, so the earlier empty result came
  // from the flag and not from the file.
  stop = false;
  EXPECT_EQ(calc_sha256((dir / "f").string(), 4096, &stop), sha256_of(bytes(100000)));
}

}  // namespace
