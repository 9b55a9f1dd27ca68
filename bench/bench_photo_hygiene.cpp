// The photo hygiene rules on the 12-megapixel photo-like JPEG (no EXIF, so the whole rule chain
// runs): the single-open inspector (one open, one full decode, the classifier, the document
// detector and the screen measures on that decode, the real face and sky tests) and the fast
// check of the photo ingest (the same chain without the inspector's header and date steps).
// The same picture as a camera photo (an exposure time in its EXIF): the inspector keeps it
// without the pixel rules, and its decode only proves the data whole.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_photo_jpeg.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/photo_inspector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/screen_banner_rules.hpp"

namespace {

void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// The bench JPEG with an EXIF block holding one exposure time (1/125 s), in the temporary folder.
class CameraJpeg {
 public:
  CameraJpeg() {
    std::ifstream in(kestrix::bench::bench_jpeg().path(), std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string tiff("II*\0", 4);
    put32(tiff, 8);
    put16(tiff, 1);  // IFD0: the pointer to the EXIF directory at 26
    put16(tiff, 0x8769);
    put16(tiff, 4);
    put32(tiff, 1);
    put32(tiff, 26);
    put32(tiff, 0);
    put16(tiff, 1);  // EXIF directory: the exposure time, a rational at 44
    put16(tiff, 33434);
    put16(tiff, 5);
    put32(tiff, 1);
    put32(tiff, 44);
    put32(tiff, 0);
    put32(tiff, 1);
    put32(tiff, 125);
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    std::string seg = "\xFF\xE1";
    seg.push_back(static_cast<char>((payload.size() + 2) >> 8));
    seg.push_back(static_cast<char>((payload.size() + 2) & 0xFF));
    path_ = (std::filesystem::temp_directory_path() / ("kestrix-bench-camera-" + std::to_string(::getpid()) + ".jpg"))
                .string();
    std::ofstream(path_, std::ios::binary) << jpeg.substr(0, 2) << seg << payload << jpeg.substr(2);
  }
  ~CameraJpeg() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void BM_InspectPhotoSingleOpen(benchmark::State& state) {
  const std::string& path = kestrix::bench::bench_jpeg().path();
  for (auto _ : state) benchmark::DoNotOptimize(kestrix::inspect_photo_single_open(path));
}
BENCHMARK(BM_InspectPhotoSingleOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InspectCameraPhotoSingleOpen(benchmark::State& state) {
  static const CameraJpeg camera;
  for (auto _ : state) benchmark::DoNotOptimize(kestrix::inspect_photo_single_open(camera.path()));
}
BENCHMARK(BM_InspectCameraPhotoSingleOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScreenBannerRules(benchmark::State& state) {
  const std::string& path = kestrix::bench::bench_jpeg().path();
  for (auto _ : state) benchmark::DoNotOptimize(kestrix::is_mobile_screenshot_or_digital_banner(path));
}
BENCHMARK(BM_ScreenBannerRules)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
