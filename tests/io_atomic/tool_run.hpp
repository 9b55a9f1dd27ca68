#pragma once
// Runs an installed command-line tool for a test (fixtures, independent read-back) through the
// program's spawn API, bounded in time.

#include <string>
#include <vector>

namespace kestrix::test {

struct ToolResult {
  bool ok = false;  // ended by itself with exit code 0
  std::string out;
  std::string err;
};

ToolResult run_tool(const std::vector<std::string>& argv);

}  // namespace kestrix::test
