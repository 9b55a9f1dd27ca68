#pragma once
// Two pure tests on a small grey copy of a photo, for the document and screen detector: does the
// picture show several horizontal bands of dark pixels (lines of text), and is its edge strength
// high and varied enough, with the proportions of a sheet of paper? Neither opens a file, keeps
// state or writes anything; both raise whatever the raster operations raise.

#include <optional>
#include <vector>

#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

// Pixels below this grey value are dark.
inline constexpr int LINE_TEST_DARK_BELOW = 125;

// True when the row-darkness profile of the grey picture (1 channel) has from 6 to 52 bands of
// rows darker than 1.15 x the average row, and the average lies between 4 and 0.88 x the width
// (both included). A picture without rows answers false.
bool _check_horizontal_projection_periodicity(const RgbaImage& gray_img);

// The number of bands the text-line test counts in a row-darkness profile with that average.
int count_darkness_bands(const std::vector<int>& profile, double average);

// True when the mean of the whole 3 x 3 edge image (offset 0) is above 16.0, the standard
// deviation of its centre (15 % to 85 % of each side) is above 21.0, and the aspect lies between
// 1.1 and 2.85 (both included). The aspect is `orig_aspect` when given and above 0.0, otherwise
// the picture's own (long side over short side).
bool _check_enclosed_paper_edges(const RgbaImage& gray_img, std::optional<double> orig_aspect = std::nullopt);

// The three steps of the paper-edge test on their measures.
bool paper_edge_statistics_pass(double edge_mean, double centre_stddev);
bool paper_aspect_in_range(double aspect);

}  // namespace kestrix
