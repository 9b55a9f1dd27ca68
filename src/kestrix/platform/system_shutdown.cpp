/*
 * Turns a request to schedule or cancel a power-off into one run of the `shutdown` program and its
 * outcome into a result with an error text. The application's object looks the program up afresh
 * at each call and hands its path to a short-lived CommandSystemShutdown, which builds the
 * argument vector and goes through run(). Failures to start, time-outs, too much output and bad
 * exits come back as results, not exceptions. The KESTRIX_TESTING check is made when the object is
 * created, before the lookup and again before the run.
 */
#include "kestrix/platform/system_shutdown.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "kestrix/platform/spawn.hpp"

namespace kestrix::platform {

namespace {

constexpr const char* SYSTEM_FOLDERS[] = {"/usr/sbin", "/sbin", "/usr/bin", "/bin"};

// The error_code overload makes a missing or unreadable path count as false instead of throwing.
// The file type is checked too because a directory can also pass X_OK.
bool is_executable_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// True when `program` is, or leads through links to, a program of the system folders.
bool is_system_program(const std::string& program) {
  std::error_code ec;
  // Both spellings count: the path as written catches /usr/sbin/shutdown even where that is a link
  // to a program elsewhere, and the resolved path catches a link outside the system folders that
  // leads into them.
  std::vector<std::filesystem::path> forms{std::filesystem::path(program).lexically_normal()};
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(program, ec);
  if (!ec) forms.push_back(canonical);
  for (const std::filesystem::path& form : forms) {
    const std::string parent = form.parent_path().string();
    for (const char* folder : SYSTEM_FOLDERS) {
      if (parent == folder) return true;
      std::error_code ec2;
      // The folder may be a link itself: where /sbin points to /usr/sbin, a resolved program has
      // the parent /usr/sbin, so the resolved folder is compared as well.
      const std::filesystem::path real_folder = std::filesystem::weakly_canonical(folder, ec2);
      if (!ec2 && parent == real_folder.string()) return true;
    }
  }
  return false;
}

// Stands in while KESTRIX_TESTING is set, or when no program can be found.
class FailingShutdown : public SystemShutdown {
 public:
  explicit FailingShutdown(std::string why) : why_(std::move(why)) {}
  ShutdownCommandResult schedule() override { return {false, why_}; }
  ShutdownCommandResult cancel() override { return {false, why_}; }

 private:
  std::string why_;
};

const char* REFUSED_TEXT = "refused: KESTRIX_TESTING is set, and a test never powers the machine off";

// Keeps no path between calls, so a change of PATH or a newly installed program takes effect at
// the next call.
class PathSystemShutdown : public SystemShutdown {
 public:
  ShutdownCommandResult schedule() override {
    return with_program([](CommandSystemShutdown& c) { return c.schedule(); });
  }
  ShutdownCommandResult cancel() override {
    return with_program([](CommandSystemShutdown& c) { return c.cancel(); });
  }

 private:
  template <class F>
  ShutdownCommandResult with_program(F call) {
    if (shutdown_refused_for_testing()) return {false, REFUSED_TEXT};
    // getenv gives null for an unset variable, and a string_view must not be built from null.
    const char* path = std::getenv("PATH");
    const std::optional<std::string> program = find_shutdown_program(path != nullptr ? path : "");
    if (!program) return {false, "the program 'shutdown' was not found (PATH, /usr/sbin, /sbin)"};
    CommandSystemShutdown command(*program);
    return call(command);
  }
};

}  // namespace

// Each element reaches the program as one argument, so the spaces and parentheses in the comment
// need no quoting. "+5" is a delay in minutes.
std::vector<std::string> shutdown_schedule_argv(const std::string& program) {
  return {program, "-h", "+5", std::string(SHUTDOWN_COMMENT)};
}

std::vector<std::string> shutdown_cancel_argv(const std::string& program) { return {program, "-c"}; }

std::optional<std::string> find_shutdown_program(std::string_view path_value) {
  if (auto found = find_executable_on_path("shutdown", path_value)) return found;
  for (const char* candidate : {"/usr/sbin/shutdown", "/sbin/shutdown"}) {
    if (is_executable_file(candidate)) return std::string(candidate);
  }
  return std::nullopt;
}

bool shutdown_refused_for_testing() { return std::getenv("KESTRIX_TESTING") != nullptr; }

CommandSystemShutdown::CommandSystemShutdown(std::string program_path, std::chrono::milliseconds timeout)
    : program_path_(std::move(program_path)), timeout_(timeout) {}

ShutdownCommandResult CommandSystemShutdown::schedule() { return run_command(shutdown_schedule_argv(program_path_)); }

ShutdownCommandResult CommandSystemShutdown::cancel() { return run_command(shutdown_cancel_argv(program_path_)); }

ShutdownCommandResult CommandSystemShutdown::run_command(const std::vector<std::string>& argv) {
  // Narrower than the check in PathSystemShutdown: under KESTRIX_TESTING a script outside the
  // system folders still runs, which lets tests exercise the code below.
  if (shutdown_refused_for_testing() && is_system_program(program_path_)) return {false, REFUSED_TEXT};
  RunOptions options;
  options.timeout = timeout_;
  options.max_output_bytes = SHUTDOWN_OUTPUT_BOUND;
  RunResult result;
  // run() throws when the program cannot be started; callers of schedule() and cancel() get that
  // as a failed result instead.
  try {
    result = run(argv, options);
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
  // Appends what the program wrote on standard error, without trailing line ends and blanks: exit
  // code 1 with "denied\n" from /sbin/shutdown gives "'/sbin/shutdown' exited with status 1:
  // denied".
  auto with_stderr = [&](std::string text) {
    std::string err = result.err;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' ')) err.pop_back();
    if (!err.empty()) text += ": " + err;
    return text;
  };
  // Time-out and output bound are tested before the status, because run() kills the program in
  // both cases and the status would then report only the signal, or be unset.
  if (result.timed_out) {
    return {false, with_stderr("'" + program_path_ + "' did not finish within " +
                               std::to_string(timeout_.count() / 1000) + " s")};
  }
  if (result.output_limit_exceeded) return {false, with_stderr("'" + program_path_ + "' wrote too much output")};
  if (!result.status) return {false, with_stderr("'" + program_path_ + "' could not be waited for")};
  if (!result.status->success()) {
    const std::string how = result.status->signaled ? "was ended by signal " + std::to_string(result.status->signal)
                                                    : "exited with status " + std::to_string(result.status->code);
    return {false, with_stderr("'" + program_path_ + "' " + how)};
  }
  return {true, ""};
}

std::unique_ptr<SystemShutdown> make_system_shutdown() {
  // Decided once: an object made while KESTRIX_TESTING is set goes on refusing even if the
  // variable is removed later.
  if (shutdown_refused_for_testing()) return std::make_unique<FailingShutdown>(REFUSED_TEXT);
  return std::make_unique<PathSystemShutdown>();
}

}  // namespace kestrix::platform
