#pragma once
// Keeps a Tk toplevel's pixels off screen (X Composite redirection), so that grab_window reads what
// the window shows even while other windows cover it: tests run in parallel on one virtual display
// and their windows overlap. Call it before the window is first mapped (right after creating it,
// or for "." before the first `update`), then wait for its Expose events before grabbing.

#include <string>

#include "kestrix/tk/interp.hpp"

namespace kestrix::test {

// Throws std::runtime_error when the display has no Composite extension.
void keep_offscreen_pixels(tk::Interp& interp, const std::string& toplevel);

}  // namespace kestrix::test
