#pragma once
// How the audio library creates a new file (an extracted cover, the OPF sidecar): the bytes go to
// a staging file beside the target, are flushed and synced, and one rename that never replaces
// an existing file gives them the target's name, in at most three attempts (waits of 0.25 s and
// 0.5 s between them). No staging file is left on any path.

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrix {

enum class SidecarCommit {
  committed,       // the target now holds the bytes
  target_exists,   // something took the target's name first; it is untouched
  size_mismatch,   // the staging file did not come out at the size written; nothing committed
};

// Writes `bytes` to the new file `w_target` (its file-system form) as described above. Throws
// OSError when the staging file cannot be written or synced, and with the error of the third
// rename attempt; the staging file is removed first in every case.
SidecarCommit commit_new_file(const std::string& w_target, std::string_view bytes);

// Test seam: the no-replace rename that commit_new_file uses (platform::rename_no_replace unless
// a test replaced it while a ScopedSidecarRename lives).
using SidecarRenameFn = std::function<std::error_code(const std::string& from, const std::string& to)>;
class ScopedSidecarRename {
 public:
  explicit ScopedSidecarRename(SidecarRenameFn rename);
  ~ScopedSidecarRename();
  ScopedSidecarRename(const ScopedSidecarRename&) = delete;
  ScopedSidecarRename& operator=(const ScopedSidecarRename&) = delete;

 private:
  SidecarRenameFn previous_;
};

}  // namespace kestrix
