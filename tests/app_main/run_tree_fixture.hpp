#pragma once
// Small generated source trees for whole runs on the main window: photos (near-duplicates, a
// re-compressed clone, a burst, a sidecar, document pages, a screenshot, a home video) and music
// (a song with a duplicate, an audiobook in two editions). `make_generated_tree` makes pictures
// without camera data (the hygiene keeps them out of the dated tree); `make_camera_tree` makes
// the same kinds as a phone and a camera would, with their EXIF, so that they reach the dated
// tree, the documents folder and the similarity clusters.

#include <vips/vips8>

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/picture/exiv2_messages.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/platform/spawn.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

// A colour gradient picture, `shift` varying its content a little, saved as JPEG of `quality`.
inline void write_gradient_jpeg(const std::filesystem::path& p, int w, int h, int shift, int quality = 92) {
  std::filesystem::create_directories(p.parent_path());
  vips::VImage x = vips::VImage::xyz(w, h);
  vips::VImage r = (x[0] * (255.0 / w) + shift);
  vips::VImage g = (x[1] * (255.0 / h));
  vips::VImage b = ((x[0] + x[1]) * (127.0 / (w + h)) + 64);
  vips::VImage img = r.bandjoin(g).bandjoin(b).cast(VIPS_FORMAT_UCHAR);
  img.jpegsave(p.string().c_str(), vips::VImage::option()->set("Q", quality));
}

// A page of text-like dark lines on white paper.
inline void write_document_page(const std::filesystem::path& p, int lines) {
  std::filesystem::create_directories(p.parent_path());
  vips::VImage page =
      (vips::VImage::black(900, 1200, vips::VImage::option()->set("bands", 3)) + 250).cast(VIPS_FORMAT_UCHAR).copy_memory();
  for (int i = 0; i < lines; ++i) {
    page.draw_rect({20.0, 20.0, 20.0}, 80, 100 + i * 40, 700 - (i % 3) * 60, 12,
                          vips::VImage::option()->set("fill", true));
  }
  page.jpegsave(p.string().c_str(), vips::VImage::option()->set("Q", 90));
}

inline void write_png(const std::filesystem::path& p, int w, int h) {
  std::filesystem::create_directories(p.parent_path());
  vips::VImage img =
      (vips::VImage::black(w, h, vips::VImage::option()->set("bands", 3)) + 200).cast(VIPS_FORMAT_UCHAR).copy_memory();
  img.draw_rect({30.0, 30.0, 160.0}, 0, 0, w, h / 12, vips::VImage::option()->set("fill", true));
  img.pngsave(p.string().c_str());
}

inline bool run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{FFMPEG_BIN(), "-y", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::RunOptions options;
  options.timeout = std::chrono::milliseconds(60000);
  const platform::RunResult r = platform::run(argv, options);
  return r.status && r.status->success();
}

// A tone with title and artist tags.
inline void write_song(const std::filesystem::path& p, double hz, int seconds, const std::string& title,
                       const std::string& artist, const std::string& album = "", const std::string& genre = "") {
  std::filesystem::create_directories(p.parent_path());
  std::vector<std::string> args{"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(hz) + ":duration=" +
                                                         std::to_string(seconds),
                                "-metadata", "title=" + title, "-metadata", "artist=" + artist};
  if (!album.empty()) args.insert(args.end(), {"-metadata", "album=" + album});
  if (!genre.empty()) args.insert(args.end(), {"-metadata", "genre=" + genre});
  args.insert(args.end(), {"-b:a", "64k", p.string()});
  run_ffmpeg(args);
}

inline void write_home_video(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=2", "-pix_fmt", "yuv420p", p.string()});
}

struct GeneratedTree {
  std::filesystem::path photos;  // the photos source folder
  std::filesystem::path music;   // the music source folder
  std::vector<std::filesystem::path> photo_files;
  std::vector<std::filesystem::path> music_files;
};

inline GeneratedTree make_generated_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  GeneratedTree t;
  t.photos = root / "Camera";
  t.music = root / "Music";
  write_gradient_jpeg(t.photos / "IMG_0001.jpg", 640, 480, 0);
  write_gradient_jpeg(t.photos / "IMG_0002.jpg", 640, 480, 3);  // a near-duplicate
  write_gradient_jpeg(t.photos / "IMG_0001_small.jpg", 640, 480, 0, 60);  // the same picture saved again
  for (int i = 0; i < 3; ++i) write_gradient_jpeg(t.photos / ("BURST_00" + std::to_string(i) + ".jpg"), 480, 360, 40 + i);
  {
    std::ofstream xmp(t.photos / "IMG_0001.xmp");
    xmp << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>\n";
  }
  write_document_page(t.photos / "Scans" / "scan_page_1.jpg", 18);
  write_document_page(t.photos / "Scans" / "scan_page_2.jpg", 22);
  write_png(t.photos / "Screenshot_20200101-101010.png", 1080, 1920);
  write_home_video(t.photos / "VID_0001.mp4");

  // Longer than the short-audio limit (30 s).
  write_song(t.music / "Artist One" / "First Song.mp3", 440, 32, "First Song", "Artist One", "Album One");
  write_song(t.music / "Copies" / "First Song (copy).mp3", 440, 32, "First Song", "Artist One", "Album One");
  write_song(t.music / "Audiobooks" / "The Long Road" / "01 Chapter.mp3", 300, 33, "Chapter 1", "Some Narrator",
             "The Long Road", "Audiobook");
  write_song(t.music / "Audiobooks" / "The Long Road (2)" / "01 Chapter.mp3", 301, 33, "Chapter 1", "Some Narrator",
             "The Long Road", "Audiobook");
  for (const auto& e : fs::recursive_directory_iterator(t.photos))
    if (e.is_regular_file()) t.photo_files.push_back(e.path());
  for (const auto& e : fs::recursive_directory_iterator(t.music))
    if (e.is_regular_file()) t.music_files.push_back(e.path());
  return t;
}

// A scene of its own for each `scene` number: waves of two frequencies and a colour cast, `pan`
// pixels further to the right (a burst frame, a near-duplicate).
inline vips::VImage camera_scene(int w, int h, int scene, int pan = 0) {
  vips::VImage xy = vips::VImage::xyz(w, h);
  const double fx = 360.0 * (2 + scene % 5) / w, fy = 360.0 * (3 + (scene * 3) % 7) / h;
  vips::VImage x = xy[0] + pan;
  vips::VImage r = (x * fx + scene * 40).sin() * 90 + 128;
  vips::VImage g = (xy[1] * fy + scene * 25 + x * (fx / 3)).sin() * 80 + 120;
  vips::VImage b = ((x + xy[1]) * (fx / 2)).cos() * 60 + 100 + (scene * 37) % 80;
  return r.bandjoin(g).bandjoin(b).cast(VIPS_FORMAT_UCHAR).copy(
      vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Make, model, the capture date ("YYYY:MM:DD HH:MM:SS") and the exposure of a camera.
inline void tag_as_camera_photo(const std::filesystem::path& p, const std::string& date, const std::string& model = "Pixel 7") {
  prepare_exiv2();
  auto image = Exiv2::ImageFactory::open(p.string());
  image->readMetadata();
  Exiv2::ExifData& ed = image->exifData();
  ed["Exif.Image.Make"] = "Google";
  ed["Exif.Image.Model"] = model;
  ed["Exif.Photo.DateTimeOriginal"] = date;
  ed["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 120);
  ed["Exif.Photo.FNumber"] = Exiv2::URational(18, 10);
  image->writeMetadata();
}

// The position of a phone's GPS (signed decimal degrees) in the photo's EXIF, as degrees,
// minutes and hundredths of seconds.
inline void tag_gps_position(const std::filesystem::path& p, double lat, double lon) {
  auto dms = [](double degrees) {
    const double a = degrees < 0 ? -degrees : degrees;
    const int d = static_cast<int>(a);
    const double minutes = (a - d) * 60.0;
    const int m = static_cast<int>(minutes);
    const long hundredths = std::lround((minutes - m) * 6000.0);
    return std::to_string(d) + "/1 " + std::to_string(m) + "/1 " + std::to_string(hundredths) + "/100";
  };
  prepare_exiv2();
  auto image = Exiv2::ImageFactory::open(p.string());
  image->readMetadata();
  Exiv2::ExifData& ed = image->exifData();
  ed["Exif.GPSInfo.GPSLatitudeRef"] = lat < 0 ? "S" : "N";
  ed["Exif.GPSInfo.GPSLatitude"] = Exiv2::URationalValue();
  ed["Exif.GPSInfo.GPSLatitude"].setValue(dms(lat));
  ed["Exif.GPSInfo.GPSLongitudeRef"] = lon < 0 ? "W" : "E";
  ed["Exif.GPSInfo.GPSLongitude"] = Exiv2::URationalValue();
  ed["Exif.GPSInfo.GPSLongitude"].setValue(dms(lon));
  image->writeMetadata();
}

inline void write_camera_photo(const std::filesystem::path& p, const vips::VImage& picture, const std::string& date,
                               int quality = 92) {
  std::filesystem::create_directories(p.parent_path());
  picture.jpegsave(p.string().c_str(), vips::VImage::option()->set("Q", quality));
  tag_as_camera_photo(p, date);
}

// A phone's photo of a printed page: text-like dark lines on white paper.
inline void write_camera_page(const std::filesystem::path& p, int lines, const std::string& date) {
  std::filesystem::create_directories(p.parent_path());
  vips::VImage page =
      (vips::VImage::black(900, 1200, vips::VImage::option()->set("bands", 3)) + 250).cast(VIPS_FORMAT_UCHAR).copy_memory();
  for (int i = 0; i < lines; ++i) {
    page.draw_rect({20.0, 20.0, 20.0}, 80, 100 + i * 40, 700 - (i % 3) * 60, 12, vips::VImage::option()->set("fill", true));
  }
  page.jpegsave(p.string().c_str(), vips::VImage::option()->set("Q", 90));
  tag_as_camera_photo(p, date);
}

// A phone's home video of 6 s with sound, dated by its container.
inline void write_camera_video(const std::filesystem::path& p, const std::string& creation_time) {
  std::filesystem::create_directories(p.parent_path());
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25:duration=6", "-f", "lavfi", "-i",
              "sine=frequency=500:duration=6", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "1500k", "-pix_fmt",
              "yuv420p", "-c:a", "aac", "-metadata", "creation_time=" + creation_time, "-shortest", p.string()});
}

struct CameraTree : GeneratedTree {
  std::filesystem::path master;      // the photo of which the clone is a re-compressed copy
  std::filesystem::path near_dup;    // the same scene a moment later, the camera moved a little
  std::filesystem::path clone;       // the master saved again smaller and at a lower quality
  std::filesystem::path sidecar;     // the master's sidecar
  std::vector<std::filesystem::path> burst;
  std::vector<std::filesystem::path> pages;  // photos of document pages
  std::filesystem::path screenshot;
  std::filesystem::path video;
  std::filesystem::path lone;        // a photo like no other
};

inline CameraTree make_camera_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  initialize_image_library();
  CameraTree t;
  t.photos = root / "Phone";
  t.music = root / "Music";
  const vips::VImage scene = camera_scene(1600, 1200, 1);
  t.master = t.photos / "DCIM" / "IMG_20210612_100000.jpg";
  write_camera_photo(t.master, scene, "2021:06:12 10:00:00");
  t.sidecar = t.photos / "DCIM" / "IMG_20210612_100000.xmp";
  {
    std::ofstream xmp(t.sidecar);
    xmp << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>\n";
  }
  t.near_dup = t.photos / "DCIM" / "IMG_20210612_100003.jpg";
  write_camera_photo(t.near_dup, camera_scene(1600, 1200, 1, 40), "2021:06:12 10:00:03");
  t.clone = t.photos / "Shared" / "IMG_20210612_100000_resaved.jpg";
  write_camera_photo(t.clone, scene.resize(0.6), "2021:06:12 10:00:00", 70);
  for (int i = 0; i < 3; ++i) {
    const fs::path b = t.photos / "DCIM" / ("BURST_20210705_15300" + std::to_string(i) + ".jpg");
    write_camera_photo(b, camera_scene(1600, 1200, 2, i * 30), "2021:07:05 15:30:0" + std::to_string(i));
    t.burst.push_back(b);
  }
  t.lone = t.photos / "DCIM" / "IMG_20220301_090000.jpg";
  write_camera_photo(t.lone, camera_scene(1600, 1200, 3), "2022:03:01 09:00:00");
  for (int i = 0; i < 2; ++i) {
    const fs::path pg = t.photos / "DCIM" / ("IMG_20220410_12000" + std::to_string(i) + ".jpg");
    write_camera_page(pg, 18 + i * 4, "2022:04:10 12:00:0" + std::to_string(i));
    t.pages.push_back(pg);
  }
  t.screenshot = t.photos / "Screenshot_20200101-101010.png";
  write_png(t.screenshot, 1080, 1920);
  t.video = t.photos / "DCIM" / "VID_20210701_180000.mp4";
  write_camera_video(t.video, "2021-07-01T18:00:00Z");

  write_song(t.music / "Artist One" / "First Song.mp3", 440, 32, "First Song", "Artist One", "Album One");
  write_song(t.music / "Copies" / "First Song (copy).mp3", 440, 32, "First Song", "Artist One", "Album One");
  // One book in two editions of two chapters each (an edition counts from five minutes on; the
  // chapters' lengths differ, as real ones do).
  for (int ch = 1; ch <= 2; ++ch) {
    const std::string chapter = "0" + std::to_string(ch) + " Chapter.mp3";
    write_song(t.music / "Audiobooks" / "The Long Road" / chapter, 300 + 40 * ch, 130 + 20 * ch,
               "Chapter " + std::to_string(ch), "Some Narrator", "The Long Road", "Audiobook");
    write_song(t.music / "Audiobooks" / "The Long Road (Unabridged)" / chapter, 520 + 40 * ch, 130 + 25 * ch,
               "Chapter " + std::to_string(ch), "Some Narrator", "The Long Road (Unabridged)", "Audiobook");
  }
  for (const auto& e : fs::recursive_directory_iterator(t.photos))
    if (e.is_regular_file()) t.photo_files.push_back(e.path());
  for (const auto& e : fs::recursive_directory_iterator(t.music))
    if (e.is_regular_file()) t.music_files.push_back(e.path());
  return t;
}

}  // namespace kestrix::test
