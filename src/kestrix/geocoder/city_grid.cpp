#include "kestrix/geocoder/city_grid.hpp"

#include <cmath>
#include <limits>

namespace kestrix {

std::int64_t grid_coordinate(double degrees) {
  // nearbyint rounds in the current rounding mode, which is round-to-nearest-even by default;
  // std::round would send halves away from zero.
  const double r = std::nearbyint(degrees);
  constexpr double two_63 = 9223372036854775808.0;
  if (r >= two_63) return std::numeric_limits<std::int64_t>::max();
  if (r < -two_63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

GridKey grid_key(double lat, double lon) { return GridKey{grid_coordinate(lat), grid_coordinate(lon)}; }

std::size_t GridKeyHash::operator()(const GridKey& k) const noexcept {
  // Mixes both coordinates (splitmix64 finaliser) so neighbouring cells spread over the buckets.
  std::uint64_t x = static_cast<std::uint64_t>(k.lat) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(k.lon);
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return static_cast<std::size_t>(x);
}

void CityGrid::add(double lat, double lon, std::string label) {
  cells_[grid_key(lat, lon)].push_back(CityEntry{lat, lon, std::move(label)});
  ++entries_;
}

const std::vector<CityEntry>* CityGrid::cell(const GridKey& key) const {
  auto it = cells_.find(key);
  return it == cells_.end() ? nullptr : &it->second;
}

}  // namespace kestrix
