#pragma once
// Small pictures of videos and audio files for the review windows: one frame of a video fitted
// into a box, and the waveform of an audio file's first 30 seconds on a dark background. Also the
// frame grab that the video fingerprint shares.

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/picture/rgba_image.hpp"
#include "kestrix/media_cinema_audio/probe/media_tools.hpp"

namespace kestrix {

// A box: width, then height, in pixels.
using PictureBox = std::pair<int, int>;

inline constexpr PictureBox DEFAULT_FRAME_THUMB_BOX{420, 320};
inline constexpr PictureBox DEFAULT_WAVEFORM_BOX{520, 300};
// The background of waveforms, #0F172A.
inline constexpr std::uint8_t WAVEFORM_BACKGROUND[3] = {15, 23, 42};

// ffmpeg asked for one frame at `position`, encoded as JPEG on standard output; `input` is the
// media path already in its external-tool form.
std::vector<std::string> frame_grab_argv(const std::string& position, const std::string& input);

// The filter text of the waveform: "showwavespic=s=<w>x<h>:colors=#38BDF8|#10B981".
std::string waveform_filter(int width, int height);

// A picture a tool wrote, decoded from memory by the image core.
RgbaImage decode_tool_picture(std::string bytes);

// media_failure_kind, with output that cannot be identified or decoded as a picture counted as an
// input/output failure (a picture beyond the pixel limit is "other").
MediaFailureKind picture_failure_kind(const std::exception& e);

// One frame of the video, tried at 00:00:01 and then 00:00:00 (5 s each), as an RGB picture shrunk
// with the Lanczos filter to fit within `size` (never enlarged). nullopt when neither position
// gives a frame (no line), and after a time-out, an I/O failure or another failure (one line).
std::optional<RgbaImage> extract_video_frame_thumb(const std::string& video_path,
                                                   PictureBox size = DEFAULT_FRAME_THUMB_BOX);

// The waveform of the first 30 seconds (6 s), drawn #38BDF8 for the first channel and #10B981 for
// the second, as an RGB picture of exactly `size` laid over #0F172A by the drawing's own alpha.
// nullopt for empty output (no line), and after a time-out or a failure (one line).
std::optional<RgbaImage> generate_audio_waveform_image(const std::string& audio_path,
                                                       PictureBox size = DEFAULT_WAVEFORM_BOX);

// `drawing` (any layout; alpha 255 where it has none) laid over an RGB picture of width x height
// filled with `background`, at the top-left corner, by its alpha.
RgbaImage composite_over_background(const RgbaImage& drawing, int width, int height, const std::uint8_t background[3]);

}  // namespace kestrix
