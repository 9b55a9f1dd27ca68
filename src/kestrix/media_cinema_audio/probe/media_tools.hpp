#pragma once
// How every run of ffprobe, ffmpeg and fpcalc goes: an argument vector (never a shell line) whose
// first element is the tool's location (FFPROBE_BIN, FFMPEG_BIN, FPCALC_BIN) and whose media path
// is always the absolute form of win_external_bin_path; a quiet start at below-normal priority
// with standard input from /dev/null; standard output read through a pipe; standard error
// captured and dropped (ffprobe) or sent to /dev/null (ffmpeg, fpcalc); one bounded wait that
// reads all output; and, after a time-out or any failure once the tool was started, the child
// ended with _terminate_subprocess_safely before the caller writes its diagnostic line.
//
// The run does not judge the result: ffprobe and fpcalc callers look at the exit status, ffmpeg
// callers at the bytes alone. Each caller sorts a failure into its own time-out, I/O or other line
// through media_failure_kind.

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/platform/spawn.hpp"

namespace kestrix {

// The options a probe names its input with: the local file alone, read by the demuxers of media
// files. A file whose contents are a playlist, a list of other files or an address (an HLS
// playlist named ".mp4") is then refused, instead of reported with another file's duration,
// date and streams.
inline constexpr std::string_view PROBE_DEMUXERS =
    "mov,matroska,avi,flv,mpegts,mpeg,asf,ogg,mp3,wav,flac,aac,w64,aiff,caf,dv,h264,hevc,mpegvideo,m4v,ac3,eac3,"
    "dts,truehd,amr,ape,wv,tta,rm,mpc,mpc8,au,dsf,ivf,nut,mxf,gxf,loas,xwma,mjpeg,"
    // A picture under a media name is read as the one picture it is (no audio stream, no length),
    // by the demuxers that read their one input only.
    "bmp_pipe,gif,gif_pipe,jpeg_pipe,jpegls_pipe,j2k_pipe,png_pipe,tiff_pipe,webp_pipe,psd_pipe,qoi_pipe,"
    "pam_pipe,pbm_pipe,pgm_pipe,ppm_pipe,dpx_pipe,exr_pipe";
inline const std::vector<std::string>& probe_input_options() {
  static const std::vector<std::string> options = {"-protocol_whitelist", "file", "-format_whitelist",
                                                    std::string(PROBE_DEMUXERS)};
  return options;
}

// The argument vector of every ffprobe run on a media file: FFPROBE_BIN, "-v error", the probes'
// input options, then `options` and the input (the absolute path of win_external_bin_path).
std::vector<std::string> ffprobe_argv(const std::vector<std::string>& options, const std::string& input);
// The argument vector of every ffmpeg run on a media file: FFMPEG_BIN, "-nostdin", the options of
// the input (`input_options`: a seek, a length), the probes' input options, "-i" and the input,
// then `output_options`. No ffmpeg run names its input otherwise, so none reads a file that a
// playlist or a list names.
std::vector<std::string> ffmpeg_argv(const std::vector<std::string>& input_options, const std::string& input,
                                     const std::vector<std::string>& output_options);

// The time-outs of the runs.
inline constexpr std::chrono::milliseconds FFPROBE_TIMEOUT{8000};
inline constexpr std::chrono::milliseconds FRAME_GRAB_TIMEOUT{5000};
inline constexpr std::chrono::milliseconds WAVEFORM_TIMEOUT{6000};
inline constexpr std::chrono::milliseconds FPCALC_TIMEOUT{6000};
inline constexpr std::chrono::milliseconds PCM_WINDOWS_TIMEOUT{10000};
inline constexpr std::chrono::milliseconds PCM_HEAD_TIMEOUT{8000};

// The time-out a run of the three tools gets when the caller's own is `limit`: `limit` itself,
// unless a test has set one for every run (run_media_tool applies it; callers that run a tool
// through platform::run apply it themselves).
std::chrono::milliseconds media_tool_time_limit(std::chrono::milliseconds limit);
// Test seam: every run waits up to `limit` instead of its own time-out until
// _reset_media_tool_time_limit(), so that a test can run the installed tools on a busy machine
// (tests hold it in a scoped object that resets on exit).
void _override_media_tool_time_limit(std::chrono::milliseconds limit);
void _reset_media_tool_time_limit();

// What happens to the tool's standard error.
enum class ToolStderr {
  capture_and_drop,  // read through a pipe with standard output, then thrown away (ffprobe)
  null_device,       // sent to /dev/null (ffmpeg, fpcalc)
};

// A tool that did not end within its time-out; the child has already been ended.
class MediaToolTimeout : public TimeoutError {
 public:
  using TimeoutError::TimeoutError;
};

struct MediaToolResult {
  std::string out;            // every byte of standard output
  platform::ExitStatus status;  // how the tool ended
};

// Runs one tool as described above and waits at most `timeout` (media_tool_time_limit) for it. Throws MediaToolTimeout
// after a time-out, std::system_error when the tool cannot be started or a pipe fails, and passes
// any other failure on; in every case a started child has been ended first.
MediaToolResult run_media_tool(const std::vector<std::string>& argv, ToolStderr err,
                               std::chrono::milliseconds timeout);

// The three kinds of failure the calling operations tell apart.
enum class MediaFailureKind {
  timeout,   // MediaToolTimeout
  os_error,  // std::system_error (a tool that cannot be started, a failing pipe) and OSError
  other,     // anything else: unreadable output, a value of the wrong kind, a library failure
};
MediaFailureKind media_failure_kind(const std::exception& e);

// The text that ends a diagnostic line: the failure's own message.
std::string media_error_text(const std::exception& e);

// The file name of the diagnostic lines: the last component of the path as the caller gave it.
std::string media_line_name(std::string_view filepath);

// One diagnostic line in a single write: `head`, the name in single quotes, then ": " and
// `error` when `error` is given, and a line feed. `head` is the tag and its text up to the
// opening quote, e.g. "[FFPROBE TIMEOUT] Timed out reading video info for ".
void write_media_line(std::string_view head, std::string_view name,
                      std::optional<std::string_view> error = std::nullopt);
// The line write_media_line writes, line feed included.
std::string media_line_text(std::string_view head, std::string_view name,
                            std::optional<std::string_view> error = std::nullopt);

}  // namespace kestrix
