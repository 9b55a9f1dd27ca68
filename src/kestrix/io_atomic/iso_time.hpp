#pragma once
// Local date and time as the program's own files record them.

#include <chrono>
#include <string>

namespace kestrix {

// "YYYY-MM-DDTHH:MM:SS.ffffff" in local time, without a time-zone offset; the point and the six
// digits of microseconds are left out when the microseconds are zero.
std::string local_isoformat(std::chrono::system_clock::time_point when);
// The same for the current time.
std::string local_isoformat_now();

}  // namespace kestrix
