#pragma once
// Puts the windows a test makes from now on on a screen of a given size. The test launcher's
// display (tests/support/own-display) has two screens: 1920 x 1080 and a laptop's 1366 x 768. A
// Tk interpreter, the monitor lookups of window placement and the XTest input made while the
// object lives all use the chosen screen; the previous display comes back afterwards.

#include <memory>
#include <string>

namespace kestrix {
class ScopedMonitorProvider;
}

namespace kestrix::test {

class ScopedScreen {
 public:
  // Throws std::runtime_error when the display has no screen of that size.
  ScopedScreen(int width, int height);
  ~ScopedScreen();
  ScopedScreen(const ScopedScreen&) = delete;
  ScopedScreen& operator=(const ScopedScreen&) = delete;

  // The display name in use, e.g. ":12.1".
  const std::string& display() const { return display_; }

 private:
  std::string previous_;
  bool had_previous_ = false;
  std::string display_;
  std::unique_ptr<ScopedMonitorProvider> provider_;
};

}  // namespace kestrix::test
