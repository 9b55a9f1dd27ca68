/*
 * Turns decoded pictures upright according to their EXIF orientation. The libvips overloads treat
 * a failed turn as harmless and hand back the input, while the RgbaImage ones pass straight to
 * apply_orientation with no fallback. decode_upright picks between two paths: a JPEG that needs
 * turning is written upright band by band, anything else is decoded whole and turned afterwards.
 */
#include "kestrix/io_atomic/image/exif_transpose.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "kestrix/io_atomic/errors.hpp"
#include "kestrix/io_atomic/image/image_file.hpp"
#include "kestrix/io_atomic/image/raster_ops.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix {

vips::VImage exif_transpose_safe(const vips::VImage& img) {
  return exif_transpose_safe(img, [](const vips::VImage& in) { return in.autorot(); });
}

// Exceptions outside the three caught kinds, such as std::bad_alloc, still reach the caller.
vips::VImage exif_transpose_safe(const vips::VImage& img,
                                 const std::function<vips::VImage(const vips::VImage&)>& transpose) {
  try {
    return transpose(img);
  } catch (const vips::VError& e) {
    get_app_logger()->debug("EXIF transpose fallback: {}", e.what());
  } catch (const std::runtime_error& e) {
    get_app_logger()->debug("EXIF transpose fallback: {}", e.what());
  } catch (const std::logic_error& e) {
    get_app_logger()->debug("EXIF transpose fallback: {}", e.what());
  }
  return img;
}

RgbaImage exif_transpose_safe(const RgbaImage& img, int orientation) { return apply_orientation(img, orientation); }

RgbaImage exif_transpose_safe(RgbaImage&& img, int orientation) { return apply_orientation(std::move(img), orientation); }

bool turns_while_decoding(const ImageFile& file) {
  const ImageHeader& h = file.header();
  // Orientation 1 needs no turn, and values outside 2 to 8 take the whole-picture path.
  return h.format == ImageFormat::jpeg && h.orientation >= 2 && h.orientation <= 8;
}

RgbaImage decode_upright(ImageFile& file) {
  const int orientation = file.header().orientation;
  if (!turns_while_decoding(file)) return exif_transpose_safe(file.decode(), orientation);
  RgbaImage out;
  file.decode_in_bands([&](const RasterBand& band) {
    const int w = band.width, h = band.height, c = band.channels;
    if (out.empty()) {
      // Orientations 5 to 8 swap the sides: a 4000 x 3000 picture with orientation 6 gets a 3000 x
      // 4000 output.
      const bool sideways = orientation >= 5;
      out = RgbaImage::filled(sideways ? h : w, sideways ? w : h, c);
    }
    // Column by column of the band, so that the band's rows of one column land side by side
    // in an upright row when the picture turns sideways.
    for (int x = 0; x < w; ++x) {
      for (int r = 0; r < band.rows; ++r) {
        // band.first_row makes the row relative to the whole picture, as w and h of the unturned
        // picture require.
        const auto [ux, uy] = oriented_target(x, band.first_row + r, w, h, orientation);
        std::copy_n(band.row(r) + static_cast<std::ptrdiff_t>(x) * c, c, out.at(ux, uy));
      }
    }
  });
  // out stays empty when the decode delivers no band.
  if (out.empty() || !out.well_formed()) throw KestrixError("the decoded picture has an unexpected layout");
  return out;
}

}  // namespace kestrix
