/*
 * Makes the inputs of the media tests: files written by the installed ffmpeg, and small pictures
 * encoded in memory with libvips. A missing tool or a failed ffmpeg run throws, so a test stops at
 * its set-up instead of failing later on a bad file. The remaining helpers split captured text
 * into lines and edit or read ffmpeg command lines.
 */
#include "media_fixtures.hpp"

#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "kestrix/media_cinema_audio/probe/media_tools.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/platform/spawn.hpp"

namespace kestrix::test {

std::string installed_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  // With PATH unset the search falls back to the two usual system folders.
  auto found = platform::find_executable_on_path(name, path ? path : "/usr/bin:/bin");
  if (!found) throw std::runtime_error(name + " is not installed (scripts/install-deps installs it)");
  return *found;
}

void ffmpeg(const std::vector<std::string>& args) {
  // -nostdin keeps ffmpeg from reading the test's own input, and -y lets it overwrite a file
  // without asking.
  std::vector<std::string> argv = {installed_tool("ffmpeg"), "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::RunOptions options;
  options.timeout = PATIENT_TOOL_TIME_LIMIT;
  const platform::RunResult r = platform::run(argv, options);
  if (r.timed_out) throw std::runtime_error("ffmpeg did not finish within its time-out");
  // A run that yields no exit status at all counts as failed too.
  if (!r.status || !r.status->success()) throw std::runtime_error("ffmpeg failed: " + r.err);
}

// A final newline adds no empty line: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> stderr_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string ramp_jpeg(int width, int height) {
  require_image_library();
  std::vector<unsigned char> px(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // Falls from 255 at the left to 0 at the right; width 5 gives 255, 192, 128, 64, 0. The max
    // avoids a division by zero for a picture one pixel wide.
    for (int x = 0; x < width; ++x) px[static_cast<std::size_t>(y) * width + x] = static_cast<unsigned char>(255 - (255 * x) / std::max(1, width - 1));
  }
  // libvips does not copy these pixels, so `px` must live until the picture has been written.
  vips::VImage img = vips::VImage::new_from_memory(px.data(), px.size(), width, height, 1, VIPS_FORMAT_UCHAR);
  void* buf = nullptr;
  size_t len = 0;
  img.write_to_buffer(".jpg", &buf, &len, vips::VImage::option()->set("Q", 95));
  std::string out(static_cast<const char*>(buf), len);
  // The encoded buffer was allocated by the library and belongs to the caller, so it is released
  // once copied.
  g_free(buf);
  return out;
}

std::string half_transparent_png(int width, int height) {
  require_image_library();
  std::vector<unsigned char> px(static_cast<std::size_t>(width) * height * 4, 0);
  for (int y = 0; y < height; ++y) {
    // The left half keeps its zero bytes and so stays transparent. With an odd width the middle
    // column is opaque: width 5 fills columns 2 to 4.
    for (int x = width / 2; x < width; ++x) {
      unsigned char* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = 255;
      p[3] = 255;
    }
  }
  vips::VImage img = vips::VImage::new_from_memory(px.data(), px.size(), width, height, 4, VIPS_FORMAT_UCHAR);
  void* buf = nullptr;
  size_t len = 0;
  img.write_to_buffer(".png", &buf, &len);
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

std::vector<std::string> with_input_options(std::vector<std::string> argv) {
  const auto at = std::find(argv.begin(), argv.end(), "-i");
  // Only the first "-i" counts. Without one, the options land at the end.
  argv.insert(at, probe_input_options().begin(), probe_input_options().end());
  return argv;
}

std::string input_of(const std::vector<std::string>& argv) {
  const auto at = std::find(argv.begin(), argv.end(), "-i");
  // Gives an empty string when "-i" is missing or is the last argument.
  return at == argv.end() || at + 1 == argv.end() ? std::string() : *(at + 1);
}

}  // namespace kestrix::test
