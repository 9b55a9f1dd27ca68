// The trusted photo year: EXIF capture dates, a date in the name, then the modification time of
// camera-named files, each only inside 1995 to 2035.

#include <gtest/gtest.h>

#include <sys/time.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "kestrix/vision_hygiene/hygiene_routing/trusted_year.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::test;

namespace {

// A null argument leaves the tag out altogether, which is a different case from a tag that holds
// an unusable date.
ExifRecord dates(const char* original, const char* digitized = nullptr) {
  ExifRecord r;
  if (original != nullptr) r.tags[exif_tag::DATE_TIME_ORIGINAL] = ExifValue(original);
  if (digitized != nullptr) r.tags[exif_tag::DATE_TIME_DIGITIZED] = ExifValue(digitized);
  return r;
}

// Sets the modification time of `path` to local noon of 1 June of `year`.
void set_mtime_year(const std::filesystem::path& path, int year) {
  std::tm tm{};
  // The C calendar structure counts years from 1900 and months from 0, so 5 is June.
  tm.tm_year = year - 1900;
  tm.tm_mon = 5;
  tm.tm_mday = 1;
  tm.tm_hour = 12;
  // A negative value lets mktime work out whether daylight saving time applies on that day. Noon
  // in the middle of the year is also far from any change of year, so the time zone cannot shift
  // the result into another one.
  tm.tm_isdst = -1;
  // utimes takes the access time first and the modification time second; both get the same moment.
  const timeval times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
  // ASSERT in a helper returns from the helper alone; the calling test goes on with the failure
  // recorded.
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

void set_mtime(const std::filesystem::path& path, std::time_t t) {
  const timeval times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

}  // namespace

// An EXIF year beats the name, so 2012 wins over 1999. A zeroed or out-of-range original date,
// such as 1980, passes the question on to the digitized date. In names the first date found
// settles it: 1991_05_05 is outside the range, and the 2015 date after it is not tried.
TEST(TrustedYearTest, ExifThenName) {
  const struct {
    ExifRecord exif;
    const char* name;
    std::optional<int> expected;
  } cases[] = {
      {dates("2012:07:14 10:22:05"), "/x/IMG_19990101.jpg", 2012},
      {dates("0000:00:00 00:00:00"), "/x/holiday.jpg", std::nullopt},
      {dates("0000:00:00 00:00:00", "2003:05:02 08:00:00"), "/x/holiday.jpg", 2003},
      {dates("1980:01:01 00:00:00", "2003:05:02 08:00:00"), "/x/holiday.jpg", 2003},
      {dates(" 2011:01:01"), "/x/holiday.jpg", 2011},
      {dates("201"), "/x/holiday.jpg", std::nullopt},
      {dates("May 2010"), "/x/holiday.jpg", std::nullopt},
      // Four digits of another script are no EXIF year.
      {dates("\xd9\xa2\xd9\xa0\xd9\xa1\xd9\xa2:01:01"), "/x/holiday.jpg", std::nullopt},
      {dates(nullptr), "/x/IMG_20190512_123456.jpg", 2019},
      {dates(nullptr), "C:\\x\\Screenshot_2021-03-04-10-00.png", 2021},
      {dates(nullptr), "/x/scan_19940101.jpg", std::nullopt},
      {dates(nullptr), "/x/1991_05_05_IMG_20150101.jpg", std::nullopt},
      // A year whose last digit is of another script is read by digit value.
      {dates(nullptr), "/x/scan_201\xd9\xa2" "0101.jpg", 2012},
  };
  for (const auto& c : cases) EXPECT_EQ(_get_trusted_photo_year(c.name, c.exif), c.expected) << c.name;

  ExifRecord bytes;
  // The explicit length of 20 keeps the closing zero byte after the 19 characters of the date; a
  // plain C string would end before it. The year must be read from such a byte value as well as
  // from text.
  bytes.tags[exif_tag::DATE_TIME_ORIGINAL] = ExifValue(ExifBytes{std::string("2009:10:10 12:00:00\0", 20)});
  EXPECT_EQ(_get_trusted_photo_year("/x/a.jpg", bytes), 2009);
}

// Both files get the same modification year, so the name is the one thing that separates 2006 from
// no answer.
TEST(TrustedYearTest, ModificationTimeOnlyForCameraNames) {
  TempDir dir;
  const auto camera = dir / "IMG_0042.JPG";
  const auto other = dir / "holiday.jpg";
  write_file(camera, "x");
  write_file(other, "x");
  set_mtime_year(camera, 2006);
  set_mtime_year(other, 2006);
  EXPECT_EQ(_get_trusted_photo_year(camera.string(), {}), 2006);
  EXPECT_EQ(_get_trusted_photo_year(other.string(), {}), std::nullopt);
  // 631152000 seconds after the start of 1970 is the start of 1990 in UTC, so in any time zone the
  // year lies below 1995.
  set_mtime(camera, 631152000);
  EXPECT_EQ(_get_trusted_photo_year(camera.string(), {}), std::nullopt);
  // 2040 lies above 2035, which tests the upper end of the range on the modification time.
  set_mtime_year(camera, 2040);
  EXPECT_EQ(_get_trusted_photo_year(camera.string(), {}), std::nullopt);

  // These names are matched from their start and in either letter case. "foto-7.jpg" counts as a
  // camera name while "photo.jpg" does not.
  for (const char* name : {"IMG_1234.JPG", "DSCN0042.jpg", "P1010001.JPG", "SAM_0105.JPG", "foto-7.jpg"}) {
    EXPECT_TRUE(TRUSTED_CAMERA_PREFIX_RE().match(name)) << name;
  }
  for (const char* name : {"holiday.jpg", "photo.jpg", "Screenshot_1.png"}) {
    EXPECT_FALSE(TRUSTED_CAMERA_PREFIX_RE().match(name)) << name;
  }
}

TEST(TrustedYearTest, MissingCameraFileGivesOneWarning) {
  TempDir dir;
  CaptureStderr err;
  // The name has the camera form but no date in it, so the modification time is the last source
  // left and the file has to be looked up.
  EXPECT_EQ(_get_trusted_photo_year((dir / "DSC_0001.JPG").string(), {}), std::nullopt);
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("[TRUSTED YEAR I/O WARNING] Cannot stat 'DSC_0001.JPG': ", 0), 0u) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}
