#include "kestrix/io_atomic/files/external_tools.hpp"

#include <exception>
#include <system_error>

#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

std::string win_external_bin_path(std::string_view p) {
  const std::string clean_p = clean_display_path(p);
  if (clean_p.empty()) return clean_p;
  try {
    const std::string abs_p = full_path(clean_p, NATIVE_PATH_STYLE, process_current_dirs());
    if (!abs_p.empty() && abs_p.front() == '/') return abs_p;
  } catch (const std::exception&) {
    // No current folder to resolve against: fall through to the explicit relative form.
  }
  return "./" + clean_p;
}

void _terminate_subprocess_safely(platform::Process* proc) {
  if (proc == nullptr || !proc->valid()) return;
  try {
    if (!proc->poll()) proc->kill_group();
  } catch (const std::system_error&) {
    // The tool vanished or may not be signalled: go on to reap and close.
  }
  try {
    proc->communicate(TERMINATE_DRAIN_TIMEOUT);
  } catch (const std::system_error&) {
    // A pipe that fails to read (or the caller closed) changes nothing: it is closed below.
  } catch (...) {
    proc->close_pipes();
    throw;
  }
  proc->close_pipes();
}

}  // namespace kestrix
