// Nearest-city resolution: input checks, the search window, the cut-off, the retry while the
// built-in list is in use, each thread's remembered answer, and queries during a load.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "geo_fixture.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;
using namespace kestrix::test;
using G = GeoLocationEngine;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Runs `fn` on a thread of its own and returns its result.
template <typename Fn>
auto on_other_thread(Fn fn) {
  decltype(fn()) result{};
  std::thread t([&] { result = fn(); });
  t.join();
  return result;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

using ResolveCity = GeoTest;

TEST_F(ResolveCity, BadCoordinatesAnswerUnknownWithoutLoading) {
  const std::pair<double, double> bad[] = {
      {0.0, 0.0}, {-0.0, 0.0}, {0.0, -0.0}, {kNaN, 10.0}, {10.0, kNaN}, {kInf, 10.0}, {10.0, -kInf},
      {90.000001, 0.0}, {-90.5, 0.0}, {0.0, 180.0001}, {0.0, -181.0},
  };
  for (const auto& [lat, lon] : bad) EXPECT_EQ(G::resolve_city(lat, lon), "Unknown") << lat << "," << lon;
  EXPECT_FALSE(G::_loaded());
  EXPECT_EQ(G::_db_epoch(), 0);
}

TEST_F(ResolveCity, BoundsAreValidAndLoadTheGrid) {
  EXPECT_EQ(G::resolve_city(90.0, -180.0), "Unknown");  // valid, but no city near the pole
  EXPECT_TRUE(G::_loaded());
  G::reset_state_for_testing();
  SetUp();
  EXPECT_EQ(G::resolve_city(0.0, 0.001), "Unknown");  // not (0, 0): resolved like any position
  EXPECT_TRUE(G::_loaded());
}

TEST_F(ResolveCity, BuiltInListLabelsLoseTheirCountryCode) {
  EXPECT_EQ(G::resolve_city(-25.43, -49.27), "Curitiba - PR");
  EXPECT_EQ(G::resolve_city(25.79, -80.131), "Miami Beach - FL");
  EXPECT_EQ(G::resolve_city(41.9, 12.49), "Roma");
  EXPECT_EQ(G::resolve_city(-22.91, -43.17), "Rio de Janeiro - RJ");
  EXPECT_EQ(G::resolve_city(19.43, -99.13), "Cidade do Mexico - CMX");
  EXPECT_EQ(G::resolve_city(-30.0, -30.0), "Unknown");  // mid-ocean
  EXPECT_EQ(G::_db_epoch(), 1);
}

TEST_F(ResolveCity, NeighbourhoodLabelsBecomeTheirMainCity) {
  write_resource("cidades_gps.json", city_list_json({{-22.97, -43.18, "Copacabana", "BR", "21"},
                                                     {25.77, -80.22, "Little Havana", "US", "FL"}}));
  EXPECT_EQ(G::resolve_city(-22.97, -43.18), "Rio de Janeiro - RJ");
  EXPECT_EQ(G::resolve_city(25.77, -80.22), "Miami - FL");
}

TEST_F(ResolveCity, CutOffIsStrict) {
  write_resource("cidades_gps.json", city_list_json({{0.0, 10.0, "Edge"}}));
  EXPECT_EQ(G::resolve_city(0.85, 10.0), "Unknown");  // exactly 0.85 scaled degrees away
  EXPECT_EQ(G::resolve_city(-0.8499999, 10.0), "Edge");
}

TEST_F(ResolveCity, TiesGoToTheFirstEntryMet) {
  write_resource("cidades_gps.json", city_list_json({
                                         {11.0, 20.0, "North"},  // cell (11, 20), listed first
                                         {10.0, 20.0, "South"},  // cell (10, 20)
                                         {30.5, 40.0, "First"},  // both in cell (30, 40)
                                         {29.5, 40.0, "Second"},
                                     }));
  // From (10.5, 20) both are 0.5 away; the row of cell 10 is searched before the row of cell 11.
  EXPECT_EQ(G::resolve_city(10.5, 20.0), "South");
  // In one cell the stored order decides.
  EXPECT_EQ(G::resolve_city(30.0, 40.0), "First");
}

TEST_F(ResolveCity, OnlyTheThreeByThreeWindowIsSearched) {
  write_resource("cidades_gps.json", city_list_json({{60.0, 11.6, "Beyond"}, {0.5, -179.9, "West"}}));
  // 1.6 degrees of longitude at latitude 60 are 0.8 scaled degrees, but in cell (60, 12).
  EXPECT_EQ(G::resolve_city(60.0, 10.0), "Unknown");
  EXPECT_EQ(G::resolve_city(60.0, 10.6), "Beyond");
  // No wrap at the antimeridian.
  EXPECT_EQ(G::resolve_city(0.5, 179.9), "Unknown");
}

TEST_F(ResolveCity, LongitudeScaleHasAFloorNearThePoles) {
  // From (85, 10): A is 1 degree of longitude away (0.087 scaled by the cosine, 0.15 with the
  // floor), B is 0.12 degrees of latitude away. With the floor, B is nearer.
  write_resource("cidades_gps.json", city_list_json({{85.0, 11.0, "A"}, {85.12, 10.0, "B"}}));
  EXPECT_EQ(G::resolve_city(85.0, 10.0), "B");
}

TEST_F(ResolveCity, EachThreadReusesItsOwnLastAnswer) {
  write_resource("cidades_gps.json", city_list_json({{10.0, 20.0, "X"}, {10.02, 20.0, "Y"}}));
  EXPECT_EQ(G::resolve_city(10.009, 20.0), "X");
  // Within 0.01 degrees of the last answer: reused, though Y is nearer to this point.
  EXPECT_EQ(G::resolve_city(10.018, 20.0), "X");
  // Another thread searches afresh.
  EXPECT_EQ(on_other_thread([] { return G::resolve_city(10.018, 20.0); }), "Y");
  // An "Unknown" answer leaves the remembered answer in place.
  EXPECT_EQ(G::resolve_city(-30.0, -30.0), "Unknown");
  EXPECT_EQ(G::resolve_city(10.018, 20.0), "X");
  // Far enough away: a new search.
  EXPECT_EQ(G::resolve_city(10.0205, 20.0), "Y");
}

TEST_F(ResolveCity, AResetForgetsEveryThreadsAnswer) {
  write_resource("cidades_gps.json", city_list_json({{10.0, 20.0, "X"}}));
  EXPECT_EQ(G::resolve_city(10.0, 20.0), "X");
  G::reset_state_for_testing();
  SetUp();
  write_resource("cidades_gps.json", city_list_json({{10.0, 20.0, "Z"}}));
  EXPECT_EQ(G::resolve_city(10.0, 20.0), "Z");  // same epoch number (1), new state
}

TEST_F(ResolveCity, AFilePlacedLaterIsLoadedAtTheFirstCheckFifteenSecondsOn) {
  EXPECT_EQ(G::resolve_city(-25.43, -49.27), "Curitiba - PR");  // loads the built-in list
  EXPECT_EQ(G::_db_epoch(), 1);
  EXPECT_EQ(G::_last_file_retry_ts(), 0.0);
  EXPECT_EQ(G::resolve_city(-25.43, -49.27), "Curitiba - PR");  // first check: no file
  EXPECT_EQ(G::_last_file_retry_ts(), 1000.0);

  write_resource("cidades_gps.json", city_list_json({{-25.43, -49.27, "Arquivo", "BR", "18"}}));
  clock_.advance(14.9);
  EXPECT_EQ(G::resolve_city(-25.43, -49.27), "Curitiba - PR");  // too early: not looked for
  EXPECT_EQ(G::_db_epoch(), 1);
  EXPECT_FALSE(G::_loaded_from_file());

  clock_.advance(0.1);
  // The same point: the remembered answer belongs to the replaced grid and is not used.
  EXPECT_EQ(G::resolve_city(-25.43, -49.27), "Arquivo - PR");
  EXPECT_EQ(G::_db_epoch(), 2);
  EXPECT_TRUE(G::_loaded_from_file());
  EXPECT_EQ(G::_last_file_retry_ts(), 1015.0);
  EXPECT_EQ(G::resolve_city(41.9, 12.49), "Unknown");  // no built-in city is left

  clock_.advance(100.0);
  EXPECT_EQ(G::resolve_city(-25.43, -49.27), "Arquivo - PR");
  EXPECT_EQ(G::_last_file_retry_ts(), 1015.0);  // a file grid is never looked for again
}

TEST_F(ResolveCity, ABrokenFileIsRetriedEveryFifteenSecondsWithItsLine) {
  EXPECT_EQ(G::resolve_city(-25.43, -49.27), "Curitiba - PR");
  write_resource("cidades_gps.json", "[{\"lat\": 1,");
  const std::string line = "[GEODB PARSE ERROR] Failed parsing 'cidades_gps.json': ";
  CaptureStderr err;
  EXPECT_EQ(G::resolve_city(-25.43, -49.27), "Curitiba - PR");  // check at 1000
  clock_.advance(5.0);
  EXPECT_EQ(G::resolve_city(-25.50, -49.27), "Curitiba - PR");  // no check
  clock_.advance(10.0);
  EXPECT_EQ(G::resolve_city(-25.43, -49.27), "Curitiba - PR");  // check at 1015
  clock_.advance(15.0);
  EXPECT_EQ(G::resolve_city(-25.43, -49.27), "Curitiba - PR");  // check at 1030
  const std::string text = err.text();
  EXPECT_EQ(count_of(text, line), 3u) << text;
  EXPECT_EQ(count_of(text, "\n"), 3u) << text;
  EXPECT_EQ(G::_db_epoch(), 1);
  EXPECT_FALSE(G::_loaded_from_file());
}

TEST_F(ResolveCity, ThreadsResolvingDuringALoadWaitForIt) {
  // A large list: 150,000 cities on a lattice, each labelled by its index.
  std::vector<CityRecord> cities;
  constexpr int kRows = 300, kCols = 500;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      cities.push_back({-60.0 + r * 0.4, -170.0 + c * 0.68, "C" + std::to_string(r * kCols + c)});
    }
  }
  write_resource("cidades_gps.json", city_list_json(cities));

  constexpr int kThreads = 16, kQueries = 400;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0}, unknown{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (int q = 0; q < kQueries; ++q) {
        const int index = (t * 9973 + q * 7919) % (kRows * kCols);
        const auto& city = cities[static_cast<std::size_t>(index)];
        const std::string label = G::resolve_city(city.lat, city.lon);
        if (label == "Unknown") ++unknown;
        if (label != city.city) ++wrong;
      }
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  G::init_database_async();
  go = true;
  for (auto& th : threads) th.join();
  G::join_loader_threads();
  EXPECT_EQ(unknown.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(G::_loaded_from_file());
  EXPECT_EQ(G::_db_epoch(), 1);  // one load, whichever thread did it
  EXPECT_EQ(G::_grid()->entry_count(), cities.size());
}

// The list converted at build time from the packaged GeoNames data.
class GeneratedCityList : public GeoTest {
 protected:
  void SetUp() override {
    GeoTest::SetUp();
    const std::filesystem::path list = KESTRIX_CITY_LIST_PATH;
    if (!std::filesystem::exists(list)) GTEST_SKIP() << "no generated city list at " << list;
    ResourceLocations where;
    where.root_dir = list.parent_path().string();
    where.argv0 = (program_dir() / "kestrix").string();
    where.cwd = dir_.str();
    G::set_resource_locations_for_testing(where);
  }
};

TEST_F(GeneratedCityList, ResolvesPlacesOfTheWorld) {
  EXPECT_EQ(G::resolve_city(0.0, 0.0), "Unknown");
  EXPECT_EQ(G::resolve_city(-0.0, 0.0), "Unknown");
  EXPECT_FALSE(G::_loaded());  // nothing loaded for them

  CaptureStderr err;
  EXPECT_EQ(G::resolve_city(-25.43, -49.27), "Curitiba - PR");
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(G::_loaded_from_file());
  EXPECT_GT(G::_grid()->entry_count(), 100000u);
  EXPECT_EQ(G::resolve_city(-23.5475, -46.63611), "São Paulo - SP");  // accents kept
  EXPECT_EQ(G::resolve_city(-30.0, -30.0), "Unknown");              // mid-ocean
  EXPECT_EQ(G::resolve_city(41.89193, 12.51133), "Rome - LAZ");   // region number translated
  EXPECT_EQ(G::resolve_city(38.72509, -9.1498), "Lisbon - LIS");
  EXPECT_EQ(G::resolve_city(42.35843, -71.05977), "Boston - MA");
}
