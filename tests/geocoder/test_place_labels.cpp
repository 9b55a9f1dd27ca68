#include <gtest/gtest.h>

#include <set>

#include "kestrix/geocoder/geo_location_engine.hpp"
#include "kestrix/geocoder/geo_tables.hpp"

using namespace kestrix;
using G = GeoLocationEngine;

TEST(GeoTables, RegionTableHoldsFifteenCountriesAndTheirCodes) {
  const auto& regions = geocoder::world_fips_to_region();
  EXPECT_EQ(regions.size(), 15u);
  std::size_t codes = 0;
  for (const auto& [country, table] : regions) {
    EXPECT_EQ(country.size(), 2u);
    codes += table.size();
  }
  EXPECT_EQ(codes, 290u);
  EXPECT_EQ(regions.at("BR").size(), 27u);
  EXPECT_EQ(regions.at("MX").at("9"), "CDMX");
  EXPECT_EQ(regions.at("FR").at("A8"), "IDF");
  EXPECT_EQ(regions.at("CO").at("34"), "DC");
}

TEST(GeoTables, NeighbourhoodTableHoldsItsKeysAndMainCities) {
  const auto& table = geocoder::neighborhood_to_main_city();
  EXPECT_EQ(table.size(), 125u);
  std::set<std::string> values;
  for (const auto& [key, value] : table) {
    values.insert(value);
    // Every key is plain lower-case ASCII and starts with its value's country code.
    for (unsigned char c : key) EXPECT_TRUE(c < 0x80 && !(c >= 'A' && c <= 'Z')) << key;
    EXPECT_EQ(key.substr(0, 5), G::_strip_accents_lower(value.substr(0, 2)) + " - ") << key;
  }
  EXPECT_EQ(values.size(), 28u);
  EXPECT_EQ(table.at("br - campo grande - rj"), "BR - Rio de Janeiro - RJ");
  EXPECT_EQ(table.at("fr - saint-germain-des-pres"), "FR - Paris - IDF");
  EXPECT_EQ(table.at("us - mid-beach"), "US - Miami Beach - FL");
}

TEST(GeoTables, BuiltInListHoldsSeventyOneCitiesInOrder) {
  const auto cities = geocoder::world_cities();
  ASSERT_EQ(cities.size(), 71u);
  EXPECT_DOUBLE_EQ(cities[0].lat, -25.4284);
  EXPECT_DOUBLE_EQ(cities[0].lon, -49.2733);
  EXPECT_STREQ(cities[0].label, "BR - Curitiba - PR");
  EXPECT_STREQ(cities[26].label, "IT - Roma");
  EXPECT_STREQ(cities[64].label, "MX - Cidade do Mexico - CMX");
  EXPECT_STREQ(cities[70].label, "UY - Punta del Este");
  EXPECT_DOUBLE_EQ(cities[70].lon, -54.95);
}

TEST(PlaceLabels, StripAccentsLower) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"  Curitiba  ", "curitiba"},
      {"SÃO PAULO", "sao paulo"},
      {"Florianópolis", "florianopolis"},
      {"Açaí", "acai"},
      {"ﬁnca", "finca"},           // ligature: its compatibility form
      {"Ｔｏｋｙｏ", "tokyo"},     // full-width letters
      {"Saint-Germain-des-Prés", "saint-germain-des-pres"},
  };
  for (const auto& c : cases) EXPECT_EQ(G::_strip_accents_lower(c.in), c.out) << c.in;
}

TEST(PlaceLabels, ResolveStateCode) {
  struct Case {
    std::string country, state, out;
  } cases[] = {
      {"BR", "18", "PR"},
      {"BR", "018", "PR"},            // through the code without leading zeros
      {"FR", "a8", "IDF"},
      {"BR", "99", ""},
      {"BR", "00", ""},
      {"US", "fl", "FL"},
      {"US", "  ny ", "NY"},
      {"GB", "ENG", "ENG"},
      {"US", "Massachusetts", "Massachusetts"},  // written out: kept in its own case
      {"XX", "12345", ""},            // a number of any length that no table translates
      {"BR", "   ", ""},
      {"br", "18", "PR"},             // the country is found in lower case
      {" br ", "21", "RJ"},           // and with spaces
      {"MX", "CMX", "CMX"},           // no region code, at most 4 characters
      {"MX", "QROO", "QROO"},
      {"DE", "bayer", "bayer"},       // 5 characters: kept as written
      {"US", "ÉTAT", "ÉTAT"},         // 4 characters (code points, not bytes)
      {"US", "étata", "étata"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(G::_resolve_state_code(c.country, c.state), c.out) << c.country << "/" << c.state;
  }
}

TEST(PlaceLabels, FormatLocationLabel) {
  struct Case {
    std::string country, city, state, out;
  } cases[] = {
      {"BR", "Curitiba", "18", "Curitiba - PR"},
      {"IT", "Roma", "", "Roma"},
      {"BR", "Campo Grande", "21", "Rio de Janeiro - RJ"},  // the full key names the state
      {"BR", "Campo Grande", "11", "Campo Grande - MS"},    // neither key is known
      {"br", "Copacabana", "21", "Rio de Janeiro - RJ"},    // through the base key
      {"BR", "Copacabána", "", "Rio de Janeiro - RJ"},      // accents do not matter to the lookup
      {"US", "Little Havana", "FL", "Miami - FL"},
      {"FR", "Saint-Germain-des-Prés", "A8", "Paris - IDF"},
      {"BR", "", "18", "PR"},
      {"", "", "", "Unknown"},
      {"", "CON", "", "Unknown"},                           // a reserved device name
      {"BR", "São Paulo", "27", "São Paulo - SP"},          // the display label keeps accents
      {"US", "A/B: City", "", "AB City"},                   // characters a folder cannot hold
      {"XX", "  Vila  ", " 03 ", "Vila"},                   // untranslated number dropped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(G::_format_location_label(c.country, c.city, c.state), c.out) << c.country << "/" << c.city;
  }
  EXPECT_EQ(G::_format_location_label("IT", "Roma"), "Roma");
}

TEST(PlaceLabels, StripCountryPrefix) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"BR - Rio de Janeiro - RJ", "Rio de Janeiro - RJ"},
      {"IT - Roma", "Roma"},
      {"Curitiba - PR", "Curitiba - PR"},
      {"BR", "BR"},
      {"", "Unknown"},
      {" - - ", "Unknown"},
      {"us - miami", "us - miami"},
      {"USA - Miami", "USA - Miami"},
      {"BR-Curitiba-PR", "Curitiba - PR"},
      {"Saint-Denis - IDF", "Saint - Denis - IDF"},  // every hyphen separates
      {"ÉÇ - Place", "Place"},                       // two upper-case letters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(G::_strip_country_prefix(c.in), c.out) << c.in;
}

TEST(PlaceLabels, NormalizeMainCity) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"BR - Curitiba - PR", "Curitiba - PR"},
      {"IT - Roma", "Roma"},
      {"US - Miami Beach - FL", "Miami Beach - FL"},
      {"MX - Cidade do Mexico - CMX", "Cidade do Mexico - CMX"},
      {"BR - Copacabana", "Rio de Janeiro - RJ"},   // folded whole-label lookup
      {"BR - Copacabana - RJ", "Rio de Janeiro - RJ"},
      {"", ""},
      {"Curitiba - PR", "Curitiba - PR"},            // a formatted label comes back unchanged
      {"São Paulo - SP", "São Paulo - SP"},
      {"Roma", "Roma"},
      // A label is text, not a folder name: the destination naming cleans it where it becomes one.
      {"XX-..-", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(G::_normalize_main_city(c.in), c.out) << c.in;
}
