#include "kestrix/vision_hygiene/hygiene_routing/measured_picture.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "kestrix/io_atomic/image/exif_transpose.hpp"
#include "kestrix/io_atomic/image/image_file.hpp"
#include "kestrix/io_atomic/image/raster_ops.hpp"

namespace kestrix {

bool has_alpha_below_250(const RgbaImage& img) {
  if (img.channels != 4 || !img.well_formed() || img.empty()) return false;
  for (std::size_t i = 3; i < img.rgba.size(); i += 4) {
    if (img.rgba[i] < 250) return true;
  }
  return false;
}

int measure_reduction_room(int w, int h) {
  const int longer = std::max(w, h);
  const int shorter = std::min(w, h);
  return std::max(1, std::min(longer / (2 * HYGIENE_MEASURE_BOX), shorter / (2 * HYGIENE_MEASURE_SIDE)));
}

namespace {

// resize_nearest(to_rgb(upright picture), side, side) read from the stored picture.
RgbaImage upright_nearest_rgb(const RgbaImage& stored, int orientation, int side) {
  const bool sideways = orientation >= 5 && orientation <= 8;
  const std::int64_t uw = sideways ? stored.height : stored.width;
  const std::int64_t uh = sideways ? stored.width : stored.height;
  RgbaImage out = RgbaImage::filled(side, side, 3);
  for (int ty = 0; ty < side; ++ty) {
    const int uy = static_cast<int>(std::min<std::int64_t>(uh - 1, ((2 * ty + 1) * uh) / (2 * side)));
    for (int tx = 0; tx < side; ++tx) {
      const int ux = static_cast<int>(std::min<std::int64_t>(uw - 1, ((2 * tx + 1) * uw) / (2 * side)));
      const auto [sx, sy] = oriented_source(ux, uy, stored.width, stored.height, orientation);
      const std::uint8_t* p = stored.at(sx, sy);
      std::uint8_t* d = out.at(tx, ty);
      if (stored.channels == 1) {
        d[0] = d[1] = d[2] = p[0];
      } else {
        std::copy_n(p, 3, d);
      }
    }
  }
  return out;
}

}  // namespace

MeasuredPicture decode_measured_picture(ImageFile& file, bool upright, MeasureDecode how) {
  const ImageHeader& head = file.header();
  // The decoder keeps twice its (upright) target in both directions: the longer side's target
  // is the face box, the shorter one's the grey pictures' side.
  const bool wide = head.upright_width() >= head.upright_height();
  DecodeOptions options{wide ? HYGIENE_MEASURE_BOX : HYGIENE_MEASURE_SIDE,
                        wide ? HYGIENE_MEASURE_SIDE : HYGIENE_MEASURE_BOX};
  options.every_coded_byte = true;
  RgbaImage px = how == MeasureDecode::whole_with_samples ? file.decode() : file.decode(options);
  MeasuredPicture out;
  out.alpha_transparency = has_alpha_below_250(px);
  if (how == MeasureDecode::whole_with_samples && px.well_formed() && !px.empty()) {
    out.colour_thumb = upright_nearest_rgb(px, upright ? head.orientation : 1, COLOUR_THUMB_SIDE);
  }
  // The whole picture's size as stored: the header's where the loader may have shrunk it (a
  // JPEG), else the decode's own.
  const bool loader_shrinks = head.format == ImageFormat::jpeg && how == MeasureDecode::reduced_on_load;
  const int stored_w = loader_shrinks ? head.width : px.width;
  const int stored_h = loader_shrinks ? head.height : px.height;
  // A picture that decoded at full size and still has room for a whole factor of two is reduced
  // here, once, so that no measure resamples the whole picture.
  const int factor = measure_reduction_room(px.width, px.height);
  if (factor >= 2) px = resize_box(px, px.width / factor, px.height / factor);
  const int orientation = head.orientation;
  const bool turned = upright && head.turned_sideways();
  out.full_width = turned ? stored_h : stored_w;
  out.full_height = turned ? stored_w : stored_h;
  out.pixels = upright ? exif_transpose_safe(std::move(px), orientation) : std::move(px);
  return out;
}

}  // namespace kestrix
