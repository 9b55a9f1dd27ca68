#pragma once
// The open-eyes bonus of a photo's keeper score: among near-duplicate shots it favours those whose
// faces show open eyes. It decodes the whole photo, so callers ask for it only on request.

#include <string>

#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

inline constexpr double OPEN_EYES_NO_FACE = 0.0;
inline constexpr double OPEN_EYES_BAND_FAILED = 100000.0;
inline constexpr double OPEN_EYES_ONE_OR_NONE = 300000.0;
inline constexpr double OPEN_EYES_BAND_PASSED = 500000.0;
inline constexpr double OPEN_EYES_TWO = 800000.0;

// The score of the photo at `image_path` (plain form), one of the five values above. The photo is
// decoded at full size, turned upright and converted to RGB; contains_human_face false gives
// 0.0. With OpenCV usable and its face cascade loaded: faces on a copy fitting 640 x 640
// (1.15 / 4 / 40 x 40), eyes in the upper 60 % of each face box (1.1 / 3 / 10 x 10); two eyes in
// some face give 800000, one eye or faces without eyes 300000, no face 0. Otherwise, or when the
// OpenCV stage fails (one "[OPENCV EYES WARNING] ... '<name>': <error>" line each time), the eye
// band test decides: 500000 or 100000.
//
// Never raises. A file that cannot be read or is no picture: "[EYES CHECK I/O ERROR] Cannot read
// '<name>': <error>"; any other failure: "[EYES CHECK ERROR] Unexpected failure on '<name>':
// <error>"; both score 0.0. <name> is the base name of `image_path`.
double calc_open_eyes_face_clarity_score(const std::string& image_path);

// The band test alone on an upright RGB picture: the crop of 25 % to 75 % of the width and 18 % to
// 45 % of the height in grey, resized to 80 x 40 (bilinear); passed when its standard deviation
// exceeds 28.0 and 3 % to 35 % of its 3200 values are below 55. Throws on a picture it cannot use.
bool eye_band_test(const RgbaImage& rgb);

}  // namespace kestrix
