#pragma once
// Keeps parallel readers from fighting over one disk. A read that the page cache can serve
// (preadv2 with RWF_NOWAIT) goes straight through and takes no slot; a read that would wait for
// the device takes one of that device's slots first: 1 on a rotational disk (parallel seeks
// only slow it down), as many as the pool has threads on a solid-state device, 2 when the kind
// cannot be told (network, overlay and virtual file systems). A memory file system (tmpfs,
// ramfs), which cannot answer without waiting because it never waits, has no disk to protect:
// its reads get as many slots as the pool has threads.

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace kestrix::platform {

// Whether the block device `dev` is rotational: /sys/dev/block/<maj:min>/queue/rotational (or its
// parent's for a partition); nullopt when unknown.
std::optional<bool> device_is_rotational(std::uint64_t dev);

class DeviceReadGate {
 public:
  using RotationalProbe = std::function<std::optional<bool>(std::uint64_t dev)>;
  // A read that must not wait: returns the bytes read, or -1 with errno (EAGAIN when the data is
  // not in memory). Test seam; unset: preadv2 with RWF_NOWAIT.
  using NowaitRead = std::function<ssize_t(int fd, void* buf, std::size_t n, off_t offset)>;

  explicit DeviceReadGate(std::size_t pool_size, RotationalProbe probe = {}, NowaitRead nowait = {});
  DeviceReadGate(const DeviceReadGate&) = delete;
  DeviceReadGate& operator=(const DeviceReadGate&) = delete;

  // The number of slots of device `dev` (decided on first use, then kept).
  std::size_t slots_for(std::uint64_t dev);

  // Reads up to `n` bytes of `fd` (a file on device `dev`) at `offset`, until `n` bytes or end
  // of file; retried on interruption. Returns the bytes read, or -1 with errno.
  ssize_t read_at(int fd, std::uint64_t dev, void* buf, std::size_t n, off_t offset);

  // Reads that waited for a device (took a slot), and the most slots of `dev` ever held at once.
  std::size_t device_reads() const;
  std::size_t max_in_use(std::uint64_t dev) const;

 private:
  struct Device {
    std::size_t limit = 2;
    std::size_t in_use = 0;
    std::size_t max_in_use = 0;
    bool fs_checked = false;
  };
  Device& device_locked(std::uint64_t dev);

  const std::size_t pool_size_;
  RotationalProbe probe_;
  NowaitRead nowait_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::uint64_t, Device> devices_;
  std::size_t device_reads_ = 0;
};

}  // namespace kestrix::platform
