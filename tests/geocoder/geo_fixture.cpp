/*
 * Writes city lists as JSON and gives each test a geocoder that starts empty. SetUp clears the
 * engine's static state, then points its file search at the test's temporary folders and its time
 * at the fixture's clock; TearDown clears the state again so nothing reaches the next test.
 */
#include "geo_fixture.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace kestrix::test {

std::string city_list_json(const std::vector<CityRecord>& cities) {
  std::string out = "[\n";
  for (std::size_t i = 0; i < cities.size(); ++i) {
    const auto& c = cities[i];
    nlohmann::ordered_json r;
    r["lat"] = c.lat;
    r["lon"] = c.lon;
    r["city"] = c.city;
    // An empty country or uf leaves its key out, so tests can cover records without it.
    if (!c.country.empty()) r["country"] = c.country;
    if (!c.uf.empty()) r["uf"] = c.uf;
    out += r.dump();
    out += i + 1 < cities.size() ? ",\n" : "\n";
  }
  return out + "]\n";
}

void GeoTest::SetUp() {
  GeoLocationEngine::reset_state_for_testing();
  std::filesystem::create_directories(resources());
  std::filesystem::create_directories(program_dir());
  ResourceLocations where;
  where.root_dir = resources().string();
  where.argv0 = (program_dir() / "kestrix").string();
  where.cwd = dir_.str();
  GeoLocationEngine::set_resource_locations_for_testing(where);
  GeoLocationEngine::set_clock_for_testing(&clock_);
}

void GeoTest::TearDown() { GeoLocationEngine::reset_state_for_testing(); }

void GeoTest::write_resource(const std::string& name, const std::string& bytes) const {
  write_file(resources() / name, bytes);
}

}  // namespace kestrix::test
