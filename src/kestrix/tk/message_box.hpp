#pragma once
// The Tk backend of the native message box (platform/native_message_box.hpp). On the main thread
// the box is a Tk message box in a short-lived interpreter of its own, so it needs no window of
// the program; from any other thread it is posted to the interface thread and shown there the
// same way (Tk is never touched from a worker). Without an interface thread, a worker's box is
// only the standard error line, and the backend reports that it could not show it.

#include <string>

#include "kestrix/platform/native_message_box.hpp"

namespace kestrix::tk {

class Interp;

// Installs the backend; the calling thread counts as the main thread.
void install_tk_message_box();

// The interface thread's interpreter, to which boxes from other threads are posted (null: none).
// The application object sets it when its window exists and clears it before the window goes.
void set_interface_interp(Interp* interp);

// Shows one box in a new interpreter on the calling thread and waits until it is closed.
// Throws TclError when Tk cannot start (no display).
void show_tk_message_box(const std::string& text, const std::string& caption, platform::MessageBoxIcon icon);

}  // namespace kestrix::tk
