#pragma once
// Paths for the command lines of external tools (ffprobe, ffmpeg, fpcalc, the virus scanner) and
// the ending of a tool that has hung.

#include <chrono>
#include <string>
#include <string_view>

#include "kestrix/platform/spawn.hpp"

namespace kestrix {

// Longest wait of _terminate_subprocess_safely for the killed tool and its remaining output.
inline constexpr std::chrono::milliseconds TERMINATE_DRAIN_TIMEOUT{2000};

// The form of a file path for a tool's command line: the plain absolute, normalised path, so that
// no file name can be read as something else ("-i" as an option, "concat:a|b" or "http:x" as a
// protocol). Empty stays empty. A relative path that cannot be resolved (no current folder) is
// returned as "./" + the path, which is still read as a file. Never fails.
std::string win_external_bin_path(std::string_view p);

// Ends a tool that is no longer wanted: kills its process group unless it has already ended, then
// waits for it and drains its captured pipes for at most TERMINATE_DRAIN_TIMEOUT, and closes the
// pipes (standard output, then standard error) whatever happened. The failures that a hung or
// vanished tool causes (a refused status query or kill, the time-out, a failing read, pipes the
// caller already closed) are swallowed. `proc` may be null (nothing happens).
void _terminate_subprocess_safely(platform::Process* proc);

}  // namespace kestrix
