#pragma once
// Local date and time as the program's own files record them.

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

namespace kestrix {

// "YYYY-MM-DDTHH:MM:SS.ffffff" in local time, without a time-zone offset; the point and the six
// digits of microseconds are left out when the microseconds are zero.
std::string local_isoformat(std::chrono::system_clock::time_point when);
// The same for the current time.
std::string local_isoformat_now();

// The broken-down local time of `t` (localtime_r under the process's time zone); nullopt when the
// C library cannot represent it (a year beyond its range).
std::optional<std::tm> local_tm(std::time_t t);

// `t` in local time as strftime writes `format` ("%Y-%m-%d %H:%M:%S", "%Y%m%d_%H%M%S", ...). A
// time that local_tm cannot represent is written from the all-zero broken-down time.
std::string local_time_text(std::time_t t, const char* format);
std::string local_time_text(std::chrono::system_clock::time_point when, const char* format);

}  // namespace kestrix
