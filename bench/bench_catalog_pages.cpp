// The page builders of the collection report and the cinema catalog: a page is assembled whole in
// memory, so its cost grows with the rows. The cinema case sorts, audits and renders N entries
// and writes the catalog CSV; the report case renders the page of full-size figures.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/reports/cinema_catalog.hpp"
#include "kestrix/reports/collection_report.hpp"

namespace {

using namespace kestrix;

// Entries follow a fixed pattern, so each run gets the same input: i divisible by 3 gives a movie
// with a title of its own, the rest are series spread over "Show & Co 0" to "Show & Co 49". Movies
// and shows alternate, which leaves real work for the sort.
std::vector<CinemaCatalogEntry> make_entries(std::int64_t n) {
  std::vector<CinemaCatalogEntry> es;
  es.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    CinemaCatalogEntry e;
    const bool series = i % 3 != 0;
    e.title = series ? "Show & Co " + std::to_string(i % 50) : "Movie <" + std::to_string(i) + ">";
    e.year = "2010";
    e.kind = series ? "Series" : "Movie";
    // For i = 5 the season is 1 + 5 % 4 = 2 and the episode 1 + 35 % 30 = 6. Title, season and
    // episode together repeat every 300 entries, so larger inputs hold identical series rows.
    e.season_ep = series ? cinema_catalog::episode_text("series", false, 1 + i % 4, 1 + (i * 7) % 30, 0) : "\u2014";
    e.res = "1080p";
    e.audio = "Original";
    e.source = "Clean";
    e.duration = "1:45:03";
    e.size_str = "1.37 GB";
    e.subtitles = "en, pt-BR";
    // The comma and the quotes force CSV quoting, as the &, < and > in the titles are markup
    // characters in HTML.
    e.rel_path = "Series/Show/Season 01/Show S01E01 - a, \"quoted\" name.mkv";
    es.push_back(std::move(e));
  }
  return es;
}

void BM_CinemaCatalogPageAndCsv(benchmark::State& state) {
  const auto base = make_entries(state.range(0));
  const auto dir = std::filesystem::temp_directory_path() / "kestrix_bench_cinema_pages";
  std::filesystem::create_directories(dir);
  for (auto _ : state) {
    // The sort works in place, so each pass needs its own unsorted copy; without it, later passes
    // would sort a list already in order. The copy is part of the measured time.
    auto es = base;
    cinema_catalog::sort_entries(es);
    std::vector<std::vector<CsvCell>> rows;
    rows.reserve(es.size());
    // Rows are taken after the sort, so the CSV has the same order as the sorted entries.
    for (const auto& e : es)
      rows.push_back({e.title, e.year, e.kind, e.season_ep, e.res, e.audio, e.source, e.duration, e.size_str,
                      e.subtitles, e.rel_path});
    BaseMediaCatalogEngine::_write_csv_atomic((dir / "c.csv").string(), cinema_catalog::csv_header(), rows);
    std::string page = cinema_catalog::render_page(es, "Kestrix Movies");
    benchmark::DoNotOptimize(page.data());
  }
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CinemaCatalogPageAndCsv)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The figures are filled in by hand before the loop, so no catalog is queried within the measured
// time. The lists have fixed lengths, such as 46 years (1990 to 2035), which is why the case takes
// no size argument.
void BM_CollectionReportPage(benchmark::State& state) {
  CatalogSummaryMetrics m;
  m.total_files = 123456;
  m.total_bytes = 987654321012;
  for (int y = 1990; y < 2036; ++y) m.years_distribution.emplace_back(std::to_string(y), y * 3);
  for (int i = 0; i < 15; ++i) m.top_locations.emplace_back("Place " + std::to_string(i), 100 - i);
  m.detected_trips = std::vector<CatalogTripEntry>(15, CatalogTripEntry{"2020-01-01", "2020-01-03", "Porto", 12});
  m.detected_events = std::vector<CatalogEventEntry>(12, CatalogEventEntry{"2021-05-05", 40});
  m.after_breakdown = MediaBreakdown{};
  BeforeStats b;
  b.total_files = 200000;
  b.total_bytes = 1987654321012;
  for (auto _ : state) {
    std::string page = HTMLReportEngine::render_report_page(m, "Family", true, "English", b);
    benchmark::DoNotOptimize(page.data());
  }
}
BENCHMARK(BM_CollectionReportPage)->Unit(benchmark::kMicrosecond);

}  // namespace
