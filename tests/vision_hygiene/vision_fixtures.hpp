#pragma once
// Fixtures of the vision tests: EXIF blocks built entry by entry (so broken pointers and odd
// value kinds can be made on purpose), JPEG files that carry such a block, and tagging of files
// with the exiv2 command-line tool.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "picture/image_fixtures.hpp"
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

// The entry with its value's units in big-endian order (the helpers above write little-endian).
inline TiffEntry big_endian_entry(TiffEntry e) {
  static constexpr unsigned sizes[] = {1, 1, 1, 2, 4, 4, 1, 1, 2, 4, 4, 4, 8, 4};
  const unsigned unit = e.type < 14 ? sizes[e.type] : 1;
  for (std::size_t at = 0; unit > 1 && at + unit <= e.data.size(); at += unit) {
    std::reverse(e.data.begin() + static_cast<std::ptrdiff_t>(at), e.data.begin() + static_cast<std::ptrdiff_t>(at + unit));
  }
  return e;
}

// A TIFF block: IFD0, and optionally the Exif and GPS directories with their pointers in IFD0.
// `exif_pointer` / `gps_pointer` replace the pointer's value (a broken one). Little-endian
// unless `big_endian`.
struct TiffBlock {
  std::vector<TiffEntry> ifd0;
  std::optional<std::vector<TiffEntry>> exif;
  std::optional<std::vector<TiffEntry>> gps;
  std::optional<std::uint32_t> exif_pointer;
  std::optional<std::uint32_t> gps_pointer;
  bool big_endian = false;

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
    const bool be = big_endian;
    auto p16 = [be](std::string& o, std::uint32_t v) {
      if (!be) return put16(o, v);
      o.push_back(static_cast<char>((v >> 8) & 0xFF));
      o.push_back(static_cast<char>(v & 0xFF));
    };
    auto p32 = [be, p16](std::string& o, std::uint32_t v) {
      if (!be) return put32(o, v);
      p16(o, v >> 16);
      p16(o, v & 0xFFFF);
    };
    std::string out = be ? "MM" : "II";
    p16(out, 42);
    p32(out, ifd0_at);
    auto write_dir = [&out, be, p16, p32](const std::vector<TiffEntry>& dir) {
      std::vector<TiffEntry> d = dir;
      if (be) {
        for (auto& e : d) e = big_endian_entry(e);
      }
      const std::size_t start = out.size();
      std::size_t values_at = start + 2 + 12 * d.size() + 4;
      std::string values;
      p16(out, static_cast<std::uint32_t>(d.size()));
      for (const auto& e : d) {
        p16(out, e.tag);
        p16(out, e.type);
        p32(out, e.count);
        if (e.data.size() <= 4) {
          std::string inl = e.data;
          inl.resize(4, '\0');
          out += inl;
        } else {
          p32(out, static_cast<std::uint32_t>(values_at + values.size()));
          values += e.data;
          if (e.data.size() & 1) values.push_back('\0');
        }
      }
      p32(out, 0);
      out += values;
    };
    write_dir(first);
    if (exif) write_dir(*exif);
    if (gps) write_dir(*gps);
    return out;
  }
};

// A whole TIFF file of one grey pixel whose directories are `b`'s (the picture's own entries
// are added to IFD0; the pixel follows the directories).
inline std::string one_pixel_tiff(TiffBlock b, std::uint8_t pixel = 77) {
  b.ifd0.insert(b.ifd0.begin(), {long_entry(256, 1), long_entry(257, 1), short_entry(258, {8}), short_entry(259, {1}),
                                 short_entry(262, {1}), long_entry(273, 0), short_entry(277, {1}), long_entry(278, 1),
                                 long_entry(279, 1)});
  std::stable_sort(b.ifd0.begin(), b.ifd0.end(), [](const TiffEntry& x, const TiffEntry& y) { return x.tag < y.tag; });
  const std::size_t size = b.build().size();
  for (auto& e : b.ifd0) {
    if (e.tag == 273) e = long_entry(273, static_cast<std::uint32_t>(size));
  }
  std::string out = b.build();
  out.push_back(static_cast<char>(pixel));
  return out;
}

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
