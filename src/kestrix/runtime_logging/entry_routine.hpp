#pragma once
// The course of the program from its start to its end: program identity, safe standard streams,
// runtime log, exception hooks and the single-instance guard, then the main window and its event
// loop. A second instance shows a box and ends with 0; a failure while the main window is set up
// or run becomes a crash report and the "Startup Diagnostic" box and ends with 1; the guard is
// released on every way out of the main window's section. The program's entry (`_launch_app`)
// fills in the steps that belong to other modules.

#include <functional>
#include <optional>
#include <string>

namespace kestrix {

inline constexpr std::size_t STARTUP_BOX_REPORT_CHARS = 900;

struct EntrySteps {
  // Sets the program identity before any window exists (best effort).
  std::function<void()> set_program_identity;
  // Builds the application object and runs its event loop until the main window is gone.
  // A platform::ExitRequest ends the program with its code, without a report; one with
  // `leave_now` ends the process at once after the guard is released and the logs are flushed.
  std::function<void()> run_app;
  // Folder of the single-instance lock file; absent: the per-user folder.
  std::optional<std::string> lock_dir;
};

// Runs the steps in their fixed order and returns the program's exit code.
int run_entry_routine(const EntrySteps& steps);

// The text of the duplicate-launch box.
std::string duplicate_launch_text();

}  // namespace kestrix
