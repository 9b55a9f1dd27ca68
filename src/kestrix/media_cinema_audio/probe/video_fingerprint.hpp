#pragma once
// The three-point fingerprint of a video: difference hashes of the frames at 10, 50 and 90 percent
// of its running time, which the similarity detection compares position by position.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

// The hashes of the frames at 10 %, 50 % and 90 % of the duration, in that order.
using VideoFingerprint = std::array<std::uint64_t, 3>;

// The 64-bit difference hash of a frame: the frame in 8-bit grey, resized with the bilinear filter
// to 9 x 8; bit 63 - (8 r + c) is set when the grey value at row r, column c is strictly greater
// than its right-hand neighbour. A flat frame gives 0.
std::uint64_t frame_difference_hash(const RgbaImage& frame);

// The seek positions (in seconds, two decimals) of a video of that duration.
std::vector<std::string> fingerprint_seek_positions(double duration);

// Grabs one frame at each position with ffmpeg (5 s each) and hashes it. nullopt for a duration
// below 1.0 (no tool run), when a position yields no frame (no line), and after a time-out, an
// operating-system error, output that is no picture (the I/O line) or any other failure (the
// unexpected-error line); the positions after a failure are not tried.
std::optional<VideoFingerprint> get_video_3point_fingerprint(const std::string& filepath, double duration);

}  // namespace kestrix
