/*
 * Builds the command lines of ffprobe and ffmpeg, runs a tool as a child process with one bounded
 * wait, and words failures for standard error. A caller passes an argument vector to
 * run_media_tool, gets output and exit status or an exception, and sorts the exception with
 * media_failure_kind before composing its line. The one piece of changeable shared state is the
 * atomic time-out override.
 */
#include "kestrix/media_cinema_audio/probe/media_tools.hpp"

#include <atomic>
#include <cstdint>
#include <utility>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/io_atomic/files/external_tools.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

std::vector<std::string> ffprobe_argv(const std::vector<std::string>& options, const std::string& input) {
  std::vector<std::string> argv = {FFPROBE_BIN(), "-v", "error"};
  argv.insert(argv.end(), probe_input_options().begin(), probe_input_options().end());
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(input);
  return argv;
}

std::vector<std::string> ffmpeg_argv(const std::vector<std::string>& input_options, const std::string& input,
                                     const std::vector<std::string>& output_options) {
  std::vector<std::string> argv = {FFMPEG_BIN(), "-nostdin"};
  argv.insert(argv.end(), input_options.begin(), input_options.end());
  // ffmpeg applies options to the next file named, so the whitelists must stand before "-i"; after
  // it they would no longer restrict the input.
  argv.insert(argv.end(), probe_input_options().begin(), probe_input_options().end());
  argv.push_back("-i");
  argv.push_back(input);
  argv.insert(argv.end(), output_options.begin(), output_options.end());
  return argv;
}

namespace {

// The time-out set by a test for every run, in milliseconds; 0 when none is set.
std::atomic<std::int64_t> g_time_limit_override_ms{0};

}  // namespace

// An override of 60000 ms replaces a limit of 8000 ms, and a smaller one shortens it; zero or less
// leaves the caller's limit.
std::chrono::milliseconds media_tool_time_limit(std::chrono::milliseconds limit) {
  const std::int64_t set = g_time_limit_override_ms.load();
  return set > 0 ? std::chrono::milliseconds(set) : limit;
}

void _override_media_tool_time_limit(std::chrono::milliseconds limit) { g_time_limit_override_ms = limit.count(); }

void _reset_media_tool_time_limit() { g_time_limit_override_ms = 0; }

MediaToolResult run_media_tool(const std::vector<std::string>& argv, ToolStderr err,
                               std::chrono::milliseconds timeout) {
  timeout = media_tool_time_limit(timeout);
  platform::SpawnOptions options = spawn_options_for_flags(CREATE_NO_WINDOW);
  options.capture_stdout = true;
  options.capture_stderr = err == ToolStderr::capture_and_drop;
  // A tool that cannot be started throws here, with no child to end.
  platform::Process proc = platform::spawn(argv, options);
  platform::CommunicateResult got;
  // From here a child exists, so each failing path has to end it before the exception leaves.
  try {
    got = proc.communicate(timeout);
  } catch (...) {
    _terminate_subprocess_safely(&proc);
    throw;
  }
  // A missing exit status is treated like a time-out. The message names the limit in force,
  // override included.
  if (got.timed_out || !got.status) {
    _terminate_subprocess_safely(&proc);
    throw MediaToolTimeout("timed out after " + std::to_string(timeout.count()) + " ms");
  }
  MediaToolResult result;
  result.out = std::move(got.out);
  result.status = *got.status;
  return result;
}

MediaFailureKind media_failure_kind(const std::exception& e) {
  // Tested first, so a time-out keeps its own kind whatever is_os_error says of its base class.
  if (dynamic_cast<const MediaToolTimeout*>(&e) != nullptr) return MediaFailureKind::timeout;
  if (is_os_error(e)) return MediaFailureKind::os_error;
  return MediaFailureKind::other;
}

std::string media_error_text(const std::exception& e) { return e.what(); }

std::string media_line_name(std::string_view filepath) {
  return std::string(path_file_name(path_without_trailing_slashes(filepath)));
}

void write_media_line(std::string_view head, std::string_view name, std::optional<std::string_view> error) {
  write_stderr_line(media_line_text(head, name, error));
}

std::string media_line_text(std::string_view head, std::string_view name, std::optional<std::string_view> error) {
  std::string line;
  // The extra 6 bytes cover the two quotes, the ": " and the line feed, five in all.
  line.reserve(head.size() + name.size() + (error ? error->size() : 0) + 6);
  line.append(head).append("'").append(name).append("'");
  if (error) line.append(": ").append(*error);
  line.push_back('\n');
  return line;
}

}  // namespace kestrix
