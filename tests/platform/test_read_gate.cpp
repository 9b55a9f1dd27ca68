/*
 * Exercises DeviceReadGate, which limits how many reads may wait for one device at a time. A read
 * is first tried without waiting; what that attempt cannot deliver is read in blocking mode while
 * holding one of the device's slots. The tests pass in their own device probe and non-waiting
 * read, so that disk kinds and cache states can be chosen freely, and then check the data, the
 * slot limits and the count of device reads.
 */
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "kestrix/platform/read_gate.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::platform {
namespace {

// The values run 3, 10, 17 and so on, and repeat after 256 bytes because 7 is odd.
std::string bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

// Every read "would wait for the disk"; the blocking reads that follow linger a little so that
// readers overlap.
ssize_t never_cached(int, void*, std::size_t, off_t) {
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Set after the sleep, which could otherwise overwrite errno. EAGAIN is how a non-waiting read
  // says that the data is not in memory.
  errno = EAGAIN;
  return -1;
}

TEST(DeviceReadGate, SlotsFollowTheDeviceKind) {
  int probes = 0;
  DeviceReadGate gate(5, [&](std::uint64_t dev) -> std::optional<bool> {
    ++probes;
    // True stands for a rotating disk, which gets one slot; false gets the full number given to
    // the constructor; an unknown kind gets two.
    if (dev == 1) return true;
    if (dev == 2) return false;
    return std::nullopt;
  });
  EXPECT_EQ(gate.slots_for(1), 1u);
  EXPECT_EQ(gate.slots_for(2), 5u);
  EXPECT_EQ(gate.slots_for(3), 2u);
  // Asking for device 1 again must be answered from memory, so four questions make three probes.
  EXPECT_EQ(gate.slots_for(1), 1u);
  EXPECT_EQ(probes, 3);  // decided once per device
}

TEST(DeviceReadGate, ReadsThatWaitForTheDiskShareItsSlots) {
  test::TempDir dir;
  const std::string data = bytes(200000);
  test::write_file(dir / "f", data);
  struct Case {
    std::optional<bool> rotational;
    std::size_t limit;
  };
  for (const Case& c : {Case{true, 1}, Case{std::nullopt, 2}, Case{false, 6}}) {
    DeviceReadGate gate(6, [&](std::uint64_t) { return c.rotational; }, never_cached);
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int t = 0; t < 6; ++t) {
      readers.emplace_back([&] {
        // Each reader has its own descriptor, but all pass device 7, so they compete for the same
        // slots.
        const int fd = ::open((dir / "f").c_str(), O_RDONLY);
        std::string buf(4096, '\0');
        for (off_t off = 0; off < 200000; off += 4096) {
          const ssize_t got = gate.read_at(fd, 7, buf.data(), buf.size(), off);
          // The last block is short: 48 blocks cover 196608 bytes, which leaves 3392.
          const std::size_t want = std::min<std::size_t>(4096, 200000 - static_cast<std::size_t>(off));
          if (got != static_cast<ssize_t>(want) || buf.compare(0, want, data, static_cast<std::size_t>(off), want) != 0) {
            ++bad;
          }
        }
        ::close(fd);
      });
    }
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
    // The peak must stay within the limit. The lower bound is just 1, since how far the readers
    // overlap depends on scheduling.
    EXPECT_LE(gate.max_in_use(7), c.limit);
    EXPECT_GE(gate.max_in_use(7), 1u);
    // Each reader needs 49 blocks for 200000 bytes, and every one of them misses the cache.
    EXPECT_EQ(gate.device_reads(), 6u * 49u);
  }
}

TEST(DeviceReadGate, CachedReadsTakeNoSlotAndPartialOnesFinishUnderOne) {
  test::TempDir dir;
  const std::string data = bytes(10000);
  test::write_file(dir / "f", data);
  const int fd = ::open((dir / "f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string buf(10000, '\0');
  {
    DeviceReadGate gate(4, [](std::uint64_t) { return std::optional<bool>(true); },
                        [](int f, void* b, std::size_t n, off_t o) { return ::pread(f, b, n, o); });
    EXPECT_EQ(gate.read_at(fd, 1, buf.data(), buf.size(), 0), 10000);
    EXPECT_EQ(buf, data);
    // A result of 0 means end of file and must not be taken for a miss that needs the disk.
    EXPECT_EQ(gate.read_at(fd, 1, buf.data(), 100, 10000), 0);  // end of file
    EXPECT_EQ(gate.device_reads(), 0u);
  }
  {
    // The first 3000 bytes are in memory, the rest must come from the disk.
    DeviceReadGate gate(4, [](std::uint64_t) { return std::optional<bool>(true); },
                        [](int f, void* b, std::size_t n, off_t o) -> ssize_t {
                          if (o >= 3000) {
                            errno = EAGAIN;
                            return -1;
                          }
                          // Asked for 10000 bytes at offset 0 this returns 3000; the next try at
                          // 3000 fails with EAGAIN, and the other 7000 bytes are read under one
                          // slot. The subtraction cannot wrap because o is below 3000 here.
                          return ::pread(f, b, std::min<std::size_t>(n, 3000 - static_cast<std::size_t>(o)), o);
                        });
    buf.assign(10000, '\0');
    EXPECT_EQ(gate.read_at(fd, 1, buf.data(), buf.size(), 0), 10000);
    EXPECT_EQ(buf, data);
    EXPECT_EQ(gate.device_reads(), 1u);
  }
  {
    // The real non-waiting read.
    DeviceReadGate gate(4);
    // The count of device reads is not checked, as it depends on what the kernel holds in its
    // cache.
    buf.assign(10000, '\0');
    EXPECT_EQ(gate.read_at(fd, 1, buf.data(), buf.size(), 0), 10000);
    EXPECT_EQ(buf, data);
  }
  ::close(fd);
  DeviceReadGate gate(4);
  // An invalid descriptor gives -1, as pread would.
  EXPECT_EQ(gate.read_at(-1, 1, buf.data(), 10, 0), -1);
}

TEST(DeviceReadGate, AMemoryFileSystemWithoutNonWaitingReadsGetsEverySlot) {
  // The process id keeps test runs that overlap from sharing the file.
  const std::string path = "/dev/shm/kestrix_read_gate_" + std::to_string(::getpid());
  struct statfs sfs {};
  if (::statfs("/dev/shm", &sfs) != 0 || sfs.f_type != TMPFS_MAGIC) GTEST_SKIP() << "no tmpfs at /dev/shm";
  test::write_file(path, bytes(5000));
  auto unsupported = [](int, void*, std::size_t, off_t) -> ssize_t {
    // EOPNOTSUPP means that the file system has no non-waiting reads at all, unlike EAGAIN, which
    // concerns one read.
    errno = EOPNOTSUPP;
    return -1;
  };
  DeviceReadGate gate(6, [](std::uint64_t) { return std::optional<bool>(); }, unsupported);
  // Before the first read the device is merely of unknown kind and has two slots. The read below
  // finds the file on a tmpfs, and the count rises to all six.
  EXPECT_EQ(gate.slots_for(42), 2u);
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::string buf(5000, '\0');
  EXPECT_EQ(gate.read_at(fd, 42, buf.data(), buf.size(), 0), 5000);
  ::close(fd);
  ::unlink(path.c_str());
  EXPECT_EQ(buf, bytes(5000));
  EXPECT_EQ(gate.slots_for(42), 6u);
}

}  // namespace
}  // namespace kestrix::platform
