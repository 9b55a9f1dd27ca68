// Objects with many members: json_loads of one object of N members next to the same N names and
// paths as an array of N two-member objects, and the lab path map of N entries loaded from its
// text (json_loads, then the reading rules) and written back to text. The object and the path map
// should cost about what the array costs; a reader that searches the members already read for
// each new key grows with the square of N instead.
//
//   build/bench/kestrix_bench --benchmark_filter='JsonMembers|PathMap'

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/vault_bridge/batch_pipeline/path_map.hpp"

namespace {

std::vector<std::pair<std::string, std::string>> package_entries(std::size_t n) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(n);
  char name[64];
  char path[96];
  for (std::size_t i = 1; i <= n; ++i) {
    std::snprintf(name, sizeof name, "pkg_%06zu_IMG_%06zu.JPG.enc", i, i);
    std::snprintf(path, sizeof path, "2024/%02zu/IMG_%06zu.JPG", i % 12 + 1, i);
    out.emplace_back(name, path);
  }
  return out;
}

// {"name": "path", ...}
std::string object_text(const std::vector<std::pair<std::string, std::string>>& entries) {
  kestrix::JsonValue obj = kestrix::JsonValue::object();
  auto& members = obj.get_ref<kestrix::JsonValue::object_t&>();
  for (const auto& [name, path] : entries) members.emplace_back(name, path);
  return kestrix::json_dumps(obj);
}

// [{"name": "...", "path": "..."}, ...]: the same texts, one small object each.
std::string array_text(const std::vector<std::pair<std::string, std::string>>& entries) {
  kestrix::JsonValue arr = kestrix::JsonValue::array();
  for (const auto& [name, path] : entries) arr.push_back({{"name", name}, {"path", path}});
  return kestrix::json_dumps(arr);
}

void BM_JsonMembersObject(benchmark::State& state) {
  const std::string text = object_text(package_entries(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(kestrix::json_loads(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_JsonMembersArrayOfObjects(benchmark::State& state) {
  const std::string text = array_text(package_entries(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(kestrix::json_loads(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PathMapLoad(benchmark::State& state) {
  const std::string text = kestrix::vault_bridge::path_map_text(package_entries(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    kestrix::vault_bridge::PathMap map = kestrix::vault_bridge::path_map_from_document(kestrix::json_loads(text));
    benchmark::DoNotOptimize(map.find("pkg_000001_IMG_000001.JPG.enc"));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PathMapText(benchmark::State& state) {
  const auto entries = package_entries(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kestrix::vault_bridge::path_map_text(entries));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_JsonMembersObject)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonMembersArrayOfObjects)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathMapLoad)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathMapText)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
