#pragma once
// The main window's life in the program: built, its event loop run, destroyed.

#include <functional>
#include <memory>

namespace kestrix {

class KestrixApp;

// Builds the main window with `make` (a plain KestrixApp when empty), runs its event loop until
// the window is gone and destroys it. When the worker thread still runs after the loop (it did
// not stop within the close's wait), the window object is left to it and
// platform::ExitRequest{0, leave_now} ends the process without destroying what the worker uses.
// An exit request raised inside the loop ends it the same way.
void run_main_window(const std::function<std::unique_ptr<KestrixApp>()>& make = {});

}  // namespace kestrix
