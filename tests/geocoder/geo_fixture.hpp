#pragma once
// A geocoder with a clean state, looking for its city list in temporary folders of the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/geocoder/geo_location_engine.hpp"
#include "kestrix/platform/clock.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

struct CityRecord {
  double lat;
  double lon;
  std::string city;
  std::string country = "";
  std::string uf = "";
};

// The cities as a root array of records in the program's file format.
std::string city_list_json(const std::vector<CityRecord>& cities);

class GeoTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The resource folder the lookup searches first, and the folder of the launched program.
  std::filesystem::path resources() const { return dir_.path() / "resources"; }
  std::filesystem::path program_dir() const { return dir_.path() / "bin"; }
  void write_resource(const std::string& name, const std::string& bytes) const;

  platform::FakeClock clock_{1000.0};
  TempDir dir_;
};

}  // namespace kestrix::test
