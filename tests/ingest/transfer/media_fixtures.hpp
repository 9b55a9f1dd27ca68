#pragma once
// Small media files made in the test: a JPEG from the installed ffmpeg with EXIF tags written by
// exiv2, a short video with a container creation time, and the local time zone pinned.

#include <cstdlib>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <time.h>
#include <vector>

#include "kestrix/platform/spawn.hpp"
#include "support/scoped_tool_time_limit.hpp"

namespace kestrix::test {

inline std::string installed_tool(const std::string& name) {
  auto found = platform::find_executable_on_path(name, std::getenv("PATH") ? std::getenv("PATH") : "");
  if (!found) throw std::runtime_error(name + " is not installed");
  return *found;
}

// Runs the installed ffmpeg with these arguments (after "-v error -y").
inline void run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {installed_tool("ffmpeg"), "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::RunOptions options;
  options.timeout = PATIENT_TOOL_TIME_LIMIT;
  platform::RunResult r = platform::run(argv, options);
  if (r.timed_out) throw std::runtime_error("ffmpeg did not finish within its time-out");
  if (!r.status || !r.status->success()) throw std::runtime_error("ffmpeg failed: " + r.err);
}

// A 16x16 JPEG at `path` whose EXIF holds `tags` (exiv2 keys such as "Exif.Photo.DateTimeOriginal").
inline void make_jpeg(const std::filesystem::path& path, const std::map<std::string, std::string>& tags = {}) {
  run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", path.string()});
  if (tags.empty()) return;
  auto image = Exiv2::ImageFactory::open(path.string());
  image->readMetadata();
  Exiv2::ExifData& ed = image->exifData();
  for (const auto& [key, value] : tags) ed[key] = value;
  image->writeMetadata();
}

// A 0.2 s video; `creation_time` empty writes none.
inline void make_video(const std::filesystem::path& path, const std::string& creation_time) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=black:s=16x16:d=0.2", "-c:v", "mpeg4"};
  if (!creation_time.empty()) {
    args.push_back("-metadata");
    args.push_back("creation_time=" + creation_time);
  }
  args.push_back(path.string());
  run_ffmpeg(args);
}

// Pins the local time zone (a POSIX rule, no zone files needed) while the object lives.
class PinnedTimeZone {
 public:
  explicit PinnedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~PinnedTimeZone() {
    if (old_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", old_.c_str(), 1);
    }
    ::tzset();
  }

 private:
  std::string old_;
};

}  // namespace kestrix::test
