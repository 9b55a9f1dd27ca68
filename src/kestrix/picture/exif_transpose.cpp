/*
 * Turns decoded pictures upright by their EXIF orientation, either as a whole or band by band
 * during decoding. The exif_transpose_safe overloads work on a finished picture, and the vips form
 * falls back to its input when turning fails. decode_upright uses them unless turns_while_decoding
 * holds; then it writes each band into one upright output.
 */
#include "kestrix/picture/exif_transpose.hpp"

#include <stdexcept>
#include <utility>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_kernels.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix {

vips::VImage exif_transpose_safe(const vips::VImage& img) {
  return exif_transpose_safe(img, [](const vips::VImage& in) { return in.autorot(); });
}

vips::VImage exif_transpose_safe(const vips::VImage& img,
                                 const std::function<vips::VImage(const vips::VImage&)>& transpose) {
  // VError derives straight from std::exception, so it needs its own handler beside the two
  // standard families. Others, such as std::bad_alloc, pass through.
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
  return h.format == ImageFormat::jpeg && h.orientation >= 2 && h.orientation <= 8;
}

RgbaImage decode_upright(ImageFile& file) {
  const int orientation = file.header().orientation;
  if (!turns_while_decoding(file)) return exif_transpose_safe(file.decode(), orientation);
  RgbaImage out;
  file.decode_in_bands([&](const RasterBand& band) {
    const int w = band.width, h = band.height, c = band.channels;
    // Orientations 5 to 8 swap the axes: a stored 4000 x 3000 picture gets a 3000 x 4000 output.
    const bool sideways = orientation >= 5;
    if (out.empty()) out = RgbaImage::filled(sideways ? h : w, sideways ? w : h, c);
    // Every band must belong to the picture the first one began and lie inside it.
    if ((sideways ? h : w) != out.width || (sideways ? w : h) != out.height || c != out.channels ||
        band.first_row < 0 || band.rows < 0 || band.first_row + band.rows > h ||
        band.stride < static_cast<std::size_t>(w) * static_cast<std::size_t>(c)) {
      // Thrown before place_turned gets raw pointers, which carry no bounds of their own.
      throw KestrixError("the decoded picture has an unexpected layout");
    }
    place_turned(band.data, band.stride, w, h, c, orientation, 0, w, band.first_row, band.first_row + band.rows,
                 out.rgba.data(), out.stride(), 0);
  });
  // If no band arrived, `out` was never allocated and is refused here.
  if (out.empty() || !out.well_formed()) throw KestrixError("the decoded picture has an unexpected layout");
  return out;
}

}  // namespace kestrix
