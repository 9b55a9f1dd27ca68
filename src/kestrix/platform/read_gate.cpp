/*
 * Serves positioned reads in two passes: a non-waiting one that takes what memory already holds,
 * then a blocking one for the rest, which must first hold a slot of the file's device. Slot limits
 * and counters live in one map entry per device, made on first use. One mutex guards them and is
 * not held during the reads themselves.
 */
#include "kestrix/platform/read_gate.hpp"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>

namespace kestrix::platform {

std::optional<bool> device_is_rotational(std::uint64_t dev) {
  const std::string base = "/sys/dev/block/" + std::to_string(major(static_cast<dev_t>(dev))) + ":" +
                           std::to_string(minor(static_cast<dev_t>(dev)));
  // A partition's folder has no queue of its own but sits inside its disk's folder, so for a
  // partition such as 8:1 the second path finds the disk's flag.
  for (const std::string& path : {base + "/queue/rotational", base + "/../queue/rotational"}) {
    std::ifstream in(path);
    int value = -1;
    if (in >> value && (value == 0 || value == 1)) return value == 1;
  }
  return std::nullopt;
}

DeviceReadGate::DeviceReadGate(std::size_t pool_size, RotationalProbe probe, NowaitRead nowait)
    : pool_size_(std::max<std::size_t>(1, pool_size)), probe_(std::move(probe)), nowait_(std::move(nowait)) {
  if (!probe_) probe_ = device_is_rotational;
  if (!nowait_) {
    nowait_ = [](int fd, void* buf, std::size_t n, off_t offset) -> ssize_t {
      struct iovec iov {
        buf, n
      };
      return ::preadv2(fd, &iov, 1, offset, RWF_NOWAIT);
    };
  }
}

DeviceReadGate::Device& DeviceReadGate::device_locked(std::uint64_t dev) {
  auto it = devices_.find(dev);
  if (it == devices_.end()) {
    Device d;
    const std::optional<bool> rotational = probe_(dev);
    // With a pool of 8 threads, unknown gives 2, rotational 1 and solid-state 8. The constructor
    // raises a pool size of 0 to 1, so no limit is ever 0.
    d.limit = !rotational ? 2 : (*rotational ? 1 : pool_size_);
    it = devices_.emplace(dev, d).first;
  }
  return it->second;
}

std::size_t DeviceReadGate::slots_for(std::uint64_t dev) {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_locked(dev).limit;
}

ssize_t DeviceReadGate::read_at(int fd, std::uint64_t dev, void* buf, std::size_t n, off_t offset) {
  auto* out = static_cast<unsigned char*>(buf);
  std::size_t total = 0;
  // What the page cache holds, without waiting.
  while (total < n) {
    const ssize_t got = nowait_(fd, out + total, n - total, offset + static_cast<off_t>(total));
    if (got > 0) {
      total += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return static_cast<ssize_t>(total);  // end of file
    if (errno == EINTR) continue;
    // These errors mean only that the non-waiting read cannot go on; bytes already counted in
    // total are kept and the blocking pass continues after them.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) break;
    return -1;
  }
  if (total == n) return static_cast<ssize_t>(total);

  // Saved now because the calls below may change errno.
  const int nowait_errno = errno;
  // The rest waits for the device: one of its slots first.
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Map references survive insertions and no entry is erased, so d stays valid while the wait
    // releases the mutex.
    Device& d = device_locked(dev);
    if (!d.fs_checked && nowait_errno == EOPNOTSUPP) {
      d.fs_checked = true;
      struct statfs sfs {};
      if (::fstatfs(fd, &sfs) == 0 && (sfs.f_type == TMPFS_MAGIC || sfs.f_type == RAMFS_MAGIC)) d.limit = pool_size_;
    }
    cv_.wait(lock, [&] { return d.in_use < d.limit; });
    ++d.in_use;
    d.max_in_use = std::max(d.max_in_use, d.in_use);
    ++device_reads_;
  }
  ssize_t result = 0;
  int saved_errno = 0;
  while (total < n) {
    const ssize_t got = ::pread(fd, out + total, n - total, offset + static_cast<off_t>(total));
    if (got < 0) {
      if (errno == EINTR) continue;
      saved_errno = errno;
      result = -1;
      break;
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --devices_.at(dev).in_use;
  }
  // One condition variable serves all devices; waking a single waiter could pick one whose device
  // is still full.
  cv_.notify_all();
  if (result < 0) {
    errno = saved_errno;
    return -1;
  }
  return static_cast<ssize_t>(total);
}

std::size_t DeviceReadGate::device_reads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_reads_;
}

std::size_t DeviceReadGate::max_in_use(std::uint64_t dev) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = devices_.find(dev);
  return it == devices_.end() ? 0 : it->second.max_in_use;
}

}  // namespace kestrix::platform
