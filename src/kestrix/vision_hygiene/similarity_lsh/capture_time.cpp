#include "kestrix/vision_hygiene/similarity_lsh/capture_time.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "kestrix/text/regex.hpp"

namespace kestrix {

namespace {

// The date-time layout "%Y:%m:%d %H:%M:%S" as a strict parser of that layout reads it: one- or
// two-digit fields where the field allows it, white space between date and time, nothing after.
const Regex& exif_datetime_re() {
  static const Regex re(
      R"((\d\d\d\d):(1[0-2]|0[1-9]|[1-9]):(3[01]|[12]\d|0[1-9]|[1-9]| [1-9])\s+(2[0-3]|[0-1]\d|\d):([0-5]\d|\d):(6[0-1]|[0-5]\d|\d)\z)");
  return re;
}

const Regex& name_datetime_re() {
  static const Regex re(R"((199\d|20[0-3]\d)[-_]?([01]\d)[-_]?([0-3]\d)[-_]?([0-2]\d)([0-5]\d)([0-5]\d))");
  return re;
}

// The value of a run of decimal digits of any script (the patterns' \d matches them all).
int digits_value(std::string_view text) {
  int value = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(s, i, n, c);
    const int32_t d = u_charDigitValue(c);
    if (d < 0) continue;  // the blank of a day written " 5"
    value = value * 10 + d;
  }
  return value;
}

// The first `n` characters (code points) of UTF-8 text, or nullopt when it has fewer.
std::optional<std::string_view> first_code_points(std::string_view text, std::size_t n) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (i >= len) return std::nullopt;
    U8_FWD_1(s, i, len);
  }
  return text.substr(0, static_cast<std::size_t>(i));
}

std::optional<double> exif_date_time(const ExifValue* value) {
  const auto f = exif_datetime_fields(value);
  if (!f || f->year < 1990 || f->year > 2035) return std::nullopt;
  return local_time_seconds(f->year, f->month, f->day, f->hour, f->minute, f->second);
}

}  // namespace

bool is_real_date_time(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  // The calendar's own test of the day in its month (29 February in leap years only).
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  return date.ok() && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

std::optional<DateTimeFields> exif_datetime_fields(const ExifValue* value) {
  const std::string text = exif_value_text(value);
  const auto head = first_code_points(text, 19);
  if (!head) return std::nullopt;
  // The date's first 10 characters with every "-" and "/" made ":"; the date is ASCII in every
  // value that can parse, so replacing bytes within the first 10 characters is enough.
  const auto date = first_code_points(*head, 10);
  std::string normalised(*head);
  for (std::size_t k = 0; k < date->size(); ++k) {
    if (normalised[k] == '-' || normalised[k] == '/') normalised[k] = ':';
  }
  const auto groups = exif_datetime_re().search_groups(normalised);
  if (!groups || (*groups)[0]->size() != normalised.size()) return std::nullopt;
  int f[6];
  for (int k = 0; k < 6; ++k) f[k] = digits_value(*(*groups)[k + 1]);
  if (!is_real_date_time(f[0], f[1], f[2], f[3], f[4], f[5])) return std::nullopt;
  return DateTimeFields{f[0], f[1], f[2], f[3], f[4], f[5]};
}

std::optional<double> local_time_seconds(int year, int month, int day, int hour, int minute, int second) {
  if (!is_real_date_time(year, month, day, hour, minute, second)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  static_assert(sizeof(std::time_t) >= 8, "times after 2038 need a 64-bit time_t");
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(t);
}

std::optional<double> capture_time_from_exif(const ExifRecord& exif) {
  for (const int tag : {exif_tag::DATE_TIME_ORIGINAL, exif_tag::DATE_TIME_DIGITIZED, exif_tag::DATE_TIME}) {
    if (auto t = exif_date_time(exif.find(tag))) return t;
  }
  return std::nullopt;
}

std::optional<double> capture_time_from_name(std::string_view file_name) {
  const auto groups = name_datetime_re().search_groups(file_name);
  if (!groups) return std::nullopt;
  int f[6];
  for (int k = 0; k < 6; ++k) f[k] = digits_value(*(*groups)[k + 1]);
  return local_time_seconds(f[0], f[1], f[2], f[3], f[4], f[5]);
}

}  // namespace kestrix
