#include "kestrix/vision_hygiene/vision_exif_core/sharpness_sky.hpp"

#include <exception>
#include <string>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/picture/picture_reductions.hpp"

namespace kestrix {

namespace {

constexpr int kSharpnessSide = 256;
constexpr int kLaplacianOffset = 128;
constexpr double kSkyBandFraction = 0.35;
constexpr int kSkySide = 32;
constexpr int kSkyPixelsNeeded = 256;  // strictly more than a quarter of 1024

bool is_sky_pixel(int r, int g, int b) { return b > 110 && b > r + 15 && b > g - 10; }

}  // namespace

double calc_image_sharpness(const RgbaImage& img) {
  PictureReductions reductions(img);
  return calc_image_sharpness(reductions);
}

double calc_image_sharpness(PictureReductions& img) {
  try {
    const RgbaImage small = img.grey(kSharpnessSide, kSharpnessSide);
    return mean_stddev(edge3x3(small, kLaplacianOffset)).variance();
  } catch (const std::exception& e) {
    write_stderr_line(std::string("[SHARPNESS WARNING] Failed computing Laplacian variance: ") + e.what());
    return 0.0;
  }
}

bool is_open_sky_or_sea(const RgbaImage& img, MeasureForm form) {
  PictureReductions reductions(img, form);
  return is_open_sky_or_sea(reductions);
}

bool is_open_sky_or_sea(PictureReductions& img) {
  try {
    // Only a picture in another layout is converted; an RGB one is read where it is.
    RgbReductions rgb_form(img);
    PictureReductions& rgb = rgb_form.get();
    const int band_height = static_cast<int>(rgb.height() * kSkyBandFraction);
    if (band_height <= 0) return false;
    // The box means of the top band, taken where it lies: no copy of the band.
    const RgbaImage band = rgb.box(CropBox{0, 0, rgb.width(), band_height}, kSkySide, kSkySide);
    int sky = 0;
    for (std::size_t i = 0; i < band.pixel_count(); ++i) {
      const std::uint8_t* p = &band.rgba[i * 3];
      if (is_sky_pixel(p[0], p[1], p[2])) ++sky;
    }
    return sky > kSkyPixelsNeeded;
  } catch (const std::exception& e) {
    write_stderr_line(std::string("[SKY LOCK WARNING] Spectral evaluation error: ") + e.what());
    return false;
  }
}

}  // namespace kestrix
