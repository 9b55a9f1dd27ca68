// The curator's catalog work on a 100,000-row catalog it writes (25 years, 300 places, 40
// cameras, four kinds; the newest 5,000 rows point at empty files it makes, the others at paths
// that do not exist): the catalog-wide facet lists (engine opened and closed each time, as the
// window does), the library query with a year and a kind (existence tests included), and the
// facet step over a view of those 5,000 files (every row read, the view's rows kept by path key,
// then each item's year, place and camera). Beside each: `sqlite3 -batch` running the same
// SQL with the values written in, output to /dev/null, on the same file, warm cache (process
// start included).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include <SQLiteCpp/SQLiteCpp.h>

#include "kestrix/catalog/catalog_queries.hpp"
#include "kestrix/catalog/catalog_schema.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/curator/curator_views/curator_view_sources.hpp"

namespace fs = std::filesystem;
using namespace kestrix;

namespace {

constexpr int ROWS = 100000;
constexpr int EXISTING = 5000;

struct CuratorCatalog {
  fs::path dir;
  std::string db;
  CuratorViewFolders folders;
  CuratorFacetChoices library_choice;
  std::vector<std::string> view_items;  // the files of the newest rows, as a view would list them

  CuratorCatalog() {
    dir = fs::temp_directory_path() / ("kestrix-bench-curator-views-" + std::to_string(::getpid()));
    fs::create_directories(dir / "Kestrix media");
    db = (dir / "Kestrix media_catalog.db").string();
    {
      SQLiteCatalogEngine schema(db);
      schema.close();
    }
    static const char* kinds[] = {".jpg", ".mov", ".flac", ".pdf"};
    SQLite::Database conn(db, SQLite::OPEN_READWRITE);
    SQLite::Transaction tx(conn);
    SQLite::Statement ins(conn,
                          "INSERT INTO catalog (file_path, file_size, sha256, prehash, media_type, capture_date, "
                          "location, final_dst, status, camera_model) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'COMPLETED', ?)");
    const std::time_t start = 946684800;  // 2000-01-01
    const double step = 25.0 * 365.25 * 86400.0 / ROWS;
    for (int i = 0; i < ROWS; ++i) {
      const std::time_t t = start + static_cast<std::time_t>(i * step);
      std::tm tm{};
      gmtime_r(&t, &tm);
      char when[32];
      std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
      const std::string ext = kinds[i % 4];
      const fs::path dst = dir / "Kestrix media" / std::to_string(tm.tm_year + 1900) /
                           ("item_" + std::to_string(i) + ext);
      if (i >= ROWS - EXISTING) {
        fs::create_directories(dst.parent_path());
        std::ofstream(dst).flush();
        view_items.push_back(dst.string());
      }
      ins.bind(1, "/src/item_" + std::to_string(i) + ext);
      ins.bind(2, static_cast<std::int64_t>(1000 + i));
      ins.bind(3, "h" + std::to_string(i));
      ins.bind(4, "p" + std::to_string(i));
      ins.bind(5, ext);
      ins.bind(6, when);
      ins.bind(7, "Place_" + std::to_string(i % 300));
      ins.bind(8, dst.string());
      ins.bind(9, "Camera " + std::to_string(i % 40));
      ins.exec();
      ins.reset();
    }
    tx.commit();
    folders.dst_root = dir.string();
    folders.exts = {".jpg", ".mov", ".flac"};
    folders.cwd = "/";
    library_choice.year = "2024";
    library_choice.kind = "image";
  }
  ~CuratorCatalog() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

CuratorCatalog& catalog() {
  static CuratorCatalog c;
  return c;
}

std::string sql_literal(const catalog::SqlValue& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  std::string out = "'";
  for (char ch : std::get<std::string>(v)) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out + "'";
}

// The library query's statement with its values written in.
std::string library_sql() {
  FacetedQueryFilters f;
  f.year = catalog().library_choice.year;
  f.media_kind = catalog().library_choice.kind;
  const catalog::FacetedQuery q = catalog::build_faceted_query(f);
  std::string out;
  std::size_t next = 0;
  for (char ch : q.sql) {
    if (ch == '?' && next < q.values.size()) {
      out += sql_literal(q.values[next++]);
    } else {
      out += ch;
    }
  }
  return out;
}

void run_sqlite3(benchmark::State& state, const std::string& sql) {
  const fs::path script = catalog().dir / "bench.sql";
  std::ofstream(script) << sql << "\n";
  const std::string cmd = "sqlite3 -batch '" + catalog().db + "' < '" + script.string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sqlite3 failed");
  }
}

void BM_CuratorCatalogFacets(benchmark::State& state) {
  const std::string db = catalog().db;
  std::size_t n = 0;
  for (auto _ : state) n = curator_load_catalog_facets(db, false).locations.size();
  state.counters["locations"] = static_cast<double>(n);
}
BENCHMARK(BM_CuratorCatalogFacets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite3CatalogFacets(benchmark::State& state) {
  catalog();
  run_sqlite3(state, std::string(catalog::SQL_FACET_YEARS) + "\n" + catalog::SQL_FACET_LOCATIONS + "\n" +
                         catalog::SQL_FACET_CAMERAS);
}
BENCHMARK(BM_Sqlite3CatalogFacets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CuratorLibraryQuery(benchmark::State& state) {
  CuratorCatalog& c = catalog();
  std::size_t n = 0;
  for (auto _ : state) n = curator_library_items(c.folders, c.db, c.library_choice).size();
  state.counters["items"] = static_cast<double>(n);
}
BENCHMARK(BM_CuratorLibraryQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite3LibraryQuery(benchmark::State& state) {
  catalog();
  run_sqlite3(state, library_sql());
}
BENCHMARK(BM_Sqlite3LibraryQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CuratorFacetKeyMap(benchmark::State& state) {
  const std::string db = catalog().db;
  const std::vector<std::string>& items = catalog().view_items;
  for (auto _ : state) benchmark::DoNotOptimize(curator_view_facets(items, db, "/"));
  state.counters["items"] = static_cast<double>(items.size());
}
BENCHMARK(BM_CuratorFacetKeyMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite3FacetKeyMap(benchmark::State& state) {
  catalog();
  run_sqlite3(state, "SELECT final_dst, capture_date, location, camera_model FROM catalog WHERE final_dst IS NOT NULL;");
}
BENCHMARK(BM_Sqlite3FacetKeyMap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
