// The end-of-run figures of a large collection: get_summary_metrics (no destination root) on a
// 500,000-row catalog file, against the sqlite3 tool running the same eleven statements on the
// same file.
//
//   BM_CatalogSummaryMetrics           get_summary_metrics on an open engine.
//   BM_CatalogSummaryMetricsOpenClose  opening an engine on the file, get_summary_metrics, close
//                                      (what the report refresh does).
//   BM_CatalogMetricsSqlite3Cli        the sqlite3 tool started on the file with the eleven
//                                      statements (tool start and open included).
//
// The catalog is built once per process before the clock starts: rows shaped like a long photo
// library (mostly library rows, the other statuses mixed in, a capture every ~15 minutes over
// 14 years, places that change every few hundred rows, placeless days, several media types).
// KESTRIX_BENCH_METRICS_ROWS changes the row count. KESTRIX_BENCH_METRICS_DB names the catalog
// file (built when missing, kept afterwards); KESTRIX_BENCH_METRICS_SQL names a file that receives
// the eleven statements (bench/catalog_metrics_vs_sqlite3.sh uses both to measure each side's
// peak memory on its own).

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "kestrix/catalog/catalog_schema.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/platform/spawn.hpp"

namespace {

namespace fs = std::filesystem;

std::size_t row_count() {
  if (const char* n = std::getenv("KESTRIX_BENCH_METRICS_ROWS"); n != nullptr && *n != '\0') {
    return std::strtoull(n, nullptr, 10);
  }
  return 500000;
}

void build_catalog(const std::string& path) {
  // The engine lays out the file (schema, indexes, pragmas); the rows go in one transaction.
  { kestrix::SQLiteCatalogEngine(path).close(); }
  static const char* places[] = {"FR - Paris - IDF", "PT - Lisbon - 11",   "General",        "BR - Sao Paulo - SP",
                                 "US - Denver - CO", "JP - Kyoto - 26",    "Unknown",        "IT - Rome - 62",
                                 "DE - Berlin - 16", "ES - Madrid - 29",   "Cinema",         "NO - Oslo - 12",
                                 "Restored",         "GB - London - ENG",  "CA - Toronto - ON", "AU - Sydney - NSW",
                                 "General",          "MX - Oaxaca - OAX",  "Audio",          "IS - Reykjavik - 1"};
  static const char* types[] = {".jpg", ".heic", ".jpg", ".mp4", ".JPG ", ".png", ".mov", ".m4a", ".pdf", ".jpg", ".dng"};
  static const char* statuses[] = {"COMPLETED", "COMPLETED", "COMPLETED", "COMPLETED", "COMPLETED",
                                   "COMPLETED", "COMPLETED", "COMPLETED", "COMPLETED", "COMPLETED",
                                   "COMPLETED", "COMPLETED", "DUPLICATE", "HYGIENE",   "COMPLETED",
                                   "DOCUMENT",  "COMPLETED", "MESSENGER", "COMPLETED", "SIMILARITY_DISCARD"};
  SQLite::Database db(path, SQLite::OPEN_READWRITE);
  SQLite::Transaction tx(db);
  SQLite::Statement ins(db, kestrix::catalog::SQL_INSERT_OR_REPLACE);
  const std::size_t n = row_count();
  const std::time_t start = 1262304000;  // 2010-01-01 00:00:00 UTC
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < n; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const std::time_t taken = start + static_cast<std::time_t>(i) * 887;
    std::tm tm{};
    gmtime_r(&taken, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
    char src[96];
    std::snprintf(src, sizeof src, "/home/ana/Pictures/DCIM/%03zuCANON/IMG_%07zu.jpg", 100 + i / 2000, i);
    char dst[128];
    std::snprintf(dst, sizeof dst, "/srv/media/Kestrix Photos/%04d/%02d/IMG_%07zu.jpg", tm.tm_year + 1900,
                  tm.tm_mon + 1, i);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(state));
    ins.reset();
    ins.clearBindings();
    ins.bind(1, src);
    ins.bind(2, static_cast<std::int64_t>(400000 + state % 9000000));
    ins.bind(3, std::string(hash) + hash + hash + hash);
    ins.bind(4, std::string(hash) + hash);
    if (i % 997 == 0) {
      ins.bind(5);
    } else {
      ins.bind(5, types[(i * 5 + i / 7) % 11]);
    }
    if (i % 4099 == 0) {
      ins.bind(6);
    } else {
      ins.bind(6, date);
    }
    ins.bind(7, places[(i / 300 + (i / 13) % 2) % 20]);
    ins.bind(8, dst);
    ins.bind(9, statuses[state % 20]);
    ins.bind(10, "Canon EOS 80D");
    ins.exec();
  }
  tx.commit();
}

fs::path fresh_folder() {
  std::string tmpl = (fs::temp_directory_path() / "kestrix-bench-metrics-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// The catalog file of this process, built on first use; removed at exit unless it was named.
const std::string& catalog_file() {
  struct Holder {
    fs::path folder;
    std::string path;
    Holder() {
      const char* named = std::getenv("KESTRIX_BENCH_METRICS_DB");
      if (named != nullptr && *named != '\0') {
        path = named;
        if (!fs::exists(path)) build_catalog(path);
      } else {
        folder = fresh_folder();
        path = (folder / "Kestrix Photos_catalog.db").string();
        build_catalog(path);
      }
    }
    ~Holder() {
      std::error_code ec;
      if (!folder.empty()) fs::remove_all(folder, ec);
    }
  };
  static const Holder holder;
  return holder.path;
}

std::string statements_script() {
  std::string script;
  for (const char* sql : kestrix::catalog::SQL_METRICS_STATEMENTS) script.append(sql).append("\n");
  return script;
}

void BM_CatalogSummaryMetrics(benchmark::State& state) {
  kestrix::SQLiteCatalogEngine engine(catalog_file());
  std::int64_t total = 0;
  for (auto _ : state) {
    const kestrix::CatalogSummaryMetrics m = engine.get_summary_metrics();
    total = m.total_files;
    benchmark::DoNotOptimize(total);
  }
  engine.close();
  state.counters["library_rows"] = static_cast<double>(total);
}
BENCHMARK(BM_CatalogSummaryMetrics)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_CatalogSummaryMetricsOpenClose(benchmark::State& state) {
  const std::string& path = catalog_file();
  for (auto _ : state) {
    kestrix::SQLiteCatalogEngine engine(path);
    benchmark::DoNotOptimize(engine.get_summary_metrics().total_files);
    engine.close();
  }
}
BENCHMARK(BM_CatalogSummaryMetricsOpenClose)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_CatalogMetricsSqlite3Cli(benchmark::State& state) {
  const std::string& path = catalog_file();
  const std::string script = statements_script();
  if (const char* keep = std::getenv("KESTRIX_BENCH_METRICS_SQL"); keep != nullptr && *keep != '\0') {
    std::ofstream(keep, std::ios::binary | std::ios::trunc) << script;
  }
  for (auto _ : state) {
    const kestrix::platform::RunResult r = kestrix::platform::run({"sqlite3", path, script});
    if (!r.status || !r.status->success()) {
      state.SkipWithError(("sqlite3 failed: " + r.err).c_str());
      break;
    }
  }
}
BENCHMARK(BM_CatalogMetricsSqlite3Cli)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
