#pragma once
// Photos for the time shift tests, made in the test, and what the tests read back from them:
// the decoded pixels, an EXIF tag as the exiv2 tool reads it, the modification time.

#include <glib.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>
#include <vips/vips8>

namespace kestrix::test {

// A small 32 x 24 JPEG of one colour.
inline std::string shift_jpeg_bytes(const std::vector<double>& rgb) {
  vips::VImage img = vips::VImage::black(32, 24, vips::VImage::option()->set("bands", 3)).new_from_image(rgb);
  void* buf = nullptr;
  size_t len = 0;
  img.cast(VIPS_FORMAT_UCHAR).write_to_buffer(".jpg", &buf, &len, vips::VImage::option()->set("Q", 90));
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

// The decoded pixels of an image file, to show a shift left the picture alone.
inline std::string decoded_pixels(const std::filesystem::path& p) {
  vips::VImage img = vips::VImage::new_from_file(p.c_str(), vips::VImage::option()->set("access", "sequential"));
  size_t len = 0;
  void* mem = img.write_to_memory(&len);
  std::string out(static_cast<const char*>(mem), len);
  g_free(mem);
  return out;
}

// What a shell command prints, trailing spaces and newlines cut.
inline std::string command_output(const std::string& cmd) {
  FILE* f = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (f != nullptr && std::fgets(buf, sizeof buf, f) != nullptr) out += buf;
  if (f != nullptr) ::pclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The value of an EXIF tag as the exiv2 tool reads it back ("" without one).
inline std::string exiv2_tag(const std::filesystem::path& p, const char* key) {
  return command_output("exiv2 -q -K " + std::string(key) + " -Pv '" + p.string() + "' 2>/dev/null");
}

inline std::time_t local_epoch(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

inline std::time_t mtime_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mtime;
}

}  // namespace kestrix::test
