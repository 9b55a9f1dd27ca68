// The curator window's first screen: 24 cards (6 x 4 at the default size) of 12-megapixel
// photo-like JPEGs in page cache, built by the window's pool of 2 into an empty thumbnail store
// in a temporary folder (open under the pixel cap, shrink-on-load, upright, RGB, bilinear fit to
// 144 x 144, WebP store write), from the first request to the last picture ready to hand back.
// The hand-back itself (a Tk photo per card) is not measured here. Beside it: the warm case
// (every picture a store hit), and `vipsthumbnail -s 144 -o '%s.webp[Q=80]'` on the same files as
// two parallel processes of 12 files each (the pool's width).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_photo_jpeg.hpp"
#include "kestrix/platform/spawn.hpp"
#include "kestrix/platform/thread_pool.hpp"
#include "kestrix/curator/curator_media/curator_thumb_pictures.hpp"
#include "kestrix/thumb_store/thumb_store.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int FIRST_SCREEN = 24;

struct ScreenFiles {
  fs::path dir;
  std::vector<std::string> files;
  ScreenFiles() {
    dir = fs::temp_directory_path() / ("kestrix-bench-curator-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string& src = kestrix::bench::bench_jpeg().path();
    for (int i = 0; i < FIRST_SCREEN; ++i) {
      const fs::path p = dir / ("photo_" + std::to_string(i) + ".jpg");
      fs::copy_file(src, p, fs::copy_options::overwrite_existing);
      files.push_back(p.string());
      // Into the page cache.
      std::ifstream in(p, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      benchmark::DoNotOptimize(bytes.data());
    }
  }
  ~ScreenFiles() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const ScreenFiles& screen() {
  static const ScreenFiles s;
  return s;
}

void build_screen(kestrix::PersistentThumbStore& store) {
  kestrix::CuratorThumbTools tools;
  tools.store = &store;
  kestrix::platform::ThreadPool pool(2, "BenchCuratorThumb");
  std::vector<kestrix::platform::TaskResult<bool>> results;
  for (const std::string& f : screen().files) {
    results.push_back(pool.submit([&tools, f] { return kestrix::_build_thumb_picture_bg(f, 144, 144, {}, tools).has_value(); }));
  }
  for (auto& r : results) {
    if (!r.get()) throw std::runtime_error("a thumbnail failed");
  }
}

void BM_CuratorFirstScreen_EmptyStore(benchmark::State& state) {
  const fs::path db = screen().dir / "thumbs_cache.db";
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    {
      kestrix::PersistentThumbStore store(db.string());
      state.ResumeTiming();
      build_screen(store);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * FIRST_SCREEN);
}

void BM_CuratorFirstScreen_WarmStore(benchmark::State& state) {
  const fs::path db = screen().dir / "thumbs_cache_warm.db";
  kestrix::PersistentThumbStore store(db.string());
  build_screen(store);
  for (auto _ : state) build_screen(store);
  state.SetItemsProcessed(state.iterations() * FIRST_SCREEN);
}

void BM_VipsThumbnail_TwoProcessesOf12(benchmark::State& state) {
  const auto& files = screen().files;
  for (auto _ : state) {
    std::vector<std::thread> runs;
    for (int half = 0; half < 2; ++half) {
      runs.emplace_back([&files, half] {
        std::vector<std::string> argv{"vipsthumbnail", "-s", "144", "-o", "%s.webp[Q=80]"};
        for (int i = half * 12; i < half * 12 + 12; ++i) argv.push_back(files[static_cast<std::size_t>(i)]);
        kestrix::platform::RunOptions options;
        options.timeout = std::chrono::milliseconds(120000);
        const auto r = kestrix::platform::run(argv, options);
        if (r.timed_out || !r.status || !r.status->success()) throw std::runtime_error("vipsthumbnail failed: " + r.err);
      });
    }
    for (auto& t : runs) t.join();
  }
  state.SetItemsProcessed(state.iterations() * FIRST_SCREEN);
}

}  // namespace

BENCHMARK(BM_CuratorFirstScreen_EmptyStore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CuratorFirstScreen_WarmStore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsThumbnail_TwoProcessesOf12)->Unit(benchmark::kMillisecond)->UseRealTime();
