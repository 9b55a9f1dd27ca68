/*
 * Dates a media file by asking sources in a fixed order until one gives a date that passes its
 * checks. Text sources go through a pattern, then integer fields, then the calendar check in
 * checked(); dates from tags and modification times must also fall in the accepted years. The
 * readers in the unnamed namespace turn a failed read or parse into a log line and nullopt, so the
 * search moves on to the next source. own_media_timestamp stops at what the file itself carries,
 * while _extract_date_robust adds the name, the modification time and a fixed last value.
 */
#include "kestrix/ingest/transfer/capture_date.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/regex.hpp"
#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/io_atomic/files/external_tools.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/media_cinema_audio/probe/media_tools.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_extract.hpp"

namespace kestrix::transfer {

namespace {

using namespace std::chrono;

// An unset or empty group counts as 0, which is how a date without a time becomes midnight:
// "2021-03-04" leaves the hour, minute and second groups of iso_re unset. atoi checks no range, so
// callers pass only groups the patterns limit to four digits.
int to_int(const std::optional<std::string>& s) { return s && !s->empty() ? std::atoi(s->c_str()) : 0; }

// Both end years are included: 1990-01-01 00:00 and 2035-12-31 23:59:59 pass. The parsers do not
// call this, so their callers must.
bool in_window(const MediaDateTime& dt) {
  const int y = static_cast<int>(year_month_day(floor<days>(dt)).year());
  return y >= DATE_YEAR_MIN && y <= DATE_YEAR_MAX;
}

// A full date-time from fields, or nullopt when the calendar or the clock does not have it.
std::optional<MediaDateTime> checked(int y, int mo, int d, int h, int mi, int s, int us = 0) {
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // The range tests alone would let 30 February through; ok() refuses it, as it refuses 2023-02-29
  // but takes 2024-02-29.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || !ymd.ok()) return std::nullopt;
  // Second 60 is refused, so a source that can report a leap second has to clamp it first, as
  // mtime_date does.
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return std::nullopt;
  return local_days{ymd} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

// Takes years 1980 to 2039 and is not anchored, so a date inside a longer run of digits matches
// too. The month and day groups are loose (month 15 or day 39 match) and leave the refusal to
// checked().
const Regex& name_date_re() {
  static const Regex re(R"((19[89]\d|20[0-3]\d)[-_]?([01]\d)[-_]?([0-3]\d))");
  return re;
}

const Regex& exif_re() {
  static const Regex re(R"(^(\d{4}):(\d{1,2}):(\d{1,2})\s+(\d{1,2}):(\d{1,2}):(\d{1,2})$)");
  return re;
}

// The time, its seconds and its offset are optional, and an offset can only follow a time. The
// offset has no capture group, so "10:11+02:00" yields 10:11 as written.
const Regex& iso_re() {
  static const Regex re(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?(?:[+-]\d{2}(?::?\d{2})?)?)?$)");
  return re;
}

// The EXIF date tags of a photo, read from the header only.
std::optional<MediaDateTime> exif_date(const std::string& filepath, const std::string& name) {
  try {
    ImageFile img = ImageFile::open(win_extended_path(filepath));
    ExifRecord rec = extract_image_exif_safe(img);
    if (rec.empty()) return std::nullopt;
    // The order is the preference. A tag that is absent, malformed or outside the accepted years
    // only passes the turn on: "0000:00:00 00:00:00" fails on month 0 and the next tag is tried.
    for (int tag : {exif_tag::DATE_TIME_ORIGINAL, exif_tag::DATE_TIME_DIGITIZED, exif_tag::DATE_TIME}) {
      const ExifValue* v = rec.find(tag);
      if (v == nullptr) continue;
      std::optional<MediaDateTime> dt = parse_exif_datetime(exif_value_text(v));
      if (dt && in_window(*dt)) return dt;
    }
  } catch (const std::exception& e) {
    // The class of the error changes only the wording of the line; either way the photo counts as
    // having no EXIF date.
    if (image_error_class(e).is_io_class) {
      write_media_line("[DATE EXIF I/O ERROR] Cannot read EXIF from ", name, std::string_view(e.what()));
    } else {
      write_media_line("[DATE EXIF WARNING] Cannot parse EXIF from ", name, std::string_view(e.what()));
    }
  }
  return std::nullopt;
}

// The container's creation time as ffprobe reports it.
std::optional<MediaDateTime> ffprobe_date(const std::string& filepath, const std::string& name) {
  try {
    MediaToolResult r = run_media_tool(
        ffprobe_argv({"-show_entries", "format_tags=creation_time", "-of", "json"}, win_external_bin_path(filepath)),
        ToolStderr::capture_and_drop, FFPROBE_DATE_TIMEOUT);
    if (!r.status.success() || r.out.empty()) return std::nullopt;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    // A missing "format", "tags" or "creation_time" is ordinary and returns silently. A value of
    // the wrong type is thrown instead, so that the handler below logs it.
    if (!doc.is_object()) throw std::runtime_error("ffprobe output is not an object");
    auto fmt_it = doc.find("format");
    if (fmt_it == doc.end()) return std::nullopt;
    if (!fmt_it->is_object()) throw std::runtime_error("'format' is not an object");
    auto tags_it = fmt_it->find("tags");
    if (tags_it == fmt_it->end()) return std::nullopt;
    if (!tags_it->is_object()) throw std::runtime_error("'tags' is not an object");
    auto ct_it = tags_it->find("creation_time");
    if (ct_it == tags_it->end() || ct_it->is_null()) return std::nullopt;
    if (!ct_it->is_string()) throw std::runtime_error("'creation_time' is not text");
    const std::string text = ct_it->get<std::string>();
    if (text.empty()) return std::nullopt;
    std::optional<MediaDateTime> dt = parse_creation_time(text);
    if (!dt) throw std::runtime_error(fmt::format("Invalid isoformat string: '{}'", text));
    // A date that parses but lies outside the window is dropped without a log line, for example
    // 1904-01-01T00:00:00Z, the zero point of QuickTime time.
    if (in_window(*dt)) return dt;
  } catch (const std::exception& e) {
    switch (media_failure_kind(e)) {
      case MediaFailureKind::timeout:
        write_media_line("[FFPROBE DATE TIMEOUT] Timed out reading creation_time for ", name);
        break;
      case MediaFailureKind::os_error:
        write_media_line("[FFPROBE DATE I/O ERROR] Cannot read creation_time for ", name, media_error_text(e));
        break;
      case MediaFailureKind::other:
        write_media_line("[FFPROBE DATE PARSE WARNING] Could not parse creation_time for ", name, media_error_text(e));
        break;
    }
  }
  return std::nullopt;
}

// The modification time in local time, with its fraction.
std::optional<MediaDateTime> mtime_date(const std::string& filepath, const std::string& name) {
  struct stat st {};
  if (int err = file_system_ops().stat(win_extended_path(filepath), &st)) {
    write_media_line("[MTIME I/O ERROR] Failed reading mtime for ", name, os_error_text(err));
    return std::nullopt;
  }
  const double mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
  // This bound is in UTC, while in_window below looks at the local year. A time just after the
  // bound can still be 1989 in a zone west of Greenwich and is then refused there.
  if (!(mtime > MTIME_MIN_EPOCH)) return std::nullopt;
  const std::optional<std::tm> local = local_tm(st.st_mtim.tv_sec);
  if (!local) return std::nullopt;
  // tm_year counts from 1900 and tm_mon from 0, so 119 and 4 mean May 2019. A leap second is
  // clamped to 59 because checked() would refuse the whole date, and nanoseconds are truncated to
  // microseconds.
  std::optional<MediaDateTime> dt = checked(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour,
                                            local->tm_min, local->tm_sec > 59 ? 59 : local->tm_sec,
                                            static_cast<int>(st.st_mtim.tv_nsec / 1000));
  if (dt && in_window(*dt)) return dt;
  return std::nullopt;
}

}  // namespace

// Unlike checked(), this validates nothing: the caller must pass a real calendar date. The
// trailing underscores keep the parameters from hiding the chrono types year, month and day used
// in the body.
MediaDateTime make_media_datetime(int year_, int month_, int day_, int hour, int minute, int second, int microsecond) {
  return local_days{year_month_day{year{year_}, month{static_cast<unsigned>(month_)}, day{static_cast<unsigned>(day_)}}} +
         hours{hour} + minutes{minute} + seconds{second} + microseconds{microsecond};
}

std::optional<MediaDateTime> date_from_file_name(std::string_view base) {
  auto g = name_date_re().search_groups(base);
  if (!g) return std::nullopt;
  // Only the first match counts: when checked() refuses it, a later date in the name is not tried.
  // The accepted-years window is not applied, so a name with 19850704 gives 1985.
  return checked(to_int((*g)[1]), to_int((*g)[2]), to_int((*g)[3]), 0, 0, 0);
}

std::optional<MediaDateTime> parse_exif_datetime(std::string_view text) {
  // Characters, not bytes: a text of 19 characters or more is cut to its first 19.
  std::size_t chars = 0;
  for (unsigned char b : text) chars += utf8_is_continuation(b) ? 0 : 1;
  if (chars < 19) return std::nullopt;
  std::string_view first19 = utf8_prefix(text, 19, std::string_view::npos);
  std::string_view first10 = utf8_prefix(first19, 10, std::string_view::npos);
  std::string norm(first10);
  // Only the date part is normalised: "2021-03-04 10:11:12" becomes "2021:03:04 10:11:12", while a
  // "-" in the time part stays and fails the pattern.
  for (char& c : norm) {
    if (c == '-') c = ':';
  }
  norm.append(first19.substr(first10.size()));
  auto g = exif_re().search_groups(norm);
  if (!g) return std::nullopt;
  return checked(to_int((*g)[1]), to_int((*g)[2]), to_int((*g)[3]), to_int((*g)[4]), to_int((*g)[5]),
                 to_int((*g)[6]));
}

std::optional<MediaDateTime> parse_creation_time(std::string_view text) {
  // Cutting at the point drops the fraction and whatever follows it: "2021-03-04T10:11:12.000000Z"
  // leaves "2021-03-04T10:11:12". Without a point, find returns npos and the whole text is kept.
  std::string s(text.substr(0, text.find('.')));
  std::erase(s, 'Z');
  auto g = iso_re().search_groups(s);
  if (!g) return std::nullopt;
  return checked(to_int((*g)[1]), to_int((*g)[2]), to_int((*g)[3]), to_int((*g)[4]), to_int((*g)[5]),
                 to_int((*g)[6]));
}

std::optional<MediaDateTime> own_media_timestamp(const std::string& filepath, const VideoProbeInfo* vinfo) {
  const std::string name(path_file_name(path_without_trailing_slashes(filepath)));
  const std::string ext = file_extension(filepath);
  if (IMAGE_EXTS.count(ext) != 0) return exif_date(filepath, name);
  if (VIDEO_EXTS.count(ext) != 0) {
    if (vinfo != nullptr && !vinfo->creation_time.empty()) {
      std::optional<MediaDateTime> dt = parse_creation_time(vinfo->creation_time);
      if (dt && in_window(*dt)) return *dt;
    }
    // Reached also when the caller's record has a creation time that does not parse or is outside
    // the window, so holding a record does not rule out an ffprobe run.
    return ffprobe_date(filepath, name);
  }
  return std::nullopt;
}

MediaDateTime _extract_date_robust(const std::string& filepath, const VideoProbeInfo* vinfo) {
  const std::string name(path_file_name(path_without_trailing_slashes(filepath)));
  // A date in the name wins over the file's own tags and costs no file access.
  if (auto dt = date_from_file_name(name)) return *dt;
  const std::string ext = file_extension(filepath);
  if (IMAGE_EXTS.count(ext) != 0) {
    if (auto dt = exif_date(filepath, name)) return *dt;
  }
  if (VIDEO_EXTS.count(ext) != 0) {
    if (vinfo != nullptr && !vinfo->creation_time.empty()) {
      std::optional<MediaDateTime> dt = parse_creation_time(vinfo->creation_time);
      if (dt && in_window(*dt)) return *dt;
    }
    if (auto dt = ffprobe_date(filepath, name)) return *dt;
  }
  // Files that are neither image nor video, such as audio, come straight here from the name.
  if (auto dt = mtime_date(filepath, name)) return *dt;
  // Makes the function return a date in every case; a caller cannot tell this value from a real
  // 2000-01-01.
  return make_media_datetime(2000, 1, 1);
}

}  // namespace kestrix::transfer
