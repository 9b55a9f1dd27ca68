#pragma once
// Fixtures of the poster tests: a clip whose colour tells the time of a frame, and the mean
// colour of a picture read with libvips.

#include <filesystem>

namespace kestrix::test {

// A 12-second 320x240 MPEG-4 clip (one key frame, 10 frames a second) with a busy pattern that is
// red before 1.96 s, green from 1.96 s to 2.2 s and blue after, made with the installed ffmpeg.
void make_time_coloured_clip(const std::filesystem::path& clip);

struct FrameColour {
  int width = 0;
  int height = 0;
  double red = 0.0;
  double green = 0.0;
  double blue = 0.0;
};
// The size and the mean of each colour band of the picture file (opened with libvips; throws
// when it cannot be opened).
FrameColour frame_colour(const std::filesystem::path& picture);

}  // namespace kestrix::test
