#include "kestrix/runtime_logging/entry_routine.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "kestrix/app_info.hpp"
#include "kestrix/platform/exit_request.hpp"
#include "kestrix/platform/native_message_box.hpp"
#include "kestrix/runtime_logging/crash_report.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/runtime_logging/single_instance.hpp"

namespace kestrix {

std::string duplicate_launch_text() {
  return std::string(APP_NAME) + " (" + std::string(APP_VERSION) + ") já está em execução / is already running.";
}

int run_entry_routine(const EntrySteps& steps) {
  // Program identity, before the first window; it logs nowhere yet.
  if (steps.set_program_identity) {
    try {
      steps.set_program_identity();
    } catch (const std::exception&) {
      // Best effort: the program runs without it.
    }
  }
  // Standard streams, runtime log, exception hooks.
  bind_safe_stdio();
  auto logger = configure_runtime_logging();
  install_global_exception_hooks(std::string(APP_VERSION), {true, std::nullopt});

  // One instance per user.
  SingleInstanceGuard guard(std::string(APP_MUTEX_NAME), steps.lock_dir);
  if (!guard.acquire()) {
    logger->warn("Duplicate launch blocked by SingleInstanceGuard ({}).", APP_MUTEX_NAME);
    platform::show_native_message_box(duplicate_launch_text(), std::string(APP_NAME), platform::MessageBoxIcon::Warning);
    return 0;
  }

  // The main window and its event loop.
  int code = 0;
  try {
    logger->info("Starting {} {}", APP_NAME, APP_VERSION);
    if (steps.run_app) steps.run_app();
  } catch (const platform::ExitRequest& request) {
    code = request.code;
    if (request.leave_now) {
      // A worker still runs inside the main window's objects: nothing may be destroyed under it.
      guard.release();
      logger->flush();
      std::fflush(nullptr);
      std::_Exit(code);
    }
  } catch (...) {
    std::string report = write_crash_report(std::current_exception(), {std::nullopt, std::string(APP_VERSION), {}});
    platform::show_native_message_box(
        "Startup error detected (" + std::string(APP_VERSION) + "):\n\n" + first_characters(report, STARTUP_BOX_REPORT_CHARS),
        std::string(APP_NAME) + " — Startup Diagnostic", platform::MessageBoxIcon::Error);
    code = 1;
  }
  // A new start can take the lock at once.
  guard.release();
  return code;
}

}  // namespace kestrix
