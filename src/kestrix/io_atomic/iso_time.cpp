/*
 * Splits a time point into whole seconds, which the C library turns into local calendar fields,
 * and microseconds, appended as text.
 */
#include "kestrix/io_atomic/iso_time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace kestrix {

std::string local_isoformat(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since = when.time_since_epoch();
  // duration_cast rounds towards zero: a quarter second before 1970 gives 0 s and -250000, mended
  // below to -1 s and 750000.
  auto secs = duration_cast<seconds>(since);
  auto micros = duration_cast<microseconds>(since - secs).count();
  if (micros < 0) {  // before 1970: the fraction counts forward from the earlier second
    micros += 1000000;
    secs -= seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&t, &tm);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                 tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (micros != 0) text += fmt::format(".{:06}", micros);
  return text;
}

std::string local_isoformat_now() { return local_isoformat(std::chrono::system_clock::now()); }

}  // namespace kestrix
