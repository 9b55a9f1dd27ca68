// Which EXIF date-times are real: the calendar's days of each month, 29 February in leap years
// only, and the clock's hours, minutes and seconds.

#include <gtest/gtest.h>

#include <vector>

#include "kestrix/vision_hygiene/similarity_lsh/capture_time.hpp"

namespace kestrix {
namespace {

struct DateCase {
  int year, month, day, hour, minute, second;
  bool real;
};

TEST(CaptureTime, OnlyRealDatesAndTimesCount) {
  const std::vector<DateCase> cases = {
      {2024, 2, 29, 12, 0, 0, true},   {2023, 2, 29, 12, 0, 0, false},  {2000, 2, 29, 0, 0, 0, true},
      {1900, 2, 29, 0, 0, 0, false},   {2100, 2, 28, 23, 59, 59, true}, {2024, 4, 31, 0, 0, 0, false},
      {2024, 12, 31, 0, 0, 0, true},   {2024, 13, 1, 0, 0, 0, false},   {2024, 0, 1, 0, 0, 0, false},
      {2024, 1, 0, 0, 0, 0, false},    {2024, 1, 32, 0, 0, 0, false},   {2024, 1, -1, 0, 0, 0, false},
      {2024, 1, 1, 24, 0, 0, false},   {2024, 1, 1, 0, 60, 0, false},   {2024, 1, 1, 0, 0, 60, false},
      {2024, 1, 1, -1, 0, 0, false},   {0, 1, 1, 0, 0, 0, false},       {9999, 12, 31, 23, 59, 59, true},
      {10000, 1, 1, 0, 0, 0, false},   {1, 1, 1, 0, 0, 0, true},
  };
  for (const DateCase& c : cases) {
    EXPECT_EQ(is_real_date_time(c.year, c.month, c.day, c.hour, c.minute, c.second), c.real)
        << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
  }
}

}  // namespace
}  // namespace kestrix
