#pragma once
// The built program started as a child process by the end-to-end tests: its environment, waiting
// for its windows, and keeping pictures of them.

#include <chrono>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/platform/spawn.hpp"
#include "support/screenshot.hpp"
#include "support/x11_windows.hpp"

extern char** environ;

namespace kestrix::test {

inline const std::string kProgram = std::string(KESTRIX_BINARY_DIR) + "/src/kestrix/kestrix";

// The test's environment with HOME replaced and the given changes ("NAME=value", or "NAME" to drop).
inline std::vector<std::string> program_environment(const std::string& home, const std::vector<std::string>& changes = {}) {
  std::vector<std::string> env;
  auto dropped = [&](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "HOME") return true;
    for (const auto& c : changes) {
      if (c.substr(0, c.find('=')) == name) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!dropped(*e)) env.emplace_back(*e);
  }
  env.push_back("HOME=" + home);
  for (const auto& c : changes) {
    if (c.find('=') != std::string::npos) env.push_back(c);
  }
  return env;
}

// Starts `program` with its home folder and environment changes, standard output not captured.
inline platform::Process start_program(const std::string& program, const std::string& home,
                                       const std::vector<std::string>& changes = {}) {
  platform::SpawnOptions options;
  options.capture_stdout = false;
  options.environment = program_environment(home, changes);
  return platform::spawn({program}, options);
}

// Waits (at most about 30 s) until the process shows a window titled `title`.
inline std::vector<unsigned long> wait_for_window(const std::string& title, platform::Process& p) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 600 && !p.poll(); ++i) {
    auto wins = find_windows_titled(title);
    if (!wins.empty()) return wins;
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

// Keeps a picture of a window once it has been painted.
inline void keep_picture(unsigned long window, const std::string& name) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 100; ++i) {
    // A window that is still settling its size at its first showing may refuse one grab.
    Screenshot shot;
    try {
      shot = grab_x_window(window);
    } catch (const std::runtime_error&) {
      if (i == 99) throw;
      std::this_thread::sleep_for(50ms);
      continue;
    }
    // Painted: more than a few colours (the background alone, or the frame, are not enough).
    std::set<std::uint32_t> colours;
    for (std::size_t p = 0; p + 2 < shot.rgb.size() && colours.size() <= 16; p += 3 * 7) {
      colours.insert((std::uint32_t(shot.rgb[p]) << 16) | (std::uint32_t(shot.rgb[p + 1]) << 8) | shot.rgb[p + 2]);
    }
    if (colours.size() > 16 || i == 99) {
      // Painting goes on for a moment after the first colours: let it settle, then keep it.
      std::this_thread::sleep_for(800ms);
      try {
        shot = grab_x_window(window);
      } catch (const std::runtime_error&) {
      }
      shot.save_png(screenshot_dir() + "/" + name);
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace kestrix::test
