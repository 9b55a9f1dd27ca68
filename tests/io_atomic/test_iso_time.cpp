/*
 * Checks the local ISO time text under fixed time zones, set through the TZ variable for the
 * length of a callback.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "kestrix/io_atomic/iso_time.hpp"

using namespace kestrix;

namespace {

// Runs `fn` with the local time zone set to `zone`, then restores the previous one.
template <class F>
void in_zone(const char* zone, F fn) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv; the pointer itself later only
  // tells set from unset.
  const std::string saved = old ? old : "";
  ::setenv("TZ", zone, 1);
  ::tzset();
  fn();
  if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace

TEST(LocalIsoFormat, MicrosecondsOnlyWhenNotZeroAndNoOffset) {
  using namespace std::chrono;
  in_zone("UTC0", [] {
    const sys_seconds base = sys_days{year{2026} / 3 / 7} + hours{9} + minutes{5} + seconds{4};
    EXPECT_EQ(local_isoformat(base), "2026-03-07T09:05:04");
    // The fraction is padded to six digits, so 12 becomes ".000012".
    EXPECT_EQ(local_isoformat(base + microseconds{12}), "2026-03-07T09:05:04.000012");
    EXPECT_EQ(local_isoformat(base + microseconds{999999}), "2026-03-07T09:05:04.999999");
  });
  // POSIX zone strings count hours west of UTC, so "XYZ3" turns 09:00 UTC into 06:00.
  in_zone("XYZ3", [] {
    const sys_seconds base = sys_days{year{2026} / 3 / 7} + hours{9};
    EXPECT_EQ(local_isoformat(base), "2026-03-07T06:00:00");
  });
  EXPECT_TRUE(std::regex_match(local_isoformat_now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));
}
