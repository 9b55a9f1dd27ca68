// The photo signature of a 12-megapixel JPEG (4000 x 3000, quality 90, photo-like content) in
// the page cache: compute_image_signature (one open, EXIF, shrink-on-load decode, orientation,
// grey 17 x 16 bilinear, 2 x 2 box thumbnail), next to the image library's own 64-pixel
// thumbnail of the same file in this process (what `vipsthumbnail -s 64` does, without starting
// a process and without writing the result). For the command-line tool itself, run it on the
// file that KESTRIX_BENCH_JPEG names (see bench_photo_jpeg.hpp).
//
// Threads(8) runs eight pictures at once, as the similarity pools do.

#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <stdexcept>
#include <string>

#include "bench_photo_jpeg.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/image_signature.hpp"

namespace {

using kestrix::bench::bench_jpeg;

void BM_Vision_ComputeImageSignature(benchmark::State& state) {
  const std::string& path = bench_jpeg().path();
  for (auto _ : state) {
    auto sig = kestrix::compute_image_signature(path);
    if (!sig) throw std::runtime_error("no signature for " + path);
    benchmark::DoNotOptimize(sig->hash.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The library's thumbnail to 64 pixels on the longer side, rendered into memory.
void BM_Vision_VipsThumbnail64(benchmark::State& state) {
  const std::string& path = bench_jpeg().path();
  for (auto _ : state) {
    vips::VImage t = vips::VImage::thumbnail(path.c_str(), 64);
    std::size_t len = 0;
    void* mem = t.write_to_memory(&len);
    benchmark::DoNotOptimize(mem);
    g_free(mem);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Vision_ComputeImageSignature)->UseRealTime()->Unit(benchmark::kMillisecond)->Threads(1)->Threads(8);
BENCHMARK(BM_Vision_VipsThumbnail64)->UseRealTime()->Unit(benchmark::kMillisecond)->Threads(1)->Threads(8);
