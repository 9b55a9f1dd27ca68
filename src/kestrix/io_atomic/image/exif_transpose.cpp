#include "kestrix/io_atomic/image/exif_transpose.hpp"

#include <stdexcept>
#include <utility>

#include "kestrix/io_atomic/image/raster_ops.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix {

vips::VImage exif_transpose_safe(const vips::VImage& img) {
  return exif_transpose_safe(img, [](const vips::VImage& in) { return in.autorot(); });
}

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

}  // namespace kestrix
