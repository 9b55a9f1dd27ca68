/*
 * Renders time points as local text, either in a fixed ISO form or by a strftime format. Both ways
 * go through local_tm and fall back to an all-zero std::tm when it has no value.
 */
#include "kestrix/io_atomic/formats/iso_time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace kestrix {

std::string local_isoformat(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since = when.time_since_epoch();
  // duration_cast truncates toward zero, so both parts carry the sign of the time. 1.25 s before
  // 1970 gives -1 and -250000, which becomes -2 and 750000.
  auto secs = duration_cast<seconds>(since);
  auto micros = duration_cast<microseconds>(since - secs).count();
  if (micros < 0) {  // before 1970: the fraction counts forward from the earlier second
    micros += 1000000;
    secs -= seconds(1);
  }
  const std::tm tm = local_tm(static_cast<std::time_t>(secs.count())).value_or(std::tm{});
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                 tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (micros != 0) text += fmt::format(".{:06}", micros);
  return text;
}

std::string local_isoformat_now() { return local_isoformat(std::chrono::system_clock::now()); }

std::optional<std::tm> local_tm(std::time_t t) {
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm;
}

std::string local_time_text(std::time_t t, const char* format) {
  const std::tm tm = local_tm(t).value_or(std::tm{});
  // strftime reports a text that does not fit as 0 bytes: retry with more room.
  std::string buf(64, '\0');
  for (;;) {
    const std::size_t n = std::strftime(buf.data(), buf.size(), format, &tm);
    // A format can also yield an empty text by right, so the growth through 64, 256, 1024 and 4096
    // bytes has to stop; the result is then empty.
    if (n != 0 || buf.size() >= 4096 || format[0] == '\0') {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 4);
  }
}

std::string local_time_text(std::chrono::system_clock::time_point when, const char* format) {
  return local_time_text(std::chrono::system_clock::to_time_t(when), format);
}

}  // namespace kestrix
