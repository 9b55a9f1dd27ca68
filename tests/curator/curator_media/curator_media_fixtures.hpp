#pragma once
// Real files for the curator's thumbnail tests, made in the test: a sideways-stored JPEG with its
// orientation tag, a 640 x 480 PNG, an ffmpeg clip and tone, a JPEG cut short, text named .jpg,
// and a PNG whose header claims 40000 x 40000 pixels.

#include <vips/vips8>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "picture/image_fixtures.hpp"
#include "kestrix/platform/spawn.hpp"
#include "support/scoped_tool_time_limit.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

inline void run_ffmpeg(const std::vector<std::string>& args) {
  const char* path = std::getenv("PATH");
  auto found = platform::find_executable_on_path("ffmpeg", path ? path : "/usr/bin:/bin");
  if (!found) throw std::runtime_error("ffmpeg is not installed (scripts/install-deps installs it)");
  std::vector<std::string> argv = {*found, "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::RunOptions options;
  options.timeout = PATIENT_TOOL_TIME_LIMIT;
  const platform::RunResult r = platform::run(argv, options);
  if (r.timed_out) throw std::runtime_error("ffmpeg did not finish within its time-out");
  if (!r.status || !r.status->success()) throw std::runtime_error("ffmpeg failed: " + r.err);
}

inline std::string be32(std::uint32_t v) {
  std::string s;
  for (int k = 3; k >= 0; --k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  return s;
}

inline std::string png_chunk_of(const std::string& type, const std::string& data) {
  std::string body = type + data;
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : body) {
    c ^= static_cast<std::uint8_t>(ch);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(~c);
}

// A PNG whose header announces w x h RGB pixels, with a stub of pixel data.
inline std::string png_bomb(std::uint32_t w, std::uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk_of("IHDR", be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5)) +
         png_chunk_of("IDAT", std::string("\x78\x9c\x63\x60\x00\x00", 6)) + png_chunk_of("IEND", "");
}

struct CuratorMediaFiles {
  std::filesystem::path sideways_jpg, png_640, small_png, clip, tone, cut_jpg, text_jpg, bomb_png, other_txt;
};

// Upright, the sideways photo is 200 x 100: dark, with a white block at its top left (x 0-59,
// y 0-39). Stored turned a quarter anticlockwise with orientation 6.
inline CuratorMediaFiles make_curator_media_files(const std::filesystem::path& dir) {
  initialize_image_library();
  CuratorMediaFiles f;
  const vips::VImage xy = vips::VImage::xyz(200, 100);
  const vips::VImage block = (xy[0] < 60) & (xy[1] < 40);
  const vips::VImage upright = block.ifthenelse(std::vector<double>{255, 255, 255}, std::vector<double>{20, 20, 20})
                                   .cast(VIPS_FORMAT_UCHAR)
                                   .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  vips::VImage stored = upright.rot270().copy();
  stored.set(VIPS_META_ORIENTATION, 6);
  f.sideways_jpg = dir / "sideways.jpg";
  write_file(f.sideways_jpg, encoded(stored, ".jpg[Q=95]"));
  f.png_640 = dir / "photo640.png";
  write_file(f.png_640, encoded(smooth_rgb(640, 480), ".png"));
  f.small_png = dir / "small.png";
  write_file(f.small_png, encoded(smooth_rgb(50, 40), ".png"));
  f.clip = dir / "clip.mp4";
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:duration=2:rate=10", "-c:v", "libx264", "-pix_fmt", "yuv420p",
              f.clip.string()});
  f.tone = dir / "tone.wav";
  run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", f.tone.string()});
  const std::string full = encoded(busy_rgb(400, 300), ".jpg[Q=90]");
  f.cut_jpg = dir / "cut.jpg";
  write_file(f.cut_jpg, full.substr(0, full.size() / 2));
  f.text_jpg = dir / "notes.jpg";
  write_file(f.text_jpg, "This is a shopping list, not a picture.\n");
  f.bomb_png = dir / "bomb.png";
  write_file(f.bomb_png, png_bomb(40000, 40000));
  f.other_txt = dir / "readme.xyz";
  write_file(f.other_txt, "plain text");
  return f;
}

}  // namespace kestrix::test
