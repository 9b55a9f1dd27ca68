/*
 * Judges a small grey picture by two separate signs of a document: dark rows that gather into a
 * plausible number of bands, and strong, uneven edges together with sheet-like proportions. Each
 * test computes its measures and then applies its limits through small helpers that take plain
 * numbers.
 */
#include "kestrix/vision_hygiene/hygiene_routing/document_line_tests.hpp"

#include <algorithm>
#include <vector>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/raster_ops.hpp"

namespace kestrix {

namespace {

void require_grey(const RgbaImage& img) {
  if (!img.well_formed() || img.channels != 1) throw InvalidArgumentError("the line tests take a well-formed grey picture");
}

}  // namespace

int count_darkness_bands(const std::vector<int>& profile, double average) {
  const double band_above = average * 1.15;
  int bands = 0;
  bool inside = false;
  for (const int darkness : profile) {
    if (static_cast<double>(darkness) > band_above) {
      if (!inside) ++bands;
      inside = true;
    } else {
      inside = false;
    }
  }
  return bands;
}

bool _check_horizontal_projection_periodicity(const RgbaImage& gray_img) {
  require_grey(gray_img);
  const int w = gray_img.width;
  const int h = gray_img.height;
  std::vector<int> profile;
  profile.reserve(static_cast<std::size_t>(std::max(h, 0)));
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = gray_img.rgba.data() + static_cast<std::size_t>(y) * gray_img.stride();
    profile.push_back(static_cast<int>(std::count_if(row, row + w, [](std::uint8_t v) { return v < LINE_TEST_DARK_BELOW; })));
  }
  if (profile.empty()) return false;
  long long sum = 0;
  for (const int d : profile) sum += d;
  const double average = static_cast<double>(sum) / static_cast<double>(profile.size());
  // Rejects nearly blank and nearly all-dark pictures before counting bands. For a width of 256
  // the average must lie between 4 and 225.28 dark pixels a row.
  if (average < 4.0 || average > static_cast<double>(w) * 0.88) return false;
  const int bands = count_darkness_bands(profile, average);
  return bands >= 6 && bands <= 52;
}

bool paper_edge_statistics_pass(double edge_mean, double centre_stddev) {
  if (!(edge_mean > 16.0)) return false;
  return centre_stddev > 21.0;
}

bool paper_aspect_in_range(double aspect) { return aspect >= 1.1 && aspect <= 2.85; }

bool _check_enclosed_paper_edges(const RgbaImage& gray_img, std::optional<double> orig_aspect) {
  require_grey(gray_img);
  const int w = gray_img.width;
  const int h = gray_img.height;
  if (w <= 0 || h <= 0) return false;
  const RgbaImage edges = edge3x3(gray_img, 0);
  // Cut from the finished edge image and not from the grey picture, so the crop's own border adds
  // no edges.
  const RgbaImage centre = crop(edges, crop_box(w, h, 0.15, 0.15, 0.85, 0.85));
  const double edge_mean = mean_stddev(edges).mean();
  const double centre_stddev = centre.empty() ? 0.0 : mean_stddev(centre).stddev();
  if (!paper_edge_statistics_pass(edge_mean, centre_stddev)) return false;
  // A caller that squeezed the photo into a square copy must pass the original aspect; the copy's
  // own 1.0 would fail.
  const double aspect = (orig_aspect && *orig_aspect > 0.0)
                            ? *orig_aspect
                            : static_cast<double>(std::max(w, h)) / static_cast<double>(std::max(1, std::min(w, h)));
  return paper_aspect_in_range(aspect);
}

}  // namespace kestrix
