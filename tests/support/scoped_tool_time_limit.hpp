#pragma once
// Gives every run of ffmpeg, ffprobe and fpcalc one generous time-out for the life of the object,
// in place of the product's own limits (a few seconds each). Tests that run the installed tools
// hold one, so that a tool slowed down by a busy machine still ends with its result instead of a
// time-out line; the product's limits are shown by the tests of a tool made to hang, which hold
// none.

#include <chrono>

#include "kestrix/media_cinema_audio/probe/media_tools.hpp"

namespace kestrix::test {

// Long enough for a run of an installed tool on small fixtures on a loaded machine (the runs of
// the tests' own fixture makers take it too), below ctest's limit of a test.
inline constexpr std::chrono::milliseconds PATIENT_TOOL_TIME_LIMIT{240000};

class ScopedToolTimeLimit {
 public:
  explicit ScopedToolTimeLimit(std::chrono::milliseconds limit = PATIENT_TOOL_TIME_LIMIT) {
    _override_media_tool_time_limit(limit);
  }
  ~ScopedToolTimeLimit() { _reset_media_tool_time_limit(); }
  ScopedToolTimeLimit(const ScopedToolTimeLimit&) = delete;
  ScopedToolTimeLimit& operator=(const ScopedToolTimeLimit&) = delete;
};

}  // namespace kestrix::test
