#include "kestrix/picture/vips_bridge.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/picture/picture_buffer.hpp"

namespace kestrix {

namespace {

bool is_grey_space(VipsInterpretation i) { return i == VIPS_INTERPRETATION_B_W || i == VIPS_INTERPRETATION_GREY16; }

}  // namespace

vips::VImage raster_pipeline(vips::VImage im) {
  check_image_pixels(im.width(), im.height());
  if (im.coding() == VIPS_CODING_LABQ) im = im.LabQ2sRGB();
  else if (im.coding() == VIPS_CODING_RAD) im = im.rad2float();
  VipsInterpretation interp = im.interpretation();
  const int bands = im.bands();
  // A loader's own label can be missing or odd (multiband); take the library's best guess then.
  if (interp == VIPS_INTERPRETATION_MULTIBAND || interp == VIPS_INTERPRETATION_FOURIER ||
      interp == VIPS_INTERPRETATION_HISTOGRAM || interp == VIPS_INTERPRETATION_MATRIX) {
    interp = vips_image_guess_interpretation(im.get_image());
  }
  const bool grey = is_grey_space(interp) || (bands <= 2 && interp != VIPS_INTERPRETATION_CMYK &&
                                              interp != VIPS_INTERPRETATION_LAB && interp != VIPS_INTERPRETATION_LABS);
  if (grey) {
    if (interp == VIPS_INTERPRETATION_GREY16) im = im.colourspace(VIPS_INTERPRETATION_B_W);
  } else if (interp != VIPS_INTERPRETATION_sRGB) {
    im = im.colourspace(VIPS_INTERPRETATION_sRGB, vips::VImage::option()->set("source_space", interp));
  }
  if (im.format() != VIPS_FORMAT_UCHAR) im = im.cast(VIPS_FORMAT_UCHAR);
  const bool alpha = im.has_alpha();
  int want = grey ? (alpha ? 2 : 1) : (alpha ? 4 : 3);
  if (im.bands() > want) {
    // Extra bands beyond colour and alpha are dropped; the alpha is the last band.
    const int colour = grey ? 1 : 3;
    vips::VImage base = im.extract_band(0, vips::VImage::option()->set("n", colour));
    im = alpha ? base.bandjoin(im[im.bands() - 1]) : base;
  } else if (im.bands() < want) {
    want = im.bands();
  }
  if (want == 2) {
    vips::VImage g = im[0];
    im = vips::VImage::bandjoin({g, g, g, im[1]});
  } else if (!grey && im.bands() == 1) {
    im = vips::VImage::bandjoin({im, im, im});
  }
  return im;
}

namespace {

// The rows of `im` (8-bit samples), pulled strip by strip on the calling thread: the decoders read
// their input in order, no worker or write-behind thread of the library takes part, and nothing
// but one strip of the picture is held on the way.
void pull_strips(const vips::VImage& im, const RasterBandSink& sink) {
  constexpr int kStripRows = 16;
  std::unique_ptr<VipsRegion, void (*)(VipsRegion*)> region(vips_region_new(im.get_image()),
                                                            [](VipsRegion* r) { g_object_unref(r); });
  if (!region) throw vips::VError();
  RasterBand band;
  band.width = im.width();
  band.height = im.height();
  band.channels = im.bands();
  for (int top = 0; top < band.height; top += kStripRows) {
    VipsRect area{0, top, band.width, std::min(kStripRows, band.height - top)};
    if (vips_region_prepare(region.get(), &area) != 0) throw vips::VError();
    band.data = reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region.get(), 0, top));
    band.stride = static_cast<std::size_t>(VIPS_REGION_LSKIP(region.get()));
    band.first_row = top;
    band.rows = area.height;
    sink(band);
  }
}

}  // namespace

RgbaImage raster_from_vips(vips::VImage image) {
  vips::VImage im = raster_pipeline(std::move(image));
  RgbaImage out;
  out.width = im.width();
  out.height = im.height();
  out.channels = im.bands();
  const std::size_t total =
      static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * static_cast<std::size_t>(out.channels);
  // The strips come top to bottom: each row is appended to the reserved buffer, so that no
  // sample is first zero-filled and then overwritten (a strip out of order fills the rest first).
  reserve_picture_buffer(out.rgba, total);
  pull_strips(im, [&out, total](const RasterBand& band) {
    const std::size_t stride = out.stride();
    for (int r = 0; r < band.rows; ++r) {
      const std::size_t at = static_cast<std::size_t>(band.first_row + r) * stride;
      if (at == out.rgba.size()) {
        out.rgba.insert(out.rgba.end(), band.row(r), band.row(r) + stride);
      } else {
        if (out.rgba.size() < total) out.rgba.resize(total);
        std::copy_n(band.row(r), stride, out.rgba.data() + at);
      }
    }
  });
  if (out.rgba.size() < total) out.rgba.resize(total);
  if (!out.well_formed()) throw KestrixError("the decoded picture has an unexpected layout");
  return out;
}

void raster_bands_from_vips(vips::VImage image, const RasterBandSink& sink) {
  pull_strips(raster_pipeline(std::move(image)), sink);
}

vips::VImage vips_from_raster(const RgbaImage& image) {
  require_image_library();
  if (!image.well_formed() || image.empty()) throw InvalidArgumentError("not a picture with pixels");
  VipsImage* raw = vips_image_new_from_memory_copy(image.rgba.data(), image.rgba.size(), image.width, image.height,
                                                   image.channels, VIPS_FORMAT_UCHAR);
  if (raw == nullptr) throw vips::VError();
  vips::VImage im(raw);
  return im.copy(vips::VImage::option()->set(
      "interpretation", image.channels == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
}

}  // namespace kestrix
