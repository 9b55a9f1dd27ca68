#pragma once
// The capture date-time of any media file, from the first source that yields an accepted value:
// a date in the file name, a photo's EXIF date tags (header only, nothing decoded), a video's
// container creation time (the probe record the caller holds, then one ffprobe run of at most
// 3 s), the file's modification time in local time, and finally 2000-01-01. The result is a
// calendar date-time without a time zone: an offset written with a time is dropped, never
// applied. It serves videos and every caller but the photo ingest, which takes the single-open
// inspector's date.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "kestrix/media_cinema_audio/probe/video_probe.hpp"

namespace kestrix {

// A capture date and time: a local calendar date-time with microseconds, no time zone.
using MediaDateTime = std::chrono::local_time<std::chrono::microseconds>;

namespace transfer {

// Years accepted from EXIF, video tags and modification times.
inline constexpr int DATE_YEAR_MIN = 1990;
inline constexpr int DATE_YEAR_MAX = 2035;
// Modification times must be later than 1990-01-01 00:00:00 UTC.
inline constexpr double MTIME_MIN_EPOCH = 631152000.0;
inline constexpr std::chrono::milliseconds FFPROBE_DATE_TIMEOUT{3000};

// Builds a date-time from its fields (tests and callers).
MediaDateTime make_media_datetime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                                  int microsecond = 0);

// The date of a file name (first match of the name-date pattern only), at midnight.
std::optional<MediaDateTime> date_from_file_name(std::string_view base_name);
// The strict EXIF form "YYYY:MM:DD HH:MM:SS" (after the normalisation of the date part's "-" to
// ":" and the cut to 19 characters), with a calendar check; nullopt when it does not parse.
std::optional<MediaDateTime> parse_exif_datetime(std::string_view text);
// A container creation time: cut at its first ".", every "Z" removed, then an ISO 8601 date,
// or date and time separated by "T" or a blank, with an optional offset that is dropped.
std::optional<MediaDateTime> parse_creation_time(std::string_view text);

// The file's own timestamp, read as the full search reads it: a photo's EXIF date or a video's
// creation time; none when the file carries neither (the name's date is not looked at).
std::optional<MediaDateTime> own_media_timestamp(const std::string& filepath, const VideoProbeInfo* vinfo = nullptr);

// `filepath` in its plain form; `vinfo` the probe record the caller holds, or nullptr.
MediaDateTime _extract_date_robust(const std::string& filepath, const VideoProbeInfo* vinfo = nullptr);

}  // namespace transfer
}  // namespace kestrix
