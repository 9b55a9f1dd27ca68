#pragma once
// The in-memory record from which the clone test tells a photo from a copy of it that was only
// re-compressed or resized, and from which the clone split chooses the copy to keep. Never
// stored: it lives while one cluster is tested.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/picture/picture_reductions.hpp"
#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

inline constexpr int RECOMP_GRID_SIDE = 32;
inline constexpr std::size_t RECOMP_GRID_RGB_BYTES = 3072;   // 32 x 32 pixels, R, G, B
inline constexpr std::size_t RECOMP_GRID_GRAY_BYTES = 1024;  // 32 x 32 grey values

struct RecompressionFingerprint {
  std::string path;            // as the caller gave it
  int w = 0;                   // the full upright size in pixels
  int h = 0;
  std::int64_t pixels = 0;     // w x h
  double aspect = 0.0;         // w / h
  std::int64_t file_size = 0;  // bytes, always above 0
  bool has_lens = false;       // camera-lens EXIF present
  // The 256-bit difference hash of the upright picture's 17 x 16 grey reduction, as 64 lower-case
  // hexadecimal digits: row 0, column 0 is the most significant bit. Compared only with hashes
  // made here.
  std::string dhash;
  std::vector<std::uint8_t> grid_rgb;   // 32 x 32 bilinear thumbnail, rows from the top, R, G, B
  std::vector<std::uint8_t> grid_gray;  // the same thumbnail in grey
  double sharpness = 0.0;               // calc_image_sharpness of the upright RGB picture

  bool operator==(const RecompressionFingerprint&) const = default;
};

// The fingerprint of the photo at `image_path` (plain form), from one open and one decode.
// nullopt, silently, for an empty file or a picture without pixels. Any failure gives nullopt and
// one line naming the file's base name:
//   "[RECOMP FINGERPRINT I/O WARNING] '<name>': <error>"  the file cannot be read or is no
//                                                          picture we read (or is cut short)
//   "[RECOMP FINGERPRINT WARNING] '<name>': <error>"      any other failure
// Unreadable EXIF only clears `has_lens`; a failed sharpness measure gives 0.0. The picture is
// decoded whole, at full size. Keeps nothing; safe on any number of threads.
// `form`: how its reductions are worked out (the same fingerprint either way).
std::optional<RecompressionFingerprint> extract_recompression_fingerprint(const std::string& image_path,
                                                                          MeasureForm form = MeasureForm::fast);

// The same fingerprint, throwing what it meets instead of writing a line (still nullopt, silently,
// for an empty file or a picture without pixels).
std::optional<RecompressionFingerprint> measure_recompression_fingerprint(const std::string& image_path,
                                                                          MeasureForm form = MeasureForm::fast);

// The same fingerprint from the picture itself: `upright` the whole picture of the file at
// `image_path` turned upright, `has_lens` has_physical_camera_lens_exif of its EXIF, `file_size`
// its size in bytes (nullopt for 0 or a picture without pixels). Throws what a measure throws.
std::optional<RecompressionFingerprint> recompression_fingerprint_of_picture(const RgbaImage& upright, bool has_lens,
                                                                            std::int64_t file_size,
                                                                            const std::string& image_path);
// The same with the reductions of the upright picture given (`upright.picture()`).
std::optional<RecompressionFingerprint> recompression_fingerprint_of_picture(PictureReductions& upright, bool has_lens,
                                                                            std::int64_t file_size,
                                                                            const std::string& image_path);

// The hash encoder alone: `grey` holds 17 x 16 values, row by row.
std::string recompression_dhash(const std::vector<std::uint8_t>& grey);

}  // namespace kestrix
