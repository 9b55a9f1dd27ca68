#pragma once
// The EXIF record of one photo: tag number to raw value, the primary directory (IFD0) with the
// Exif directory's entries over it, and the GPS directory nested under tag 34853. Values are kept
// as the file stores them (nothing decoded, trimmed or checked); readers turn a value into text
// with exif_value_text, the one conversion every reader shares.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace kestrix {

// Tag numbers that readers of the record use.
namespace exif_tag {
inline constexpr int MAKE = 271;
inline constexpr int MODEL = 272;
inline constexpr int SOFTWARE = 305;
inline constexpr int DATE_TIME = 306;
inline constexpr int EXPOSURE_TIME = 33434;
inline constexpr int F_NUMBER = 33437;
inline constexpr int EXIF_IFD_POINTER = 34665;
inline constexpr int GPS_INFO = 34853;
inline constexpr int ISO_SPEED_RATINGS = 34855;
inline constexpr int DATE_TIME_ORIGINAL = 36867;
inline constexpr int DATE_TIME_DIGITIZED = 36868;
inline constexpr int SHUTTER_SPEED_VALUE = 37377;
inline constexpr int FOCAL_LENGTH = 37386;
}  // namespace exif_tag

// A rational tag's value as stored (unsigned or signed in the file): numerator over denominator.
struct ExifRational {
  std::int64_t numerator = 0;
  std::int64_t denominator = 1;
  // The quotient in double; NaN for a zero denominator.
  double value() const;
  bool operator==(const ExifRational&) const = default;
};

// The bytes of a tag of undefined (or unknown) type, kept as bytes, not as text.
struct ExifBytes {
  std::string bytes;
  bool operator==(const ExifBytes&) const = default;
};

struct ExifValue;
using ExifSequence = std::vector<ExifValue>;

// One raw value: text for ASCII tags (UTF-8; bytes that are not UTF-8 read as Latin-1, trailing
// NULs dropped), an integer for byte, short and long tags, a rational, bytes for undefined tags,
// a floating-point number for float and double tags, and a sequence of these for a tag that
// holds several values (or none).
struct ExifValue {
  using Variant = std::variant<std::string, std::int64_t, ExifRational, ExifBytes, double, ExifSequence>;
  Variant value;

  ExifValue() = default;
  ExifValue(std::string text) : value(std::move(text)) {}
  ExifValue(const char* text) : value(std::string(text)) {}
  ExifValue(std::int64_t integer) : value(integer) {}
  ExifValue(int integer) : value(static_cast<std::int64_t>(integer)) {}
  ExifValue(ExifRational rational) : value(rational) {}
  ExifValue(ExifBytes bytes) : value(std::move(bytes)) {}
  ExifValue(double number) : value(number) {}
  ExifValue(ExifSequence values) : value(std::move(values)) {}

  const std::string* text() const { return std::get_if<std::string>(&value); }
  const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value); }
  const ExifRational* rational() const { return std::get_if<ExifRational>(&value); }
  const ExifBytes* bytes() const { return std::get_if<ExifBytes>(&value); }
  const double* number() const { return std::get_if<double>(&value); }
  const ExifSequence* sequence() const { return std::get_if<ExifSequence>(&value); }

  bool operator==(const ExifValue&) const;
};

using ExifDirectory = std::map<int, ExifValue>;

// A fresh record for each photo, owned by the caller.
struct ExifRecord {
  // Every entry of IFD0, and over them every entry of the Exif directory (tag 34665 keeps the
  // directory pointer). Never holds 34853: the GPS directory is `gps`.
  ExifDirectory tags;
  // The GPS directory, key 34853 of the record: GPS tag number to raw value; empty when the
  // photo has no readable, non-empty GPS directory (the record then has no key 34853).
  ExifDirectory gps;

  bool empty() const { return tags.empty() && gps.empty(); }
  // Whether the record has the key (34853: a GPS map).
  bool contains(int tag) const;
  // The value of a key of `tags`, or nullptr (also for 34853, which is `gps`).
  const ExifValue* find(int tag) const;
  bool operator==(const ExifRecord&) const = default;
};

// A value as text, for every reader of the record: bytes decoded as UTF-8 with invalid bytes
// dropped; other values in their text form, where an absent value (nullptr), an empty one and
// zero give ""; then every NUL removed and white space trimmed at both ends.
std::string exif_value_text(const ExifValue* value);
std::string exif_value_text(const ExifValue& value);

}  // namespace kestrix
