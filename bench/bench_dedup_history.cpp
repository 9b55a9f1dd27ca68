// A real run of the duplicate finder over a folder of unique files (nothing to move, so every
// iteration is the same run) beside 0 or 1,000 past runs' journals of 130 finished moves each:
// marked finished as today's runs leave them, or without the mark, as runs before the mark left
// them (timed by the one run that settles and marks them).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "dedup_find/dedup_history.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"

namespace {

namespace fs = std::filesystem;

fs::path history_root(int journals, bool finished) {
  return fs::temp_directory_path() / ("kestrix-bench-dedup-history-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(journals) + (finished ? "f" : "u"));
}

// 2,000 files of 1-4 KiB: sizes repeat, contents never do, so the run hashes without moving.
void make_unique_tree(const fs::path& src) {
  for (int i = 0; i < 2000; ++i) {
    const fs::path p = src / ("album" + std::to_string(i % 40)) / ("IMG_" + std::to_string(i) + ".jpg");
    fs::create_directories(p.parent_path());
    std::string bytes(1024 + 64 * (i % 48), 'x');
    const std::string id = std::to_string(i);
    bytes.replace(0, id.size(), id);
    std::ofstream(p, std::ios::binary) << bytes;
  }
}

void BM_DedupRealRunBesidePastJournals(benchmark::State& state) {
  const int journals = static_cast<int>(state.range(0));
  const bool finished = state.range(1) != 0;
  const fs::path root = history_root(journals, finished);
  fs::remove_all(root);
  make_unique_tree(root / "src");
  kestrix::dedup::bench_history::make_history((root / "dst").string(), (root / "logs").string(),
                                              (root / "src").string(), journals, 130, finished);
  kestrix::dedup::DedupEngineOptions opt;
  opt.source_dirs = {(root / "src").string()};
  opt.dst_root = (root / "dst").string();
  opt.dry_run = false;
  opt.use_hash_cache = false;
  opt.private_log_dir = (root / "logs").string();
  double first_run = -1;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    kestrix::dedup::DedupEngine engine(opt);
    const kestrix::dedup::DedupMetrics m = engine.run();
    benchmark::DoNotOptimize(m.total_scanned);
    if (first_run < 0) first_run = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (m.exact_dups_count != 0) state.SkipWithError("the tree has duplicates");
  }
  state.counters["first_run_s"] = first_run;
  fs::remove_all(root);
}
BENCHMARK(BM_DedupRealRunBesidePastJournals)
    ->Args({0, 1})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);
// Journals without the mark: the one run that settles and marks them.
BENCHMARK(BM_DedupRealRunBesidePastJournals)->Args({1000, 0})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
