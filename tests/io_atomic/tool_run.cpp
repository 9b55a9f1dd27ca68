/*
 * Runs a command through the spawn API and reduces the outcome to one flag and two texts.
 */
#include "tool_run.hpp"

#include <chrono>

#include "kestrix/platform/spawn.hpp"

namespace kestrix::test {

ToolResult run_tool(const std::vector<std::string>& argv) {
  platform::RunOptions options;
  options.timeout = std::chrono::milliseconds(120000);
  platform::RunResult r = platform::run(argv, options);
  ToolResult out;
  // The status may be absent, so it is tested before use; a timeout always fails.
  out.ok = !r.timed_out && r.status && r.status->success();
  out.out = std::move(r.out);
  out.err = std::move(r.err);
  return out;
}

}  // namespace kestrix::test
