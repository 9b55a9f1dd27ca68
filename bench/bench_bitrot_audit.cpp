// The bit-rot audit (engine and report, no window) over a generated collection of about 2,000
// files from 64 KiB to 32 MiB (1,000 of 64 KiB, 500 of 128 KiB, ... 2 of 32 MiB: about 640 MiB),
// each with its catalog row and SHA-256. The collection lives in $KESTRIX_BITROT_BENCH_DIR
// (generated there when it holds no catalog yet, and kept), else in a temporary folder removed at
// the end. bench/bitrot_vs_sha256sum.sh runs it beside sha256sum over the same files.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrix/curation/integrity_audit/bitrot_audit.hpp"
#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"

namespace {

namespace fs = std::filesystem;

struct BenchCollection {
  fs::path root;
  bool owned = false;
  std::string db;
  fs::path coll;

  BenchCollection() {
    const char* given = std::getenv("KESTRIX_BITROT_BENCH_DIR");
    if (given != nullptr && *given != '\0') {
      root = given;
    } else {
      root = fs::temp_directory_path() / ("kestrix-bench-bitrot-" + std::to_string(::getpid()));
      owned = true;
    }
    coll = root / "Kestrix media";
    db = kestrix::CatalogLocator::get_catalog_db_path(root.string(), "Kestrix media");
    if (!fs::exists(db)) generate();
  }
  ~BenchCollection() {
    std::error_code ec;
    if (owned) fs::remove_all(root, ec);
  }

  void generate() {
    fs::create_directories(coll);
    kestrix::SQLiteCatalogEngine engine(db);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::string block(1048576, '\0');
    int index = 0;
    for (int level = 0, count = 1000; level < 10; ++level, count /= 2) {
      const std::size_t size = std::size_t{65536} << level;
      for (int i = 0; i < count; ++i, ++index) {
        const fs::path p = coll / std::to_string(2000 + level) / ("IMG_" + std::to_string(index) + ".jpg");
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        for (std::size_t done = 0; done < size; done += block.size()) {
          const std::size_t n = std::min(block.size(), size - done);
          for (std::size_t k = 0; k + 8 <= n; k += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(block.data() + k, &state, 8);
          }
          out.write(block.data(), static_cast<std::streamsize>(n));
        }
        out.close();
        engine.register_processed("/src/" + std::to_string(index), static_cast<std::int64_t>(size),
                                  kestrix::calc_sha256(p.string()), "pre", "photo", "2020", "General", p.string());
      }
    }
    engine.close();
  }
};

void BM_BitrotAuditCollection(benchmark::State& state) {
  static BenchCollection collection;
  kestrix::integrity_audit::BitrotAuditRequest request;
  request.db_candidate = collection.db;
  request.coll_dir = collection.coll.string();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const auto result = kestrix::integrity_audit::run_bitrot_audit(request);
    if (!result.error.empty() || result.res.verified_ok != result.res.total_checked) {
      state.SkipWithError("the audit did not verify every file");
      break;
    }
    bytes = result.res.verified_bytes;
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["files"] = 1998;
}
BENCHMARK(BM_BitrotAuditCollection)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
