/*
 * Looks for a screen of the asked size on the current display, then points DISPLAY at it and
 * installs a monitor provider made under that setting. Destruction undoes this backwards: the
 * provider first, then the environment. DISPLAY belongs to the whole process, so objects whose
 * lives overlap must end in reverse order.
 */
#include "support/scoped_screen.hpp"

#include <X11/Xlib.h>

#include <cstdlib>
#include <stdexcept>

#include "kestrix/window_placement/monitor_provider.hpp"
#include "kestrix/window_placement/monitors.hpp"

namespace kestrix::test {

namespace {

// The display name without its screen number: ":12.1" gives ":12".
std::string without_screen(const std::string& name) {
  const std::size_t colon = name.rfind(':');
  // Searching from the colon keeps the dots of a host name: "a.b:12.1" gives "a.b:12".
  const std::size_t dot = name.find('.', colon == std::string::npos ? 0 : colon);
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

ScopedScreen::ScopedScreen(int width, int height) {
  const char* current = std::getenv("DISPLAY");
  had_previous_ = current != nullptr;
  if (had_previous_) previous_ = current;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) throw std::runtime_error("no X display");
  int found = -1;
  for (int i = 0; i < ScreenCount(d) && found < 0; ++i) {
    if (DisplayWidth(d, i) == width && DisplayHeight(d, i) == height) found = i;
  }
  XCloseDisplay(d);
  // Thrown before DISPLAY is changed, since no destructor runs after a constructor that throws.
  if (found < 0) {
    throw std::runtime_error("the display has no " + std::to_string(width) + "x" + std::to_string(height) +
                             " screen");
  }
  display_ = without_screen(previous_) + "." + std::to_string(found);
  ::setenv("DISPLAY", display_.c_str(), 1);
  // A provider of its own: the process-wide one keeps the connection it opened first.
  provider_ = std::make_unique<ScopedMonitorProvider>(make_system_monitor_provider());
}

ScopedScreen::~ScopedScreen() {
  provider_.reset();
  if (had_previous_) {
    ::setenv("DISPLAY", previous_.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

}  // namespace kestrix::test
