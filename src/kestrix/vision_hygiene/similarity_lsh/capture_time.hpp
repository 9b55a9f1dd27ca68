#pragma once
// When a photo was taken, from its EXIF dates or else from a date and time in its file name, as
// seconds since 1970-01-01 00:00 UTC, the date and time read as local time of this computer.

#include <optional>
#include <string_view>

#include "kestrix/vision_hygiene/vision_exif_core/exif_record.hpp"

namespace kestrix {

// The first of DateTimeOriginal (36867), DateTimeDigitized (36868) and DateTime (306) whose text
// (exif_value_text) holds, in its first 19 characters, a date and time "YYYY:MM:DD HH:MM:SS"
// (hyphens or slashes allowed between the date's parts; whatever follows the 19th character,
// such as a fraction or a time zone, ignored) of a real calendar day in the years 1990 to 2035.
std::optional<double> capture_time_from_exif(const ExifRecord& exif);

// The first match in `file_name` of a year 1990 to 2039, month, day and hour (each optionally
// after one "-" or "_"), then minute and second ("IMG_20190621_153045.jpg"); none when there is
// no match or the first match is no valid date and time (later matches are not tried).
std::optional<double> capture_time_from_name(std::string_view file_name);

// A calendar date and time as written, without a time zone.
struct DateTimeFields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const DateTimeFields&) const = default;
};
// The date and time of one EXIF date value read as capture_time_from_exif reads it (its first 19
// characters, "-" and "/" in the date allowed, the "%Y:%m:%d %H:%M:%S" layout), of any year, or
// none when it does not parse or names no real day and time.
std::optional<DateTimeFields> exif_datetime_fields(const ExifValue* value);
// Whether the fields name a real calendar day (years 1 to 9999) and a time of day.
bool is_real_date_time(int year, int month, int day, int hour, int minute, int second);

// The local date and time as seconds since the epoch (mktime, daylight saving time decided by
// the time zone rules); none when the fields form no valid date and time.
std::optional<double> local_time_seconds(int year, int month, int day, int hour, int minute, int second);

}  // namespace kestrix
