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
// The text with ASCII capitals lower-cased (extensions, keys).
std::string lower_ascii(std::string_view s);

}  // namespace kestrix::ingest_helpers
