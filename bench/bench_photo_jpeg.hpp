#pragma once
// The 12-megapixel photo-like JPEG (4000 x 3000, quality 90) that the picture benchmarks measure.
//
// KESTRIX_BENCH_JPEG names the file to measure: an existing one is used as it is; a missing one
// is made there and kept (for side-by-side runs of the image library's command-line tools on the
// same file). Without it the file is made in the temporary folder and removed at exit.

#include <unistd.h>
#include <vips/vips8>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kestrix/picture/image_library.hpp"

namespace kestrix::bench {

class BenchJpeg {
 public:
  BenchJpeg() {
    kestrix::initialize_image_library("kestrix_bench");
    if (const char* given = std::getenv("KESTRIX_BENCH_JPEG"); given != nullptr && *given != '\0') {
      path_ = given;
      if (std::filesystem::exists(path_)) return;
      make();
      return;
    }
    path_ = (std::filesystem::temp_directory_path() / ("kestrix-bench-" + std::to_string(::getpid()) + ".jpg")).string();
    make();
    owned_ = true;
  }
  ~BenchJpeg() {
    if (owned_) std::filesystem::remove(path_);
  }
  const std::string& path() const { return path_; }

 private:
  void make() {
    // A photo-like picture: smooth light falling across the frame with fine grain on top, so
    // the file has the size and entropy of a camera JPEG (a few MB at quality 90).
    const int w = 4000, h = 3000;
    vips::VImage xy = vips::VImage::xyz(w, h);
    vips::VImage grain = vips::VImage::gaussnoise(w, h, vips::VImage::option()->set("sigma", 18)->set("mean", 0));
    vips::VImage r = xy[0] * (150.0 / w) + xy[1] * (60.0 / h) + 30 + grain;
    vips::VImage g = xy[1] * (170.0 / h) + 40 + grain * 0.8;
    vips::VImage b = (xy[0] + xy[1]) * (120.0 / (w + h)) + 70 + grain * 0.6;
    vips::VImage rgb = vips::VImage::bandjoin({r, g, b}).cast(VIPS_FORMAT_UCHAR).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    rgb.jpegsave(path_.c_str(), vips::VImage::option()->set("Q", 90));
  }

  std::string path_;
  bool owned_ = false;
};

inline const BenchJpeg& bench_jpeg() {
  static const BenchJpeg file;
  return file;
}

}  // namespace kestrix::bench
