// The offline geocoder with the city list converted from the packaged GeoNames data (about
// 170,000 cities): nearest-city lookups through the one-degree grid next to a brute-force scan of
// every city with the same distance, and the load of the list from an empty state next to a bare
// JSON parse of the same file.
//
// The lookups use 100,000 points jittered around the list's own cities, each at least 0.01
// degrees from the one before, so the per-thread reuse of the last answer never answers. The
// brute force runs on the first 1,000 of them; compare the time per point.
// KESTRIX_BENCH_CITY_LIST names another list file in the program's format.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "kestrix/geocoder/geo_location_engine.hpp"

namespace {

using kestrix::CityEntry;
using kestrix::GeoLocationEngine;

std::filesystem::path city_list_path() {
  if (const char* given = std::getenv("KESTRIX_BENCH_CITY_LIST"); given != nullptr && *given != '\0') return given;
  return KESTRIX_CITY_LIST_PATH;
}

// Points the geocoder at the folder of the list and loads it from an empty state.
bool load_list() {
  const std::filesystem::path list = city_list_path();
  if (!std::filesystem::exists(list)) return false;
  GeoLocationEngine::reset_state_for_testing();
  kestrix::ResourceLocations where;
  where.root_dir = list.parent_path().string();
  where.argv0 = "/nonexistent/kestrix";
  where.cwd = "/";
  GeoLocationEngine::set_resource_locations_for_testing(where);
  GeoLocationEngine::_load_database();
  return GeoLocationEngine::_loaded_from_file();
}

struct Workload {
  bool ok = false;
  std::vector<CityEntry> cities;  // every city of the grid
  std::vector<std::pair<double, double>> points;
};

const Workload& workload() {
  static const Workload w = [] {
    Workload out;
    if (!load_list()) return out;
    for (const auto& [key, cell] : GeoLocationEngine::_grid()->cells()) {
      out.cities.insert(out.cities.end(), cell.begin(), cell.end());
    }
    std::mt19937_64 rng(20240601);
    std::uniform_int_distribution<std::size_t> pick(0, out.cities.size() - 1);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    auto far_enough = [](std::pair<double, double> a, std::pair<double, double> b) {
      return std::hypot(a.first - b.first, a.second - b.second) >= 0.02;
    };
    while (out.points.size() < 100000) {
      const CityEntry& c = out.cities[pick(rng)];
      std::pair<double, double> p{std::clamp(c.lat + jitter(rng), -90.0, 90.0),
                                  std::clamp(c.lon + jitter(rng), -180.0, 180.0)};
      if (!out.points.empty() && !far_enough(p, out.points.back())) continue;
      if (p.first == 0.0 && p.second == 0.0) continue;
      out.points.push_back(p);
    }
    // The last point is followed by the first in the next round.
    if (!far_enough(out.points.back(), out.points.front())) out.points.back().first += 0.05;
    out.ok = true;
    return out;
  }();
  return w;
}

void BM_GeoGridLookup(benchmark::State& state) {
  const Workload& w = workload();
  if (!w.ok) {
    state.SkipWithError("no generated city list (run scripts/install-deps, then build)");
    return;
  }
  std::size_t known = 0;
  for (auto _ : state) {
    known = 0;
    for (const auto& [lat, lon] : w.points) {
      const std::string label = GeoLocationEngine::resolve_city(lat, lon);
      known += label != kestrix::UNKNOWN_LOCATION;
      benchmark::DoNotOptimize(label.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w.points.size()));
  state.counters["points"] = static_cast<double>(w.points.size());
  state.counters["known_share"] = static_cast<double>(known) / static_cast<double>(w.points.size());
  state.counters["ns_per_point"] = benchmark::Counter(static_cast<double>(w.points.size()) * 1e-9,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_GeoGridLookup)->Unit(benchmark::kMillisecond);

// Every city of the list scanned for each point, with the same scaled distance, cut-off and label
// form as the grid lookup.
void BM_GeoBruteForce(benchmark::State& state) {
  const Workload& w = workload();
  if (!w.ok) {
    state.SkipWithError("no generated city list (run scripts/install-deps, then build)");
    return;
  }
  const std::size_t slice = std::min<std::size_t>(1000, w.points.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < slice; ++i) {
      const auto [lat, lon] = w.points[i];
      const double scale = std::max(0.15, std::cos(lat * (std::numbers::pi / 180.0)));
      const std::string* best = nullptr;
      double best_distance = HUGE_VAL;
      for (const CityEntry& e : w.cities) {
        const double dlat = lat - e.lat;
        const double dlon = (lon - e.lon) * scale;
        const double d = std::sqrt(dlat * dlat + dlon * dlon);
        if (d < best_distance) {
          best_distance = d;
          best = &e.label;
        }
      }
      std::string label = best != nullptr && best_distance < kestrix::GEO_CUTOFF_DEG
                              ? GeoLocationEngine::_normalize_main_city(*best)
                              : std::string(kestrix::UNKNOWN_LOCATION);
      benchmark::DoNotOptimize(label.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * slice));
  state.counters["points"] = static_cast<double>(slice);
  state.counters["ns_per_point"] = benchmark::Counter(static_cast<double>(slice) * 1e-9,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_GeoBruteForce)->Unit(benchmark::kMillisecond);

// The whole load: find the file, read it, stream-parse it, format every label, build and install
// the grid.
void BM_GeoLoadFromEmpty(benchmark::State& state) {
  if (!std::filesystem::exists(city_list_path())) {
    state.SkipWithError("no generated city list (run scripts/install-deps, then build)");
    return;
  }
  std::size_t entries = 0;
  for (auto _ : state) {
    if (!load_list()) {
      state.SkipWithError("the city list did not load");
      return;
    }
    entries = GeoLocationEngine::_grid()->entry_count();
  }
  state.counters["cities"] = static_cast<double>(entries);
}
BENCHMARK(BM_GeoLoadFromEmpty)->Unit(benchmark::kMillisecond);

// Reading the same file and parsing it into a JSON document, nothing more.
void BM_GeoBareJsonParse(benchmark::State& state) {
  const std::filesystem::path list = city_list_path();
  if (!std::filesystem::exists(list)) {
    state.SkipWithError("no generated city list (run scripts/install-deps, then build)");
    return;
  }
  for (auto _ : state) {
    std::ifstream in(list, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(bytes);
    benchmark::DoNotOptimize(doc.size());
  }
}
BENCHMARK(BM_GeoBareJsonParse)->Unit(benchmark::kMillisecond);

}  // namespace
