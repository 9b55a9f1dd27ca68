/*
 * Reads the system clock for the media passes: fractional seconds since the epoch for timing
 * progress, and the local calendar date for catalog rows.
 */
#include "kestrix/ingest/cinema_audio_ingest/ingest_helpers.hpp"

#include <chrono>
#include <ctime>
#include <system_error>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"

namespace kestrix::ingest_helpers {

double wall_seconds_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string today_local_text() { return local_time_text(std::time(nullptr), "%Y-%m-%d"); }

}  // namespace kestrix::ingest_helpers
