// The decode floor of the photo benchmarks: every picture under the folders given decoded whole,
// once, as the photo measures decode it (the image layer's two-step open and full decode,
// turned upright as the measures see it), and nothing else: no measure, no copy, no catalog. The
// work is shared by N plain threads (default 8, the ingest's index workers), which the decode
// budget never holds back (it holds back only the program's pool workers), so the figure is what
// decoding alone costs on those workers.
//
//   kestrix_decode_floor [-j N] FOLDER...
//     prints "decoded D of F pictures (M megapixels) in S s with N workers" on standard output
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/image/image_library.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/measured_picture.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/photo_file.hpp"

int main(int argc, char** argv) {
  int jobs = 8;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-j" && i + 1 < argc) {
      jobs = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
      if (!entry.is_regular_file()) continue;
      std::string ext = entry.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (kestrix::IMAGE_EXTS.contains(ext)) files.push_back(entry.path().string());
    }
  }
  kestrix::initialize_image_library();
  std::atomic<std::size_t> next{0}, decoded{0}, pixels{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < jobs; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        try {
          kestrix::ImageFile file = kestrix::open_photo(files[i]);
          const kestrix::MeasuredPicture picture = kestrix::decode_measured_picture(file);
          pixels += static_cast<std::size_t>(picture.full_width) * static_cast<std::size_t>(picture.full_height);
          ++decoded;
        } catch (...) {
          // A picture that does not decode costs what its failed decode cost.
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("decoded %zu of %zu pictures (%.0f megapixels) in %.2f s with %d workers\n", decoded.load(), files.size(),
              static_cast<double>(pixels.load()) / 1e6, secs, jobs);
  return 0;
}
