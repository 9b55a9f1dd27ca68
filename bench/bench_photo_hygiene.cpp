// The photo hygiene rules on the 12-megapixel photo-like JPEG (no EXIF, so the whole rule chain
// runs): the single-open inspector (one open, one full decode, the classifier, the document
// detector and the screen measures on that decode, the real face and sky tests) and the fast
// check of the photo ingest (the same chain without the inspector's header and date steps).

#include <benchmark/benchmark.h>

#include "bench_photo_jpeg.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/photo_inspector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/screen_banner_rules.hpp"

namespace {

void BM_InspectPhotoSingleOpen(benchmark::State& state) {
  const std::string& path = kestrix::bench::bench_jpeg().path();
  for (auto _ : state) benchmark::DoNotOptimize(kestrix::inspect_photo_single_open(path));
}
BENCHMARK(BM_InspectPhotoSingleOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScreenBannerRules(benchmark::State& state) {
  const std::string& path = kestrix::bench::bench_jpeg().path();
  for (auto _ : state) benchmark::DoNotOptimize(kestrix::is_mobile_screenshot_or_digital_banner(path));
}
BENCHMARK(BM_ScreenBannerRules)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
