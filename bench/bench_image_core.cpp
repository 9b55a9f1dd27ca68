// The picture layer on a 12-megapixel JPEG (4000 x 3000) made by the bench: the photo signature's
// path (open, decode with shrink-on-load, orient, grey, bilinear 17 x 16) next to the image
// library's own vips_thumbnail to 17 x 16 on the same file, and a full decode as a viewer needs
// it. The first argument of every case is the image library's concurrency (its worker threads
// for one picture); Threads(n) runs n pictures at once, as the ingest pools do.
//
// The picture comes from bench_photo_jpeg.hpp (KESTRIX_BENCH_JPEG keeps it for a side-by-side run
// with `vipsthumbnail -s 17x16! <file>`).

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vips/vips8>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrix/picture/exif_transpose.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "bench_photo_jpeg.hpp"

namespace {

using kestrix::bench::bench_jpeg;

void set_concurrency(const benchmark::State& state) {
  if (state.thread_index() == 0) vips_concurrency_set(static_cast<int>(state.range(0)));
}

void restore_concurrency(const benchmark::State& state) {
  if (state.thread_index() == 0) vips_concurrency_set(kestrix::IMAGE_LIBRARY_CONCURRENCY);
}

// The signature's path through our layer.
void BM_ImageCore_Signature17x16(benchmark::State& state) {
  const std::string& path = bench_jpeg().path();
  set_concurrency(state);
  for (auto _ : state) {
    kestrix::ImageFile file = kestrix::ImageFile::open(path);
    const int orientation = file.header().orientation;
    const kestrix::RgbaImage decoded = file.decode(kestrix::DecodeOptions{17, 16});
    file.close();
    const kestrix::RgbaImage grey = kestrix::to_grey(kestrix::exif_transpose_safe(decoded, orientation));
    benchmark::DoNotOptimize(kestrix::resize_bilinear(grey, 17, 16).rgba.data());
  }
  restore_concurrency(state);
  state.SetItemsProcessed(state.iterations());
  state.counters["file_MB"] = benchmark::Counter(static_cast<double>(std::filesystem::file_size(path)) / 1e6,
                                                benchmark::Counter::kAvgThreads);
}

// The image library's own thumbnail to exactly 17 x 16 (shrink-on-load, then its resampler),
// rendered into memory.
void BM_VipsThumbnail17x16(benchmark::State& state) {
  const std::string& path = bench_jpeg().path();
  set_concurrency(state);
  for (auto _ : state) {
    vips::VImage t = vips::VImage::thumbnail(path.c_str(), 17,
                                             vips::VImage::option()->set("height", 16)->set("size", VIPS_SIZE_FORCE));
    std::size_t len = 0;
    void* mem = t.colourspace(VIPS_INTERPRETATION_B_W).write_to_memory(&len);
    benchmark::DoNotOptimize(mem);
    g_free(mem);
  }
  restore_concurrency(state);
  state.SetItemsProcessed(state.iterations());
}

// One large picture for a viewer: the full decode into memory.
void BM_ImageCore_FullDecode(benchmark::State& state) {
  const std::string& path = bench_jpeg().path();
  set_concurrency(state);
  for (auto _ : state) {
    kestrix::ImageFile file = kestrix::ImageFile::open(path);
    benchmark::DoNotOptimize(file.decode().rgba.data());
  }
  restore_concurrency(state);
  state.SetItemsProcessed(state.iterations());
}

// The full decode, then the lightbox-style fit into 1600 x 1200 with Lanczos.
void BM_ImageCore_FullDecodeAndFit(benchmark::State& state) {
  const std::string& path = bench_jpeg().path();
  set_concurrency(state);
  for (auto _ : state) {
    kestrix::ImageFile file = kestrix::ImageFile::open(path);
    const kestrix::RgbaImage full = file.decode();
    benchmark::DoNotOptimize(kestrix::fit_within(full, 1600, 1200, kestrix::ResizeFilter::lanczos).rgba.data());
  }
  restore_concurrency(state);
  state.SetItemsProcessed(state.iterations());
}

// A 4000 x 3000 picture of `channels` channels with varied samples, as the measures receive one.
kestrix::RgbaImage noise_picture(int channels) {
  kestrix::RgbaImage picture = kestrix::RgbaImage::filled(4000, 3000, channels);
  std::uint32_t seed = 12345;
  for (std::uint8_t& v : picture.rgba) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<std::uint8_t>(seed >> 24);
  }
  return picture;
}

// The horizontal bilinear pass alone (the height kept) over a 4000 x 3000 picture of `channels`
// channels with varied samples, to the widths the measures ask for: 320 (about 25 taps a
// sample), 256, 64, 32 and 17 (about 470).
void BM_ImageCore_BilinearRows(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const int out_w = static_cast<int>(state.range(1));
  const kestrix::RgbaImage picture = noise_picture(channels);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kestrix::resize_bilinear(picture, out_w, picture.height).rgba.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(picture.rgba.size()));
}

// The vertical bilinear pass alone (the width kept) over a picture 3000 rows high, as the
// reductions' rows come out of the horizontal pass: `width` samples wide (320 RGB for the face
// box, 256 grey), to `height` rows.
void BM_ImageCore_BilinearColumns(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1));
  const int height = static_cast<int>(state.range(2));
  const kestrix::RgbaImage picture = kestrix::resize_box(noise_picture(channels), width, 3000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kestrix::resize_bilinear(picture, picture.width, height).rgba.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(picture.rgba.size()));
}

// The first pass of a photo's measures over a 4000 x 3000 RGB picture fed row by row, as the photo
// inspector feeds the rows of its decode: the face search box (320 x 240), the skin patch (64 x
// 64), the sky band (32 x 32 box), the colour samples, the clone grid (32 x 32), the signature's
// 2 x 2 and the grey 128 x 128, 17 x 16 and 256 x 256; with `later` also the detector's and the
// paper test's working images (the second pass of the photos that get to them) in the same pass.
void BM_ImageCore_PhotoRowPass(benchmark::State& state) {
  const bool later = state.range(0) != 0;
  const kestrix::RgbaImage picture = noise_picture(3);
  const int w = picture.width, h = picture.height;
  using kestrix::CropBox;
  using kestrix::ResizeFilter;
  const CropBox whole{0, 0, w, h};
  std::vector<kestrix::Reduction> own{
      {ResizeFilter::bilinear, kestrix::crop_box(w, h, 0.10, 0.08, 0.90, 0.78), 64, 64},
      {ResizeFilter::box, CropBox{0, 0, w, static_cast<int>(h * 0.35)}, 32, 32},
      {ResizeFilter::nearest, whole, 64, 64},
      {ResizeFilter::bilinear, whole, 32, 32},
      {ResizeFilter::box, whole, 2, 2},
      {ResizeFilter::bilinear, whole, 320, 240},
  };
  std::vector<kestrix::GreyReduction> grey{{whole, 128, 128}, {whole, 17, 16}, {whole, 256, 256}};
  if (later) {
    own.push_back({ResizeFilter::box, whole, 32, 32});
    own.push_back({ResizeFilter::bilinear, kestrix::crop_box(w, h, 0.15, 0.15, 0.85, 0.85), 64, 64});
    own.push_back({ResizeFilter::bilinear, kestrix::crop_box(w, h, 0.28, 0.1, 0.72, 0.9), 48, 64});
    own.push_back({ResizeFilter::bilinear, kestrix::crop_box(w, h, 0.12, 0.12, 0.88, 0.88), 64, 64});
    grey.push_back({kestrix::crop_box(w, h, 0.15, 0.15, 0.85, 0.85), 128, 128});
    grey.push_back({kestrix::crop_box(w, h, 0.12, 0.12, 0.88, 0.88), 128, 128});
  }
  for (auto _ : state) {
    kestrix::RowReductions passes(w, h, 3, own, grey);
    for (int y = passes.first_row(); y < passes.end_row(); ++y) passes.add_row(y, picture.at(0, y));
    benchmark::DoNotOptimize(passes.take_own().data());
    benchmark::DoNotOptimize(passes.take_grey().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(picture.rgba.size()));
}

// A stored 4000 x 3000 picture turned upright as its EXIF orientation says (the whole picture).
void BM_ImageCore_TurnUpright(benchmark::State& state) {
  const kestrix::RgbaImage picture = noise_picture(static_cast<int>(state.range(0)));
  const int orientation = static_cast<int>(state.range(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kestrix::apply_orientation(picture, orientation).rgba.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(picture.rgba.size()));
}

// The grey samples of every row of a 4000 x 3000 picture of `channels` channels, as the grey
// reductions convert a row.
void BM_ImageCore_GreyRows(benchmark::State& state) {
  const kestrix::RgbaImage picture = noise_picture(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(picture.width));
  for (auto _ : state) {
    for (int y = 0; y < picture.height; ++y) {
      kestrix::luma_row(picture.at(0, y), grey.data(), picture.width, picture.channels);
      benchmark::DoNotOptimize(grey.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(picture.rgba.size()));
}

// The box reduction of a 4000 x 3000 picture (the column sums of each box's rows, then the means)
// to the sizes the measures ask for: 2 x 2, 32 x 32 and 250 x 250.
void BM_ImageCore_BoxSums(benchmark::State& state) {
  const kestrix::RgbaImage picture = noise_picture(static_cast<int>(state.range(0)));
  const int side = static_cast<int>(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(kestrix::resize_box(picture, side, side).rgba.data());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(picture.rgba.size()));
}

// A 4000 x 3000 picture of `from` channels given `to` channels (to_rgb or to_rgba).
void BM_ImageCore_ColourChannels(benchmark::State& state) {
  const kestrix::RgbaImage picture = noise_picture(static_cast<int>(state.range(0)));
  const bool rgb = state.range(1) == 3;
  for (auto _ : state) {
    benchmark::DoNotOptimize((rgb ? kestrix::to_rgb(picture) : kestrix::to_rgba(picture)).rgba.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(picture.rgba.size()));
}

// edge3x3 over a 1000 x 750 picture of `channels` channels (the sharpness and screen measures
// take it of their small grey pictures).
void BM_ImageCore_Edges(benchmark::State& state) {
  const kestrix::RgbaImage picture = kestrix::resize_box(noise_picture(static_cast<int>(state.range(0))), 1000, 750);
  for (auto _ : state) benchmark::DoNotOptimize(kestrix::edge3x3(picture, 128).rgba.data());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(picture.rgba.size()));
}

// Arguments: the library's concurrency. Thread counts: one picture, and eight at once.
void concurrency_args(benchmark::internal::Benchmark* b) {
  for (const int c : {1, 2, 4, 15}) b->Arg(c);
  b->ArgName("vips_threads")->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_ImageCore_Signature17x16)->Apply(concurrency_args)->Threads(1)->Threads(8);
BENCHMARK(BM_VipsThumbnail17x16)->Apply(concurrency_args)->Threads(1)->Threads(8);
BENCHMARK(BM_ImageCore_FullDecode)->Apply(concurrency_args)->Threads(1)->Threads(8);
BENCHMARK(BM_ImageCore_FullDecodeAndFit)->Apply(concurrency_args)->Threads(1);
BENCHMARK(BM_ImageCore_BilinearRows)
    ->ArgsProduct({{1, 3, 4}, {320, 256, 64, 32, 17}})
    ->ArgNames({"channels", "width"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageCore_PhotoRowPass)->Arg(0)->Arg(1)->ArgName("later")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageCore_TurnUpright)
    ->ArgsProduct({{1, 3, 4}, {3, 5, 6, 8}})
    ->ArgNames({"channels", "orientation"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageCore_GreyRows)->Arg(3)->Arg(4)->ArgName("channels")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageCore_BoxSums)
    ->ArgsProduct({{1, 3}, {2, 32, 250}})
    ->ArgNames({"channels", "side"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageCore_ColourChannels)
    ->Args({4, 3})
    ->Args({1, 3})
    ->Args({3, 4})
    ->Args({1, 4})
    ->ArgNames({"from", "to"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageCore_Edges)->Arg(1)->Arg(3)->ArgName("channels")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageCore_BilinearColumns)
    ->Args({3, 320, 240})
    ->Args({1, 256, 192})
    ->Args({3, 64, 48})
    ->Args({1, 4000, 17})
    ->ArgNames({"channels", "width", "height"})
    ->Unit(benchmark::kMillisecond);
