#pragma once
// Small generated media for the photo ingest's tests: camera-like JPEGs with EXIF camera, date and
// GPS position, and short clips made by ffmpeg.

#include <optional>
#include <string>
#include <utility>

namespace kestrix::test {

// The bytes of a noisy photo-like JPEG of w x h pixels; `seed` makes distinct contents.
std::string photo_jpeg_bytes(int w, int h, int seed);

struct PhotoExif {
  std::string date = "2024:05:01 10:00:00";  // EXIF DateTimeOriginal
  std::optional<std::pair<double, double>> gps;  // latitude, longitude in degrees
  std::string make = "Canon";
  std::string model = "Canon EOS 80D";
};

// Writes a camera photo: the JPEG of photo_jpeg_bytes with the given EXIF.
void write_camera_jpeg(const std::string& path, int w, int h, int seed, const PhotoExif& exif = {});

// A clip of `seconds` at w x h with a silent audio track (ffmpeg's test source).
void write_clip(const std::string& path, double seconds, int w, int h);

// SHA-256 of a file in hexadecimal.
std::string file_sha256(const std::string& path);

}  // namespace kestrix::test
