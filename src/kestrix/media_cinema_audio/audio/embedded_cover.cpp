// The picture embedded in an audio file's tags, taken out with ffmpeg and stored as a new file.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/external_tools.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/audio/audio_artwork_engine.hpp"
#include "kestrix/media_cinema_audio/audio/sidecar_commit.hpp"
#include "kestrix/media_cinema_audio/probe/media_tools.hpp"
#include "kestrix/platform/spawn.hpp"

namespace kestrix {
namespace {

constexpr std::chrono::milliseconds COVER_EXTRACT_TIMEOUT{6000};

// `io_error` selects the tag of the line and nothing else; the line shows the file's name without
// its folder.
void cover_line(bool io_error, const std::string& audio_src_path, const std::string& error) {
  std::string line = io_error ? "[AUDIO COVER EXTRACT I/O WARNING] '" : "[AUDIO COVER EXTRACT WARNING] '";
  line.append(path_file_name(path_without_trailing_slashes(audio_src_path))).append("': ").append(error);
  write_stderr_line(line);
}

// Throws when the bytes are no picture of a format the image core reads.
void require_picture(const std::string& bytes) { (void)ImageFile::from_bytes(bytes, "embedded cover"); }

}  // namespace

bool AudioArtworkAndBookEngine::_extract_embedded_cover_atomic(const std::string& audio_src_path,
                                                                const std::string& dst_cover_jpg) {
  platform::RunOptions options;
  options.spawn = spawn_options_for_flags(CREATE_NO_WINDOW);
  // The picture arrives on the tool's standard output, and the error stream is left uncaptured so
  // that its messages cannot mix with the image bytes.
  options.spawn.capture_stdout = true;
  options.spawn.capture_stderr = false;
  options.timeout = media_tool_time_limit(COVER_EXTRACT_TIMEOUT);
  options.max_output_bytes = EMBEDDED_COVER_MAX_BYTES;
  const std::string w_target = win_extended_path(dst_cover_jpg);

  try {
    // Audio is dropped and the picture stream is copied without re-encoding, so the stored bytes
    // keep the format they had in the tags, whatever the target's extension.
    const std::vector<std::string> argv =
        ffmpeg_argv({}, win_external_bin_path(audio_src_path), {"-an", "-vcodec", "copy", "-f", "image2pipe", "-"});
    platform::RunResult run = platform::run(argv, options);
    if (run.timed_out) return false;  // the tool was killed and reaped by the run
    if (run.output_limit_exceeded) {
      // A real video stream copied out frame after frame: no cover picture is that large.
      cover_line(false, audio_src_path,
                 "the tool's output passed " + std::to_string(EMBEDDED_COVER_MAX_BYTES) + " bytes; no cover stored");
      return false;
    }
    // Too little output is treated as having no cover and passes without a line.
    if (run.out.size() < EMBEDDED_COVER_MIN_BYTES) return false;
    try {
      // Checked before the disk is touched, so output that is no picture creates neither a folder
      // nor a file.
      require_picture(run.out);
    } catch (const ImageFormatError& e) {
      cover_line(false, audio_src_path, std::string("no picture in the embedded stream: ") + e.what());
      return false;
    } catch (const ImageTooLargeError& e) {
      cover_line(false, audio_src_path, e.what());
      return false;
    }

    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(w_target).parent_path();
    // A bare file name has no parent, and then there is nothing to create.
    if (!folder.empty()) {
      std::filesystem::create_directories(folder, ec);
      if (ec) throw OSError(ec, "cannot create '" + folder.string() + "'");
    }
    // Only a commit made by this call returns true; a target that is already there gives false, so
    // the caller must not read false as the absence of a cover file.
    switch (commit_new_file(w_target, run.out)) {
      case SidecarCommit::committed:
        return true;
      case SidecarCommit::target_exists:
        cover_line(true, audio_src_path, "'" + clean_display_path(dst_cover_jpg) + "' exists already; left as it is");
        return false;
      case SidecarCommit::size_mismatch:
        return false;
    }
    // Reached only if the commit returns a value outside the three cases.
    return false;
  } catch (const OSError& e) {
    cover_line(true, audio_src_path, e.what());
  } catch (const std::system_error& e) {
    cover_line(true, audio_src_path, e.what());
  } catch (const std::exception& e) {
    // The broadest handler has to stand last, because std::system_error derives from
    // std::exception. After each of the three handlers the function returns false.
    cover_line(false, audio_src_path, e.what());
  }
  return false;
}

}  // namespace kestrix
