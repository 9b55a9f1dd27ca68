// The single-open photo inspector: the checks before any decode, the EXIF date, place and model,
// the RAW and HEIF exceptions, the decode guard, the fallback date, and one decode per call.

#include <gtest/gtest.h>

#include <sys/time.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/geocoder/geo_location_engine.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/io_atomic/files/resources.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/photo_inspector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/screen_banner_rules.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"
#include "vision_hygiene/hygiene_routing/hygiene_fixtures.hpp"
#include "vision_hygiene/vision_fixtures.hpp"

using namespace kestrix;
using namespace kestrix::test;
namespace fs = std::filesystem;

namespace {

// Local noon of the day, as a file time.
std::time_t local_noon(int year, int month, int day) {
  std::tm tm{};
  // `std::tm` counts years from 1900 and months from 0, so June 2006 is stored as 106 and 5.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  // A negative flag lets `mktime` work out daylight saving for that date; a fixed 0 could shift
  // summer times by an hour.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void set_mtime(const fs::path& path, std::time_t t) {
  // The first element is the access time and the second the modification time; both get the same
  // second.
  const timeval times[2] = {{t, 0}, {t, 0}};
  // A fatal assertion leaves only this helper. The calling test is marked as failed but runs on.
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// A TIFF file with a w x h grey picture whose directories are `b`'s.
std::string grey_tiff(TiffBlock b, int w, int h) {
  const auto pixels = static_cast<std::uint32_t>(w * h);
  // These are the fields a baseline grey TIFF needs: size, 8 bits per sample, no compression, and
  // one strip holding all rows. The strip offset, tag 273, is 0 until the size of the directories
  // is known.
  b.ifd0.insert(b.ifd0.begin(), {long_entry(256, static_cast<std::uint32_t>(w)), long_entry(257, static_cast<std::uint32_t>(h)),
                                 short_entry(258, {8}), short_entry(259, {1}), short_entry(262, {1}), long_entry(273, 0),
                                 short_entry(277, {1}), long_entry(278, static_cast<std::uint32_t>(h)),
                                 long_entry(279, pixels)});
  // TIFF wants directory entries in ascending tag order, and a caller's tags such as 306 fall
  // behind the ones just inserted, while 271 and 272 fall between them.
  std::stable_sort(b.ifd0.begin(), b.ifd0.end(), [](const TiffEntry& x, const TiffEntry& y) { return x.tag < y.tag; });
  // The first build only measures the length. The pixels are appended right behind the
  // directories, so that length is the strip offset; replacing one long value by another leaves
  // the length unchanged for the second build.
  const std::size_t size = b.build().size();
  for (auto& e : b.ifd0) {
    if (e.tag == 273) e = long_entry(273, static_cast<std::uint32_t>(size));
  }
  std::string out = b.build();
  for (std::uint32_t i = 0; i < pixels; ++i) out.push_back(static_cast<char>(60 + i % 120));
  return out;
}

// A 16 x 16 icon file holding one 32-bit bitmap (1150 bytes).
std::string icon_16() {
  std::string out;
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  out.push_back(16);
  out.push_back(16);
  out.push_back(0);
  out.push_back(0);
  put16(out, 1);
  put16(out, 32);
  // Byte count of the bitmap: 40 for its header, 1024 for the pixels and 64 for the mask, 1128 in
  // all. The next value, 22, is where it starts, after the 6-byte file header and one 16-byte
  // entry.
  put32(out, 40 + 16 * 16 * 4 + 16 * 4);
  put32(out, 22);
  put32(out, 40);
  put32(out, 16);
  // The height in an icon's bitmap header covers the colour rows and the mask rows, so 16 becomes
  // 32.
  put32(out, 32);
  put16(out, 1);
  put16(out, 32);
  // Six zero fields complete the 40-byte header, of which 16 bytes are written above.
  for (int i = 0; i < 6; ++i) put32(out, 0);
  for (int i = 0; i < 16 * 16; ++i) out += std::string("\x40\x80\xC0\xFF", 4);
  // Mask rows are padded to 4 bytes, so 16 rows take 64 bytes.
  out += std::string(16 * 4, '\0');
  return out;
}

// Minutes and seconds are fixed at 0. The degrees come as numerator and denominator so that a test
// can pass a zero denominator, as in {38, 0}.
std::vector<TiffEntry> gps_entries(std::pair<std::uint32_t, std::uint32_t> lat_deg, const char* lat_ref,
                                   std::pair<std::uint32_t, std::uint32_t> lon_deg, const char* lon_ref) {
  return {ascii_entry(1, lat_ref), rational_entry(2, {lat_deg, {0, 1}, {0, 1}}), ascii_entry(3, lon_ref),
          rational_entry(4, {lon_deg, {0, 1}, {0, 1}})};
}

class InspectorTest : public ::testing::Test {
 protected:
  TempDir dir;
  CountingVision vision;

  // Parent folders are created first, so a name may contain one, as
  // "Screenshots/IMG_20190101_1.jpg" does.
  std::string put(const std::string& name, const std::string& bytes) {
    const fs::path p = dir / name;
    fs::create_directories(p.parent_path());
    write_file(p, bytes);
    return p.string();
  }
  // Place lookup is off unless asked for, so most tests do not touch the shared state of the
  // location engine.
  PhotoInspection inspect(const std::string& path, bool gps = false) {
    return inspect_photo_single_open(path, gps, vision.tests());
  }
};

}  // namespace

TEST(InspectorPiecesTest, HeaderSignatures) {
  const std::string jpeg("\xFF\xD8\xFF\xE0", 4);
  EXPECT_TRUE(header_matches_extension(jpeg, ".jpg"));
  EXPECT_FALSE(header_matches_extension(jpeg, ".png"));
  EXPECT_TRUE(header_matches_extension(jpeg, ".tif"));  // no signature to test
  EXPECT_TRUE(header_matches_extension(jpeg, ".heic"));
  // The explicit lengths matter: the size field holds NUL bytes, at which a plain literal would
  // end. "WEBP" must stand at byte 8, right after "RIFF" and the four size bytes.
  EXPECT_TRUE(header_matches_extension(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), ".webp"));
  EXPECT_FALSE(header_matches_extension(std::string("RIFF\x10\0\0\0WAVEfmt ", 16), ".webp"));
  EXPECT_FALSE(header_matches_extension(std::string("RIFF\x10\0\0\0WAVEfmt WEBP", 20), ".webp"));  // too late
  EXPECT_TRUE(header_matches_extension("GIF89a....", ".gif"));
  EXPECT_FALSE(header_matches_extension("GIF90a....", ".gif"));
}

TEST(InspectorPiecesTest, GpsPositions) {
  ExifDirectory g;
  g[1] = ExifValue("S");
  // 38 degrees, 30 minutes and 36 seconds make 38.51, which the "S" turns negative.
  g[2] = ExifValue(ExifSequence{ExifRational{38, 1}, ExifRational{30, 1}, ExifRational{36, 1}});
  g[3] = ExifValue("w");
  // Three spellings of a number in one value: a numerator and denominator pair, a plain integer
  // and text. The lower-case "w" above must also count as west.
  g[4] = ExifValue(ExifSequence{ExifValue(ExifSequence{9, 1}), ExifValue(std::int64_t{6}), ExifValue("30")});
  const auto pos = gps_position(g);
  ASSERT_TRUE(pos);
  EXPECT_DOUBLE_EQ(pos->first, -(38 + 30 / 60.0 + 36 / 3600.0));
  EXPECT_DOUBLE_EQ(pos->second, -(9 + 6 / 60.0 + 30 / 3600.0));

  ExifDirectory zero_den = g;
  // Each broken case starts from a copy of the good directory, so the one changed field is what
  // makes the position fail.
  zero_den[2] = ExifValue(ExifSequence{ExifRational{38, 0}, ExifRational{30, 1}, ExifRational{36, 1}});
  EXPECT_FALSE(gps_position(zero_den));
  ExifDirectory pair_zero = g;
  pair_zero[4] = ExifValue(ExifSequence{ExifValue(ExifSequence{9, 0}), ExifValue(0), ExifValue(0)});
  EXPECT_FALSE(gps_position(pair_zero));
  ExifDirectory text = g;
  text[4] = ExifValue(ExifSequence{ExifValue("nine"), ExifValue(0), ExifValue(0)});
  EXPECT_FALSE(gps_position(text));
  ExifDirectory missing = g;
  missing.erase(4);
  EXPECT_FALSE(gps_position(missing));
  // Latitude 0 with longitude 0 is treated as no position, even though both values can be read.
  ExifDirectory origin;
  origin[2] = ExifValue(ExifSequence{0, 0, 0});
  origin[4] = ExifValue(ExifSequence{0, 0, 0});
  EXPECT_FALSE(gps_position(origin));
  ExifDirectory north_pole_plus = origin;
  // Latitude 91 lies beyond the pole; it also moves the point off the origin, so the range test is
  // what rejects it.
  north_pole_plus[2] = ExifValue(ExifSequence{91, 0, 0});
  EXPECT_FALSE(gps_position(north_pole_plus));
}

TEST_F(InspectorTest, SmallFilesAndTheirFallbackDates) {
  // 3 + 497 bytes make 500, under the 1 KB limit, with a valid JPEG start, so the size is the
  // reason for the verdict.
  const std::string tiny = std::string("\xFF\xD8\xFF", 3) + std::string(497, 'x');
  const PhotoInspection named = inspect(put("IMG_20190512_x.jpg", tiny));
  EXPECT_EQ(named.hygiene, HygieneVerdict::junk("empty_or_under_1kb"));
  // Even a file rejected this early gets a date, here from its name, with the time at midnight.
  EXPECT_EQ(named.date, make_photo_date_time(2019, 5, 12));

  const std::string plain = put("holiday.jpg", tiny);
  set_mtime(plain, local_noon(2006, 6, 1));
  EXPECT_EQ(inspect(plain).date, make_photo_date_time(2006, 6, 1, 12));
  // A file time in 1985 is not accepted, and with no date in the name either, the fixed date of 1
  // January 2000 remains.
  set_mtime(plain, local_noon(1985, 6, 1));
  EXPECT_EQ(inspect(plain).date, make_photo_date_time(2000, 1, 1));
}

TEST_F(InspectorTest, HeaderChecksBeforeAnyDecode) {
  // The counter belongs to this thread and keeps growing, so tests compare it with an earlier
  // reading and not with zero.
  const std::uint64_t before = image_decodes_on_this_thread();
  EXPECT_EQ(inspect(put("zeros.jpg", std::string(4096, '\0'))).hygiene, HygieneVerdict::junk("corrupted_header"));
  EXPECT_EQ(inspect(put("fake.png", encoded(smooth_rgb(400, 300), ".jpg"))).hygiene,
            HygieneVerdict::junk("corrupted_header"));
  // The 2000 extra bytes lift the file over the 1 KB limit, so it reaches the signature check.
  std::string riff_only = "RIFF" + std::string("\x10\0\0\0WAVEfmt ", 12) + std::string(2000, 'x');
  EXPECT_EQ(inspect(put("sound.webp", riff_only)).hygiene, HygieneVerdict::junk("corrupted_header"));
  EXPECT_EQ(image_decodes_on_this_thread(), before);

  const PhotoInspection webp = inspect(put("real.webp", encoded(smooth_rgb(400, 300), ".webp")));
  // Only the signature check is under test; which later rule judges the picture is left open.
  EXPECT_NE(webp.hygiene.reason, "corrupted_header");
  // The icon has 1150 bytes, just above the 1 KB limit, so it gets as far as the test of its
  // dimensions.
  EXPECT_EQ(inspect(put("icon.ico", icon_16())).hygiene, HygieneVerdict::junk("low_res_under_300px"));
  // 4000 pixels of height do not make up for a width of 299: the shorter side counts.
  EXPECT_EQ(inspect(put("tall.png", encoded(smooth_rgb(299, 4000), ".png"))).hygiene,
            HygieneVerdict::junk("low_res_under_300px"));
}

TEST_F(InspectorTest, ScreenshotFolderDateComesFromTheFallback) {
  TiffBlock b;
  // The picture has a capture date and an f-number of 28/10, yet the folder name wins, and the
  // date is taken from the file name (2019) and not from the EXIF (2015).
  b.exif = std::vector<TiffEntry>{ascii_entry(36867, "2015:03:04 05:06:07"), rational_entry(33437, {{28, 10}})};
  const std::string path = put("Screenshots/IMG_20190101_1.jpg", jpeg_with_exif(b.build(), 400, 300));
  const PhotoInspection r = inspect(path);
  EXPECT_EQ(r.hygiene, HygieneVerdict::junk("screenshot_folder"));
  EXPECT_EQ(r.date, make_photo_date_time(2019, 1, 1));
}

TEST_F(InspectorTest, ExifDates) {
  // Writes one JPEG with the given main and EXIF directories and returns the date the inspector
  // finds.
  const auto date_of = [&](const std::string& name, std::vector<TiffEntry> ifd0, std::vector<TiffEntry> exif) {
    TiffBlock b;
    b.ifd0 = std::move(ifd0);
    b.exif = std::move(exif);
    const std::string path = put(name, jpeg_with_exif(b.build(), 400, 300));
    set_mtime(path, local_noon(1985, 6, 1));  // a time the fallback does not use
    return inspect(path).date;
  };
  EXPECT_EQ(date_of("a.jpg", {}, {ascii_entry(36867, "2019-05-04 13:22:01")}), make_photo_date_time(2019, 5, 4, 13, 22, 1));
  // The fraction of a second and the time zone are dropped without any conversion, so 13:22:01
  // stays as written.
  EXPECT_EQ(date_of("b.jpg", {}, {ascii_entry(36867, "2019/05/04 13:22:01.5+02:00")}),
            make_photo_date_time(2019, 5, 4, 13, 22, 1));
  // A date without a time is not accepted from tag 36867, so the search goes on to 36868.
  EXPECT_EQ(date_of("c.jpg", {}, {ascii_entry(36867, "2019:05:04"), ascii_entry(36868, "2018:01:02 03:04:05")}),
            make_photo_date_time(2018, 1, 2, 3, 4, 5));
  // A 1985 date in the EXIF is passed over in the same way, and tag 306 of the main directory
  // supplies the date.
  EXPECT_EQ(date_of("d.jpg", {ascii_entry(306, "2001:02:03 04:05:06")}, {ascii_entry(36867, "1985:01:01 00:00:00")}),
            make_photo_date_time(2001, 2, 3, 4, 5, 6));
  EXPECT_EQ(date_of("e.jpg", {ascii_entry(306, "2036:02:03 04:05:06")}, {ascii_entry(36867, "2019:02:30 00:00:00")}),
            make_photo_date_time(2000, 1, 1));  // neither is usable, and the name and time give nothing

  // 30 February does not exist, so the digits in the name are ignored and the file time is used.
  const std::string feb30 = put("IMG_20190230_1200.jpg", plain_jpeg(400, 300));
  set_mtime(feb30, local_noon(2011, 9, 8));
  EXPECT_EQ(inspect(feb30).date, make_photo_date_time(2011, 9, 8, 12));
  // A date in the name may be older than one from EXIF or the file time: 1985 is accepted here but
  // refused from both of those.
  EXPECT_EQ(inspect(put("scan_1985-07-01.jpg", plain_jpeg(400, 300))).date, make_photo_date_time(1985, 7, 1));
}

TEST_F(InspectorTest, CameraModelIsMadeSafe) {
  TiffBlock b;
  // The outer spaces and the slash must go, while the spaces between words stay.
  b.ifd0 = {ascii_entry(272, " EOS/5D Mark II ")};
  EXPECT_EQ(inspect(put("m.jpg", jpeg_with_exif(b.build(), 400, 300))).camera_model, "EOS5D Mark II");
  EXPECT_EQ(inspect(put("n.jpg", plain_jpeg(400, 300))).camera_model, "");
}

TEST_F(InspectorTest, PlacesOnlyWhenAskedAndUsable) {
  // The location engine keeps its state for the whole process, so it is reset before this test
  // points it at its own resources and again at the end, or later tests would inherit them.
  GeoLocationEngine::reset_state_for_testing();
  const fs::path resources = dir / "resources";
  fs::create_directories(resources);
  write_file(resources / "cidades_gps.json", R"([{"lat": 38.72, "lon": -9.14, "city": "Lisboa", "country": "PT"}])");
  ResourceLocations where;
  where.root_dir = resources.string();
  where.argv0 = (dir / "bin" / "kestrix").string();
  where.cwd = dir.str();
  GeoLocationEngine::set_resource_locations_for_testing(where);

  const auto with_gps = [&](const std::string& name, std::vector<TiffEntry> gps) {
    TiffBlock b;
    b.gps = std::move(gps);
    return put(name, jpeg_with_exif(b.build(), 400, 300));
  };
  // 38 + 43/60 + 12/3600 = 38.72 and 9 + 8/60 + 24/3600 = 9.14, exactly the one city in the table.
  const std::string lisbon = with_gps("lisbon.jpg", {ascii_entry(1, "N"), rational_entry(2, {{38, 1}, {43, 1}, {12, 1}}),
                                                     ascii_entry(3, "W"), rational_entry(4, {{9, 1}, {8, 1}, {24, 1}})});
  EXPECT_EQ(inspect(lisbon, false).location, "General");
  const std::string label = inspect(lisbon, true).location;
  EXPECT_EQ(label, GeoLocationEngine::resolve_city(38.72, -9.14));
  // The comparison above would also hold if both sides returned a default label, so the two
  // defaults are ruled out.
  EXPECT_NE(label, "General");
  EXPECT_NE(label, "Unknown");

  EXPECT_EQ(inspect(with_gps("origin.jpg", gps_entries({0, 1}, "N", {0, 1}, "E")), true).location, "General");
  EXPECT_EQ(inspect(with_gps("zero.jpg", gps_entries({38, 0}, "N", {9, 1}, "W")), true).location, "General");
  EXPECT_EQ(inspect(with_gps("pole.jpg", gps_entries({91, 1}, "N", {9, 1}, "W")), true).location, "General");
  GeoLocationEngine::reset_state_for_testing();
}

TEST_F(InspectorTest, RawFilesKeepTheirPlaceButGiveDateAndModel) {
  TiffBlock b;
  b.ifd0 = {ascii_entry(271, "NIKON"), ascii_entry(272, "D750"), ascii_entry(306, "2015:08:09 10:11:12")};
  // 160 x 120 is far below 300 pixels, so only the RAW extension can explain the keep; the TIFF at
  // the end has the same bytes and is rejected.
  const PhotoInspection r = inspect(put("DSC_0001.nef", grey_tiff(b, 160, 120)));
  EXPECT_EQ(r.hygiene, HygieneVerdict::keep());
  EXPECT_EQ(r.camera_model, "D750");
  EXPECT_EQ(r.date, make_photo_date_time(2015, 8, 9, 10, 11, 12));
  // The same picture as an ordinary TIFF is too small.
  EXPECT_EQ(inspect(put("small.tif", grey_tiff(b, 160, 120))).hygiene, HygieneVerdict::junk("low_res_under_300px"));
}

TEST_F(InspectorTest, BrokenRawAndHeifStayButACutJpegIsUnreadable) {
  {
    CaptureStderr err;
    // A valid TIFF start followed by filler gets past the size and signature checks and fails only
    // when the picture is read.
    EXPECT_EQ(inspect(put("broken.nef", std::string("II*\0", 4) + std::string(3000, '\x07'))).hygiene,
              HygieneVerdict::keep());
    EXPECT_EQ(inspect(put("broken.heic", std::string(3000, '\x07'))).hygiene, HygieneVerdict::keep());
    const std::string text = err.text();
    EXPECT_NE(text.find("[SINGLE-OPEN PHOTO DECODE WARNING] Unreadable image 'broken.nef': "), std::string::npos) << text;
    EXPECT_NE(text.find("[SINGLE-OPEN PHOTO DECODE WARNING] Unreadable image 'broken.heic': "), std::string::npos) << text;
  }
  const std::string whole = encoded(busy_rgb(600, 600), ".jpg");
  // Keeping the first 60 percent leaves the JPEG header whole, so the damage shows only in the
  // decode.
  const std::string cut = put("cut.jpg", whole.substr(0, whole.size() * 6 / 10));
  CaptureStderr err;
  const PhotoInspection r = inspect(cut);
  EXPECT_EQ(r.hygiene, HygieneVerdict::junk("unreadable_image"));
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("[SINGLE-OPEN PHOTO DECODE WARNING] Unreadable image 'cut.jpg': ", 0), 0u) << text;
  // One line break means one warning per file, even if several steps run into the same damage.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(InspectorTest, LargeHeifIsKeptWithoutDecodingAndSmallOneIsJudged) {
  std::string big;
  std::string small;
  // HEIF encoding depends on how the image library was built, so a failure here skips the test
  // instead of failing it.
  try {
    big = encoded(busy_rgb(700, 700), ".heic[Q=90]");
    small = encoded(smooth_rgb(400, 300), ".heic[Q=30]");
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no HEIF encoder: " << e.what();
  }
  // The two pictures must fall on either side of 50000 bytes; these checks stop the test if an
  // encoder's output drifts across that line.
  ASSERT_GT(big.size(), 50000u);
  ASSERT_LE(small.size(), 50000u);
  std::uint64_t before = image_decodes_on_this_thread();
  EXPECT_EQ(inspect(put("big.heic", big)).hygiene, HygieneVerdict::keep());
  EXPECT_EQ(image_decodes_on_this_thread() - before, 0u);
  before = image_decodes_on_this_thread();
  // The verdict is ignored on purpose: the test asks only whether the small file was decoded.
  inspect(put("small.heic", small));
  EXPECT_EQ(image_decodes_on_this_thread() - before, 1u);
}

TEST_F(InspectorTest, MissingFileStaysWithTheFallbackDate) {
  CaptureStderr err;
  const PhotoInspection r = inspect((dir / "gone.jpg").string());
  EXPECT_EQ(r.hygiene, HygieneVerdict::keep());
  // There is no file time to read and no date in the name, so only the fixed date is left.
  EXPECT_EQ(r.date, make_photo_date_time(2000, 1, 1));
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("[SINGLE-OPEN STAT I/O ERROR] Failed inspecting 'gone.jpg': ", 0), 0u) << text;
}

TEST_F(InspectorTest, OneDecodePerPassThroughTheWholeChain) {
  // Each picture is read in rows: one decode for the first measures, one for the detector's
  // working images, however many rules ask the detector.
  const std::string phone = put("capture.jpg", "");
  write_encoded(phone, home_screen(1080, 1920), ".jpg[Q=95,strip]");
  std::uint64_t before = image_decodes_on_this_thread();
  EXPECT_EQ(inspect(phone).hygiene, HygieneVerdict::junk("mobile_screenshot_or_game"));
  EXPECT_EQ(image_decodes_on_this_thread() - before, 2u);

  // A portrait page as PNG: the classifier asks the detector, the PNG rule asks it again.
  const std::string page = (dir / "page.png").string();
  write_picture(page, text_page(1240, 1754));
  // A separate detector keeps the counts of this page apart from calls made for the phone picture.
  CountingVision counted;
  before = image_decodes_on_this_thread();
  EXPECT_EQ(inspect_photo_single_open(page, false, counted.tests()).hygiene, HygieneVerdict::keep());
  EXPECT_EQ(image_decodes_on_this_thread() - before, 2u);
  // Two rules ask about faces but the detector runs once, so the first answer must be reused
  // within the call.
  EXPECT_EQ(*counted.face_calls, 1);
  EXPECT_EQ(*counted.sky_calls, 1);

  // A dark desktop PNG reaches the desktop rule, where the detector's yes keeps it.
  const std::string desk = (dir / "desk.png").string();
  write_picture(desk, terminal_screen(1920, 1080));
  before = image_decodes_on_this_thread();
  EXPECT_EQ(inspect(desk).hygiene, HygieneVerdict::keep());
  EXPECT_EQ(image_decodes_on_this_thread() - before, 2u);
}

TEST_F(InspectorTest, DesktopDocumentJpegStaysHereButNotInTheFastCheck) {
  const std::string desk = put("desk.jpg", "");
  write_encoded(desk, terminal_screen(1920, 1080), ".jpg[Q=95,strip]");
  // The two entry points disagree by design on this same file: the inspector keeps the page, while
  // the fast check calls it a banner. Aligning them would break one of these lines.
  EXPECT_EQ(inspect(desk).hygiene, HygieneVerdict::keep());
  EXPECT_EQ(is_mobile_screenshot_or_digital_banner(desk, vision.tests()), HygieneVerdict::junk("digital_banner_or_meme"));
}

TEST_F(InspectorTest, ManyThreadsAtOnceGiveTheSameAnswers) {
  const std::string phone = put("capture.jpg", "");
  write_encoded(phone, home_screen(1080, 1920), ".jpg[Q=95,strip]");
  const std::string page = (dir / "page.png").string();
  write_picture(page, text_page(620, 877));
  const std::string zeros = put("zeros.jpg", std::string(4096, '\0'));
  const std::vector<std::string> files = {phone, page, zeros};
  std::vector<PhotoInspection> expected;
  // The answers of one thread working alone are the reference for the parallel runs. No detector
  // is passed, so the default one is exercised under load.
  for (const auto& f : files) expected.push_back(inspect_photo_single_open(f));

  // All six slots exist before the first thread starts, so the outer vector does not move, and
  // each thread appends only to its own slot without a lock.
  std::vector<std::vector<PhotoInspection>> got(6);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < got.size(); ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (const auto& f : files) got[t].push_back(inspect_photo_single_open(f));
    });
  }
  // The results are read only after all threads have ended, which also keeps the assertions on the
  // main thread.
  for (auto& th : threads) th.join();
  for (const auto& results : got) {
    // The lengths must match before the loop indexes into both lists.
    ASSERT_EQ(results.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(results[i].hygiene, expected[i].hygiene) << files[i];
      EXPECT_EQ(results[i].date, expected[i].date) << files[i];
    }
  }
}
