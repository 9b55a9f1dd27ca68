#include "kestrix/platform/volume_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

namespace kestrix::platform {

VolumeSpace StatvfsVolumeSpace::query(const std::string& path) const {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) {
    throw std::system_error(errno, std::generic_category(), "statvfs");
  }
  VolumeSpace out;
  out.total_bytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
  out.free_bytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  return out;
}

const VolumeSpaceProvider& system_volume_space() {
  static const StatvfsVolumeSpace provider;
  return provider;
}

}  // namespace kestrix::platform
