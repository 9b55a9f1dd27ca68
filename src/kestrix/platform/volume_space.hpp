#pragma once
// Total and free bytes of the volume that holds a path, behind an interface so tests can give any
// figures or a failing query.

#include <cstdint>
#include <string>

namespace kestrix::platform {

struct VolumeSpace {
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;  // what an unprivileged user may still write
};

class VolumeSpaceProvider {
 public:
  virtual ~VolumeSpaceProvider() = default;
  // The figures of the volume that holds `path` (which must exist). Throws std::system_error.
  virtual VolumeSpace query(const std::string& path) const = 0;
};

// statvfs: total = f_blocks * f_frsize, free = f_bavail * f_frsize.
class StatvfsVolumeSpace final : public VolumeSpaceProvider {
 public:
  VolumeSpace query(const std::string& path) const override;
};

const VolumeSpaceProvider& system_volume_space();

}  // namespace kestrix::platform
