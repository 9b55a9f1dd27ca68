#include "kestrix/vision_hygiene/vision_exif_core/exif_extract.hpp"

#include <exiv2/exiv2.hpp>

#include <cctype>
#include <cstring>
#include <set>
#include <optional>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/exiv2_messages.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/tiff_directories.hpp"

namespace kestrix {

namespace {

constexpr std::string_view EXIF_HEADER{"Exif\0\0", 6};

bool is_tiff_header(std::string_view b) {
  return b.size() >= 4 && (b.substr(0, 4) == std::string_view("II*\0", 4) || b.substr(0, 4) == std::string_view("MM\0*", 4));
}

// The TIFF structure inside a block as containers hold it.
std::string_view tiff_part(std::string_view block) {
  if (block.substr(0, EXIF_HEADER.size()) == EXIF_HEADER) block.remove_prefix(EXIF_HEADER.size());
  if (is_tiff_header(block)) return block;
  // HEIF writers put a 4-byte offset to the TIFF header in front; other writers a header of
  // their own. Take the TIFF header that starts within the first few bytes.
  for (std::size_t at = 1; at <= 16 && at + 4 <= block.size(); ++at) {
    if (is_tiff_header(block.substr(at))) return block.substr(at);
  }
  return block;
}

std::int64_t le_int(const unsigned char* p, int width, bool is_signed) {
  std::uint64_t v = 0;
  for (int k = width - 1; k >= 0; --k) v = (v << 8) | p[k];
  if (is_signed && width < 8 && (v >> (8 * width - 1)) != 0) v |= ~std::uint64_t{0} << (8 * width);
  return static_cast<std::int64_t>(v);
}

// ASCII values: the stored bytes without their terminating NULs, as UTF-8 when they are UTF-8
// and read as Latin-1 otherwise (every byte one character), so the text is always valid UTF-8.
std::string ascii_text(std::string raw) {
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  if (utf8_invalid_offset(raw) == std::string_view::npos) return raw;
  std::string out;
  out.reserve(raw.size() * 2);
  for (const unsigned char c : raw) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// One entry's raw value in the record's kinds, from its bytes in little-endian order.
ExifValue raw_value(const Exiv2::Exifdatum& d) {
  const long size = d.size();
  std::string raw(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) d.copy(reinterpret_cast<Exiv2::byte*>(raw.data()), Exiv2::littleEndian);
  const auto type = static_cast<int>(d.typeId());
  if (type == Exiv2::asciiString) return ExifValue(ascii_text(std::move(raw)));

  int width = 0;
  enum { integer, rational, floating } kind = integer;
  bool is_signed = false;
  switch (type) {
    case Exiv2::unsignedByte: width = 1; break;
    case Exiv2::signedByte: width = 1; is_signed = true; break;
    case Exiv2::unsignedShort: width = 2; break;
    case Exiv2::signedShort: width = 2; is_signed = true; break;
    case Exiv2::unsignedLong:
    case Exiv2::tiffIfd: width = 4; break;
    case Exiv2::signedLong: width = 4; is_signed = true; break;
    case Exiv2::unsignedLongLong:
    case Exiv2::tiffIfd8: width = 8; break;
    case Exiv2::signedLongLong: width = 8; is_signed = true; break;
    case Exiv2::unsignedRational: width = 8; kind = rational; break;
    case Exiv2::signedRational: width = 8; kind = rational; is_signed = true; break;
    case Exiv2::tiffFloat: width = 4; kind = floating; break;
    case Exiv2::tiffDouble: width = 8; kind = floating; break;
    default: return ExifValue(ExifBytes{std::move(raw)});  // undefined and unknown types
  }
  ExifSequence values;
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  for (std::size_t at = 0; at + static_cast<std::size_t>(width) <= raw.size(); at += static_cast<std::size_t>(width)) {
    if (kind == integer) {
      values.emplace_back(le_int(p + at, width, is_signed));
    } else if (kind == rational) {
      values.emplace_back(ExifRational{le_int(p + at, 4, is_signed), le_int(p + at + 4, 4, is_signed)});
    } else if (width == 4) {
      const auto bits = static_cast<std::uint32_t>(le_int(p + at, 4, false));
      float f = 0;
      std::memcpy(&f, &bits, sizeof f);
      values.emplace_back(static_cast<double>(f));
    } else {
      const auto bits = static_cast<std::uint64_t>(le_int(p + at, 8, false));
      double f = 0;
      std::memcpy(&f, &bits, sizeof f);
      values.emplace_back(f);
    }
  }
  if (values.size() == 1) return std::move(values.front());
  return ExifValue(std::move(values));
}

enum class Reported { primary, exif, gps, other };

// The entries a message names as "directory <group>, entry 0x<tag>", as "<group>/<tag>".
std::optional<std::string> reported_entry(std::string_view message) {
  std::string lower(message);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::size_t dir = lower.find("directory ");
  const std::size_t entry = lower.find(", entry 0x");
  if (dir == std::string::npos || entry == std::string::npos || entry < dir + 10) return std::nullopt;
  std::size_t end = entry + 10;
  while (end < lower.size() && std::isxdigit(static_cast<unsigned char>(lower[end])) != 0) ++end;
  if (end == entry + 10) return std::nullopt;
  const int tag = std::stoi(lower.substr(entry + 10, end - entry - 10), nullptr, 16);
  return lower.substr(dir + 10, entry - dir - 10) + "/" + std::to_string(tag);
}

// Which directory a message of the EXIF library is about. Its messages name the directory by
// the library's group name ("Directory Photo, entry ...", "Offset of directory GPSInfo, ...");
// a broken pointer to the Exif or GPS directory is reported on IFD0's entry 0x8769 or 0x8825.
Reported reported_directory(std::string_view message) {
  std::string lower(message);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::size_t at = lower.find("directory ");
  if (at == std::string::npos) return Reported::other;
  std::size_t end = at + 10;
  while (end < lower.size() && ((lower[end] >= 'a' && lower[end] <= 'z') || (lower[end] >= '0' && lower[end] <= '9'))) {
    ++end;
  }
  const std::string group = lower.substr(at + 10, end - at - 10);
  if (group == "photo") return Reported::exif;
  if (group == "gpsinfo") return Reported::gps;
  if (group == "image") {
    if (lower.find("entry 0x8769") != std::string::npos) return Reported::exif;
    if (lower.find("entry 0x8825") != std::string::npos) return Reported::gps;
    return Reported::primary;
  }
  return Reported::other;
}

void warn(std::string_view text, std::string_view error) {
  std::string line(text);
  line.append(error);
  write_stderr_line(line);
}

// The library's group names of IFD0, the Exif directory and the GPS directory.
ExifRecord record_from_tiff(std::string_view tiff) {
  ExifRecord record;
  if (tiff.empty()) return record;
  Exiv2::ExifData data;
  std::vector<std::string> messages;
  {
    Exiv2MessageCapture capture;
    const Exiv2::ByteOrder order = Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(tiff.data()),
                                                             static_cast<std::uint32_t>(tiff.size()));
    messages = capture.messages();
    if (order == Exiv2::invalidByteOrder) {
      throw KestrixError(messages.empty() ? "the block is not a TIFF structure" : messages.front());
    }
  }
  std::optional<std::string> primary_error, exif_error, gps_error;
  std::set<std::string> damaged_entries;
  for (const std::string& m : messages) {
    if (auto e = reported_entry(m)) damaged_entries.insert(*e);
    switch (reported_directory(m)) {
      case Reported::primary:
        if (!primary_error) primary_error = m;
        break;
      case Reported::exif:
        if (!exif_error) exif_error = m;
        break;
      case Reported::gps:
        if (!gps_error) gps_error = m;
        break;
      case Reported::other: break;
    }
  }

  // An entry whose value lay outside the block is kept by the library with no value at all;
  // such an entry was not read, so it is left out (an empty exposure tag must not pass for a
  // lens).
  auto unread = [&damaged_entries](const Exiv2::Exifdatum& d) {
    if (d.size() != 0 || damaged_entries.empty()) return false;
    std::string group = d.groupName();
    for (char& c : group) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return damaged_entries.count(group + "/" + std::to_string(d.tag())) != 0;
  };
  for (const Exiv2::Exifdatum& d : data) {
    if (d.groupName() == "Image" && !unread(d)) record.tags[d.tag()] = raw_value(d);
  }
  if (record.tags.empty()) {
    // Nothing of IFD0 could be read: the library's complaint (about IFD0 first) is the
    // container's. A block whose IFD0 is merely empty gives no line.
    if (primary_error || !messages.empty()) {
      warn("[EXIF EXTRACT WARNING] Failed reading EXIF container: ", primary_error.value_or(messages.front()));
    }
    return ExifRecord{};
  }
  for (const Exiv2::Exifdatum& d : data) {
    if (d.groupName() == "Photo" && !unread(d)) record.tags[d.tag()] = raw_value(d);
  }
  if (exif_error) warn("[EXIF SUB-IFD WARNING] Failed reading EXIF IFD: ", *exif_error);
  for (const Exiv2::Exifdatum& d : data) {
    if (d.groupName() == "GPSInfo" && !unread(d)) record.gps[d.tag()] = raw_value(d);
  }
  // The GPS pointer itself never stays: the key holds the directory's map or is absent.
  record.tags.erase(exif_tag::GPS_INFO);
  if (gps_error) warn("[EXIF GPS-IFD WARNING] Failed reading GPS IFD: ", *gps_error);
  if (primary_error) warn("[EXIF EXTRACT WARNING] Failed reading EXIF container: ", *primary_error);
  return record;
}

}  // namespace

ExifRecord exif_record_from_block(std::string_view block) {
  try {
    return record_from_tiff(tiff_part(block));
  } catch (const std::exception& e) {
    warn("[EXIF EXTRACT WARNING] Failed reading EXIF container: ", e.what());
  } catch (...) {
    warn("[EXIF EXTRACT WARNING] Failed reading EXIF container: ", "unknown error");
  }
  return ExifRecord{};
}

ExifRecord extract_image_exif_safe(const ImageFile& img) {
  try {
    if (img.header().format == ImageFormat::tiff) {
      // The image library hands over no EXIF block for TIFF: the file's own directories are it.
      const TiffDirectoryView view(img);
      return exif_record_from_block(view.bytes());
    }
    return exif_record_from_block(img.header().exif);
  } catch (const std::exception& e) {
    warn("[EXIF EXTRACT WARNING] Failed reading EXIF container: ", e.what());
  } catch (...) {
    warn("[EXIF EXTRACT WARNING] Failed reading EXIF container: ", "unknown error");
  }
  return ExifRecord{};
}

}  // namespace kestrix
