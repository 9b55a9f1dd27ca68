// Registering the files of a large ingest in a collection catalog, against the sqlite3 tool
// writing the same rows in one transaction on the same schema and pragmas.
//
//   BM_CatalogRegisterProcessed  100,000 register_processed calls (COMPLETED, distinct rows) into a
//                                new catalog file, then close; commits every 50 rows as the
//                                engine does.
//   BM_CatalogSqlite3Cli         the sqlite3 tool reading a script of the same rows as INSERT OR
//                                REPLACE between one BEGIN and COMMIT (the script is written
//                                before the clock starts).
//
// KESTRIX_BENCH_CATALOG_ROWS changes the row count. KESTRIX_BENCH_CATALOG_SCRIPT names a file to
// which the sqlite3 case writes its script and keeps it (bench/catalog_vs_sqlite3.sh uses it to
// measure the tool's peak memory on its own).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrix/catalog/catalog_schema.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/platform/spawn.hpp"

namespace {

namespace fs = std::filesystem;

struct Row {
  std::string file_path;
  std::int64_t file_size;
  std::string sha256, prehash, media_type, capture_date, location, final_dst, camera_model;
};

std::size_t row_count() {
  if (const char* n = std::getenv("KESTRIX_BENCH_CATALOG_ROWS"); n != nullptr && *n != '\0') {
    return std::strtoull(n, nullptr, 10);
  }
  return 100000;
}

std::string hex(std::uint64_t& state, std::size_t digits) {
  static const char* HEX = "0123456789abcdef";
  std::string out;
  out.reserve(digits);
  while (out.size() < digits) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (int i = 0; i < 16 && out.size() < digits; ++i) out.push_back(HEX[(state >> (i * 4)) & 0xF]);
  }
  return out;
}

// Distinct rows shaped like a photo ingest: the files of camera folders in their order, taken
// about every half hour over several years, filed in the dated library tree; random content
// hashes and sizes; places and cameras that change from trip to trip.
const std::vector<Row>& rows() {
  static const std::vector<Row> made = [] {
    static const char* places[] = {"FR - Paris - IDF", "PT - Lisbon - 11", "General", "BR - Sao Paulo - SP",
                                   "US - Denver - CO", "JP - Kyoto - 26", "General"};
    static const char* cameras[] = {"Canon EOS 80D", "iPhone 13 Pro", "SM-G991B", "", "NIKON D750"};
    static const char* exts[] = {".jpg", ".heic", ".jpg", ".mp4", ".jpg", ".png"};
    std::vector<Row> out;
    const std::size_t n = row_count();
    out.reserve(n);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const std::time_t start = 1262304000;  // 2010-01-01 00:00:00 UTC
    for (std::size_t i = 0; i < n; ++i) {
      const std::time_t taken = start + static_cast<std::time_t>(i) * 1811;
      std::tm tm{};
      gmtime_r(&taken, &tm);
      char date[32];
      std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
      char tree[16];
      std::strftime(tree, sizeof tree, "%Y/%m", &tm);
      const char* ext = exts[(i * 5 + i / 7) % 6];
      char src[128];
      std::snprintf(src, sizeof src, "/home/ana/Pictures/DCIM/%03zuCANON/IMG_%06zu%s", 100 + i / 2000, i, ext);
      char dst[192];
      std::snprintf(dst, sizeof dst, "/srv/media/Kestrix Photos/%s/%s_%s%s", tree, stamp, "photo", ext);
      const std::int64_t size = 400000 + static_cast<std::int64_t>(std::stoull(hex(state, 8), nullptr, 16) % 9000000);
      out.push_back({src, size, hex(state, 64), hex(state, 32), ext, date, places[(i / 300) % 7], dst,
                     cameras[(i / 1000) % 5]});
    }
    return out;
  }();
  return made;
}

fs::path fresh_folder() {
  std::string tmpl = (fs::temp_directory_path() / "kestrix-bench-catalog-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// SQL text literal: single quotes doubled.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

void write_script(const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  namespace sql = kestrix::catalog;
  out << sql::SQL_PRAGMA_WAL << "\n" << sql::SQL_PRAGMA_SYNCHRONOUS << "\n" << sql::SQL_PRAGMA_BUSY_TIMEOUT << "\n"
      << sql::SQL_PRAGMA_WAL_AUTOCHECKPOINT << "\n";
  out << sql::SQL_CREATE_TABLE << "\n" << sql::SQL_ADD_CAMERA_MODEL << "\n";
  for (const char* index : sql::SQL_CREATE_INDEXES) out << index << "\n";
  out << "BEGIN;\n";
  for (const Row& r : rows()) {
    out << "INSERT OR REPLACE INTO catalog (file_path, file_size, sha256, prehash, media_type, capture_date, "
           "location, final_dst, status, camera_model) VALUES ("
        << quoted(r.file_path) << ", " << r.file_size << ", " << quoted(r.sha256) << ", " << quoted(r.prehash) << ", "
        << quoted(r.media_type) << ", " << quoted(r.capture_date) << ", " << quoted(r.location) << ", "
        << quoted(r.final_dst) << ", 'COMPLETED', " << quoted(r.camera_model) << ");\n";
  }
  out << "COMMIT;\n";
  if (!out) throw std::runtime_error("cannot write the sqlite3 script");
}

void BM_CatalogRegisterProcessed(benchmark::State& state) {
  const auto& data = rows();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = fresh_folder();
    state.ResumeTiming();
    {
      kestrix::SQLiteCatalogEngine engine((folder / "Kestrix Photos_catalog.db").string());
      for (const Row& r : data) {
        engine.register_processed(r.file_path, r.file_size, r.sha256, r.prehash, r.media_type, r.capture_date,
                                  r.location, r.final_dst, "COMPLETED", r.camera_model);
      }
      engine.close();
    }
    state.PauseTiming();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CatalogRegisterProcessed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CatalogSqlite3Cli(benchmark::State& state) {
  const auto& data = rows();
  const fs::path script_folder = fresh_folder();
  const char* keep = std::getenv("KESTRIX_BENCH_CATALOG_SCRIPT");
  const fs::path script = (keep != nullptr && *keep != '\0') ? fs::path(keep) : script_folder / "rows.sql";
  write_script(script);
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = fresh_folder();
    const std::string db = (folder / "Kestrix Photos_catalog.db").string();
    state.ResumeTiming();
    const kestrix::platform::RunResult r = kestrix::platform::run({"sqlite3", db, ".read '" + script.string() + "'"});
    state.PauseTiming();
    if (!r.status || !r.status->success()) {
      state.SkipWithError(("sqlite3 failed: " + r.err).c_str());
    }
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  fs::remove_all(script_folder);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CatalogSqlite3Cli)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
