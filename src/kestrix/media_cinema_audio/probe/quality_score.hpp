#pragma once
// The keeper score of a photo, video or audio file: of several copies of one item, the copy with
// the highest score is the one to keep. Scores of different media kinds lie on different scales;
// only copies of one item are ever compared.

#include <string>

namespace kestrix {

// Photo: width x height + 500000 for optical camera EXIF + 250000 for a GPS directory + 150 x the
// sharpness + (with `check_open_eyes`) the open-eyes bonus + 0.01 x the size in bytes.
// Video (always probed anew): 1.5 x width x height + 0.5 x bit rate + 100 x duration + 350000
// for HEVC or AV1 + 400000 for HDR + 200000 for 6 or more channels + 150000 for dual audio +
// 0.001 x size, less a camera, telesync, telecine or screener deduction found in the lower-cased
// file name (extension included); never below 1.0.
// Audio (always probed anew): 10 x bit rate + 2500000 for high-resolution lossless, or 1500000
// for other lossless + 2 x the sample rate + 0.01 x size.
// Any other file scores its size in bytes.
//
// Never changes the file. Diagnostic lines, each naming the file by its base name:
//   "[QUALITY SCORE I/O ERROR] Cannot get size for '<name>': <error>"   the size query failed: 0.0
//   "[QUALITY SCORE I/O ERROR] Cannot read image '<name>': <error>"     unreadable, or no picture
//   "[QUALITY SCORE WARNING] Cannot decode image '<name>': <error>"     e.g. too many pixels
// (the photo lines score the size). Throws InvalidArgumentError for a path holding a NUL.
double calculate_multimedia_quality_score(const std::string& filepath, bool check_open_eyes = false);

// The deduction of a video's lower-cased file name: 5000000 (camera), 4000000 (telesync),
// 3000000 (telecine), 2500000 (screener or work print), the first pattern that matches, else 0.
double video_source_deduction(const std::string& file_name_lower);

}  // namespace kestrix
