/*
 * Pixels are computed with libvips and encoded in memory, EXIF tags are added by Exiv2 to the JPEG
 * already on disk, and clips come from an ffmpeg child process. Both file writers create the
 * parent folders first.
 */
#include "photo_fixtures.hpp"

#include <vips/vips8>

#include <exiv2/exiv2.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "kestrix/picture/exiv2_messages.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/platform/spawn.hpp"

namespace kestrix::test {

namespace {

// Expects a non-negative angle, since the hemisphere goes into a separate tag. Seconds are kept in
// hundredths: 48.8584 gives 48 degrees, 51 minutes and 30.24 seconds, written "48/1 51/1
// 3024/100".
std::string rational_dms(double degrees) {
  const int d = static_cast<int>(degrees);
  const double m_full = (degrees - d) * 60.0;
  const int m = static_cast<int>(m_full);
  const int s100 = static_cast<int>(std::lround((m_full - m) * 60.0 * 100.0));
  return fmt::format("{}/1 {}/1 {}/100", d, m, s100);
}

}  // namespace

// `seed` shifts the colour offsets and the noise mean but does not seed the noise generator, so a
// test that needs identical files should reuse one result. Seed 12 gives mean 2, red offset 12 and
// green offset 84 % 40 = 4.
std::string photo_jpeg_bytes(int w, int h, int seed) {
  require_image_library();
  vips::VImage xy = vips::VImage::xyz(w, h);
  vips::VImage grain = vips::VImage::gaussnoise(w, h, vips::VImage::option()->set("sigma", 16)->set("mean", seed % 5));
  vips::VImage r = xy[0] * (150.0 / w) + xy[1] * (60.0 / h) + 30 + (seed % 50) + grain;
  vips::VImage g = xy[1] * (170.0 / h) + 40 + ((seed * 7) % 40) + grain * 0.8;
  vips::VImage b = (xy[0] + xy[1]) * (120.0 / (w + h)) + 70 + grain * 0.6;
  // Bright corners plus noise can pass 255; the cast clips them to the 8-bit range. The copy only
  // marks the bands as sRGB.
  vips::VImage rgb = vips::VImage::bandjoin({r, g, b})
                         .cast(VIPS_FORMAT_UCHAR)
                         .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  void* buf = nullptr;
  size_t len = 0;
  rgb.write_to_buffer(".jpg", &buf, &len, vips::VImage::option()->set("Q", 85));
  // The buffer belongs to the caller, so it is copied before being freed.
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

void write_camera_jpeg(const std::string& path, int w, int h, int seed, const PhotoExif& exif) {
  prepare_exiv2();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    // The inner scope closes the stream, so Exiv2 opens a complete file.
    std::ofstream out(path, std::ios::binary);
    out << photo_jpeg_bytes(w, h, seed);
  }
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData& ed = image->exifData();
  ed["Exif.Image.Make"] = exif.make;
  ed["Exif.Image.Model"] = exif.model;
  ed["Exif.Photo.DateTimeOriginal"] = exif.date;
  if (exif.gps) {
    const auto [lat, lon] = *exif.gps;
    ed["Exif.GPSInfo.GPSLatitudeRef"] = lat < 0 ? "S" : "N";
    // Sets the value type first, so that setValue parses the text as three unsigned rationals.
    ed["Exif.GPSInfo.GPSLatitude"] = Exiv2::URationalValue();
    ed["Exif.GPSInfo.GPSLatitude"].setValue(rational_dms(std::fabs(lat)));
    ed["Exif.GPSInfo.GPSLongitudeRef"] = lon < 0 ? "W" : "E";
    ed["Exif.GPSInfo.GPSLongitude"] = Exiv2::URationalValue();
    ed["Exif.GPSInfo.GPSLongitude"].setValue(rational_dms(std::fabs(lon)));
  }
  // Until this call the tags exist only in memory.
  image->writeMetadata();
}

void write_clip(const std::string& path, double seconds, int w, int h) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const char* env_path = std::getenv("PATH");
  auto tool = platform::find_executable_on_path("ffmpeg", env_path ? env_path : "/usr/bin:/bin");
  if (!tool) throw std::runtime_error("ffmpeg is not installed (scripts/install-deps installs it)");
  const std::string dur = fmt::format("{:.2f}", seconds);
  // Both generated inputs are endless, so -t sets the length. The yuv420p format with libx264
  // needs even width and height.
  std::vector<std::string> argv = {*tool, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   fmt::format("testsrc=size={}x{}:rate=25", w, h), "-f", "lavfi", "-i",
                                   "anullsrc=r=44100:cl=mono", "-t", dur, "-c:v", "libx264", "-preset", "ultrafast",
                                   "-b:v", "1500k", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path};
  platform::RunOptions options;
  options.timeout = std::chrono::milliseconds(120000);
  const platform::RunResult r = platform::run(argv, options);
  // The status is tested for presence before it is read.
  if (r.timed_out || !r.status || !r.status->success()) throw std::runtime_error("ffmpeg failed: " + r.err);
}

std::string file_sha256(const std::string& path) { return calc_sha256(path); }

}  // namespace kestrix::test
