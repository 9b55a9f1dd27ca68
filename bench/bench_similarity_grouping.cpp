// The photo grouping of the similarity detection: the indexed band pass beside the all-pairs
// reference, on 3,000 generated photos (libvips scenes with planted copies: re-encoded, resized,
// brightened, bursts 3 s apart) and on 10,000 and 100,000 signatures made from those photos'
// signatures by random bit flips: 0 to 127 bits each, so about a tenth are near copies of their
// photo (within the 26 bits of the normal test) and the rest other photos, as in a library;
// capture times within an hour of the original.
// Every case checks that both ways give the same groups; the 3,000-photo case also counts the
// planted groups found whole.
//
// The photos are made once per process in the temporary folder (about a minute) and removed at
// exit; KESTRIX_BENCH_SCENES names a folder to keep them in between runs.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>

#include "../tests/curation/similarity_detection/photo_scenes.hpp"
#include "kestrix/curation/similarity_detection/photo_grouping.hpp"
#include "kestrix/picture/image_library.hpp"

namespace {

using kestrix::similarity::BandPass;
using kestrix::similarity::group_photo_signatures;
using kestrix::similarity::PhotoSignatures;
using Groups = std::vector<std::vector<std::string>>;

struct SceneSet {
  kestrix::test::PlantedScenes scenes;
  PhotoSignatures sigs;
  std::filesystem::path dir;
  bool owned = false;

  SceneSet() {
    kestrix::initialize_image_library("kestrix_bench");
    if (const char* given = std::getenv("KESTRIX_BENCH_SCENES"); given != nullptr && *given != '\0') {
      dir = given;
    } else {
      dir = std::filesystem::temp_directory_path() / ("kestrix-bench-scenes-" + std::to_string(::getpid()));
      owned = true;
    }
    const int count = 1500;  // scenes; with their copies 3,000 photos
    scenes = kestrix::test::make_planted_scenes(dir, count, 7);
    for (const auto& f : scenes.files) {
      auto sig = kestrix::compute_image_signature(f);
      if (!sig) throw std::runtime_error("no signature for " + f);
      sigs.emplace_back(f, *sig);
    }
  }
  ~SceneSet() {
    if (owned) std::filesystem::remove_all(dir);
  }
};

const SceneSet& scene_set() {
  static const SceneSet set;
  return set;
}

// `n` signatures: the photos' own, then copies of them with random bits flipped.
PhotoSignatures flipped_signatures(std::size_t n) {
  const PhotoSignatures& base = scene_set().sigs;
  std::mt19937_64 rng(99);
  PhotoSignatures out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [path, sig] = base[i % base.size()];
    if (i < base.size()) {
      out.emplace_back(path, sig);
      continue;
    }
    kestrix::ImageSignature s = sig;
    static const char* digits = "0123456789abcdef";
    const int flips = static_cast<int>(rng() % 128);
    for (int f = 0; f < flips; ++f) {
      const std::size_t at = rng() % 64;
      const int v = (s.hash[at] <= '9' ? s.hash[at] - '0' : s.hash[at] - 'a' + 10) ^ (1 << (rng() % 4));
      s.hash[at] = digits[v];
    }
    if (s.capture_ts) *s.capture_ts += static_cast<double>(rng() % 3600);
    s.path = path + "#" + std::to_string(i);
    out.emplace_back(s.path, s);
  }
  return out;
}

const PhotoSignatures& signatures(std::size_t n) {
  static std::map<std::size_t, PhotoSignatures> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, n == 0 ? scene_set().sigs : flipped_signatures(n)).first;
  return it->second;
}

const Groups& reference_groups(std::size_t n) {
  static std::map<std::size_t, Groups> cache;
  auto it = cache.find(n);
  if (it == cache.end()) {
    it = cache.emplace(n, *group_photo_signatures(signatures(n), [] { return false; }, BandPass::brute_force)).first;
  }
  return it->second;
}

void run_grouping(benchmark::State& state, std::size_t n, BandPass pass) {
  const PhotoSignatures& sigs = signatures(n);
  Groups groups;
  for (auto _ : state) {
    groups = *group_photo_signatures(sigs, [] { return false; }, pass);
    benchmark::DoNotOptimize(groups.data());
  }
  // KESTRIX_BENCH_NO_REFERENCE=1 leaves the comparison out (for profiling one way alone).
  const char* no_ref = std::getenv("KESTRIX_BENCH_NO_REFERENCE");
  if ((no_ref == nullptr || *no_ref != '1') && groups != reference_groups(n)) {
    state.SkipWithError("the groups differ from the all-pairs reference");
  }
  state.counters["photos"] = static_cast<double>(sigs.size());
  state.counters["groups"] = static_cast<double>(groups.size());
  if (n == 0) {
    std::size_t whole = 0;
    for (const auto& planted : scene_set().scenes.planted) {
      for (const auto& g : groups) {
        if (std::find(g.begin(), g.end(), planted.front()) == g.end()) continue;
        whole += std::all_of(planted.begin(), planted.end(),
                             [&](const std::string& p) { return std::find(g.begin(), g.end(), p) != g.end(); })
                     ? 1
                     : 0;
      }
    }
    state.counters["planted"] = static_cast<double>(scene_set().scenes.planted.size());
    state.counters["planted_whole"] = static_cast<double>(whole);
  }
}

void BM_PhotoGrouping_Photos3000_Indexed(benchmark::State& state) { run_grouping(state, 0, BandPass::indexed); }
void BM_PhotoGrouping_Photos3000_Reference(benchmark::State& state) { run_grouping(state, 0, BandPass::brute_force); }
void BM_PhotoGrouping_Indexed(benchmark::State& state) {
  run_grouping(state, static_cast<std::size_t>(state.range(0)), BandPass::indexed);
}
void BM_PhotoGrouping_Reference(benchmark::State& state) {
  run_grouping(state, static_cast<std::size_t>(state.range(0)), BandPass::brute_force);
}

}  // namespace

BENCHMARK(BM_PhotoGrouping_Photos3000_Indexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoGrouping_Photos3000_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoGrouping_Indexed)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoGrouping_Reference)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
