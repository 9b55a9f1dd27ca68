// The vision routines on a 12-megapixel photo-like JPEG (4000 x 3000) made by the bench: the
// re-compression fingerprint (one open, a decode reduced to at least 512 x 512, hash, grids,
// sharpness), the face test and the open-eyes score on the full-size picture (OpenCV's real
// cascades), and the clone split's pair scan over the fingerprints of a cluster in which nothing
// matches (n(n - 1)/2 clone tests). Threads(n) runs n pictures at once, as the pools do.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vips/vips8>

#include <filesystem>
#include <map>
#include <string>

#include "bench_photo_jpeg.hpp"
#include "kestrix/picture/exif_transpose.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/clone_split.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/recompression_fingerprint.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/face_detection.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/open_eyes_score.hpp"

namespace {

// The photo-like 12-megapixel JPEG every picture benchmark measures.
const kestrix::bench::BenchJpeg& jpeg() { return kestrix::bench::bench_jpeg(); }

const kestrix::RgbaImage& full_picture() {
  static const kestrix::RgbaImage img = [] {
    kestrix::ImageFile f = kestrix::ImageFile::open(jpeg().path());
    const int o = f.header().orientation;
    return kestrix::to_rgb(kestrix::exif_transpose_safe(f.decode(), o));
  }();
  return img;
}

void BM_RecompressionFingerprint(benchmark::State& state) {
  const std::string& path = jpeg().path();
  for (auto _ : state) {
    auto fp = kestrix::extract_recompression_fingerprint(path);
    if (!fp) state.SkipWithError("no fingerprint");
    benchmark::DoNotOptimize(fp);
  }
}
BENCHMARK(BM_RecompressionFingerprint)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(4)->UseRealTime();

void BM_ContainsHumanFace(benchmark::State& state) {
  const kestrix::RgbaImage& img = full_picture();
  for (auto _ : state) benchmark::DoNotOptimize(kestrix::contains_human_face(img));
}
BENCHMARK(BM_ContainsHumanFace)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(4)->UseRealTime();

void BM_OpenEyesScore(benchmark::State& state) {
  const std::string& path = jpeg().path();
  for (auto _ : state) benchmark::DoNotOptimize(kestrix::calc_open_eyes_face_clarity_score(path));
}
BENCHMARK(BM_OpenEyesScore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CloneSplitPairScan(benchmark::State& state) {
  // Members that match nothing: every pair passes the aspect gate and is turned away by the hash.
  const int n = static_cast<int>(state.range(0));
  std::map<std::string, kestrix::RecompressionFingerprint> fps;
  kestrix::CloneSplitCluster cluster;
  for (int i = 0; i < n; ++i) {
    kestrix::RecompressionFingerprint fp;
    fp.path = "/photos/IMG_" + std::to_string(1000 + i) + ".jpg";
    fp.w = 4000;
    fp.h = 3000;
    fp.pixels = 12000000;
    fp.aspect = 4.0 / 3.0;
    fp.file_size = 3000000;
    fp.dhash = std::string(64, '0');
    for (int k = 0; k < 64; ++k) fp.dhash[static_cast<std::size_t>(k)] = "0123456789abcdef"[(i * 7 + k * (i + 3)) % 16];
    fp.grid_rgb.assign(kestrix::RECOMP_GRID_RGB_BYTES, static_cast<std::uint8_t>(i));
    fp.grid_gray.assign(kestrix::RECOMP_GRID_GRAY_BYTES, static_cast<std::uint8_t>(i));
    cluster.items.push_back(fp.path);
    fps.emplace(fp.path, std::move(fp));
  }
  const kestrix::RecompressionFingerprinter lookup = [&](const std::string& p) -> std::optional<kestrix::RecompressionFingerprint> {
    return fps.at(p);
  };
  for (auto _ : state) {
    const kestrix::CloneSplitResult r = kestrix::split_recompressed_clones_in_cluster(cluster, nullptr, lookup);
    if (!r.unchanged()) state.SkipWithError("members matched");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * n * (n - 1) / 2);
}
BENCHMARK(BM_CloneSplitPairScan)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace
