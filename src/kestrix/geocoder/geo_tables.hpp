#pragma once
// The geocoder's constant tables: region codes by country, neighbourhoods folded into their main
// city, and the built-in list of cities used when no city list file is available. Built once on
// first use and only read afterwards (safe from any thread).

#include <functional>
#include <map>
#include <span>
#include <string>
#include <unordered_map>

namespace kestrix::geocoder {

// Upper-case two-letter country code -> (region code -> state or region abbreviation).
// 15 countries, 290 codes.
const std::map<std::string, std::map<std::string, std::string>, std::less<>>& world_fips_to_region();

// Folded neighbourhood key -> main-city label with the country code first. 125 keys, 28 values.
const std::unordered_map<std::string, std::string>& neighborhood_to_main_city();

struct BuiltInCity {
  double lat;
  double lon;
  const char* label;  // country code first: "BR - Curitiba - PR"
};

// The 71 built-in cities, in their fixed order.
std::span<const BuiltInCity> world_cities();

}  // namespace kestrix::geocoder
