#pragma once
// A temporary home folder for one test: HOME points at it while the object lives, so that the
// per-user log folder (get_log_dir) and everything a run keeps there lie inside the test's tree.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrix::test {

class ScopedHome {
 public:
  explicit ScopedHome(const std::filesystem::path& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace kestrix::test
