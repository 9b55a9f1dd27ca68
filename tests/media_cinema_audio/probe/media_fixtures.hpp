#pragma once
// Fixtures of the media tests: small files made with the installed ffmpeg, the folder of fake
// tools with the tool-path seam pointed at them, and what a test needs of standard error.

#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_tool.hpp"
#include "support/scoped_tool_paths.hpp"
#include "support/scoped_tool_time_limit.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

// Runs the installed ffmpeg with these arguments (after "-v error -y"); throws with its error
// output when it fails.
void ffmpeg(const std::vector<std::string>& args);
// The installed tools (found on PATH).
std::string installed_tool(const std::string& name);

// Fake ffprobe, ffmpeg and fpcalc in a fresh folder, with the tool paths pointed at them.
struct FakeMediaTools {
  TempDir dir;
  FakeTool ffprobe{dir.path(), "ffprobe"};
  FakeTool ffmpeg{dir.path(), "ffmpeg"};
  FakeTool fpcalc{dir.path(), "fpcalc"};
  ScopedToolPaths paths{ffmpeg.str(), ffprobe.str(), fpcalc.str()};
};

// The tool paths pointed at the installed tools (so that no look-up warning is written), each
// run with a time-out that a busy machine meets.
struct InstalledMediaTools {
  ScopedToolPaths paths{installed_tool("ffmpeg"), installed_tool("ffprobe"), installed_tool("fpcalc")};
  ScopedToolTimeLimit limit;
};

// `argv`, an ffmpeg command line as the tests write it, with the probes' input options before its
// "-i", where every run of the program puts them.
std::vector<std::string> with_input_options(std::vector<std::string> argv);
// The input an ffmpeg command line names (the argument after its "-i").
std::string input_of(const std::vector<std::string>& argv);

// The lines of captured standard error.
std::vector<std::string> stderr_lines(const std::string& text);

// A JPEG or PNG picture of the given size in memory: a left-to-right grey ramp (JPEG) or an RGBA
// picture whose left half is fully transparent and right half opaque red (PNG).
std::string ramp_jpeg(int width, int height);
std::string half_transparent_png(int width, int height);

}  // namespace kestrix::test
