/*
 * Checks how a media file gets its capture date and how the date strings behind it are parsed.
 * Table tests call the three parsers directly. The others build files in a temporary folder and
 * call _extract_date_robust, which tries the file name, then EXIF tags for photos or the creation
 * time for videos, then the modification time, and ends at 2000-01-01. The objects that pin the
 * time zone, the tool paths or the time limits work by scope, so they must be alive before the
 * call they serve; captured stderr shows which step gave up.
 */
#include "kestrix/ingest/transfer/capture_date.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "media_fixtures.hpp"
#include "support/capture_stderr.hpp"
#include "support/fake_tool.hpp"
#include "support/scoped_tool_paths.hpp"
#include "support/scoped_tool_time_limit.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CaptureStderr;
using test::TempDir;
using transfer::_extract_date_robust;
using transfer::make_media_datetime;

// The tables use the optional as it is, with nullopt for a refused text. Tests that dereference
// the result must pass parts that form a real date.
std::optional<MediaDateTime> at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return make_media_datetime(y, mo, d, h, mi, s);
}

// ASSERT_EQ needs a function that returns void, and a failure leaves just this helper, so the
// calling test runs on. Access and modification time are set to the same moment.
void set_mtime(const fs::path& p, time_t secs, long nsec = 0) {
  struct timespec t[2] = {{secs, nsec}, {secs, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

struct TextCase {
  const char* text;
  std::optional<MediaDateTime> expected;
};

// The date digits may be joined or parted by "_" or "-", and a time in the name is dropped, so
// IMG_20190504_123456 gives midnight. In the name with two dates, 20190431 has the right form but
// April ends at 30; the search stops there and 20200101 is not tried.
TEST(CaptureDate, FileNameDates) {
  const std::vector<TextCase> cases = {
      {"IMG_20190504_123456.jpg", at(2019, 5, 4)},
      {"photo_2021_03_05_000012.jpg", at(2021, 3, 5)},
      {"scan_1985-07-14.pdf", at(1985, 7, 14)},
      {"IMG_20190230.jpg", std::nullopt},   // 30 February
      {"IMG_2019_13_01.jpg", std::nullopt}, // month 13
      {"IMG_20190431_x_20200101.jpg", std::nullopt},  // only the first match counts
      {"clip_2039-12-31.mov", at(2039, 12, 31)},
      {"old_1979-01-01.jpg", std::nullopt},
      {"DSC_0042.JPG", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer::date_from_file_name(c.text), c.expected) << c.text;
}

// Colons and dashes both part the date, but a space must come before the time and the seconds are
// required. What follows the seconds is ignored, so "+02:00" shifts nothing. 29 February passes in
// 2020 and fails in 2019.
TEST(CaptureDate, StrictExifForm) {
  const std::vector<TextCase> cases = {
      {"2019:05:04 12:34:56", at(2019, 5, 4, 12, 34, 56)},
      {"2019-05-04 12:34:56+02:00", at(2019, 5, 4, 12, 34, 56)},
      {"2019:05:04T12:34:56", std::nullopt},
      {"0000:00:00 00:00:00", std::nullopt},
      {"2019:02:29 10:00:00", std::nullopt},
      {"2020:02:29 10:00:00", at(2020, 2, 29, 10, 0, 0)},
      {"2019:05:04 24:00:00", std::nullopt},
      {"2019:05:04 12:34", std::nullopt},
      {"2019:05:04 12:34:56 extra", at(2019, 5, 4, 12, 34, 56)},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer::parse_exif_datetime(c.text), c.expected) << c.text;
}

// An offset is accepted but not applied: 22:15 at +05:30 stays 22:15. A date alone means midnight,
// and absent seconds count as zero.
TEST(CaptureDate, CreationTimeForms) {
  const std::vector<TextCase> cases = {
      {"2021-05-01T22:15:00.000000Z", at(2021, 5, 1, 22, 15, 0)},
      {"2021-05-01T22:15:00+05:30", at(2021, 5, 1, 22, 15, 0)},
      {"2021-05-01 22:15:00-0300", at(2021, 5, 1, 22, 15, 0)},
      {"2021-05-01", at(2021, 5, 1)},
      {"2021-05-01T22:15", at(2021, 5, 1, 22, 15, 0)},
      {"2021-02-30T00:00:00Z", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer::parse_creation_time(c.text), c.expected) << c.text;
}

TEST(CaptureDate, NameWinsOverExif) {
  TempDir dir;
  // The tag holds another year and a time of day, so the result shows which source was used: the
  // name wins although it gives just the day.
  test::make_jpeg(dir / "IMG_20190504_123456.jpg", {{"Exif.Photo.DateTimeOriginal", "2018:01:02 03:04:05"}});
  EXPECT_EQ(_extract_date_robust((dir / "IMG_20190504_123456.jpg").string()), *at(2019, 5, 4));
}

TEST(CaptureDate, ExifTagsInOrderFromAnExiv2Fixture) {
  TempDir dir;
  // With local time three hours from UTC, a tag wrongly converted between the two would come back
  // shifted.
  test::PinnedTimeZone tz("XST-3");
  test::make_jpeg(dir / "a.jpg", {{"Exif.Photo.DateTimeOriginal", "2019:05:04 12:34:56"},
                                  {"Exif.Photo.DateTimeDigitized", "2018:01:01 00:00:00"}});
  EXPECT_EQ(_extract_date_robust((dir / "a.jpg").string()), *at(2019, 5, 4, 12, 34, 56));
  // An original outside the year window: the digitized tag is next.
  test::make_jpeg(dir / "b.JPG", {{"Exif.Photo.DateTimeOriginal", "1980:01:01 00:00:00"},
                                  {"Exif.Photo.DateTimeDigitized", "2018:07:08 09:10:11"}});
  EXPECT_EQ(_extract_date_robust((dir / "b.JPG").string()), *at(2018, 7, 8, 9, 10, 11));
  // A form that does not parse falls through to DateTime.
  test::make_jpeg(dir / "c.jpg", {{"Exif.Photo.DateTimeOriginal", "2019:05:04T12:34:56"},
                                  {"Exif.Image.DateTime", "2017-03-04 05:06:07"}});
  EXPECT_EQ(_extract_date_robust((dir / "c.jpg").string()), *at(2017, 3, 4, 5, 6, 7));
}

TEST(CaptureDate, VideoFromTheProbeRecordThenFromAnFfmpegFixture) {
  TempDir dir;
  test::ScopedToolPaths tools(test::installed_tool("ffmpeg"), test::installed_tool("ffprobe"),
                              test::installed_tool("ffmpeg"));
  test::ScopedToolTimeLimit patient;
  test::make_video(dir / "clip.MOV", "2021-05-01T22:15:00.000000Z");
  VideoProbeInfo vinfo;
  // The record and the container carry different years, so the result tells which of them was
  // read.
  vinfo.creation_time = "2020-02-03T04:05:06.000000Z";
  // The record wins without a child process; no conversion to local time.
  EXPECT_EQ(_extract_date_robust((dir / "clip.MOV").string(), &vinfo), *at(2020, 2, 3, 4, 5, 6));
  // Without a record (or with one outside the window) ffprobe reads the container.
  EXPECT_EQ(_extract_date_robust((dir / "clip.MOV").string()), *at(2021, 5, 1, 22, 15, 0));
  // 1970 lies outside the accepted years, so the record is passed over and the container's 2021
  // date is used.
  vinfo.creation_time = "1970-01-01T00:00:00.000000Z";
  EXPECT_EQ(_extract_date_robust((dir / "clip.MOV").string(), &vinfo), *at(2021, 5, 1, 22, 15, 0));
}

// An HLS playlist named ".mp4" that names another local video: the probe refuses it (it reads
// the local file alone, by the demuxers of media files), and the playlist is dated like any file
// without a date of its own, never with the other video's.
TEST(CaptureDate, APlaylistUnderAVideoNameIsNotDatedByTheVideoItNames) {
  TempDir dir;
  test::ScopedToolPaths tools(test::installed_tool("ffmpeg"), test::installed_tool("ffprobe"),
                              test::installed_tool("ffmpeg"));
  test::ScopedToolTimeLimit patient;
  test::make_video(dir / "other.MOV", "2021-05-01T22:15:00.000000Z");
  // The playlist's one segment is the path of the other video, so a probe that followed it would
  // report the 2021 date.
  std::ofstream(dir / "holiday.mp4", std::ios::binary)
      << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:1.0,\n"
      << (dir / "other.MOV").string() << "\n#EXT-X-ENDLIST\n";
  // Proves that the other video's date can be read at all; without this the inequality below could
  // hold for the wrong reason.
  ASSERT_EQ(_extract_date_robust((dir / "other.MOV").string()), *at(2021, 5, 1, 22, 15, 0));
  EXPECT_NE(_extract_date_robust((dir / "holiday.mp4").string()), *at(2021, 5, 1, 22, 15, 0));
}

TEST(CaptureDate, ModificationTimeInLocalTimeWithItsFraction) {
  TempDir dir;
  test::PinnedTimeZone tz("XST-3");  // three hours east of UTC
  test::write_file(dir / "song.mp3", "x");
  // The 250000000 nanoseconds come back as 250000 microseconds, and midnight UTC becomes 03:00 in
  // the pinned zone.
  set_mtime(dir / "song.mp3", 1609459200, 250000000);  // 2021-01-01 00:00:00.25 UTC
  EXPECT_EQ(_extract_date_robust((dir / "song.mp3").string()),
            make_media_datetime(2021, 1, 1, 3, 0, 0, 250000));
  set_mtime(dir / "song.mp3", 631152000);  // exactly 1990-01-01 UTC: not accepted
  EXPECT_EQ(_extract_date_robust((dir / "song.mp3").string()), *at(2000, 1, 1));
  // A video whose container has no date goes on to its modification time.
  test::ScopedToolPaths tools(test::installed_tool("ffmpeg"), test::installed_tool("ffprobe"),
                              test::installed_tool("ffmpeg"));
  test::ScopedToolTimeLimit patient;
  test::make_video(dir / "nodate.mp4", "");
  set_mtime(dir / "nodate.mp4", 1262304000);  // 2010-01-01 00:00 UTC
  // A container without a creation time is an ordinary case, so falling back must write nothing.
  CaptureStderr err;
  EXPECT_EQ(_extract_date_robust((dir / "nodate.mp4").string()), *at(2010, 1, 1, 3, 0, 0));
  EXPECT_EQ(err.text(), "");
}

TEST(CaptureDate, MissingFilesAndMissingFfprobe) {
  TempDir dir;
  {
    // Both steps fail in turn and each reports: first the EXIF read, then the modification time.
    // The reason after the EXIF prefix is left out of the comparison.
    CaptureStderr err;
    EXPECT_EQ(_extract_date_robust((dir / "gone.jpg").string()), *at(2000, 1, 1));
    const std::string text = err.text();
    EXPECT_NE(text.find("[DATE EXIF I/O ERROR] Cannot read EXIF from 'gone.jpg': "), std::string::npos) << text;
    EXPECT_NE(text.find("[MTIME I/O ERROR] Failed reading mtime for 'gone.jpg': [Errno 2] No such file or directory\n"),
              std::string::npos)
        << text;
  }
  {
    test::ScopedToolPaths tools(test::installed_tool("ffmpeg"), test::installed_tool("ffprobe"),
                                test::installed_tool("ffmpeg"));
    test::ScopedToolTimeLimit patient;
    CaptureStderr err;
    // For an absent video just the modification time step reports; the exact comparison proves
    // that the probe step stays silent.
    EXPECT_EQ(_extract_date_robust((dir / "gone.mp4").string()), *at(2000, 1, 1));
    EXPECT_EQ(err.text(), "[MTIME I/O ERROR] Failed reading mtime for 'gone.mp4': [Errno 2] No such file or directory\n");
  }
  {
    test::write_file(dir / "v.mkv", "not really a video");
    set_mtime(dir / "v.mkv", 1262304000);
    // No program exists at the ffprobe path, so the probe cannot start. That is reported, and the
    // modification time still gives the date.
    test::ScopedToolPaths tools((dir / "none").string(), (dir / "no-ffprobe").string(), (dir / "none").string());
    test::PinnedTimeZone tz("UTC0");
    CaptureStderr err;
    EXPECT_EQ(_extract_date_robust((dir / "v.mkv").string()), *at(2010, 1, 1));
    const std::string text = err.text();
    // rfind with position 0 matches at the start of the text or not at all, so this message must
    // come first.
    EXPECT_EQ(text.rfind("[FFPROBE DATE I/O ERROR] Cannot read creation_time for 'v.mkv': ", 0), 0u) << text;
  }
}

TEST(CaptureDate, AnFfprobeThatHangsIsEndedAfterThreeSecondsAndTheModificationTimeServes) {
  TempDir dir;
  test::write_file(dir / "v.mkv", "not really a video");
  set_mtime(dir / "v.mkv", 1262304000);  // 2010-01-01 00:00 UTC
  test::FakeTool ffprobe(dir.path(), "ffprobe");
  ffprobe.otherwise(test::FakeToolStep::hangs());
  // The second path is the one for ffprobe; the other two name nothing, as this test needs no
  // ffmpeg.
  test::ScopedToolPaths tools((dir / "none").string(), ffprobe.str(), (dir / "none").string());
  test::PinnedTimeZone tz("UTC0");
  CaptureStderr err;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(_extract_date_robust((dir / "v.mkv").string()), *at(2010, 1, 1));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(err.text(), "[FFPROBE DATE TIMEOUT] Timed out reading creation_time for 'v.mkv'\n");
  // The 100 ms of slack allows for an end measured slightly early. With a limit of three seconds,
  // runs from 2.9 s to just under 7 s pass.
  EXPECT_GE(took, transfer::FFPROBE_DATE_TIMEOUT - 100ms);
  // Ended at its own limit, sooner than the 8 s of the other ffprobe runs (the kill given time).
  EXPECT_LT(took, transfer::FFPROBE_DATE_TIMEOUT + 4s);
  // A probe that timed out is not tried again.
  EXPECT_EQ(ffprobe.calls().size(), 1u);
  // The tool and the child it left were ended with its process group.
  for (pid_t pid : ffprobe.pids()) EXPECT_TRUE(test::process_gone(pid)) << pid;
}

}  // namespace
}  // namespace kestrix
