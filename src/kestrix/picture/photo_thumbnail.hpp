#pragma once
// A photo as a small upright RGB picture for a card or a grid cell: the two-step open (the
// header's pixel cap refuses a bomb before any pixel memory exists), a decode at a reduced scale
// chosen from the upright size against the box, the EXIF orientation, RGB, and a fit within the
// box that never enlarges. The file is closed before the function returns, also on error.
// Throws what ImageFile::open and decode throw (sorted by image_error_class).

#include <string>

#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

// `path` as given (callers pass the long-path form).
RgbaImage decode_photo_thumbnail(const std::string& path, int box_w, int box_h, ResizeFilter filter);

}  // namespace kestrix
