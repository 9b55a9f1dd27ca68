#pragma once
// Where tests put the pictures they take (window grabs, browser renderings of reports).

#include <string>

namespace kestrix::test {

// The folder where tests put their screenshots (inside the build folder; created when missing).
std::string screenshot_dir();

}  // namespace kestrix::test
