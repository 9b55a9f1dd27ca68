// The document and screen detector and the similarity-skip test on the 12-megapixel photo-like
// JPEG: the path form (one open, full decode, the real sky and face tests, the working copies and
// the rules), the picture form on a picture decoded beforehand with the face test left out (the
// cost of the copies and rules alone), and the similarity-skip test by path (the detector, then
// the paper test's own decode).

#include <benchmark/benchmark.h>

#include "bench_photo_jpeg.hpp"
#include "kestrix/picture/exif_transpose.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_detector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/similarity_skip.hpp"

namespace {

void BM_DocumentDetectorPath(benchmark::State& state) {
  const std::string& path = kestrix::bench::bench_jpeg().path();
  for (auto _ : state) benchmark::DoNotOptimize(kestrix::is_document_or_screenshot_advanced(path));
}
BENCHMARK(BM_DocumentDetectorPath)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DocumentDetectorPictureWithoutFaceTest(benchmark::State& state) {
  kestrix::ImageFile f = kestrix::ImageFile::open(kestrix::bench::bench_jpeg().path());
  const int o = f.header().orientation;
  const kestrix::RgbaImage upright = kestrix::exif_transpose_safe(f.decode(), o);
  f.close();
  kestrix::DocumentVisionTests tests = kestrix::default_document_vision_tests();
  tests.human_face = [](kestrix::PictureReductions&) { return false; };
  const kestrix::ExifRecord exif;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kestrix::is_document_or_screenshot_picture(".jpg", upright, exif, "bench.jpg", tests));
  }
}
BENCHMARK(BM_DocumentDetectorPictureWithoutFaceTest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SimilaritySkipPath(benchmark::State& state) {
  const std::string& path = kestrix::bench::bench_jpeg().path();
  for (auto _ : state) benchmark::DoNotOptimize(kestrix::is_probable_document_for_similarity_skip(path));
}
BENCHMARK(BM_SimilaritySkipPath)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
