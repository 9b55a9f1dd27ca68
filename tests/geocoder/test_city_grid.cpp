/*
 * Pins how a coordinate becomes a grid key and how entries that share a key are stored: rounding
 * and saturation are checked on grid_coordinate alone, then a CityGrid is filled through add and
 * read back through cell.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kestrix/geocoder/city_grid.hpp"

using namespace kestrix;

TEST(CityGrid, KeysRoundHalfToEven) {
  struct Case {
    double in;
    std::int64_t out;
  } cases[] = {
      {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-25.5, -26}, {0.5, 0}, {1.5, 2}, {-2.5, -2},
      {-25.4284, -25}, {-49.2733, -49}, {2.4999, 2}, {200.0, 200}, {-0.0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(grid_coordinate(c.in), c.out) << c.in;
}

TEST(CityGrid, HugeFiniteCoordinatesSaturate) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(grid_coordinate(1e300), max);
  EXPECT_EQ(grid_coordinate(-1e300), min);
  // 2^63 is one past the largest int64, so it has to clamp, while -2^63 is exactly the smallest
  // and fits.
  EXPECT_EQ(grid_coordinate(9223372036854775808.0), max);
  EXPECT_EQ(grid_coordinate(-9223372036854775808.0), min);
  EXPECT_EQ(grid_coordinate(std::numeric_limits<double>::max()), max);
}

TEST(CityGrid, CellsKeepTheirOrderAndDuplicates) {
  CityGrid grid;
  EXPECT_TRUE(grid.empty());
  grid.add(10.2, 20.1, "A");
  grid.add(9.6, 19.7, "B");
  grid.add(10.2, 20.1, "A");
  // 10.6 rounds to 11, so "C" opens a second cell, while (9.6, 19.7) joined (10, 20).
  grid.add(10.6, 20.1, "C");
  EXPECT_EQ(grid.entry_count(), 4u);
  EXPECT_EQ(grid.cell_count(), 2u);
  const auto* cell = grid.cell(GridKey{10, 20});
  ASSERT_NE(cell, nullptr);
  ASSERT_EQ(cell->size(), 3u);
  EXPECT_EQ((*cell)[0].label, "A");
  EXPECT_EQ((*cell)[1].label, "B");
  EXPECT_EQ((*cell)[2].label, "A");
  EXPECT_EQ(grid.cell(GridKey{11, 20})->front().label, "C");
  EXPECT_EQ(grid.cell(GridKey{0, 0}), nullptr);
}
