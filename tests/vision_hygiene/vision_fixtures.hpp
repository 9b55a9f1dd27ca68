#pragma once
// Fixtures of the vision tests: EXIF blocks built entry by entry (so broken pointers and odd
// value kinds can be made on purpose), JPEG files that carry such a block, and tagging of files
// with the exiv2 command-line tool.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io_atomic/image/image_fixtures.hpp"
#include "io_atomic/tool_run.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::string data;  // the value's bytes, little-endian
};

inline void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

inline TiffEntry ascii_entry(std::uint16_t tag, const std::string& text) {
  std::string d = text;
  d.push_back('\0');
  return {tag, 2, static_cast<std::uint32_t>(d.size()), d};
}
inline TiffEntry short_entry(std::uint16_t tag, std::vector<std::uint16_t> values) {
  std::string d;
  for (auto v : values) put16(d, v);
  return {tag, 3, static_cast<std::uint32_t>(values.size()), d};
}
inline TiffEntry long_entry(std::uint16_t tag, std::uint32_t v) {
  std::string d;
  put32(d, v);
  return {tag, 4, 1, d};
}
inline TiffEntry rational_entry(std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> values,
                                bool is_signed = false) {
  std::string d;
  for (auto [n, den] : values) {
    put32(d, n);
    put32(d, den);
  }
  return {tag, static_cast<std::uint16_t>(is_signed ? 10 : 5), static_cast<std::uint32_t>(values.size()), d};
}
inline TiffEntry undefined_entry(std::uint16_t tag, const std::string& bytes) {
  return {tag, 7, static_cast<std::uint32_t>(bytes.size()), bytes};
}

// A little-endian TIFF block: IFD0, and optionally the Exif and GPS directories with their
// pointers in IFD0. `exif_pointer` / `gps_pointer` replace the pointer's value (a broken one).
struct TiffBlock {
  std::vector<TiffEntry> ifd0;
  std::optional<std::vector<TiffEntry>> exif;
  std::optional<std::vector<TiffEntry>> gps;
  std::optional<std::uint32_t> exif_pointer;
  std::optional<std::uint32_t> gps_pointer;

  std::string build() const {
    std::vector<TiffEntry> first = ifd0;
    if (exif || exif_pointer) first.push_back(long_entry(0x8769, 0));
    if (gps || gps_pointer) first.push_back(long_entry(0x8825, 0));
    auto dir_size = [](const std::vector<TiffEntry>& d) {
      std::size_t n = 2 + 12 * d.size() + 4;
      for (const auto& e : d) {
        if (e.data.size() > 4) n += e.data.size() + (e.data.size() & 1);
      }
      return n;
    };
    const std::uint32_t ifd0_at = 8;
    const std::uint32_t exif_at = ifd0_at + static_cast<std::uint32_t>(dir_size(first));
    const std::uint32_t gps_at = exif_at + (exif ? static_cast<std::uint32_t>(dir_size(*exif)) : 0);
    for (auto& e : first) {
      if (e.tag == 0x8769) e = long_entry(0x8769, exif_pointer.value_or(exif_at));
      if (e.tag == 0x8825) e = long_entry(0x8825, gps_pointer.value_or(gps_at));
    }
    std::string out = "II";
    put16(out, 42);
    put32(out, ifd0_at);
    auto write_dir = [&out](const std::vector<TiffEntry>& d) {
      const std::size_t start = out.size();
      std::size_t values_at = start + 2 + 12 * d.size() + 4;
      std::string values;
      put16(out, static_cast<std::uint32_t>(d.size()));
      for (const auto& e : d) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, e.count);
        if (e.data.size() <= 4) {
          std::string inl = e.data;
          inl.resize(4, '\0');
          out += inl;
        } else {
          put32(out, static_cast<std::uint32_t>(values_at + values.size()));
          values += e.data;
          if (e.data.size() & 1) values.push_back('\0');
        }
      }
      put32(out, 0);
      out += values;
    };
    write_dir(first);
    if (exif) write_dir(*exif);
    if (gps) write_dir(*gps);
    return out;
  }
};

// A small JPEG without any metadata.
inline std::string plain_jpeg(int w = 40, int h = 30) { return encoded(smooth_rgb(w, h), ".jpg[strip]"); }

// The JPEG with `tiff` as its EXIF block (an APP1 segment right after the start marker).
inline std::string jpeg_with_exif(const std::string& tiff, int w = 40, int h = 30) {
  const std::string jpeg = plain_jpeg(w, h);
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  std::string seg = "\xFF\xE1";
  const std::size_t len = payload.size() + 2;
  seg.push_back(static_cast<char>(len >> 8));
  seg.push_back(static_cast<char>(len & 0xFF));
  return jpeg.substr(0, 2) + seg + payload + jpeg.substr(2);
}

// Runs the exiv2 tool's modify commands ("set Exif.Image.Make Canon", ...) on the file.
inline void exiv2_modify(const std::filesystem::path& file, const std::vector<std::string>& commands) {
  std::vector<std::string> argv = {"exiv2", "-q"};
  for (const auto& c : commands) argv.push_back("-M" + c);
  argv.push_back("mo");
  argv.push_back(file.string());
  const ToolResult r = run_tool(argv);
  ASSERT_TRUE(r.ok) << r.err;
}

}  // namespace kestrix::test
