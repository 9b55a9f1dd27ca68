#pragma once
// Small helpers that the music and the movie passes share.

#include <exception>
#include <string>
#include <string_view>

namespace kestrix::ingest_helpers {

// Seconds since the epoch, wall clock (the progress line's start times).
double wall_seconds_now();
// Today's local date as "YYYY-MM-DD".
std::string today_local_text();

}  // namespace kestrix::ingest_helpers
