#pragma once

namespace kestrix {

// The program's entry routine: runs the start-up steps with the main window `KestrixApp` and
// returns the exit code (0 after the window closed or a second instance was refused, 1 after a
// start-up failure, or the code of an exit request).
int _launch_app();

}  // namespace kestrix
