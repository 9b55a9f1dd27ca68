/*
 * Creates the folder named by the KESTRIX_SCREENSHOT_DIR macro, parents included, and returns its
 * path.
 */
#include "support/screenshot_dir.hpp"

#include <filesystem>

namespace kestrix::test {

std::string screenshot_dir() {
  std::filesystem::path dir = std::filesystem::path(KESTRIX_SCREENSHOT_DIR);
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace kestrix::test
