#pragma once
// A home folder of its own for each test, so that the per-user folder, the terms file and the
// lock file of the application never touch the real ones.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "kestrix/constants_i18n/app_constants.hpp"
#include "kestrix/app_info.hpp"
#include "kestrix/platform/spawn.hpp"
#include "support/event_pump.hpp"
#include "support/scoped_tool_time_limit.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

// The privacy terms of the running version count as accepted there, so that no terms question
// stops a test; a test of the terms removes or replaces the file. The program under test runs the
// installed media tools with a time-out that a busy machine meets.
class FreshHome : public ::testing::Test {
 protected:
  FreshHome() {
    ::setenv("HOME", home.str().c_str(), 1);
    write_file(home / ".kestrix_terms_accepted", std::string(APP_VERSION) + " | 2026-01-01T09:00:00");
  }
  TempDir home;
  ScopedToolTimeLimit patient_tools;
};

// A virtual display of the test's own, so that windows of tests running beside it never mix with
// the ones this test looks for.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    // Run through the test launcher, the process already has a display of its own.
    const char* own = std::getenv("KESTRIX_OWN_DISPLAY");
    const char* current = std::getenv("DISPLAY");
    if (own != nullptr && current != nullptr && *current != '\0') {
      name_ = current;
      return;
    }
    for (int attempt = 0; attempt < 20 && name_.empty(); ++attempt) {
      const int n = 200 + static_cast<int>((::getpid() + attempt * 7919) % 5000);
      if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      platform::SpawnOptions options;
      options.capture_stdout = false;
      options.capture_stderr = false;
      server_ = platform::spawn({"Xvfb", ":" + std::to_string(n), "-screen", "0", "1280x800x24", "-dpi", "96",
                                 "-nolisten", "tcp"},
                                options);
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      for (int i = 0; i < 200 && !std::filesystem::exists(socket) && !server_.poll(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (std::filesystem::exists(socket) && !server_.poll()) name_ = ":" + std::to_string(n);
    }
    if (!name_.empty()) ::setenv("DISPLAY", name_.c_str(), 1);  // for this test's own look at the windows
  }
  ~PrivateDisplay() {
    if (server_.valid() && !server_.reaped()) server_.kill_group();
  }
  const std::string& name() const { return name_; }

 private:
  platform::Process server_;
  std::string name_;
};

// Runs the event loop of `tk` until `done` or about 20 s have passed.
template <class Interp, class Pred>
void pump_until(Interp& tk, Pred done) {
  pump_events_until(tk, done, 20000);
}

}  // namespace kestrix::test
