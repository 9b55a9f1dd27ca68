/*
 * Tests the two parts of a new file name: the dated name with its running number, and the place
 * label. The naming tests fill a temporary folder and compare the name _next_chrono_filename
 * proposes for it. The place tests write GPS tags into small JPEGs and hand _extract_location a
 * fake video probe and a fake geocoder. The geocoder counts its calls, which separates a position
 * refused beforehand from one that was looked up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "kestrix/ingest/transfer/chrono_names.hpp"
#include "kestrix/ingest/transfer/place.hpp"
#include "media_fixtures.hpp"
#include "recording_host.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using test::CaptureStderr;
using test::RecordingHost;
using test::TempDir;
using transfer::_extract_location;
using transfer::_next_chrono_filename;
using transfer::make_media_datetime;

// A prefix of nullopt or an empty string makes the host's word for photo or video serve instead.
struct ChronoCase {
  std::vector<std::string> present;  // names in the folder ("dir/" makes a folder)
  int y, m, d;
  const char* ext;
  std::optional<std::string> prefix;
  const char* expected;
};

// The number is one above the highest six-digit number in the folder, whatever its date or prefix:
// 7 and 12 give 13. Runs of five or seven digits do not count, while "_000007_001" counts as 7.
// After 999999 the number grows to seven digits. The extension is compared with its case, so
// ".JPG" gets the video word.
TEST(ChronoNames, Table) {
  const std::vector<ChronoCase> cases = {
      {{}, 2019, 5, 4, ".jpg", std::nullopt, "photo_2019_05_04_000001.jpg"},
      {{"photo_2019_05_04_000007.jpg", "video_2020_01_01_000012.mp4"}, 2001, 2, 3, ".png", std::nullopt,
       "photo_2001_02_03_000013.png"},
      {{"photo_2019_05_04_000007_001.jpg"}, 2019, 5, 4, ".jpg", std::nullopt, "photo_2019_05_04_000008.jpg"},
      {{"DSC_12345.jpg", "x_1234567.jpg", "a_000009.tar.gz"}, 2019, 5, 4, ".jpg", std::nullopt,
       "photo_2019_05_04_000001.jpg"},
      {{"IMG_123456.jpg"}, 2019, 5, 4, ".jpg", std::nullopt, "photo_2019_05_04_123457.jpg"},
      {{}, 2021, 12, 31, ".mp4", std::string("trip"), "trip_2021_12_31_000001.mp4"},
      {{}, 2021, 12, 31, ".jpg", std::string(""), "photo_2021_12_31_000001.jpg"},
      {{}, 2021, 12, 31, ".mp3", std::nullopt, "video_2021_12_31_000001.mp3"},
      {{}, 2021, 12, 31, ".JPG", std::nullopt, "video_2021_12_31_000001.JPG"},  // tested as passed
      {{"z_999999.jpg"}, 2021, 1, 1, ".jpg", std::nullopt, "photo_2021_01_01_1000000.jpg"},
  };
  RecordingHost host;
  for (const auto& c : cases) {
    // A fresh folder for each case keeps the numbers of one from raising the next.
    TempDir dir;
    for (const auto& n : c.present) test::write_file(dir / n, "");
    EXPECT_EQ(_next_chrono_filename(host, dir.str(), make_media_datetime(c.y, c.m, c.d), c.ext, c.prefix), c.expected)
        << c.expected;
  }
}

TEST(ChronoNames, MissingFolderStartsAtOneAndTakenNamesAreSkipped) {
  TempDir dir;
  RecordingHost host;
  // A changed word shows that the prefix comes from the host's translation.
  host.photo_word = "foto";
  EXPECT_EQ(_next_chrono_filename(host, (dir / "none").string(), make_media_datetime(2019, 5, 4), ".jpg"),
            "foto_2019_05_04_000001.jpg");
  // A folder that cannot be listed (here a file): one warning, and the existence test still
  // moves past taken names.
  test::write_file(dir / "file", "");
  CaptureStderr err;
  EXPECT_EQ(_next_chrono_filename(host, (dir / "file").string(), make_media_datetime(2019, 5, 4), ".jpg"),
            "foto_2019_05_04_000001.jpg");
  EXPECT_EQ(err.text(), "[SEQ SCAN WARNING] Cannot list '" + (dir / "file").string() + "': [Errno 20] Not a directory\n");
}

TEST(ChronoNames, NameStaysWithin255Bytes) {
  TempDir dir;
  RecordingHost host;
  std::string prefix;
  // "ü" takes two bytes in UTF-8, so the prefix has 400 bytes. The ending
  // "_2019_05_04_000001.jpeg" needs 23, which leaves room for at most 232 bytes, or 116 letters.
  // The prefix is what gets shortened; date, number and extension stay whole.
  for (int i = 0; i < 200; ++i) prefix += "ü";
  std::string name = _next_chrono_filename(host, dir.str(), make_media_datetime(2019, 5, 4), ".jpeg", prefix);
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(name.ends_with("_2019_05_04_000001.jpeg")) << name;
  EXPECT_TRUE(name.starts_with("üü"));
}

// ---- Place ----

struct GeoCall {
  // NAN compares as near to nothing, so a position that was never recorded cannot pass the checks.
  double lat = NAN, lon = NAN;
  int calls = 0;
};

// The geocoder keeps a reference to `call`, which must outlive the returned services; the probe
// label is copied. The geocoder's answer is the same for each position, so tests check the
// recorded numbers.
transfer::PlaceServices recording_services(GeoCall& call, std::string probe_label = "") {
  return {[probe_label](const std::string&) {
            VideoProbeInfo v;
            v.gps_location = probe_label;
            return v;
          },
          [&call](double lat, double lon) {
            call.lat = lat;
            call.lon = lon;
            ++call.calls;
            return std::string("Pittsburgh - PA");
          }};
}

// An empty reference leaves its tag out of the file instead of writing an empty one.
std::map<std::string, std::string> gps(const char* lat, const char* lat_ref, const char* lon, const char* lon_ref) {
  std::map<std::string, std::string> tags = {{"Exif.GPSInfo.GPSLatitude", lat}, {"Exif.GPSInfo.GPSLongitude", lon}};
  if (*lat_ref) tags["Exif.GPSInfo.GPSLatitudeRef"] = lat_ref;
  if (*lon_ref) tags["Exif.GPSInfo.GPSLongitudeRef"] = lon_ref;
  return tags;
}

TEST(Place, GpsDegreesReachTheGeocoder) {
  TempDir dir;
  test::make_jpeg(dir / "a.jpg", gps("40/1 26/1 46302/1000", "N", "79/1 58/1 56484/1000", "W"));
  GeoCall call;
  EXPECT_EQ(_extract_location((dir / "a.jpg").string(), recording_services(call)), "Pittsburgh - PA");
  EXPECT_EQ(call.calls, 1);
  // 40 + 26/60 + 46.302/3600 = 40.446195. The longitude is worked out the same way and turned
  // negative by "W".
  EXPECT_NEAR(call.lat, 40.446195, 5e-7);
  EXPECT_NEAR(call.lon, -79.982357, 5e-7);
}

struct GpsCase {
  const char* name;
  const char* lat;
  const char* lat_ref;
  const char* lon;
  const char* lon_ref;
  bool reaches_geocoder;
  // The expected sign of the latitude; it is not used for positions that are refused.
  double lat_sign;
};

// The limits 90 and -180 are still valid, and one zero coordinate is fine, but two zeros count as
// no position. A lower-case "s" means south, while the word "South" does not and leaves the
// latitude positive.
TEST(Place, UnusablePositionsGiveGeneralWithoutAMessage) {
  const std::vector<GpsCase> cases = {
      {"zero denominator", "40/1 26/1 1/0", "N", "12/1 0/1 0/1", "E", false, 0},
      {"two parts", "40/1 26/1", "N", "12/1 0/1 0/1", "E", false, 0},
      {"south 95", "95/1 0/1 0/1", "S", "12/1 0/1 0/1", "E", false, 0},
      {"zero zero", "0/1 0/1 0/1", "N", "0/1 0/1 0/1", "E", false, 0},
      {"lat 90 lon -180", "90/1 0/1 0/1", "N", "180/1 0/1 0/1", "W", true, 1},
      {"lat 0 lon 12", "0/1 0/1 0/1", "N", "12/1 0/1 0/1", "E", true, 1},
      {"lower-case s", "10/1 0/1 0/1", "s", "12/1 0/1 0/1", "E", true, -1},
      {"South is no S", "10/1 0/1 0/1", "South", "12/1 0/1 0/1", "E", true, 1},
      {"no reference", "10/1 0/1 0/1", "", "12/1 0/1 0/1", "", true, 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    test::make_jpeg(dir / "p.jpg", gps(c.lat, c.lat_ref, c.lon, c.lon_ref));
    GeoCall call;
    CaptureStderr err;
    std::string label = _extract_location((dir / "p.jpg").string(), recording_services(call));
    EXPECT_EQ(err.text(), "") << c.name;
    EXPECT_EQ(call.calls, c.reaches_geocoder ? 1 : 0) << c.name;
    EXPECT_EQ(label, c.reaches_geocoder ? "Pittsburgh - PA" : "General") << c.name;
    if (c.reaches_geocoder) {
      // For "s" the latitude is -10, and -10 times -1 is above the bound. The bound sits just
      // below zero so that latitude 0 passes too.
      EXPECT_GT(call.lat * c.lat_sign, -1e-9) << c.name;
    }
  }
}

TEST(Place, FilesWithoutPositionsAndVideos) {
  TempDir dir;
  GeoCall call;
  test::make_jpeg(dir / "plain.jpg");
  test::make_jpeg(dir / "nogps.jpg", {{"Exif.Image.Make", "Cam"}});
  for (const char* n : {"plain.jpg", "nogps.jpg"}) {
    CaptureStderr err;
    EXPECT_EQ(_extract_location((dir / n).string(), recording_services(call)), "General") << n;
    EXPECT_EQ(err.text(), "") << n;
  }
  // Text under a photo name cannot be read as an image, so this is reported, unlike a photo that
  // merely has no position.
  test::write_file(dir / "note.jpg", "just text");
  {
    CaptureStderr err;
    EXPECT_EQ(_extract_location((dir / "note.jpg").string(), recording_services(call)), "General");
    EXPECT_EQ(err.text().rfind("[GPS EXIF I/O ERROR] Failed reading GPS from 'note.jpg': ", 0), 0u);
  }
  {
    CaptureStderr err;
    // The message names the file without its folder "sub".
    EXPECT_EQ(_extract_location((dir / "sub/gone.heic").string(), recording_services(call)), "General");
    EXPECT_EQ(err.text().rfind("[GPS EXIF I/O ERROR] Failed reading GPS from 'gone.heic': ", 0), 0u);
  }
  // The clips are never written, since the fake probe answers for them. Its label is passed on as
  // it is, even "Unknown"; an empty one becomes "General".
  EXPECT_EQ(_extract_location((dir / "clip.MOV").string(), recording_services(call, "Unknown")), "Unknown");
  EXPECT_EQ(_extract_location((dir / "clip.mp4").string(), recording_services(call, "")), "General");
  // The counter is shared by the whole test, so zero covers the photos as well as the videos.
  EXPECT_EQ(call.calls, 0);
}

}  // namespace
}  // namespace kestrix
