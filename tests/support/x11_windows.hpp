#pragma once
// Looks at top-level windows of any process on the X display, as a person would: by title.
// Lets tests observe and close message boxes that another interpreter or process shows.

#include <string>
#include <vector>

#include "support/screenshot.hpp"

namespace kestrix::test {

// X ids of the mapped top-level windows whose title is `title`.
std::vector<unsigned long> find_windows_titled(const std::string& title);
// The pixels of one X window.
Screenshot grab_x_window(unsigned long window);
// What the screen shows (the root window of the display's default screen): the parts of a window
// that lie off the screen are not there.
Screenshot grab_screen();
// Asks the window to close, as the title-bar close button does (WM_DELETE_WINDOW).
void request_close(unsigned long window);

}  // namespace kestrix::test
