// A still frame of a video, grabbed with ffmpeg as the poster of last resort.

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/external_tools.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/cinema_sidecars/cinema_metadata_poster_engine.hpp"
#include "kestrix/media_cinema_audio/probe/media_tools.hpp"
#include "kestrix/platform/spawn.hpp"

namespace kestrix {
namespace {

void extract_warning(bool io_error, const std::string& video_path, const std::string& error) {
  std::string line = io_error ? "[POSTER EXTRACT I/O WARNING] '" : "[POSTER EXTRACT WARNING] '";
  line.append(path_file_name(path_without_trailing_slashes(video_path))).append("': ").append(error);
  write_stderr_line(line);
}

}  // namespace

double poster_seek_seconds(double duration) {
  if (duration > 8.0) return std::max(2.0, 0.15 * duration);
  return 1.0;
}

bool CinemaMetadataAndPosterEngine::_extract_poster_frame_at_pct(const std::string& video_path, double duration,
                                                                 const std::string& dst_poster_jpg) {
  platform::RunOptions options;
  options.spawn = spawn_options_for_flags(CREATE_NO_WINDOW);
  options.spawn.capture_stdout = true;
  options.spawn.capture_stderr = false;
  options.timeout = media_tool_time_limit(POSTER_FRAME_TIMEOUT);
  options.kill_grace = TERMINATE_DRAIN_TIMEOUT;
  options.max_output_bytes = POSTER_FRAME_MAX_BYTES;

  try {
    // The video path is absolute, so no file name can act as an option or a protocol.
    const std::vector<std::string> argv =
        ffmpeg_argv({"-ss", fmt::format("{:.2f}", poster_seek_seconds(duration))}, win_external_bin_path(video_path),
                    {"-vframes", "1", "-q:v", "2", "-f", "image2pipe", "-vcodec", "mjpeg", "-"});
    // A tool that runs out of time is killed with its group and reaped by the run.
    const platform::RunResult run = platform::run(argv, options);
    if (run.timed_out) return false;
    if (run.output_limit_exceeded) {
      extract_warning(false, video_path,
                      "the tool's output passed " + std::to_string(POSTER_FRAME_MAX_BYTES) + " bytes; no poster stored");
      return false;
    }
    if (run.out.size() < POSTER_FRAME_MIN_BYTES) return false;
    atomic_write_bytes(dst_poster_jpg, run.out);
    return true;
  } catch (const OSError& e) {
    extract_warning(true, video_path, e.what());
  } catch (const std::system_error& e) {
    extract_warning(true, video_path, e.what());
  } catch (const std::exception& e) {
    extract_warning(false, video_path, e.what());
  }
  return false;
}

}  // namespace kestrix
