/*
 * Reduces a video to three 64-bit hashes: an external tool grabs a frame at each of three times,
 * and each picture is shrunk to grey and hashed by the brightness steps between neighbours. The
 * result is all three hashes or none, because the first position without a usable frame ends the
 * loop. Exceptions raised while grabbing, decoding or hashing become one log line and an empty
 * result.
 */
#include "kestrix/media_cinema_audio/probe/video_fingerprint.hpp"

#include <exception>

#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/io_atomic/files/external_tools.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/media_cinema_audio/probe/media_tools.hpp"
#include "kestrix/media_cinema_audio/probe/preview_pictures.hpp"
#include "kestrix/media_cinema_audio/probe/probe_values.hpp"

namespace kestrix {

std::uint64_t frame_difference_hash(const RgbaImage& frame) {
  // Nine columns give eight neighbour pairs a row, so eight rows fill the 64 bits exactly. The
  // grey picture is indexed at one byte a pixel, so row 1 starts at byte 9.
  const RgbaImage small = resize_bilinear(to_grey(frame), 9, 8);
  std::uint64_t hash = 0;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const std::uint8_t left = small.rgba[static_cast<std::size_t>(9 * r + c)];
      const std::uint8_t right = small.rgba[static_cast<std::size_t>(9 * r + c + 1)];
      hash = (hash << 1) | (left > right ? 1u : 0u);
    }
  }
  return hash;
}

std::vector<std::string> fingerprint_seek_positions(double duration) {
  return {two_decimals(duration * 0.1), two_decimals(duration * 0.5), two_decimals(duration * 0.9)};
}

std::optional<VideoFingerprint> get_video_3point_fingerprint(const std::string& filepath, double duration) {
  // Written as a negation so that a NaN duration is turned away too; `duration < 1.0` would let it
  // through.
  if (!(duration >= 1.0)) return std::nullopt;
  const std::string name = media_line_name(filepath);
  try {
    VideoFingerprint hashes{};
    const std::vector<std::string> positions = fingerprint_seek_positions(duration);
    const std::string input = win_external_bin_path(filepath);
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const MediaToolResult run = run_media_tool(frame_grab_argv(positions[i], input), ToolStderr::null_device,
                                                 FRAME_GRAB_TIMEOUT);
      if (run.out.empty()) return std::nullopt;
      hashes[i] = frame_difference_hash(decode_tool_picture(run.out));
    }
    return hashes;
  } catch (const std::exception& e) {
    switch (picture_failure_kind(e)) {
      case MediaFailureKind::timeout:
        write_media_line("[FFMPEG 3PT TIMEOUT] Timed out fingerprinting ", name);
        break;
      case MediaFailureKind::os_error:
        write_media_line("[FFMPEG 3PT I/O ERROR] Descriptor lock on ", name, media_error_text(e));
        break;
      case MediaFailureKind::other:
        write_media_line("[FFMPEG 3PT ERROR] Unexpected error fingerprinting ", name, media_error_text(e));
        break;
    }
  } catch (...) {
    write_media_line("[FFMPEG 3PT ERROR] Unexpected error fingerprinting ", name, "unknown error");
  }
  return std::nullopt;
}

}  // namespace kestrix
