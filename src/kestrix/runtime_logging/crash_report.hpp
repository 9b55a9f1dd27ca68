#pragma once
// Crash reports and the global exception hooks. A failure that nothing else handles becomes a
// short plain-text report: logged as a critical record, stored in the per-user folder as
// "crash_report_<UTC time>.txt" and "crash_report.txt", and, through a hook, shown in an error box.

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "kestrix/app_info.hpp"

namespace kestrix {

inline constexpr const char* CRASH_REPORT_LATEST_NAME = "crash_report.txt";
inline constexpr std::size_t CRASH_BOX_REPORT_CHARS = 950;

struct CrashReportOptions {
  // Target folder; empty or absent: the runtime log's folder, else get_log_dir().
  std::optional<std::string> log_dir;
  std::string app_version = std::string(APP_VERSION);
  // The moment of the report (tests fix it); absent: now.
  std::optional<std::chrono::system_clock::time_point> now;
};

// Builds the report of `error` (kind, message, causes, call path), logs it, stores both files and
// returns its text. When storing fails, "[CRASH LOG I/O ERROR] Failed writing crash report: ..."
// goes to standard error and the returned text starts with "[Warning: Could not persist crash
// report: ...]" and an empty line.
std::string write_crash_report(std::exception_ptr error, const CrashReportOptions& options = {});

// The report text alone (no logging, no files); `now` is the report's moment.
std::string build_crash_report(std::exception_ptr error, const std::string& app_version,
                               std::chrono::system_clock::time_point now);

// The first `count` characters (code points) of UTF-8 `text`, never cutting one in two.
std::string first_characters(const std::string& text, std::size_t count);

// "crash_report_%Y%m%d_%H%M%S.txt" of `now` in UTC.
std::string crash_report_file_name(std::chrono::system_clock::time_point now);

struct ExceptionHookOptions {
  bool show_ui_dialog = true;
  std::optional<std::string> log_dir;
};

// Installs, once per process, the hook for a failure that escapes the main thread (the terminate
// handler: report, box, exit code 1) and the hook for a failure that escapes a worker thread's
// body (report and box; the program goes on). A second call changes nothing.
void install_global_exception_hooks(const std::string& app_version = std::string(APP_VERSION),
                                    const ExceptionHookOptions& options = {});
// Test seam: takes both hooks away again (the former terminate handler and the default thread
// report come back), so that the next install_global_exception_hooks applies its settings.
void _reset_global_exception_hooks();

// The two hooks with the installed settings; exposed for tests and for the entry routine.
// An ExitRequest is not a crash: the main hook hands it to the default handling, the thread hook
// ignores it.
void _handle_exception(std::exception_ptr error);
void _handle_thread_exception(std::exception_ptr error, const std::string& thread_name);

}  // namespace kestrix
