#pragma once
// The photo signature by which near-duplicate photos are found, from one open of the file: a
// difference hash of the upright picture, its upright size, a 2 x 2 colour thumbnail, the capture
// time and the camera model. Signatures live in memory only and are compared only with
// signatures of the same build, so their hash values need not match any other program's.
//
// Hash layout for hash size N: the grey picture is resized to N + 1 columns by N rows; bit
// k = r * N + c is 1 when pixel (r, c) is strictly brighter than (r, c + 1). Bits are written
// four at a time from bit 0 as one lower-case hexadecimal digit each, the first bit of a group
// worth 1, the last 8; a last group of fewer than four bits (odd N) is not written.
//
// Failures write one line to standard error, naming the file by its last path component:
//   "[LSH SIG I/O ERROR] Cannot read image '<name>': <error>"      missing, unreadable, not a
//                                                                  picture we read, cut short
//   "[LSH SIG PARSE WARNING] Cannot decode image '<name>': <error>"  anything else (damaged
//                                                                  data, the pixel limit, memory)
// and calc_dhash_256 the same with "[DHASH I/O ERROR]" and "[DHASH PARSE WARNING]".
//
// Both functions keep no state; any number of calls may run at once on pool threads.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrix/picture/picture_reductions.hpp"
#include "kestrix/picture/rgba_image.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_record.hpp"

namespace kestrix {

inline constexpr int SIGNATURE_HASH_SIZE = 16;

struct ImageSignature {
  std::string path;                          // exactly as the caller passed it
  std::string hash;                          // hash size squared bits as hexadecimal text
  int w = 0;                                 // upright width, at least 1
  int h = 0;                                 // upright height, at least 1
  std::array<std::uint8_t, 12> thumb_2x2{};  // R, G, B of top-left, top-right, bottom-left, bottom-right
  std::optional<double> capture_ts;          // seconds since the epoch; none when unknown
  std::string camera_model;                  // EXIF model cleaned as a name; empty when none

  bool operator==(const ImageSignature&) const = default;
};

// The signature of the photo at `image_path`, or none when it cannot be read or decoded (one
// line on standard error) or its upright picture has no area (no line).
// `form`: how its reductions are worked out (the same signature either way).
std::optional<ImageSignature> compute_image_signature(std::string_view image_path, int hash_size = SIGNATURE_HASH_SIZE,
                                                      MeasureForm form = MeasureForm::fast);
// The same for the file at `image_path` already decoded: `upright` the reductions of its whole
// upright picture, `exif` its EXIF record; a failure of the measures writes the line
// compute_image_signature writes.
std::optional<ImageSignature> compute_image_signature_of_picture(std::string_view image_path, PictureReductions& upright,
                                                                 const ExifRecord& exif);

// The same signature split in two, for a caller that signs bytes under one name and hands the
// signature on to a copy of them under another. The first part gives what the bytes alone give:
// no path and no capture time from the name. It throws what it meets instead of writing a line
// (none when the upright picture has no area).
std::optional<ImageSignature> image_signature_of_contents(std::string_view image_path,
                                                          int hash_size = SIGNATURE_HASH_SIZE,
                                                          MeasureForm form = MeasureForm::fast);
// The first part from the picture itself: `upright` the whole picture turned upright, `exif` its
// EXIF record as decoded; the same signature image_signature_of_contents gives for the file it was
// decoded from (none when the picture has no area).
std::optional<ImageSignature> image_signature_of_picture(const RgbaImage& upright, const ExifRecord& exif,
                                                         int hash_size = SIGNATURE_HASH_SIZE);
// The same with the reductions of the upright picture given (`upright.picture()`).
std::optional<ImageSignature> image_signature_of_picture(PictureReductions& upright, const ExifRecord& exif,
                                                         int hash_size = SIGNATURE_HASH_SIZE);
// The second part: `contents` as compute_image_signature gives it for the same bytes at
// `image_path` (that path, and the capture time of its file name where the EXIF gives none).
ImageSignature signature_at_path(ImageSignature contents, std::string_view image_path);

// The hash alone, equal to the signature's hash of the same file; "" on failure (one line).
std::string calc_dhash_256(std::string_view image_path, int hash_size = SIGNATURE_HASH_SIZE);

}  // namespace kestrix
