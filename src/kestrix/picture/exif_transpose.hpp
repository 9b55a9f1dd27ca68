#pragma once
// Turning decoded pictures upright as their EXIF orientation says.

#include <vips/vips8>

#include <functional>

#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

// The picture turned and mirrored as its EXIF orientation (2 to 8) says, with the orientation
// removed; a picture without orientation, or with 1 or an unknown value, as an unchanged copy.
// When the turn fails with an error of the image library, a run-time or a logic error, one DEBUG
// record "EXIF transpose fallback: <error>" is logged and `img` itself is returned.
vips::VImage exif_transpose_safe(const vips::VImage& img);
// The same with the turning operation given (the one-argument form uses the image library's
// EXIF auto-rotation); any error other than the kinds above passes to the caller.
vips::VImage exif_transpose_safe(const vips::VImage& img,
                                 const std::function<vips::VImage(const vips::VImage&)>& transpose);

// A decoded picture (ImageFile::decode) turned upright by the orientation of its header
// (ImageHeader::orientation); values outside 2 to 8 leave it as stored. Turning our own pixels
// cannot fail, so there is no fallback to log.
RgbaImage exif_transpose_safe(const RgbaImage& img, int orientation);
RgbaImage exif_transpose_safe(RgbaImage&& img, int orientation);

class ImageFile;
// Whether decode_upright turns `file`'s picture while it decodes (a turned JPEG): the only whole
// picture in memory is then the upright one, where decoding and turning after hold two.
bool turns_while_decoding(const ImageFile& file);
// exif_transpose_safe(file.decode(), file.header().orientation), sample for sample; where
// turns_while_decoding, each band of rows goes straight to its upright place as it is decoded.
// Throws what ImageFile::decode throws.
RgbaImage decode_upright(ImageFile& file);

}  // namespace kestrix
