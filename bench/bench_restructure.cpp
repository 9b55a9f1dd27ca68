// The library restructuring of 10,000 photos from the year/month layout into year/month/place,
// with a catalog giving every date and place and a run manifest synced line by line, on a fresh
// tree each run (bench/restructure_vs_mv.sh times `mv -n` over the same pairs). Counters: the
// split of the time between the scan and plan, the moves with their journal lines, the catalog
// and the pruning.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "kestrix/curation/restructure/restructure_engine.hpp"
#include "kestrix/ingest/run_journal/run_manifest.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int FILES = 10000;
const char* const CITIES[] = {"Paris", "Lisbon", "Porto", "Rome", "Oslo", "Madrid", "Berlin", "Vienna"};

class BenchHost : public kestrix::restructure::RestructureHost {
 public:
  explicit BenchHost(std::string manifest) : manifest_(std::move(manifest)) {}
  std::string start_new_manifest(const std::string&) override { return manifest_; }
  void set_phase_manifest(const std::string&, const std::string&) override {}
  // Unused: manifest_entry below writes the bench's lines itself.
  kestrix::run_journal::RunJournal& journal() override { return journal_; }
  void manifest_entry(const std::string& src, const std::string& dst, const std::string& action,
                      const kestrix::run_journal::PlacedBytes& bytes) override {
    kestrix::run_journal::append_manifest_line(
        manifest_, std::nullopt,
        kestrix::run_journal::manifest_entry_line(kestrix::run_journal::manifest_time_now(), src, dst, action,
                                                  bytes.size(), bytes.sha256()));
    if (pairs) *pairs << src << '\t' << dst << '\n';
  }
  double pause_total_sec() override { return 0.0; }
  kestrix::restructure::LocalDateTime extract_date_robust(const std::string&) override { return {}; }
  std::string extract_location(const std::string&) override { return "General"; }
  kestrix::restructure::MoveResult safe_transfer_file(const std::string&, const std::string&) override {
    return {false, ""};
  }
  std::ofstream* pairs = nullptr;

 private:
  std::string manifest_;
  kestrix::run_journal::RunJournal journal_;
};

// The collection "Kestrix media" below `root`: 60 month folders of the year/month layout.
fs::path lay_out(const fs::path& root) {
  fs::remove_all(root);
  const fs::path coll = root / "Kestrix media";
  kestrix::SQLiteCatalogEngine engine((root / "Kestrix media_catalog.db").string());
  for (int i = 0; i < FILES; ++i) {
    const int year = 2015 + i % 5;
    const int month = 1 + (i / 5) % 12;
    const fs::path dir = coll / fmt::format("{}/{:02d}", year, month);
    if (i < 60) fs::create_directories(dir);
    const fs::path file = dir / fmt::format("IMG_{:05d}.jpg", i);
    std::ofstream(file, std::ios::binary) << "photo " << i;
    engine.register_processed("/src/" + std::to_string(i), 8, "", "", "photo",
                              fmt::format("{}-{:02d}-{:02d} 12:00:00", year, month, 1 + i % 28),
                              CITIES[(i / 7) % 8], file.string());
  }
  engine.close();
  return coll;
}

fs::path bench_root(const std::string& what) {
  const char* dir = std::getenv("KESTRIX_BENCH_DIR");
  return fs::path(dir != nullptr ? dir : fs::temp_directory_path().string()) /
         ("kestrix-bench-" + what + "-" + std::to_string(::getpid()));
}

void BM_RestructureToMonthAndPlace(benchmark::State& state) {
  if (const char* only = std::getenv("KESTRIX_BENCH_RESTRUCTURE_PAIRS")) {
    // For the mv reference: the fixture, and the pairs our run moves (relative to the collection).
    const fs::path work(only);
    lay_out(work / "fixture");
    const fs::path scratch = work / "scratch";
    fs::remove_all(scratch);
    fs::copy(work / "fixture", scratch, fs::copy_options::recursive);
    std::ofstream pairs(work / "pairs.tsv");
    BenchHost host((work / "scratch.jsonl").string());
    host.pairs = &pairs;
    kestrix::restructure::restructure_library_folders(host, (scratch / "Kestrix media").string(), 3);
    pairs.close();
    state.SkipWithError("fixture and pairs written only");
    for (auto _ : state) {
    }
    return;
  }
  const fs::path root = bench_root("restructure");
  kestrix::restructure::RestructureTimings sum;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path coll = lay_out(root);
    BenchHost host((root / "manifest.jsonl").string());
    kestrix::restructure::RestructureTimings t;
    kestrix::restructure::RestructureOptions options;
    options.timings = &t;
    ::sync();
    state.ResumeTiming();
    const auto r = kestrix::restructure::restructure_library_folders(host, coll.string(), 3, false, "", {}, {}, options);
    state.PauseTiming();
    if (r.moved != FILES || r.errors != 0) state.SkipWithError("the restructuring did not move every file");
    sum.scan_and_plan += t.scan_and_plan;
    sum.moves += t.moves;
    sum.catalog += t.catalog;
    sum.pruning += t.pruning;
    state.ResumeTiming();
  }
  fs::remove_all(root);
  const double n = static_cast<double>(state.iterations());
  state.counters["scan_plan_ms"] = sum.scan_and_plan * 1000 / n;
  state.counters["moves_ms"] = sum.moves * 1000 / n;
  state.counters["catalog_ms"] = sum.catalog * 1000 / n;
  state.counters["pruning_ms"] = sum.pruning * 1000 / n;
  state.SetItemsProcessed(state.iterations() * FILES);
}
BENCHMARK(BM_RestructureToMonthAndPlace)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
