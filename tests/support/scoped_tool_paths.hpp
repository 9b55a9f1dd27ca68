#pragma once
// Points FFMPEG_BIN, FFPROBE_BIN and FPCALC_BIN at the given programs (fake tools, or paths where
// nothing exists) for the life of the object; afterwards the next use resolves the real tools
// again.

#include <string>

#include "kestrix/constants_i18n/tools.hpp"

namespace kestrix::test {

class ScopedToolPaths {
 public:
  ScopedToolPaths(std::string ffmpeg, std::string ffprobe, std::string fpcalc) {
    _override_tool_paths(std::move(ffmpeg), std::move(ffprobe), std::move(fpcalc));
  }
  ~ScopedToolPaths() { _reset_tool_paths(); }
  ScopedToolPaths(const ScopedToolPaths&) = delete;
  ScopedToolPaths& operator=(const ScopedToolPaths&) = delete;
};

}  // namespace kestrix::test
