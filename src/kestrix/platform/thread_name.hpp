#pragma once
// Readable thread names for log lines and crash reports.

#include <string>

namespace kestrix::platform {

// Names the calling thread "MainThread"; the entry routine calls it on the interface thread.
void mark_main_thread();
// Gives the calling thread a name (also set as the kernel's thread name, cut to 15 bytes).
void set_current_thread_name(const std::string& name);
// The calling thread's name; a thread never named gets "Thread-N" on first use.
const std::string& current_thread_name();

}  // namespace kestrix::platform
