// The cinema naming of one file name with its probe record (no folder listing: every name carries
// a season-and-episode marker or its folder is cached, and folders list as empty), and the
// commercial test on a given record.
// Peak RSS: /usr/bin/time -v build/bench/kestrix_bench --benchmark_filter=Cinema

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kestrix/media_cinema_audio/cinema/cinema_naming.hpp"
#include "kestrix/media_cinema_audio/cinema/commercial_test.hpp"
#include "kestrix/media_cinema_audio/cinema/sibling_series.hpp"

namespace {

// Folders list as empty, so the first question about each is cheap and silent.
void empty_folders() {
  kestrix::_set_sibling_folder_lister([](const std::string&, std::error_code& ec) {
    ec.clear();
    return std::vector<std::string>{};
  });
}

const std::vector<std::string>& names() {
  static const std::vector<std::string> n = {
      "/lib/Harbour.Lights/Season 2/Harbour.Lights.S02E05.1080p.WEB-DL.x264.mkv",
      "/lib/movies/Harbour.Lights.2011.1080p.BluRay.x264.Dual.CD2.mkv",
      "/lib/clips/Artist - Song (Official Video) [1080p].mp4",
      "/lib/anime/Show - 120 [1080p].mkv",
  };
  return n;
}

void BM_CinemaNaming(benchmark::State& state) {
  empty_folders();
  kestrix::VideoProbeInfo v;
  v.width = 1920;
  v.height = 1080;
  for (const std::string& n : names()) kestrix::parse_cinema_metadata(n, &v);  // folders cached
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kestrix::parse_cinema_metadata(names()[i++ % names().size()], &v));
  }
}
BENCHMARK(BM_CinemaNaming);

void BM_CinemaCommercialTest(benchmark::State& state) {
  kestrix::VideoProbeInfo v;
  v.width = 1920;
  v.height = 1080;
  v.duration = 7200;
  empty_folders();
  for (const std::string& n : names()) kestrix::is_commercial_cinema_or_series(n, &v);  // folders cached
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kestrix::is_commercial_cinema_or_series(names()[i++ % names().size()], &v));
  }
}
BENCHMARK(BM_CinemaCommercialTest);

}  // namespace
