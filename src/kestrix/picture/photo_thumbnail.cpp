#include "kestrix/picture/photo_thumbnail.hpp"

#include "kestrix/picture/exif_transpose.hpp"
#include "kestrix/picture/image_file.hpp"

namespace kestrix {

RgbaImage decode_photo_thumbnail(const std::string& path, int box_w, int box_h, ResizeFilter filter) {
  ImageFile file = ImageFile::open(path);
  const ImageHeader& head = file.header();
  // The size the picture ends at, upright: the decoder may shrink on load down to twice that.
  const auto [target_w, target_h] = fit_within_size(head.upright_width(), head.upright_height(), box_w, box_h);
  RgbaImage px = file.decode(DecodeOptions{target_w, target_h});
  const int orientation = head.orientation;
  file.close();
  px = exif_transpose_safe(std::move(px), orientation);
  px = to_rgb(std::move(px));
  return fit_within(px, box_w, box_h, filter);
}

}  // namespace kestrix
