/*
 * Finds a photo's year by going from EXIF dates to the file name to the modification time,
 * stopping at the first year inside the trusted window. A year outside it counts as no answer, and
 * the search moves on. The disk is touched just for the last source, and only when the name looks
 * like a camera's.
 */
#include "kestrix/vision_hygiene/hygiene_routing/trusted_year.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/hygiene_verdict.hpp"

namespace kestrix {

namespace {

constexpr double kMtimeFloor = 631152000.0;  // 1990-01-01 00:00:00 UTC

// Loose on purpose of the year alone: month 19 or day 39 still matches, as neither is used. Years
// 1990 to 2039 match, so the window test must follow.
const Regex& name_date_re() {
  static const Regex re(R"((199\d|20[0-3]\d)[-_]?([01]\d)[-_]?([0-3]\d))");
  return re;
}

bool in_window(int year) { return year >= TRUSTED_YEAR_MIN && year <= TRUSTED_YEAR_MAX; }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Reads four leading ASCII digits and ignores the rest: "2019:06:21" gives 2019, while
// "0000:00:00" gives 0 and is refused by the window.
std::optional<int> exif_year(const ExifValue* value) {
  const std::string text = exif_value_text(value);
  if (text.size() < 4) return std::nullopt;
  for (int k = 0; k < 4; ++k) {
    if (!is_ascii_digit(text[static_cast<std::size_t>(k)])) return std::nullopt;
  }
  const int year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
  return in_window(year) ? std::optional<int>(year) : std::nullopt;
}

}  // namespace

const Regex& TRUSTED_CAMERA_PREFIX_RE() {
  static const Regex re(R"(^(?:dsc|img|pict|mvc|dscn|dcim|hpim|sam|rimg|cimg|p10|sany|kodak|foto|photo)[-_]?\d+)",
                        Regex::IGNORECASE);
  return re;
}

// The result must fit an int, as the four digits of a year do.
int decimal_digits_value(std::string_view digits) {
  int value = 0;
  for (char c : ascii_decimal_digits(digits)) {
    if (is_ascii_digit(c)) value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<int> _get_trusted_photo_year(const std::string& image_path, const ExifRecord& exif) {
  for (const int tag : {exif_tag::DATE_TIME_ORIGINAL, exif_tag::DATE_TIME_DIGITIZED}) {
    if (auto year = exif_year(exif.find(tag))) return year;
  }

  const std::string_view fname = hygiene_file_name(image_path);
  // One match is examined: "19920101_20200101" yields 1992, which is refused, and the later date
  // is not tried.
  if (const auto m = name_date_re().search_match(fname)) {
    const int year = decimal_digits_value(*m->group(1));
    if (in_window(year)) return year;
  }

  if (!TRUSTED_CAMERA_PREFIX_RE().match(fname)) return std::nullopt;
  struct stat st {};
  if (::stat(win_extended_path(image_path).c_str(), &st) != 0) {
    // Saved at once, because the calls that build the message may change errno.
    const int err = errno;
    write_stderr_line(fmt::format("[TRUSTED YEAR I/O WARNING] Cannot stat '{}': [Errno {}] {}", fname, err,
                                  std::strerror(err)));
    return std::nullopt;
  }
  const double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  // Drops zero and other very early file times before the conversion to local time.
  if (!(mtime > kMtimeFloor)) return std::nullopt;
  const std::optional<std::tm> local = local_tm(st.st_mtim.tv_sec);
  if (!local) return std::nullopt;
  const int year = local->tm_year + 1900;
  return in_window(year) ? std::optional<int>(year) : std::nullopt;
}

}  // namespace kestrix
