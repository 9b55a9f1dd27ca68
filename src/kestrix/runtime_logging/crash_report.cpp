/*
 * Turns an uncaught exception into a text report that is logged, written to two files and, if
 * wanted, shown in a message box. Failures arrive by two ways, the process's terminate handler and
 * the thread failure handler, and both meet in _handle_exception. A request to exit is also an
 * exception, so each way sorts it out first and makes no report of it. The settings given at
 * installation are shared under the logging lock and copied out before use. Steps that fail on the
 * way are told on standard error.
 */
#include "kestrix/runtime_logging/crash_report.hpp"

#include <gnu/libc-version.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "kestrix/platform/exit_request.hpp"
#include "kestrix/platform/home.hpp"
#include "kestrix/platform/native_message_box.hpp"
#include "kestrix/platform/thread.hpp"
#include "kestrix/platform/thread_name.hpp"
#include "kestrix/runtime_logging/exception_trace.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix {

namespace {

// What the hooks remember from installation. An absent log_dir leaves the choice of folder to
// target_folder at the time of the crash.
struct HookSettings {
  std::string app_version;
  bool show_ui_dialog = true;
  std::optional<std::string> log_dir;
};

bool g_hooks_installed = false;  // guarded by logging_config_lock()
HookSettings g_settings;         // written once, before g_hooks_installed turns true
std::terminate_handler g_previous_terminate = nullptr;  // the handler before ours

// Pads to 15 characters, the length of "Timestamp (UTC)", so that the colons line up; a longer
// name is kept whole.
std::string label(const std::string& name) {
  std::string l = name;
  if (l.size() < 15) l.append(15 - l.size(), ' ');
  return l + ": ";
}

std::string iso_utc(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto secs = time_point_cast<seconds>(now);
  // The cast rounds towards zero, which for times before 1970 lands after the moment itself. A
  // quarter second before the epoch gives 0, is moved to -1, and leaves 750000 microseconds
  // instead of a negative fraction.
  if (secs > now) secs -= seconds(1);
  auto micros = duration_cast<microseconds>(now - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  // A whole second is written without a fraction, so readers of the timestamp must accept both
  // forms.
  if (micros != 0) {
    char frac[32];
    std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
    out += frac;
  }
  return out + "+00:00";
}

std::string platform_line() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  // The C library version is asked of the library in use at run time, while runtime_line reports
  // values fixed when the program was compiled.
  return std::string(u.sysname) + "-" + u.release + "-" + u.machine + "-with-glibc" + gnu_get_libc_version();
}

std::string runtime_line() {
  std::string out = "GCC " __VERSION__;
#ifdef __GLIBCXX__
  out += " (libstdc++ " + std::to_string(__GLIBCXX__) + ")";
#endif
  // Picks the two year digits out of the standard's number: 202002 / 100 is 2020, and 2020 % 100
  // is 20, giving "C++20".
  out += ", C++" + std::to_string(__cplusplus / 100 % 100);
  return out;
}

// Writes the whole text to a new or truncated file; an error gives its description.
std::optional<std::string> write_whole(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return std::string(std::strerror(errno)) + ": '" + path + "'";
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Saved at once, because fclose may overwrite errno.
  int werr = errno;
  // fclose writes out what is still buffered, so a full disk may show only here. It is called even
  // after a failed write, and then the first error is the one kept.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    werr = errno;
  }
  if (!ok) return std::string(std::strerror(werr)) + ": '" + path + "'";
  return std::nullopt;
}

// The folder given wins, then the configured one, then the default; an empty string counts as not
// given.
std::string target_folder(const std::optional<std::string>& given) {
  std::string dir;
  if (given && !given->empty()) {
    dir = *given;
  } else if (auto configured = configured_log_dir(); configured && !configured->empty()) {
    dir = *configured;
  } else {
    dir = get_log_dir();
  }
  std::error_code ec;
  // The error_code form reports trouble instead of throwing; the folder is then used as it was
  // given.
  auto abs = std::filesystem::absolute(dir, ec);
  return ec ? dir : abs.lexically_normal().string();
}

bool is_exit_request(const std::exception_ptr& error) {
  // Rethrowing a null pointer is undefined, so it is answered first. For the rest, throwing again
  // is the way to learn the type held.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const platform::ExitRequest&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Needs a non-null pointer; the terminate handler calls it only after is_exit_request has said
// yes.
int exit_code_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::ExitRequest& r) {
    return r.code;
  } catch (...) {
    return 1;
  }
}

// Returns a copy, so the lock is free again before the report is written or a box is shown.
// Without installed hooks the defaults serve, dialog included.
HookSettings current_settings() {
  std::lock_guard lock(logging_config_lock());
  if (g_hooks_installed) return g_settings;
  return HookSettings{std::string(APP_VERSION), true, std::nullopt};
}

void show_crash_box(const std::string& app_version, const std::string& report) {
  // Cut by characters and not bytes, so a multi-byte character is never split at the end of the
  // box text.
  std::string text = "Unexpected error detected (" + app_version + "):\n\n" + first_characters(report, CRASH_BOX_REPORT_CHARS);
  std::string error;
  if (!platform::show_native_message_box(text, std::string(APP_NAME) + " — Crash Diagnostic",
                                         platform::MessageBoxIcon::Error, &error)) {
    std::fprintf(stderr, "[CRASH UI WARNING] Cannot display message box: %s\n", error.c_str());
    std::fflush(stderr);
  }
}

// A terminate handler must not return, so both ways out end the process here.
[[noreturn]] void terminate_handler() {
  std::exception_ptr error = std::current_exception();
  if (is_exit_request(error)) {
    std::fflush(nullptr);
    // _Exit runs no exit handlers or static destructors and need not flush streams, hence the
    // flush just before it.
    std::_Exit(exit_code_of(error));
  }
  // std::terminate can be called with no exception in flight, for instance when a joinable
  // std::thread is destroyed. Throwing and catching one gives the report something to describe.
  if (!error) {
    try {
      throw std::runtime_error("terminate called without an active exception");
    } catch (...) {
      error = std::current_exception();
    }
  }
  try {
    _handle_exception(error);
  } catch (...) {
    // Nothing more can be done while the program ends.
  }
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

// With a count of 2, "éab" gives "éa", three bytes. A text with fewer characters comes back whole.
std::string first_characters(const std::string& text, std::size_t count) {
  std::size_t i = 0, seen = 0;
  while (i < text.size() && seen < count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;  // continuation bytes
    ++seen;
  }
  return text.substr(0, i);
}

// The name is in UTC with fixed-width fields, so names sort by time: the epoch gives
// "crash_report_19700101_000000.txt".
std::string crash_report_file_name(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "crash_report_%Y%m%d_%H%M%S.txt", &tm);
  return buf;
}

std::string build_crash_report(std::exception_ptr error, const std::string& app_version,
                               std::chrono::system_clock::time_point now) {
  std::string report;
  report += "=== " + std::string(APP_NAME) + " Crash Diagnostic ===\n";
  report += label("Timestamp (UTC)") + iso_utc(now) + "\n";
  report += label("App Version") + app_version + "\n";
  report += label("Platform") + platform_line() + "\n";
  report += label("C++ Runtime") + runtime_line() + "\n";
  report += "\n";
  report += format_exception_trace(error);
  return report;
}

std::string write_crash_report(std::exception_ptr error, const CrashReportOptions& options) {
  // One moment is taken for the whole call, so the timestamp in the report and the one in the file
  // name agree.
  auto now = options.now.value_or(std::chrono::system_clock::now());
  std::string report = build_crash_report(error, options.app_version, now);
  // Logged before any file is tried, so a folder that cannot be written does not keep the report
  // out of the log.
  get_app_logger()->critical("Unhandled exception captured:\n{}", report);

  std::string dir = target_folder(options.log_dir);
  std::string failure;
  std::string mkdir_error;
  // The chain stops at the first failure: the latest copy is tried only after the dated file was
  // written.
  if (!platform::ensure_private_dir(dir, &mkdir_error)) {
    failure = mkdir_error + ": '" + dir + "'";
  } else if (auto e = write_whole(dir + "/" + crash_report_file_name(now), report)) {
    failure = *e;
  } else if (auto e2 = write_whole(dir + "/" + CRASH_REPORT_LATEST_NAME, report)) {
    failure = *e2;
  }
  if (!failure.empty()) {
    bind_safe_stdio();
    std::fprintf(stderr, "[CRASH LOG I/O ERROR] Failed writing crash report: %s\n", failure.c_str());
    std::fflush(stderr);
    // The warning goes in front because the message box shows only the beginning of the report.
    report = "[Warning: Could not persist crash report: " + failure + "]\n\n" + report;
  }
  return report;
}

void _handle_exception(std::exception_ptr error) {
  if (is_exit_request(error)) return;  // an orderly end; the caller ends the program with its code
  HookSettings s = current_settings();
  std::string report = write_crash_report(error, {s.log_dir, s.app_version, std::nullopt});
  // The box comes last, when the report has already been logged and its files tried.
  if (s.show_ui_dialog) show_crash_box(s.app_version, report);
}

void _handle_thread_exception(std::exception_ptr error, const std::string& /*thread_name*/) {
  if (is_exit_request(error)) return;
  // A null pointer is replaced so that the trace has an exception to describe.
  if (!error) {
    try {
      throw std::runtime_error("Thread failure");
    } catch (...) {
      error = std::current_exception();
    }
  }
  _handle_exception(error);
}

// Only the first call takes effect; later ones keep the version and options already set until the
// hooks are reset.
void install_global_exception_hooks(const std::string& app_version, const ExceptionHookOptions& options) {
  bind_safe_stdio();
  std::lock_guard lock(logging_config_lock());
  if (g_hooks_installed) return;
  g_settings = HookSettings{app_version, options.show_ui_dialog, options.log_dir};
  // Kept for the reset alone; our handler ends the process without calling it.
  g_previous_terminate = std::set_terminate(terminate_handler);
  platform::set_thread_failure_handler(_handle_thread_exception);
  // Set last, under the lock that current_settings also takes, so another thread that fails
  // meanwhile waits and then sees complete settings.
  g_hooks_installed = true;
}

void _reset_global_exception_hooks() {
  std::lock_guard lock(logging_config_lock());
  // Without an installation there is no saved handler to put back. After a reset the hooks can be
  // installed again with other settings.
  if (!g_hooks_installed) return;
  std::set_terminate(g_previous_terminate);
  platform::set_thread_failure_handler(nullptr);
  g_settings = HookSettings{};
  g_hooks_installed = false;
}

}  // namespace kestrix
