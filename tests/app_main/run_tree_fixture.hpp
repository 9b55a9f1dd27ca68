#pragma once
// A small generated source tree for whole runs on the main window: photos (near-duplicates, a
// re-compressed clone, a burst, a sidecar, document pages, a screenshot, a home video) and music
// (a song with a duplicate, an audiobook in two editions).

#include <vips/vips8>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrix/constants_i18n/tools.hpp"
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

}  // namespace kestrix::test
