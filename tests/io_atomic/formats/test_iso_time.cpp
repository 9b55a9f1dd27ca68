/*
 * Checks the text forms of local times against fixed strings. Local time depends on the TZ
 * variable, so the tests with fixed results run inside in_zone, which switches the zone for one
 * callback and restores it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <regex>
#include <string>

#include "kestrix/io_atomic/formats/iso_time.hpp"

using namespace kestrix;

namespace {

// Runs `fn` with the local time zone set to `zone`, then restores the previous one.
template <class F>
void in_zone(const char* zone, F fn) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may overwrite the text that getenv points to. The pointer itself is kept
  // only to tell an unset TZ from an empty one.
  const std::string saved = old ? old : "";
  ::setenv("TZ", zone, 1);
  ::tzset();
  // A failed ASSERT inside the callback returns only from the callback, so the zone is still
  // restored.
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
    EXPECT_EQ(local_isoformat(base + microseconds{12}), "2026-03-07T09:05:04.000012");
    EXPECT_EQ(local_isoformat(base + microseconds{999999}), "2026-03-07T09:05:04.999999");
  });
  // In a POSIX zone string a positive number lies west of UTC: XYZ3 turns 09:00 into 06:00, and
  // XYZ-10 below turns 09:05:04 into 19:05:04.
  in_zone("XYZ3", [] {
    const sys_seconds base = sys_days{year{2026} / 3 / 7} + hours{9};
    EXPECT_EQ(local_isoformat(base), "2026-03-07T06:00:00");
  });
  // The fraction is optional because the clock may stand at exactly zero microseconds.
  EXPECT_TRUE(std::regex_match(local_isoformat_now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));
}

TEST(LocalTimeText, FormatsInTheLocalZoneByteForByte) {
  using namespace std::chrono;
  struct Case {
    const char* zone;
    std::time_t t;
    const char* format;
    const char* expected;
  };
  const std::time_t base = system_clock::to_time_t(sys_days{year{2026} / 3 / 7} + hours{9} + minutes{5} + seconds{4});
  const Case cases[] = {
      {"UTC0", base, "%Y-%m-%d %H:%M:%S", "2026-03-07 09:05:04"},
      {"UTC0", base, "%Y%m%d_%H%M%S", "20260307_090504"},
      {"UTC0", base, "%d/%m/%Y %H:%M:%S", "07/03/2026 09:05:04"},
      {"UTC0", base, "%H:%M:%S", "09:05:04"},
      {"UTC0", base, "%Y-%m-%d", "2026-03-07"},
      {"XYZ3", base, "%Y-%m-%d %H:%M:%S", "2026-03-07 06:05:04"},
      {"XYZ-10", base, "%Y-%m-%d %H:%M:%S", "2026-03-07 19:05:04"},
      {"UTC0", 0, "%Y-%m-%d %H:%M:%S", "1970-01-01 00:00:00"},
      {"UTC0", -86400, "%Y-%m-%d %H:%M:%S", "1969-12-31 00:00:00"},
      {"UTC0", base, "", ""},
  };
  for (const Case& c : cases) {
    in_zone(c.zone, [&] {
      EXPECT_EQ(local_time_text(c.t, c.format), c.expected) << c.zone << " " << c.format;
      EXPECT_EQ(local_time_text(system_clock::from_time_t(c.t), c.format), c.expected) << c.zone << " " << c.format;
    });
  }
}

TEST(LocalTimeText, ALongTextIsWrittenWhole) {
  in_zone("UTC0", [] {
    // The result is 304 characters long. strftime returns 0 when its buffer is too small, and also
    // when the text is empty, so the two cases must be told apart.
    const std::string format(300, 'x');
    EXPECT_EQ(local_time_text(std::time_t{0}, (format + "%Y").c_str()), format + "1970");
  });
}

TEST(LocalTm, BrokenDownFieldsAndAnUnrepresentableTime) {
  in_zone("XYZ3", [] {
    const std::optional<std::tm> tm = local_tm(std::time_t{0});
    ASSERT_TRUE(tm.has_value());
    // tm_year counts from 1900 and tm_mon from 0. Three hours before the epoch is 21:00 on 31
    // December 1969.
    EXPECT_EQ(tm->tm_year + 1900, 1969);
    EXPECT_EQ(tm->tm_mon + 1, 12);
    EXPECT_EQ(tm->tm_mday, 31);
    EXPECT_EQ(tm->tm_hour, 21);
  });
  // A year beyond what `int tm_year` holds cannot be represented.
  EXPECT_FALSE(local_tm(std::numeric_limits<std::time_t>::max()).has_value());
  // This is how an all-zero tm prints: year 0 + 1900, month 0 + 1, day 0.
  EXPECT_EQ(local_time_text(std::numeric_limits<std::time_t>::max(), "%Y-%m-%d"), "1900-01-00");
}
