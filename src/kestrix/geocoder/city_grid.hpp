#pragma once
// The cities of the geocoder by one-degree cell: each city sits in the cell of its latitude and
// longitude rounded to the nearest integer (halves to the even integer). A grid is filled once and
// then only read, so any number of threads may search it at once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrix {

struct CityEntry {
  double lat = 0.0;  // degrees, south negative
  double lon = 0.0;  // degrees, west negative
  std::string label;
};

struct GridKey {
  std::int64_t lat = 0;
  std::int64_t lon = 0;
  friend bool operator==(const GridKey&, const GridKey&) = default;
};

// A coordinate rounded to the nearest integer, a value halfway between two integers going to the
// even one (2.5 -> 2, 3.5 -> 4, -0.5 -> 0), saturated to the 64-bit range so that a huge finite
// value cannot overflow. The coordinate must not be NaN.
std::int64_t grid_coordinate(double degrees);
GridKey grid_key(double lat, double lon);

struct GridKeyHash {
  std::size_t operator()(const GridKey& k) const noexcept;
};

class CityGrid {
 public:
  // Appends a city to the cell of its own key (both coordinates finite). Cells keep the order in
  // which their cities were added; equal entries all stay.
  void add(double lat, double lon, std::string label);
  // The cities of one cell, or null when the cell holds none.
  const std::vector<CityEntry>* cell(const GridKey& key) const;
  std::size_t entry_count() const { return entries_; }
  std::size_t cell_count() const { return cells_.size(); }
  bool empty() const { return entries_ == 0; }
  // Every cell with its key, in no particular order.
  const std::unordered_map<GridKey, std::vector<CityEntry>, GridKeyHash>& cells() const { return cells_; }

 private:
  std::unordered_map<GridKey, std::vector<CityEntry>, GridKeyHash> cells_;
  std::size_t entries_ = 0;
};

}  // namespace kestrix
