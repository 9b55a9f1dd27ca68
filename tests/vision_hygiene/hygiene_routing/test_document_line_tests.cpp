// The text-line and paper-edge tests on grey pictures drawn to the pixel.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_line_tests.hpp"

using namespace kestrix;

namespace {

// A grey picture `w` wide whose row y has profile[y] dark pixels (value 0) on the left, the rest 255.
RgbaImage from_profile(int w, const std::vector<int>& profile) {
  RgbaImage img = RgbaImage::filled(w, static_cast<int>(profile.size()), 1, 255);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < profile[static_cast<std::size_t>(y)]; ++x) *img.at(x, y) = 0;
  }
  return img;
}

// `bands` single dark rows (10 of 10 pixels dark), each followed by a light row, the last at the
// bottom: the average darkness is 5.
RgbaImage alternating_bands(int bands) {
  std::vector<int> profile;
  for (int i = 0; i < bands; ++i) {
    profile.push_back(0);
    profile.push_back(10);
  }
  return from_profile(10, profile);
}

RgbaImage checker(int w, int h) {
  RgbaImage img = RgbaImage::filled(w, h, 1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) *img.at(x, y) = ((x / 2 + y / 2) % 2) ? 255 : 0;
  }
  return img;
}

}  // namespace

TEST(TextLineTest, BandCountsAtTheBounds) {
  const struct {
    int bands;
    bool expected;
  } cases[] = {{5, false}, {6, true}, {20, true}, {52, true}, {53, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(_check_horizontal_projection_periodicity(alternating_bands(c.bands)), c.expected) << c.bands << " bands";
  }
}

TEST(TextLineTest, AverageDarknessBounds) {
  // 100 x 100: eight separated dark rows hold 400 (average exactly 4) or 399 dark pixels.
  std::vector<int> profile(100, 0);
  for (int i = 0; i < 8; ++i) profile[static_cast<std::size_t>(5 + 12 * i)] = 50;
  EXPECT_TRUE(_check_horizontal_projection_periodicity(from_profile(100, profile)));
  profile[5] = 49;
  EXPECT_FALSE(_check_horizontal_projection_periodicity(from_profile(100, profile)));
}

TEST(TextLineTest, BlankNearlyDarkAndEmptyPicturesAnswerFalse) {
  EXPECT_FALSE(_check_horizontal_projection_periodicity(RgbaImage::filled(64, 64, 1, 255)));
  EXPECT_FALSE(_check_horizontal_projection_periodicity(RgbaImage::filled(64, 64, 1, 0)));
  // Rows of 89 % dark pixels on average, in bands: above 0.88 of the width.
  std::vector<int> profile;
  for (int i = 0; i < 10; ++i) {
    profile.push_back(100);
    profile.push_back(78);
  }
  EXPECT_FALSE(_check_horizontal_projection_periodicity(from_profile(100, profile)));
  EXPECT_FALSE(_check_horizontal_projection_periodicity(RgbaImage::filled(64, 0, 1)));
  EXPECT_FALSE(_check_horizontal_projection_periodicity(RgbaImage::filled(0, 10, 1)));
}

TEST(TextLineTest, DarkMeansBelow125) {
  RgbaImage img = alternating_bands(8);
  for (auto& v : img.rgba) v = v == 0 ? 124 : 125;
  EXPECT_TRUE(_check_horizontal_projection_periodicity(img));
  for (auto& v : img.rgba) v = 125;
  EXPECT_FALSE(_check_horizontal_projection_periodicity(img));
}

TEST(TextLineTest, BandRowsAndTheirEnds) {
  // 20 x 1.15 is exactly 23.0: a row of 23 is no band row and ends the band.
  EXPECT_EQ(count_darkness_bands({30, 23, 30, 10}, 20.0), 2);
  EXPECT_EQ(count_darkness_bands({30, 24, 30, 10}, 20.0), 1);
  // Two dark groups without an ordinary row between them are one band; one row alone is a band;
  // a band at the bottom counts.
  EXPECT_EQ(count_darkness_bands({0, 40, 40, 60, 0, 40, 0, 50}, 20.0), 3);
  EXPECT_EQ(count_darkness_bands({}, 0.0), 0);
}

TEST(TextLineTest, RowAtExactlyTheBandLevelSeparatesBands) {
  // Eight rows of 30 each followed by a row of 23, then eight rows of 7: 480 dark pixels over 24
  // rows, an average of exactly 20, so the rows of 23 sit exactly at 1.15 x the average. They end
  // each band (eight bands: true); counted as band rows they would join all into one (false).
  std::vector<int> profile;
  for (int i = 0; i < 8; ++i) {
    profile.push_back(30);
    profile.push_back(23);
  }
  profile.resize(24, 7);
  EXPECT_TRUE(_check_horizontal_projection_periodicity(from_profile(40, profile)));
}

TEST(TextLineTest, TwentyGroupsOfDarkRows) {
  std::vector<int> profile;
  for (int i = 0; i < 20; ++i) {
    for (int k = 0; k < 3; ++k) profile.push_back(60);
    for (int k = 0; k < 5; ++k) profile.push_back(2);
  }
  EXPECT_TRUE(_check_horizontal_projection_periodicity(from_profile(256, profile)));
  // The groups grown together into one block are a single band.
  std::vector<int> block(60, 60);
  block.resize(160, 2);
  EXPECT_FALSE(_check_horizontal_projection_periodicity(from_profile(256, block)));
}

TEST(PaperEdgeTest, StatisticsBoundsAreStrict) {
  EXPECT_FALSE(paper_edge_statistics_pass(16.0, 50.0));
  EXPECT_FALSE(paper_edge_statistics_pass(50.0, 21.0));
  EXPECT_TRUE(paper_edge_statistics_pass(16.000001, 21.000001));
}

TEST(PaperEdgeTest, AspectBoundsAreIncluded) {
  const struct {
    double aspect;
    bool expected;
  } cases[] = {{1.09, false}, {1.1, true}, {1.3333333333333333, true}, {1.414, true},
               {2.3333333333333335, true}, {2.85, true}, {2.86, false}, {3.0, false}};
  for (const auto& c : cases) EXPECT_EQ(paper_aspect_in_range(c.aspect), c.expected) << c.aspect;
  const RgbaImage busy = checker(256, 256);
  for (const auto& c : cases) EXPECT_EQ(_check_enclosed_paper_edges(busy, c.aspect), c.expected) << c.aspect;
}

TEST(PaperEdgeTest, MissingOrNonPositiveAspectUsesThePictureItself) {
  const RgbaImage square = checker(256, 256);
  EXPECT_FALSE(_check_enclosed_paper_edges(square));
  EXPECT_FALSE(_check_enclosed_paper_edges(square, 0.0));
  EXPECT_FALSE(_check_enclosed_paper_edges(square, -1.5));
  EXPECT_TRUE(_check_enclosed_paper_edges(checker(256, 128)));
}

TEST(PaperEdgeTest, EdgeMeanOfExactly16Fails) {
  // A flat 5 x 5 picture of 25: the inner 3 x 3 filters to 0, the 16 outer pixels keep 25, so the
  // whole-image mean is 16 x 25 / 25 = 16.0.
  const RgbaImage flat = RgbaImage::filled(5, 5, 1, 25);
  EXPECT_DOUBLE_EQ(mean_stddev(edge3x3(flat, 0)).mean(), 16.0);
  EXPECT_FALSE(_check_enclosed_paper_edges(flat, 1.414));
}

TEST(PaperEdgeTest, OuterRowsCarryInputValues) {
  // A white 256 x 256 page: only its 1020 outer pixels stay at 255, a mean of about 3.97.
  const RgbaImage white = RgbaImage::filled(256, 256, 1, 255);
  EXPECT_NEAR(mean_stddev(edge3x3(white, 0)).mean(), 1020.0 * 255.0 / 65536.0, 1e-9);
  EXPECT_FALSE(_check_enclosed_paper_edges(white, 1.414));
}
