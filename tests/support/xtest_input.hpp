#pragma once
// Real keys and pointer input on the test's X display through the XTest extension: what the
// server delivers is what a person's keyboard and mouse would send, grabs and all.

#include <string>

namespace kestrix::test {

// True when the display offers the XTest extension.
bool xtest_available();
// Moves the pointer to (x, y) on the root window.
void xtest_move_pointer(int x, int y);
// Presses and releases pointer button `button` (1 left, 3 right) where the pointer is.
void xtest_click(int button = 1);
// Moves to (x, y) and clicks there.
void xtest_click_at(int x, int y, int button = 1);
// Presses and releases the key of `keysym` ("Return", "a", "F11"), with Control held when asked.
void xtest_key(const std::string& keysym, bool control = false);
// Presses and releases the key of `keysym` with Control and Shift held: a chord such as
// Ctrl+Shift+L as the keyboard sends it (the modifiers go down first and come up last).
void xtest_key_control_shift(const std::string& keysym);

}  // namespace kestrix::test
